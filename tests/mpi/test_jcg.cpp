// korvel-nprocs: 1 2 3 4
// The two solvers on a partitioned generated grid: solution, iteration count and logs bitwise
// equal to a one-process solve of the whole system, on any process count.
#include <gtest/gtest.h>
#include <mpi.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/node_system.hpp"
#include "init/grid_setup.hpp"
#include "numerics/jcg.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "mpi_gather.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::gather_all;

namespace {

// The local and the whole system both use this spacing, so they impose the same nodes. It has to
// stay even, because the NaN test takes an odd node to be sure of one that is not imposed.
constexpr int kEvery = 6;  // every 6th global node imposed

// The directory of this program's run, shared by the processes: made before the first test,
// removed after the last (the elevation solver's "fort.33" is written there).
class JcgDirectory : public ::testing::Environment {
 public:
  // The environment object is built during static initialization, before main runs, so the
  // optional delays making the directory until the test program has started.
  void SetUp() override { dir_.emplace(korvel::test::all_processes, true); }
  void TearDown() override {
    // Units still open on files in the directory are closed before the directory goes.
    close_units(1, 99);
    dir_.reset();
  }

 private:
  std::optional<korvel::test::TempDir> dir_;
};
::testing::Environment* const jcg_directory = ::testing::AddGlobalTestEnvironment(new JcgDirectory);

// Partitions a generated grid once per process.
void set_up_grid() {
  // The first caller on each process does the work and later tests reuse the same partition. The
  // setup needs all processes together, so they must run the same tests in the same order.
  static bool done = false;
  if (done) return;
  done = true;
  if (par.myrank == 0) {
    fixtures::GridSpec spec;
    spec.nx = 14;
    spec.ny = 9;
    spec.kind = fixtures::ElemKind::mixed;
    spec.island = true;
    fixtures::write_text("hgrid.gr3", fixtures::hgrid_text(fixtures::make_grid(spec)));
    fixtures::write_text("vgrid.in", fixtures::vgrid_sz_text());
  }
  // Process 0 alone writes the input files; the others must not go on to read them before they are
  // complete.
  parallel_barrier();
  if (par.myrank == 0) open_unit_or_abort(unit_mirror, "mirror.out", OpenStatus::replace);
  open_unit_or_abort(unit_nonfatal, "outputs/nonfatal_" + rank_tag(par.myrank), OpenStatus::replace);
  param.ics = 1;
  fill_cycle_next(pos);
  setup_grid_and_comm();
}

// The system of the fixtures on this process's nodes.
struct LocalSystem {
  Array2<double> wcont;
  Array1<double> eta2, rhs, eta_bnd;
  Array1<int> flag;
  LocalSystem() {
    // In each row, slot 0 belongs to the node itself and slot j to its j-th neighbour. Rows exist
    // for the np resident nodes only, while the guess, flag and imposed value also cover the
    // ghosts up to npa.
    wcont.resize(Dim(0, grd.mnei_p), dom.np);
    eta2.resize(dom.npa);
    rhs.resize(dom.np);
    eta_bnd.resize(dom.npa);
    flag.resize(dom.npa);
    eta_bnd.fill(-9999.0);
    for (int i = 1; i <= dom.npa; ++i) {
      const int g = dom.iplg(i);
      eta2(i) = fixtures::node_first_guess(g);
      if (fixtures::node_imposed(g, kEvery)) {
        flag(i) = 1;
        eta_bnd(i) = fixtures::node_imposed_value(g);
      }
      // A ghost has no equation here, and rhs and wcont end at np, so going on would write past
      // them.
      if (i > dom.np) continue;
      rhs(i) = fixtures::node_rhs(g);
      std::vector<int> nb;
      // Neighbours are passed by global number and in ball order, exactly as serial_solve passes
      // them, so that both sides build the same coefficients to the last bit.
      for (int j = 1; j <= dom.nnp(i); ++j) nb.push_back(dom.iplg(dom.indnd(j, i)));
      const std::vector<double> row = fixtures::node_row(g, nb);
      for (int j = 0; j <= dom.nnp(i); ++j) wcont(j, i) = row[j];
    }
  }
};

// The whole grid's neighbour lists in ball order, gathered from the resident nodes.
std::vector<std::vector<int>> whole_neighbours() {
  // Each node becomes a record of its number, its neighbour count m and the m neighbours. Node 5
  // with neighbours 2 and 9 gives 5, 2, 2, 9, and the reader below then advances by 2 + 2 = 4.
  std::vector<int> mine;
  for (int i = 1; i <= dom.np; ++i) {
    mine.push_back(dom.iplg(i));
    mine.push_back(dom.nnp(i));
    for (int j = 1; j <= dom.nnp(i); ++j) mine.push_back(dom.iplg(dom.indnd(j, i)));
  }
  const std::vector<int> all = gather_all(mine);
  std::vector<std::vector<int>> nb(grd.np_global + 1);
  for (std::size_t k = 0; k < all.size();) {
    const int g = all[k], m = all[k + 1];
    // A node resident on several processes arrives several times; assign replaces the list where
    // appending would double it. Entry 0 of nb stays empty because global numbers start at 1.
    nb[g].assign(all.begin() + k + 2, all.begin() + k + 2 + m);
    k += 2 + m;
  }
  return nb;
}

// One-process solve of the whole system; returns the solution by global number and the log.
std::vector<double> serial_solve(int spool, int mxitn, double tol, std::vector<std::string>& log) {
  // Every process joins in the gathering and then solves the whole system by itself, so each can
  // check its own nodes without further exchange.
  const auto nb = whole_neighbours();
  const int n = grd.np_global;
  Array1<int> nnp(n);
  Array2<int> indnd(grd.mnei_p, n);
  Array2<double> wcont(Dim(0, grd.mnei_p), n);
  Array1<double> x(n), rhs(n), bnd(n);
  Array1<int> flag(n);
  bnd.fill(-9999.0);
  for (int g = 1; g <= n; ++g) {
    nnp(g) = static_cast<int>(nb[g].size());
    const std::vector<double> row = fixtures::node_row(g, nb[g]);
    // Ball order is kept rather than sorted, since floating-point sums over a row depend on the
    // order of their terms.
    for (int j = 1; j <= nnp(g); ++j) indnd(j, g) = nb[g][j - 1];
    for (int j = 0; j <= nnp(g); ++j) wcont(j, g) = row[j];
    x(g) = fixtures::node_first_guess(g);
    rhs(g) = fixtures::node_rhs(g);
    if (fixtures::node_imposed(g, kEvery)) flag(g) = 1, bnd(g) = fixtures::node_imposed_value(g);
  }
  SolverLinks l;
  l.nnp = &nnp;
  l.indnd = &indnd;
  // All nodes belong to this one solve and none is shared, so each is counted.
  l.counted.assign(n, 1);
  l.log = [&](const std::string& s) { log.push_back(s); };
  // Passing n for both the resident and the total node count means there are no ghosts.
  jcg_solve(l, grd.mnei_p, n, n, 9, spool, mxitn, tol, wcont, x, rhs, bnd, flag);
  // The result is indexed from 0, so global node g is found at g - 1.
  return std::vector<double>(x.data(), x.data() + n);
}

// One case has room to converge within 400 iterations; the other allows only 7, so that the values
// and log of a solve cut off by the limit are compared too.
struct SolveCase {
  const char* name;
  int spool, mxitn;
  double tol;
};
// GoogleTest finds this by argument lookup and prints the case name in place of the raw bytes.
void PrintTo(const SolveCase& c, std::ostream* os) { *os << c.name; }

class JcgMpi : public ::testing::TestWithParam<SolveCase> {
 protected:
  void SetUp() override { set_up_grid(); }
};

TEST_P(JcgMpi, BitwiseTheOneProcessSolve) {
  const SolveCase& c = GetParam();
  std::vector<std::string> want_log;
  const std::vector<double> want = serial_solve(c.spool, c.mxitn, c.tol, want_log);
  LocalSystem s;
  // Both cases run in the same directory, so the log of an earlier solve is removed to leave only
  // this one's lines in the file. The unit is closed first so that it does not stay attached to
  // the removed file.
  if (par.myrank == 0) {
    close_unit(unit_fort33);
    std::filesystem::remove("fort.33");
  }
  jcg(grd.mnei_p, dom.np, dom.npa, 9, c.spool, c.mxitn, c.tol, s.wcont, s.eta2, s.rhs, s.eta_bnd, s.flag);
  for (int i = 1; i <= dom.npa; ++i) {
    const int g = dom.iplg(i);
    if (s.flag(i) && i > dom.np) continue;  // a ghost copy of an imposed node keeps its guess
    // Comparing bit patterns is stricter than comparing doubles: 0.0 and -0.0 count as different,
    // and a NaN equals only the same NaN.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(s.eta2(i)), std::bit_cast<std::uint64_t>(want[g - 1]))
        << "node " << g << " rank " << par.myrank;
  }
  if (par.myrank == 0) {
    // Closing the unit makes sure the whole log is on disk before it is read back.
    close_unit(unit_fort33);
    std::string text;
    for (const std::string& l : want_log) text += l + "\n";
    EXPECT_EQ(korvel::test::read_file("fort.33"), text);
    // Two logs that are both almost empty would agree without proving anything.
    EXPECT_GT(want_log.size(), 4u);
  }
  parallel_barrier();
}

INSTANTIATE_TEST_SUITE_P(Solves, JcgMpi,
                         ::testing::Values(SolveCase{"converging", 1, 400, 1e-12},
                                           SolveCase{"stopped_by_mxitn", 3, 7, 1e-12}),
                         [](const auto& i) { return std::string(i.param.name); });

// A NaN in one row stops the solve on every process with the same message.
TEST(JcgMpiStop, NonFiniteStopsEveryProcess) {
  set_up_grid();
  LocalSystem s;
  int target = 0;
  // Division binds tighter than the bit-or, so this is half the node count with its lowest bit
  // set: 148 nodes give 74 | 1 = 75.
  dom.node_local(grd.np_global / 2 | 1, target);  // odd: not imposed
  // Only resident copies are changed, because rhs has no ghost entries. A process without the node
  // keeps its system finite and must still stop, as the NaN reaches it through the global sum
  // (r,r).
  if (target >= 1 && target <= dom.np) s.rhs(target) = std::nan("");
  const std::string msg = korvel::test::abort_message([&] {
    jcg(grd.mnei_p, dom.np, dom.npa, 9, 1, 100, 1e-12, s.wcont, s.eta2, s.rhs, s.eta_bnd, s.flag);
  });
  EXPECT_EQ(msg, "JCG: non-finite initial (r,r) at step 9: NaN") << "rank " << par.myrank;
  parallel_barrier();
}

// The column system: per global node a bottom level, layers thin (column inverse) or thick
// (diagonal), dry and flagged nodes; coefficients by global numbers.
int col_bottom(int g) { return 1 + g % 3; }
// Dry nodes are 4, 13, 22 and so on, flagged ones 5, 16, 27 and so on. The two can coincide, as at
// node 49.
bool col_dry(int g) { return g % 9 == 4; }
bool col_flagged(int g) { return g % 11 == 5; }
double col_dz(int g) { return g % 4 == 0 ? 80.0 : 0.5; }
// Here o is the place in the vertical: 2 is the level itself, with 4.0 to 4.2, and 1 and 3 are the
// levels beside it, with -1. Neighbour nodes couple at the same level only.
double col_coef(int k, int o, int g, int gn) {  // gn = 0: the node itself
  if (gn == 0) return o == 2 ? 4.0 + 0.1 * ((g + k) % 3) : -1.0;
  return o == 2 ? -fixtures::node_coupling(g, gn) : 0.0;
}

// The same build serves the whole grid and one process's part; only the numbering passed in
// differs. Since all values follow from global numbers, both get identical rows.
struct ColumnSystem {
  Array1<int> nnp, bottom, idry, flag;
  Array2<int> indnd;
  Array1<double> x, y, z;
  Array2<double> zcor, rhs, sol;
  Array<double, 4> coef;
  // Rows of nodes 1..np over the neighbour lists nb (global numbers of local nodes via glob).
  void build(int np, int npa, const std::vector<std::vector<int>>& nb, const std::vector<int>& glob) {
    const int nvrt = vgrid.nvrt, K = grd.mnei_p;
    bottom.resize(npa), idry.resize(npa), flag.resize(npa);
    zcor.resize(nvrt, npa), rhs.resize(nvrt, np), sol.resize(nvrt, npa);
    coef.resize(nvrt, 3, Dim(0, K + 1), np);
    for (int i = 1; i <= npa; ++i) {
      const int g = glob[i];
      bottom(i) = col_bottom(g);
      idry(i) = col_dry(g);
      flag(i) = col_flagged(g);
      for (int k = 1; k <= nvrt; ++k) zcor(k, i) = -100.0 + col_dz(g) * k;
      if (i > np) continue;
      // Equations run from the bottom level to nvrt - 1. Node 5 has bottom 1 + 5 % 3 = 3, so its
      // first row is at level 3.
      for (int k = bottom(i); k < nvrt; ++k) {
        rhs(k, i) = 1.0 + 0.5 * ((g + 2 * k) % 7);
        for (int o = 1; o <= 3; ++o) coef(k, o, 0, i) = col_coef(k, o, g, 0);
        for (int j = 1; j <= static_cast<int>(nb[i].size()); ++j) {
          coef(k, 2, j, i) = col_coef(k, 2, g, nb[i][j - 1]);
          // Taking each neighbour entry off the diagonal makes them cancel in the row sum, so the
          // row keeps the surplus of its vertical part, at least 4 - 2 = 2.
          coef(k, 2, 0, i) -= coef(k, 2, j, i);
        }
      }
    }
  }
};

// Both the one-process solve of the whole grid and the distributed one.
TEST(Jcg2Mpi, BitwiseTheOneProcessSolve) {
  set_up_grid();
  const int nvrt = vgrid.nvrt, K = grd.mnei_p, n = grd.np_global;
  // Whole grid: neighbours and coordinates.
  const auto nb = whole_neighbours();
  // Records of number, x and y travel as doubles, which hold node numbers of this size exactly.
  std::vector<double> mine;
  for (int i = 1; i <= dom.np; ++i) mine.insert(mine.end(), {double(dom.iplg(i)), dom.x(i), dom.y(i)});
  const std::vector<double> xy = gather_all(mine);
  ColumnSystem w;
  std::vector<int> ident(n + 1);
  // On the whole grid local and global numbers are the same, so build gets the identity map.
  for (int g = 0; g <= n; ++g) ident[g] = g;
  w.nnp.resize(n), w.indnd.resize(K, n), w.x.resize(n), w.y.resize(n), w.z.resize(n);
  for (std::size_t k = 0; k < xy.size(); k += 3) {
    const int g = static_cast<int>(xy[k]);
    w.x(g) = xy[k + 1];
    w.y(g) = xy[k + 2];
  }
  for (int g = 1; g <= n; ++g) {
    w.nnp(g) = static_cast<int>(nb[g].size());
    for (int j = 1; j <= w.nnp(g); ++j) w.indnd(j, g) = nb[g][j - 1];
  }
  w.build(n, n, nb, ident);
  std::vector<std::string> want_log, want_mirror;
  {
    SolverLinks l;
    l.nnp = &w.nnp;
    l.indnd = &w.indnd;
    l.counted.assign(n, 1);
    l.log = [&](const std::string& s) { want_log.push_back(s); };
    ColumnState cs;
    cs.nvrt = nvrt;
    cs.idry = &w.idry;
    // Without ghosts the resident bottoms and all bottoms are the same array; the distributed run
    // below needs a separate one of length np.
    cs.node_bottom_res = cs.node_bottom = &w.bottom;
    cs.zcor = &w.zcor;
    cs.x = &w.x, cs.y = &w.y, cs.z = &w.z;
    cs.mirror = [&](const std::string& s) { want_mirror.push_back(s); };
    jcg2_solve(l, cs, 5, 2, 300, 1e-11, nvrt, K, n, n, w.flag, w.coef, w.sol, w.rhs);
  }
  // The reference must have converged and reported once; otherwise the comparison would only match
  // two unfinished solves.
  ASSERT_EQ(want_mirror.size(), 1u);
  ASSERT_EQ(want_log.back().rfind(" JCG2 converged in ", 0), 0u);

  // This process's part through the process-wide entry point.
  std::vector<std::vector<int>> local_nb(dom.np + 1);
  std::vector<int> glob(dom.npa + 1);
  for (int i = 1; i <= dom.npa; ++i) glob[i] = dom.iplg(i);
  for (int i = 1; i <= dom.np; ++i)
    for (int j = 1; j <= dom.nnp(i); ++j) local_nb[i].push_back(dom.iplg(dom.indnd(j, i)));
  ColumnSystem s;
  s.build(dom.np, dom.npa, local_nb, glob);
  // The entry point takes no level arrays as arguments, so flags, bottoms and heights are put into
  // the process-wide state before the call.
  lev.idry = s.idry;
  lev.node_bottom = s.bottom;
  lev.node_bottom_res.resize(dom.np);
  for (int i = 1; i <= dom.np; ++i) lev.node_bottom_res(i) = s.bottom(i);
  lev.zcor = s.zcor;
  jcg2(5, 2, 300, 1e-11, nvrt, K, dom.np, dom.npa, s.flag, s.coef, s.sol, s.rhs);
  // Ghost columns are compared as well, with no exception for flagged nodes, unlike in the test of
  // the other solver.
  for (int i = 1; i <= dom.npa; ++i)
    for (int k = 1; k <= nvrt; ++k)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(s.sol(k, i)), std::bit_cast<std::uint64_t>(w.sol(k, glob[i])))
          << "node " << glob[i] << " level " << k << " rank " << par.myrank;
  if (par.myrank == 0) {
    close_unit(unit_fort29);
    std::string text;
    for (const std::string& l : want_log) text += l + "\n";
    EXPECT_EQ(korvel::test::read_file("fort.29"), text);
    // Only the last line is compared, since the mirror file has been open since the grid setup and
    // may hold earlier output.
    const auto lines = korvel::test::lines_of(korvel::test::read_file("mirror.out"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), want_mirror[0]);
  }
  parallel_barrier();
}

}  // namespace
