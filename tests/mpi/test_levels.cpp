// Wet/dry state and levels of both schemes on a beach with a drying band, both vertical grids,
// gathered by global number and checked against the whole grid: flags, bottoms and heights,
// the values given to newly wet nodes and sides, the moving front of the inundation scheme and
// its iteration log. With several processes, process 0 then repeats every case alone and the
// two runs must agree bit for bit.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/level_case.hpp"
#include "grid/hgrid.hpp"
#include "grid/partition.hpp"
#include "grid/vgrid.hpp"
#include "init/init_phases.hpp"
#include "numerics/levels.hpp"
#include "numerics/zcoor.hpp"
#include "runtime/msgp_init.hpp"
#include "runtime/neighbour_tables.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "grid_measures.hpp"
#include "mpi_gather.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::gather_all;
using korvel::fixtures::ElemKind;
using korvel::fixtures::Grid;

namespace {

constexpr double h0 = 0.05;
constexpr int nvrt_sigma = 8;

// The run directory of one case, shared by the processes of the run.
class CaseDir {
 public:
  explicit CaseDir(const std::string& name) {
    dir_ = std::filesystem::absolute(name);
    old_ = std::filesystem::current_path();
    if (par.myrank == 0) {
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directories(dir_ / "outputs");
    }
    parallel_barrier();
    std::filesystem::current_path(dir_);
  }
  ~CaseDir() {
    close_unit(unit_mirror);
    close_unit(unit_nonfatal);
    close_unit(7);
    parallel_barrier();
    std::filesystem::current_path(old_);
    parallel_barrier();
    if (par.myrank == 0 && !::testing::Test::HasFailure()) std::filesystem::remove_all(dir_);
  }

 private:
  std::filesystem::path dir_, old_;
};

int sigma_kb(int g) { return 1 + g % 3; }
// The sigma values the generator writes for node g (levels kb..nvrt evenly from -1 to 0).
std::vector<double> sigma_column(int g) {
  std::vector<double> s(nvrt_sigma, 0.0);
  const int kb = sigma_kb(g), n = nvrt_sigma - kb + 1;
  for (int k = kb; k <= nvrt_sigma; ++k) s[static_cast<std::size_t>(k - 1)] = -1.0 + static_cast<double>(k - kb) / (n - 1);
  return s;
}

// Writes the inputs and builds grid, exchanges, model state and per-node levels.
// `node_line` replaces the line of one node in a per-node sigma file ({node, text}).
void setup(const Grid& grid, bool sigma, const std::pair<int, std::string>& node_line = {}) {
  if (par.myrank == 0) {
    fixtures::write_text("hgrid.gr3", fixtures::hgrid_text(grid));
    fixtures::VgridSigma v;
    v.nvrt = nvrt_sigma;
    v.kb = [](int ip, double) { return sigma_kb(ip); };
    std::string text = sigma ? fixtures::vgrid_sigma_text(grid, v) : fixtures::vgrid_sz_text();
    if (node_line.first > 0) {
      std::size_t b = 0;
      for (int l = 0; l < node_line.first + 1; ++l) b = text.find('\n', b) + 1;
      const std::size_t e = text.find('\n', b);
      text.replace(b, e - b, node_line.second);
    }
    fixtures::write_text("vgrid.in", text);
  }
  parallel_barrier();
  if (par.myrank == 0) open_unit_or_abort(unit_mirror, "mirror.out", OpenStatus::replace);
  open_unit_or_abort(unit_nonfatal, "outputs/nonfatal_" + rank_tag(par.myrank), OpenStatus::replace);
  param = Settings();
  param.ics = 1;
  param.h0 = h0;
  test::build_level_case();
}

// Beach: dry land in the west, a shallow band, deep water (below the Z/S interface) east.
double beach_depth(double x, double) {
  static const double nearshore[] = {-3.0, -2.0, -1.0, -0.3, 1.0, 2.0, 3.0};
  const int i = static_cast<int>(std::lround(x / 100.0));
  return i <= 6 ? nearshore[i] : 3.0 + (i - 6) * 6.0;
}
// With `diagonal` the bands run across the grid at 45 degrees, so that the front is a
// staircase whose dry elements may have two wet neighbours.
Grid beach(ElemKind kind, bool diagonal = false) {
  fixtures::GridSpec s;
  s.nx = 12, s.ny = 5, s.kind = kind;
  if (diagonal) {
    s.depth = [](double x, double y) { return beach_depth(x + y, 0.0); };
  } else {
    s.depth = beach_depth;
  }
  return fixtures::make_grid(s);
}
// Band of node n: the column of the straight beach with its depth (7 for all deeper ones).
int band(const Grid& g, int n) {
  const double d = g.dp[static_cast<std::size_t>(n - 1)];
  if (d > 3.0) return 7;
  return d < -0.5 ? static_cast<int>(std::lround(d + 3.0)) : (d < 0.0 ? 3 : static_cast<int>(std::lround(d + 3.0)));
}
int column(const Grid& g, int n) { return static_cast<int>(std::lround(g.x[static_cast<std::size_t>(n - 1)] / 100.0)); }

// Values by global item, exact in binary so that any summation order gives the same sums.
double dyadic(long long key, int k, int salt) { return static_cast<double>((key * 7 + k * 3 + salt * 5) % 32) * 0.125 - 2.0; }

long long side_key(int ga, int gb) { return static_cast<long long>(std::min(ga, gb)) * 1000003LL + std::max(ga, gb); }
long long local_side_key(int j) { return side_key(dom.iplg(dom.isidenode(1, j)), dom.iplg(dom.isidenode(2, j))); }

// The new elevation of a step, as the solve leaves it: eta1 keeps the one before.
void set_eta(const std::function<double(int g, double eta)>& f) {
  for (int i = 1; i <= dom.npa; ++i) fld.eta1(i) = fld.eta2(i);
  for (int i = 1; i <= dom.npa; ++i) fld.eta2(i) = f(dom.iplg(i), fld.eta2(i));
}
// rough: values that are not exact in binary, so that sums depend on their order.
void set_velocities(bool rough = false) {
  const int nvrt = vgrid.nvrt;
  for (int i = 1; i <= dom.npa; ++i)
    for (int k = 1; k <= nvrt; ++k) {
      const int g = dom.iplg(i);
      fld.uu_node(k, i) = dyadic(g, k, 1);
      fld.vv_node(k, i) = dyadic(g, k, 2);
      fld.tr_nd(1, k, i) = 10.0 + dyadic(g, k, 3);
      fld.tr_nd(2, k, i) = 30.0 + dyadic(g, k, 4);
    }
  for (int j = 1; j <= dom.nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) {
      const long long key = local_side_key(j);
      fld.su2(k, j) = dyadic(key, k, 5) + (rough ? 0.1 * std::sin(0.01 * key + 0.37 * k) : 0.0);
      fld.sv2(k, j) = dyadic(key, k, 6) + (rough ? 0.1 * std::cos(0.01 * key + 0.53 * k) : 0.0);
    }
}

// ---- Snapshots gathered by global number -------------------------------------------------

using Payload = std::vector<double>;
struct Snap {
  std::map<long long, Payload> node, elem, side;
  int fort7 = 0;  // last iteration count in "fort.7" (process 0)
};

// Payload layouts.
// node: idry, node_bottom, eta2, zcor(1..nvrt), uu, vv, tr1, tr2 (nvrt each)
// elem: idry_e, elem_bottom, zcor_elem(1..nvrt)
// side: idry_s, side_bottom, zcor_side(1..nvrt), su2, sv2 (nvrt each)
Payload node_payload(int i) {
  const int nvrt = vgrid.nvrt;
  Payload p{double(lev.idry(i)), double(lev.node_bottom(i)), fld.eta2(i)};
  for (int k = 1; k <= nvrt; ++k) p.push_back(lev.zcor(k, i));
  for (int k = 1; k <= nvrt; ++k) p.push_back(fld.uu_node(k, i));
  for (int k = 1; k <= nvrt; ++k) p.push_back(fld.vv_node(k, i));
  for (int k = 1; k <= nvrt; ++k) p.push_back(fld.tr_nd(1, k, i));
  for (int k = 1; k <= nvrt; ++k) p.push_back(fld.tr_nd(2, k, i));
  return p;
}
Payload elem_payload(int e) {
  Payload p{double(lev.idry_e(e)), double(lev.elem_bottom(e))};
  for (int k = 1; k <= vgrid.nvrt; ++k) p.push_back(lev.zcor_elem(k, e));
  return p;
}
Payload side_payload(int j) {
  const int nvrt = vgrid.nvrt;
  Payload p{double(lev.idry_s(j)), double(lev.side_bottom(j))};
  for (int k = 1; k <= nvrt; ++k) p.push_back(lev.zcor_side(k, j));
  for (int k = 1; k <= nvrt; ++k) p.push_back(fld.su2(k, j));
  for (int k = 1; k <= nvrt; ++k) p.push_back(fld.sv2(k, j));
  return p;
}

bool same_bits(const Payload& a, const Payload& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Residents of every process into one map (copies of a shared item must agree), then every
// ghost checked against its owner's value.
template <class K, class P>
std::map<long long, Payload> gather_kind(const char* what, int nres, int nall, K key, P payload) {
  std::vector<double> mine;
  std::size_t width = 0;
  for (int i = 1; i <= nres; ++i) {
    const Payload p = payload(i);
    width = p.size() + 1;
    mine.push_back(static_cast<double>(key(i)));
    mine.insert(mine.end(), p.begin(), p.end());
  }
  int w = static_cast<int>(width), wmax = 0;
  MPI_Allreduce(&w, &wmax, 1, MPI_INT, MPI_MAX, par.comm);
  const std::vector<double> all = gather_all(mine);
  const int total = static_cast<int>(all.size());
  std::map<long long, Payload> out;
  for (int o = 0; o + wmax <= total; o += wmax) {
    const long long kk = static_cast<long long>(all[static_cast<std::size_t>(o)]);
    Payload p(all.begin() + o + 1, all.begin() + o + wmax);
    auto [it, fresh] = out.emplace(kk, p);
    if (!fresh) { EXPECT_TRUE(same_bits(it->second, p)) << what << " " << kk << ": copies differ"; }
  }
  for (int i = nres + 1; i <= nall; ++i) {
    auto it = out.find(key(i));
    if (it == out.end()) {
      ADD_FAILURE() << what << " ghost " << key(i) << " has no owner";
    } else {
      EXPECT_TRUE(same_bits(it->second, payload(i))) << what << " ghost " << key(i) << " differs from its owner";
    }
  }
  return out;
}

int last_fort7_count() {
  std::ifstream f("fort.7");
  std::string line, last;
  while (std::getline(f, line)) last = line;
  std::istringstream is(last);
  int it = 0, count = 0;
  is >> it >> count;
  return count;
}

Snap snapshot() {
  Snap s;
  s.node = gather_kind("node", dom.np, dom.npa, [](int i) { return static_cast<long long>(dom.iplg(i)); }, node_payload);
  s.elem = gather_kind("element", dom.ne, dom.nea, [](int e) { return static_cast<long long>(dom.ielg(e)); }, elem_payload);
  s.side = gather_kind("side", dom.ns, dom.nsa, local_side_key, side_payload);
  if (par.myrank == 0 && std::filesystem::exists("fort.7")) s.fort7 = last_fort7_count();
  return s;
}

// ---- The whole grid ------------------------------------------------------------------------

struct WholeGrid {
  const Grid& g;
  std::vector<std::vector<int>> node_elems;          // elements of each node (index node-1)
  std::vector<std::set<int>> node_nbrs;              // other nodes of those elements
  std::map<long long, std::vector<int>> side_elems;  // elements of each side
  std::map<long long, std::pair<int, int>> side_nodes;
  explicit WholeGrid(const Grid& grid) : g(grid), node_elems(static_cast<std::size_t>(grid.np())), node_nbrs(node_elems.size()) {
    for (int e = 1; e <= g.ne(); ++e) {
      const int n = g.i34[static_cast<std::size_t>(e - 1)];
      for (int p = 1; p <= n; ++p) {
        const int a = g.node(e, p), b = g.node(e, p % n + 1);
        node_elems[static_cast<std::size_t>(a - 1)].push_back(e);
        for (int q = 1; q <= n; ++q)
          if (q != p) node_nbrs[static_cast<std::size_t>(a - 1)].insert(g.node(e, q));
        side_elems[side_key(a, b)].push_back(e);
        side_nodes[side_key(a, b)] = {std::min(a, b), std::max(a, b)};
      }
    }
  }
  std::vector<long long> elem_sides(int e) const {
    std::vector<long long> out;
    const int n = g.i34[static_cast<std::size_t>(e - 1)];
    for (int p = 1; p <= n; ++p) out.push_back(side_key(g.node(e, p), g.node(e, p % n + 1)));
    return out;
  }
  double dp(int n) const { return g.dp[static_cast<std::size_t>(n - 1)]; }
};

int flag(const Payload& p) { return static_cast<int>(p[0]); }
int bottom(const Payload& p) { return static_cast<int>(p[1]); }
double node_z(const Payload& p, int k) { return p[static_cast<std::size_t>(2 + k)]; }  // node: zcor(k)
double item_z(const Payload& p, int k) { return p[static_cast<std::size_t>(1 + k)]; }  // elem/side
// Node values uu, vv, tr1, tr2 (c = 0..3) at level k; side su2, sv2 (c = 0, 1).
double node_val(const Payload& p, int c, int k) { const int n = vgrid.nvrt; return p[static_cast<std::size_t>(2 + n * (c + 1) + k)]; }
double side_val(const Payload& p, int c, int k) { const int n = vgrid.nvrt; return p[static_cast<std::size_t>(1 + n * (c + 1) + k)]; }

// Flags consistent with each other; bottoms and heights those of the nodes' columns.
void check_levels(const WholeGrid& w, const Snap& s, bool inundation) {
  const VgridState& vg = vgrid;
  const int nvrt = vg.nvrt;
  for (const auto& [e, p] : s.elem) {
    const int n = w.g.i34[static_cast<std::size_t>(e - 1)];
    if (flag(p) != 0) {
      EXPECT_EQ(bottom(p), 0) << "dry element " << e;
      continue;
    }
    int kb = nvrt + 1;
    for (int j = 1; j <= n; ++j) {
      const Payload& q = s.node.at(w.g.node(static_cast<int>(e), j));
      EXPECT_EQ(flag(q), 0) << "wet element " << e << " has a dry node";
      kb = std::min(kb, bottom(q));
    }
    ASSERT_EQ(bottom(p), kb) << "element " << e;
    for (int k = kb; k <= nvrt; ++k) {
      double sum = 0.0;
      for (int j = 1; j <= n; ++j) {
        const Payload& q = s.node.at(w.g.node(static_cast<int>(e), j));
        const double z = node_z(q, std::max(k, bottom(q)));
        sum = j == 1 ? z : sum + z;
      }
      EXPECT_EQ(item_z(p, k), sum / n) << "element " << e << " level " << k;
    }
  }
  for (const auto& [n, p] : s.node) {
    bool any_wet = false;
    for (int e : w.node_elems[static_cast<std::size_t>(n - 1)]) any_wet |= flag(s.elem.at(e)) == 0;
    EXPECT_EQ(flag(p) == 0, any_wet) << "node " << n;
    const double eta = p[2];
    if (flag(p) != 0) {
      if (inundation) { EXPECT_LE(eta, -w.dp(static_cast<int>(n))) << "dry node " << n; }
      continue;
    }
    // The heights of a wet node are those of its column for the final elevation.
    std::vector<double> col(static_cast<std::size_t>(nvrt), 0.0), sig;
    if (vg.ivcor == 1) sig = sigma_column(static_cast<int>(n));
    ZcoorNode zn{w.dp(static_cast<int>(n)), eta, sig.empty() ? nullptr : sig.data(), vg.ivcor == 1 ? sigma_kb(static_cast<int>(n)) : 0};
    int kb = 0;
    zcoor_column(9, zn, h0, vg, kb, col.data());
    ASSERT_EQ(bottom(p), kb) << "node " << n;
    for (int k = kb; k <= nvrt; ++k) EXPECT_EQ(node_z(p, k), col[static_cast<std::size_t>(k - 1)]) << "node " << n << " level " << k;
  }
  for (const auto& [key, p] : s.side) {
    bool any_wet = false;
    for (int e : w.side_elems.at(key)) any_wet |= flag(s.elem.at(e)) == 0;
    EXPECT_EQ(flag(p) == 0, any_wet) << "side " << key;
    if (flag(p) != 0) {
      EXPECT_EQ(bottom(p), 0);
      if (inundation) {
        for (int k = 1; k <= nvrt; ++k) EXPECT_TRUE(side_val(p, 0, k) == 0.0 && side_val(p, 1, k) == 0.0) << "dry side " << key;
      }
      continue;
    }
    const auto [a, b] = w.side_nodes.at(key);
    const Payload& pa = s.node.at(a);
    const Payload& pb = s.node.at(b);
    ASSERT_EQ(bottom(p), std::min(bottom(pa), bottom(pb))) << "side " << key;
    for (int k = bottom(p); k <= nvrt; ++k)
      EXPECT_EQ(item_z(p, k), (node_z(pa, std::max(k, bottom(pa))) + node_z(pb, std::max(k, bottom(pb)))) / 2) << "side " << key << " level " << k;
  }
}

// Without the inundation algorithm the flags follow the depths alone.
void check_flags_by_depth(const WholeGrid& w, const Snap& s) {
  for (const auto& [e, p] : s.elem) {
    bool wet = true;
    for (int j = 1; j <= w.g.i34[static_cast<std::size_t>(e - 1)]; ++j) {
      const int n = w.g.node(static_cast<int>(e), j);
      wet &= h0 < s.node.at(n)[2] + w.dp(n);
    }
    EXPECT_EQ(flag(p) == 0, wet) << "element " << e;
  }
}

// Nodes and sides that have just become wet take the means of their previously wet
// neighbours; everything else keeps its velocities and tracers.
void check_newly_wet(const WholeGrid& w, const Snap& before, const Snap& after) {
  const int nvrt = vgrid.nvrt;
  for (const auto& [n, p] : after.node) {
    const Payload& b = before.node.at(n);
    std::vector<int> wet;
    if (flag(b) == 1 && flag(p) == 0)
      for (int m : w.node_nbrs[static_cast<std::size_t>(n - 1)])
        if (flag(before.node.at(m)) == 0) wet.push_back(m);
    for (int c = 0; c < 4; ++c)
      for (int k = 1; k <= nvrt; ++k) {
        double want = node_val(b, c, k);
        if (!wet.empty()) {
          double sum = 0.0;
          for (int m : wet) sum += node_val(before.node.at(m), c, k);
          want = sum / static_cast<double>(wet.size());
        }
        EXPECT_EQ(node_val(p, c, k), want) << "node " << n << " value " << c << " level " << k;
      }
  }
  for (const auto& [key, p] : after.side) {
    const Payload& b = before.side.at(key);
    std::vector<long long> wet;
    if (flag(b) == 1 && flag(p) == 0)
      for (int e : w.side_elems.at(key))
        for (long long m : w.elem_sides(e))
          if (flag(before.side.at(m)) == 0) wet.push_back(m);
    for (int c = 0; c < 2; ++c)
      for (int k = 1; k <= nvrt; ++k) {
        double want = side_val(b, c, k);
        if (!wet.empty()) {
          double sum = 0.0;
          for (long long m : wet) sum += side_val(before.side.at(m), c, k);
          want = sum / static_cast<double>(wet.size());
        }
        EXPECT_EQ(side_val(p, c, k), want) << "side " << key << " value " << c << " level " << k;
      }
  }
}

bool same_snap(const Snap& a, const Snap& b) {
  auto same_map = [](const std::map<long long, Payload>& x, const std::map<long long, Payload>& y) {
    if (x.size() != y.size()) return false;
    for (const auto& [k, p] : x) {
      auto it = y.find(k);
      if (it == y.end() || !same_bits(p, it->second)) return false;
    }
    return true;
  };
  return same_map(a.node, b.node) && same_map(a.elem, b.elem) && same_map(a.side, b.side) && a.fort7 == b.fort7;
}

// Runs a case on all processes, then (with several) once more on process 0 alone, and
// compares every snapshot bit for bit.
void run_and_compare(const std::string& name, const std::function<std::vector<Snap>(const std::string&)>& body) {
  const std::vector<Snap> many = body(name + "_np" + std::to_string(par.nproc));
  if (par.nproc == 1) return;
  parallel_barrier();
  if (par.myrank == 0) {
    const ParallelContext saved = par;
    par.comm = MPI_COMM_SELF;
    par.nproc = 1;
    const std::vector<Snap> one = body(name + "_alone_of" + std::to_string(saved.nproc));
    par = saved;
    ASSERT_EQ(one.size(), many.size());
    for (std::size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(same_snap(one[i], many[i])) << "snapshot " << i << " differs from the run on one process";
  }
  parallel_barrier();
}

// ---- Beach with a drying band --------------------------------------------------------------

struct BeachCase {
  const char* name;
  ElemKind kind;
  bool sigma;
  int scheme;  // 0 levels0, 1 levels1
  bool diagonal = false;
};
void PrintTo(const BeachCase& c, std::ostream* os) { *os << c.name; }

class LevelsBeach : public ::testing::TestWithParam<BeachCase> {};

TEST_P(LevelsBeach, BandDriesAndWets) {
  const BeachCase c = GetParam();
  const Grid grid = beach(c.kind, c.diagonal);
  const WholeGrid w(grid);
  const bool inund = c.scheme == 1;
  auto call = [&](int iths, int it) { inund ? levels1(iths, it) : levels0(iths, it); };
  run_and_compare(std::string("levels_beach_") + c.name, [&](const std::string& dir) {
    CaseDir cd(dir);
    setup(grid, c.sigma);
    std::vector<Snap> out;
    set_eta([&](int g, double) { return 0.0625 * (static_cast<int>(std::lround(grid.y[static_cast<std::size_t>(g - 1)] / 100.0)) % 3); });
    set_velocities();
    const Snap start = snapshot();
    call(0, 0);
    out.push_back(snapshot());
    const Snap& s1 = out.back();
    check_levels(w, s1, inund);
    check_flags_by_depth(w, s1);
    // An initial call changes no velocity or tracer (the inundation scheme zeroes dry sides).
    for (const auto& [n, p] : s1.node)
      for (int c2 = 0; c2 < 4; ++c2)
        for (int k = 1; k <= vgrid.nvrt; ++k) EXPECT_EQ(node_val(p, c2, k), node_val(start.node.at(n), c2, k));
    for (const auto& [key, p] : s1.side)
      if (flag(p) == 0) {
        for (int k = 1; k <= vgrid.nvrt; ++k) EXPECT_EQ(side_val(p, 0, k), side_val(start.side.at(key), 0, k));
      }
    int dry_nodes = 0;
    for (const auto& [n, p] : s1.node) dry_nodes += flag(p);
    EXPECT_GT(dry_nodes, 0);

    // The same elevation again changes nothing; the front cannot move.
    set_eta([](int, double eta) { return eta; });
    call(0, 1);
    out.push_back(snapshot());
    if (inund && par.myrank == 0) { EXPECT_EQ(out[1].fort7, 2); }
    Snap again = out[1];
    again.fort7 = out[0].fort7;
    EXPECT_TRUE(same_snap(out[0], again));

    // The water rises over the band.
    set_eta([](int, double) { return 1.5; });
    set_velocities(inund);
    const Snap before = snapshot();
    call(0, 2);
    out.push_back(snapshot());
    const Snap& s3 = out.back();
    check_levels(w, s3, inund);
    int newly_wet = 0;
    for (const auto& [n, p] : s3.node) newly_wet += flag(before.node.at(n)) == 1 && flag(p) == 0;
    EXPECT_GT(newly_wet, 0);
    if (!inund) {
      check_flags_by_depth(w, s3);
      check_newly_wet(w, before, s3);
    } else {
      // The front moved up to the nodes that are wet by depth.
      for (const auto& [e, p] : s3.elem) {
        bool wet = true;
        for (int j = 1; j <= 3; ++j) wet &= band(grid, grid.node(static_cast<int>(e), j)) >= 2;
        EXPECT_EQ(flag(p) == 0, wet) << "element " << e;
      }
      if (par.myrank == 0) { EXPECT_GE(s3.fort7, 3); }
    }
    return out;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LevelsBeach,
    ::testing::Values(BeachCase{"levels0_sz_tri", ElemKind::triangles, false, 0},
                      BeachCase{"levels0_sigma_mixed", ElemKind::mixed, true, 0},
                      BeachCase{"levels0_sz_quads", ElemKind::quads, false, 0},
                      BeachCase{"levels1_sz", ElemKind::triangles, false, 1},
                      BeachCase{"levels1_sigma", ElemKind::triangles, true, 1},
                      BeachCase{"levels1_sz_staircase", ElemKind::triangles, false, 1, true}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- Final pass: a dry node across the front with surface inflow ---------------------------

struct InflowCase {
  const char* name;
  bool sigma;
  double u;  // surface velocity of every side along x
};
void PrintTo(const InflowCase& c, std::ostream* os) { *os << c.name; }
class LevelsInflow : public ::testing::TestWithParam<InflowCase> {};

TEST_P(LevelsInflow, FarNodeRaisedOnlyWithInflow) {
  const InflowCase c = GetParam();
  const Grid grid = beach(ElemKind::triangles);
  const WholeGrid w(grid);
  run_and_compare(std::string("levels_inflow_") + c.name, [&](const std::string& dir) {
    CaseDir cd(dir);
    setup(grid, c.sigma);
    set_eta([](int, double) { return 0.0; });
    levels1(0, 0);
    const Snap s0 = snapshot();
    // The wet side rises; the dry nodes keep their elevation; the surface flows west (or east).
    set_eta([&](int g, double eta) { return band(grid, g) >= 4 ? 0.5 : eta; });
    for (int j = 1; j <= dom.nsa; ++j)
      for (int k = 1; k <= vgrid.nvrt; ++k) fld.su2(k, j) = c.u, fld.sv2(k, j) = 0.0;
    levels1(0, 1);
    Snap s1 = snapshot();
    check_levels(w, s1, true);
    if (par.myrank == 0) { EXPECT_EQ(s1.fort7, 2); }
    int raised = 0;
    for (const auto& [n, p] : s1.node) {
      const int col = band(grid, static_cast<int>(n));
      const double was = s0.node.at(n)[2];
      if (col == 3 && c.u < 0 && flag(p) == 0) {
        EXPECT_EQ(p[2], 2 * h0 - w.dp(static_cast<int>(n))) << "node " << n;
        ++raised;
      } else if (col <= 3) {
        EXPECT_EQ(p[2], was) << "node " << n;
        EXPECT_EQ(flag(p), 1) << "node " << n;
      }
    }
    if (c.u < 0) { EXPECT_GT(raised, 0); }
    return std::vector<Snap>{s0, s1};
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, LevelsInflow,
                         ::testing::Values(InflowCase{"sz_inflow", false, -0.5}, InflowCase{"sz_outflow", false, 0.5},
                                           InflowCase{"sigma_inflow", true, -0.5}, InflowCase{"sz_still", false, 0.0}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- Water kept by the inundation scheme ---------------------------------------------------
// The water volume, the sum over the elements of a third of the area times the water depths of
// the nodes (eta + dp at a wet node, none at a dry one), changes over a call by what the new
// elevation brought, sum over nodes of M (eta_new - eta_old) with M a third of the ball's area,
// whatever the call dries, wets or raises.

struct WaterCase {
  const char* name;
  // New elevation of node g (band b, elevation eta before).
  double (*eta)(int b, double eta);
  double u;  // surface velocity of every side along x
};
void PrintTo(const WaterCase& c, std::ostream* os) { *os << c.name; }
class LevelsWater : public ::testing::TestWithParam<WaterCase> {};

TEST_P(LevelsWater, VolumeChangesByWhatTheElevationBrought) {
  const WaterCase c = GetParam();
  const Grid grid = beach(ElemKind::triangles);
  const std::vector<double> area = test::element_areas(grid);
  auto volume = [&](const Snap& s, bool water) {
    double v = 0.0;
    for (int e = 1; e <= grid.ne(); ++e)
      for (int p = 1; p <= 3; ++p) {
        const int n = grid.node(e, p);
        const Payload& q = s.node.at(n);
        const double d = water ? (flag(q) == 0 ? q[2] + grid.dp[static_cast<std::size_t>(n - 1)] : 0.0) : q[2];
        v += area[static_cast<std::size_t>(e - 1)] / 3.0 * d;
      }
    return v;
  };
  run_and_compare(std::string("levels_water_") + c.name, [&](const std::string& dir) {
    CaseDir cd(dir);
    setup(grid, false);
    set_eta([](int, double) { return 0.0; });
    levels1(0, 0);
    const Snap s0 = snapshot();
    set_eta([&](int g, double eta) { return c.eta(band(grid, g), eta); });
    for (int j = 1; j <= dom.nsa; ++j)
      for (int k = 1; k <= vgrid.nvrt; ++k) fld.su2(k, j) = c.u, fld.sv2(k, j) = 0.0;
    Snap in = s0;
    for (auto& [n, p] : in.node) p[2] = c.eta(band(grid, static_cast<int>(n)), s0.node.at(n)[2]);
    levels1(0, 1);
    const Snap s1 = snapshot();
    const double brought = volume(in, false) - volume(s0, false);
    const double v0 = volume(s0, true), v1 = volume(s1, true);
    EXPECT_NEAR(v1 - v0, brought, 1e-12 * v0) << "volume " << v0 << " -> " << v1;
    // Something dried, wetted or was raised on the way.
    int changed = 0;
    for (const auto& [n, p] : s1.node) changed += flag(p) != flag(s0.node.at(n));
    EXPECT_GT(changed, 0);
    return std::vector<Snap>{s0, s1};
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LevelsWater,
    ::testing::Values(
        // The sea rises and flows up the beach: the final pass raises the far nodes.
        WaterCase{"raised", [](int b, double eta) { return b >= 4 ? 0.5 : eta; }, -0.5},
        // The sea falls and leaves a film thinner than h0 on the shallowest wet band.
        WaterCase{"film", [](int b, double eta) { return b >= 4 ? -0.97 : eta; }, 0.0},
        // The sea rises over the band at once; the dry land it cannot reach gains elevation.
        WaterCase{"flooded", [](int b, double eta) { return b >= 2 ? 1.5 : eta + 0.25; }, 0.0}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- Iteration counts and limits -----------------------------------------------------------

TEST(Levels1, NoFrontEndsInTheFirstPass) {
  const Grid grid = beach(ElemKind::triangles);
  CaseDir cd("levels1_nofront_np" + std::to_string(par.nproc));
  setup(grid, false);
  set_eta([](int, double) { return 5.0; });
  levels1(0, 0);
  levels1(0, 1);
  if (par.myrank == 0) { EXPECT_EQ(last_fort7_count(), 1); }
  for (int i = 1; i <= dom.npa; ++i) EXPECT_EQ(lev.idry(i), 0);
}

// An initial call of a continuing hot start keeps the stored element flags (the front of the
// stored run): with the water raised over the band the front stays where it was, while a plain
// initial call rebuilds it from the nodes and wets the band.
TEST(Levels1, ContinuationKeepsTheStoredFront) {
  const Grid grid = beach(ElemKind::triangles);
  const WholeGrid w(grid);
  CaseDir cd("levels1_stored_np" + std::to_string(par.nproc));
  setup(grid, false);
  set_eta([](int, double) { return 0.0; });
  levels1(0, 0);
  const Snap s0 = snapshot();
  set_eta([](int, double) { return 1.5; });
  levels1(0, 0, true);
  const Snap s1 = snapshot();
  check_levels(w, s1, true);
  for (const auto* m : {&s0.node, &s0.elem, &s0.side}) {
    const auto& now = m == &s0.node ? s1.node : m == &s0.elem ? s1.elem : s1.side;
    for (const auto& [k, p] : *m) EXPECT_EQ(flag(now.at(k)), flag(p)) << k;
  }
  set_eta([](int, double) { return 1.5; });
  levels1(0, 0);
  int kept_dry = 0, now_dry = 0;
  for (const auto& [k, p] : snapshot().elem) now_dry += flag(p), kept_dry += flag(s1.elem.at(k));
  EXPECT_LT(now_dry, kept_dry);
}

TEST(Levels1, ChannelFloodedAtOnceStops) {
  fixtures::GridSpec s;
  s.nx = 100, s.ny = 1;
  s.depth = [](double, double) { return 1.0; };
  const Grid grid = fixtures::make_grid(s);
  CaseDir cd("levels1_channel_np" + std::to_string(par.nproc));
  setup(grid, false);
  set_eta([&](int g, double) { return column(grid, g) <= 1 ? 0.0 : -2.0; });
  levels1(0, 0);
  set_eta([](int, double) { return 0.0; });
  EXPECT_EQ(test::abort_message([] { levels1(0, 1); }), "LEVELS1: Too many iterations in wet/dry");
}

TEST(Levels0, FoldedColumnStops) {
  if (par.nproc > 1) GTEST_SKIP() << "one process only";
  // Node 20 (deep water) has levels that fold back between levels 2 and 3.
  const Grid grid = beach(ElemKind::triangles);
  CaseDir cd("levels0_folded_np" + std::to_string(par.nproc));
  setup(grid, true, {20, "20 1 -1.0 -0.01 -0.9 -0.8 -0.7 -0.6 -0.5 0.0"});
  set_eta([](int, double) { return 0.0; });
  const std::string msg = test::abort_message([] { levels0(0, 0); });
  EXPECT_EQ(msg.rfind(" Weird element (2): 3 ", 0), 0u) << msg;
}

TEST(Levels0, DeepDryNodeStops) {
  // Only the processes that hold the node stop; the others would wait for them.
  if (par.nproc > 1) GTEST_SKIP() << "one process only";
  // The east edge lies exactly at the Z/S interface depth h_s = 20; node 13 falls dry there.
  fixtures::GridSpec s;
  s.nx = 12, s.ny = 5;
  s.depth = [](double x, double y) { return x > 1150.0 ? 20.0 : beach_depth(x, y); };
  const Grid grid = fixtures::make_grid(s);
  CaseDir cd("levels0_deepdry_np" + std::to_string(par.nproc));
  setup(grid, false);
  set_eta([&](int g, double) { return g == 13 ? -20.0 : 0.0; });
  EXPECT_EQ(test::abort_message([] { levels0(0, 0); }), ff("Deep depth dry:", 13));
}

}  // namespace
