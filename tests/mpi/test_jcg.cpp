// korvel-nprocs: 1 2 3 4
// The elevation solver on a partitioned generated grid: solution, iteration count and
// "fort.33" bitwise equal to a one-process solve of the whole system, on any process count.
#include <gtest/gtest.h>
#include <mpi.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/node_system.hpp"
#include "init/grid_setup.hpp"
#include "numerics/jcg.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "test_support.hpp"

using namespace korvel;

namespace {

constexpr int kEvery = 6;  // every 6th global node imposed

// Partitions a generated grid once per process, in a directory shared by the processes.
void set_up_grid() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::filesystem::path dir = std::filesystem::absolute("jcg_np" + std::to_string(par.nproc));
  if (par.myrank == 0) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "outputs");
  }
  parallel_barrier();
  std::filesystem::current_path(dir);
  if (par.myrank == 0) {
    fixtures::GridSpec spec;
    spec.nx = 14;
    spec.ny = 9;
    spec.kind = fixtures::ElemKind::mixed;
    spec.island = true;
    fixtures::write_text("hgrid.gr3", fixtures::hgrid_text(fixtures::make_grid(spec)));
    fixtures::write_text("vgrid.in", fixtures::vgrid_sz_text());
  }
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
      if (i > dom.np) continue;
      rhs(i) = fixtures::node_rhs(g);
      std::vector<int> nb;
      for (int j = 1; j <= dom.nnp(i); ++j) nb.push_back(dom.iplg(dom.indnd(j, i)));
      const std::vector<double> row = fixtures::node_row(g, nb);
      for (int j = 0; j <= dom.nnp(i); ++j) wcont(j, i) = row[j];
    }
  }
};

// The whole grid's neighbour lists in ball order, gathered from the resident nodes.
std::vector<std::vector<int>> whole_neighbours() {
  std::vector<int> mine;
  for (int i = 1; i <= dom.np; ++i) {
    mine.push_back(dom.iplg(i));
    mine.push_back(dom.nnp(i));
    for (int j = 1; j <= dom.nnp(i); ++j) mine.push_back(dom.iplg(dom.indnd(j, i)));
  }
  int n = static_cast<int>(mine.size());
  std::vector<int> counts(par.nproc), displs(par.nproc);
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, par.comm);
  int total = 0;
  for (int r = 0; r < par.nproc; ++r) displs[r] = total, total += counts[r];
  std::vector<int> all(total);
  MPI_Allgatherv(mine.data(), n, MPI_INT, all.data(), counts.data(), displs.data(), MPI_INT, par.comm);
  std::vector<std::vector<int>> nb(grd.np_global + 1);
  for (std::size_t k = 0; k < all.size();) {
    const int g = all[k], m = all[k + 1];
    nb[g].assign(all.begin() + k + 2, all.begin() + k + 2 + m);
    k += 2 + m;
  }
  return nb;
}

// One-process solve of the whole system; returns the solution by global number and the log.
std::vector<double> serial_solve(int spool, int mxitn, double tol, std::vector<std::string>& log) {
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
    for (int j = 1; j <= nnp(g); ++j) indnd(j, g) = nb[g][j - 1];
    for (int j = 0; j <= nnp(g); ++j) wcont(j, g) = row[j];
    x(g) = fixtures::node_first_guess(g);
    rhs(g) = fixtures::node_rhs(g);
    if (fixtures::node_imposed(g, kEvery)) flag(g) = 1, bnd(g) = fixtures::node_imposed_value(g);
  }
  SolverLinks l;
  l.nnp = &nnp;
  l.indnd = &indnd;
  l.counted.assign(n, 1);
  l.log = [&](const std::string& s) { log.push_back(s); };
  jcg_solve(l, grd.mnei_p, n, n, 9, spool, mxitn, tol, wcont, x, rhs, bnd, flag);
  return std::vector<double>(x.data(), x.data() + n);
}

struct SolveCase {
  const char* name;
  int spool, mxitn;
  double tol;
};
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
  if (par.myrank == 0) {
    close_unit(unit_fort33);
    std::filesystem::remove("fort.33");
  }
  jcg(grd.mnei_p, dom.np, dom.npa, 9, c.spool, c.mxitn, c.tol, s.wcont, s.eta2, s.rhs, s.eta_bnd, s.flag);
  for (int i = 1; i <= dom.npa; ++i) {
    const int g = dom.iplg(i);
    if (s.flag(i) && i > dom.np) continue;  // a ghost copy of an imposed node keeps its guess
    EXPECT_EQ(std::bit_cast<std::uint64_t>(s.eta2(i)), std::bit_cast<std::uint64_t>(want[g - 1]))
        << "node " << g << " rank " << par.myrank;
  }
  if (par.myrank == 0) {
    close_unit(unit_fort33);
    std::string text;
    for (const std::string& l : want_log) text += l + "\n";
    EXPECT_EQ(korvel::test::read_file("fort.33"), text);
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
  dom.node_local(grd.np_global / 2 | 1, target);  // odd: not imposed
  if (target >= 1 && target <= dom.np) s.rhs(target) = std::nan("");
  const std::string msg = korvel::test::abort_message([&] {
    jcg(grd.mnei_p, dom.np, dom.npa, 9, 1, 100, 1e-12, s.wcont, s.eta2, s.rhs, s.eta_bnd, s.flag);
  });
  EXPECT_EQ(msg, "JCG: non-finite initial (r,r) at step 9: NaN") << "rank " << par.myrank;
  parallel_barrier();
}

}  // namespace
