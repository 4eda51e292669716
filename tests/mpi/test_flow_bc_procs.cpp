// korvel-nprocs: 1 2 3 4
// Open-boundary flow conditions on a grid open on all four sides, split over the processes:
// every open side gets the velocity of its segment's kind against values worked by hand (the
// ramp on kinds 1, 2, 3, 4 and 5, none on the Flather kind -1; the phase reduced for kind 3,
// not for kind 5); a discharge segment cut by the partition gets one wet area, the same bits
// as on one process; a run without flow kinds leaves the sides untouched; the stops: a dry
// flow side, a missing series or Flather value, a zero area, a segment without wet length
// (the rating curve of kind -2 divides by it) and inconsistent boundary flags.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/kernel_state.hpp"
#include "fixtures/level_case.hpp"
#include "init/init_phases.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/msgp_init.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/grid_state.hpp"
#include "state/obc_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "state_table.hpp"
#include "step/step_phases.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;

namespace {

constexpr double kRamp = 0.37;
constexpr double kTime = 1.0e9 + 37.0;  // large, so that reducing the argument shows
constexpr double kH0 = 0.05;

// 12 x 6 cells of 100 m, mixed, jittered, open on every side: segments 1 south, 2 east,
// 3 north, 4 west; depth 10 m at the west edge to 30 m at the east edge.
fixtures::Grid test_grid() {
  fixtures::GridSpec s;
  s.nx = 12, s.ny = 6;
  s.kind = fixtures::ElemKind::mixed;
  s.jitter = 0.15;
  s.open_sides = fixtures::south | fixtures::east | fixtures::north | fixtures::west;
  return fixtures::make_grid(s);
}

double eta_at(double x, double y) { return 0.3 + 1e-4 * x - 2e-4 * y; }
double flux_of(int s) { return -250.0 - 10.0 * s; }
double u_node(int k, int p, int s) { return 0.1 * s + 0.01 * p + 0.001 * k; }
double v_node(int k, int p, int s) { return -0.05 * s + 0.02 * p - 0.002 * k; }
constexpr int kFreq = 2;
constexpr double kAmig[kFreq] = {1.4e-4, 7.3e-5}, kNodal[kFreq] = {1.02, 0.97}, kEq[kFreq] = {0.3, 1.1};
double amp(int s, int p, int f) { return 0.05 * f + 0.001 * p + 0.01 * s; }
double phase(int s, int p, int f) { return 0.2 * f - 0.03 * p + 0.1 * s; }

// Grid, exchanges, model state and levels on the current communicator, and the flow inputs of
// segments with kinds `kinds`.
void setup(const std::vector<int>& kinds) {
  msgp_release();
  korvel::test::reset_model_state(Settings());
  param.ics = 1;
  param.h0 = kH0;
  param.ntracers = 2;
  korvel::test::build_level_case();
  init_fill_state();
  ObcForcing& o = obc;
  const int n = grd.nope_global, m = grd.mnond_global;
  o.any_flow_bnd = false;
  for (int s = 1; s <= n; ++s) {
    o.ifltype(s) = kinds[static_cast<std::size_t>(s - 1)];
    o.any_flow_bnd = o.any_flow_bnd || o.ifltype(s) != 0;
    o.flux_bc_value(s) = flux_of(s);
    for (int p = 1; p <= grd.nond_global(s); ++p)
      for (int k = 1; k <= vgrid.nvrt; ++k) o.u_bc_node(k, p, s) = u_node(k, p, s), o.v_bc_node(k, p, s) = v_node(k, p, s);
  }
  o.nbfreq = kFreq;
  o.amig.resize(kFreq), o.bfr_nodal.resize(kFreq), o.bfr_phase.resize(kFreq);
  for (auto* a : {&o.u_bc_amp, &o.u_bc_phase, &o.v_bc_amp, &o.v_bc_phase}) a->resize(n, m, kFreq);
  for (int f = 1; f <= kFreq; ++f) {
    o.amig(f) = kAmig[f - 1], o.bfr_nodal(f) = kNodal[f - 1], o.bfr_phase(f) = kEq[f - 1];
    for (int s = 1; s <= n; ++s)
      for (int p = 1; p <= m; ++p) {
        o.u_bc_amp(s, p, f) = amp(s, p, f), o.u_bc_phase(s, p, f) = phase(s, p, f);
        o.v_bc_amp(s, p, f) = 2.0 * amp(s, p, f), o.v_bc_phase(s, p, f) = -phase(s, p, f);
      }
  }
  for (int i = 1; i <= dom.npa; ++i) fld.eta2(i) = eta_at(dom.x(i), dom.y(i));
  run.time = kTime;
  stp.ramp_tide = kRamp;
}

// Position (from 1) of global node g in global segment s of the grid.
int position(const fixtures::Grid& g, int s, int node) {
  const auto& nodes = g.open_bnd.at(static_cast<std::size_t>(s - 1)).nodes;
  return static_cast<int>(std::find(nodes.begin(), nodes.end(), node) - nodes.begin()) + 1;
}

// The wet area of segment s by hand, from the grid's node values.
double area_by_hand(const fixtures::Grid& g, int s) {
  const auto& nodes = g.open_bnd.at(static_cast<std::size_t>(s - 1)).nodes;
  double a = 0.0;
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
    const std::size_t p = static_cast<std::size_t>(nodes[i] - 1), q = static_cast<std::size_t>(nodes[i + 1] - 1);
    const double h = (eta_at(g.x[p], g.y[p]) + eta_at(g.x[q], g.y[q])) / 2 + (g.dp[p] + g.dp[q]) / 2;
    a += h * std::hypot(g.x[q] - g.x[p], g.y[q] - g.y[p]);
  }
  return a;
}

// Expected normal or (u, v) velocity of every level of local open side j; false when the
// side's kind leaves it untouched.
bool expected_side(const fixtures::Grid& g, int j, int k, double& u, double& v) {
  const int s = bnd.isbs(j), kind = obc.ifltype(s);
  const int pa = position(g, s, dom.iplg(dom.isidenode(1, j)));
  const int pb = position(g, s, dom.iplg(dom.isidenode(2, j)));
  const double nx = geo.side_nx(j), ny = geo.side_ny(j);
  const double two_pi = 2.0 * std::numbers::pi;
  if (kind == 1 || kind == 2 || kind == 3) {
    double vn = kRamp * flux_of(s) / area_by_hand(g, s);
    if (kind == 3) {
      vn = 0.0;
      for (int f = 1; f <= kFreq; ++f) {
        const double arg = kAmig[f - 1] * kTime;
        const double reduced = arg - two_pi * std::trunc(arg / two_pi);
        vn += kRamp * kNodal[f - 1] * 2.0 * amp(s, 1, f) * std::cos(reduced + kEq[f - 1] + phase(s, 1, f));
      }
    }
    u = vn * nx, v = vn * ny;
    return true;
  }
  if (kind == -1) {
    const double vn = (u_node(k, pa, s) + u_node(k, pb, s)) / 2;
    u = vn * nx, v = vn * ny;
    return true;
  }
  if (std::abs(kind) != 4 && std::abs(kind) != 5) return false;
  u = kRamp * (u_node(k, pa, s) + u_node(k, pb, s)) / 2;
  v = kRamp * (v_node(k, pa, s) + v_node(k, pb, s)) / 2;
  if (std::abs(kind) == 5)
    for (const int p : {pa, pb})
      for (int f = 1; f <= kFreq; ++f) {
        const double arg = kAmig[f - 1] * kTime + kEq[f - 1];
        u += kRamp * kNodal[f - 1] * amp(s, p, f) * std::cos(arg - phase(s, p, f)) / 2;
        v += kRamp * kNodal[f - 1] * 2.0 * amp(s, p, f) * std::cos(arg + phase(s, p, f)) / 2;
      }
  return true;
}

struct FlowCase {
  const char* name;
  std::vector<int> kinds;  // south, east, north, west
};
void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class FlowBcCase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (par.myrank == 0) {
      fixtures::write_text("hgrid.gr3", fixtures::hgrid_text(grid));
      fixtures::write_text("vgrid.in", fixtures::vgrid_sz_text());
      open_unit_or_abort(unit_mirror, "mirror.out", OpenStatus::replace);
    }
    parallel_barrier();
  }
  void TearDown() override {
    close_unit(unit_mirror);
    msgp_release();
    korvel::test::reset_model_state(Settings());
  }
  korvel::test::TempDir dir{korvel::test::all_processes};
  fixtures::Grid grid = test_grid();
};

class FlowBc : public FlowBcCase, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(FlowBc, SideVelocitiesAndOneAreaPerSegment) {
  const FlowCase& c = GetParam();
  setup(c.kinds);
  step_flow_bc();
  int sides = 0;
  for (int j = 1; j <= dom.nsa; ++j) {
    if (bnd.isbs(j) < 1) continue;
    ++sides;
    for (int k = 1; k <= vgrid.nvrt; ++k) {
      double u = -99.0, v = -99.0;
      expected_side(grid, j, k, u, v);
      EXPECT_NEAR(obc.u_bc_side(k, j), u, 1e-13) << "side " << dom.islg(j) << " level " << k;
      EXPECT_NEAR(obc.v_bc_side(k, j), v, 1e-13) << "side " << dom.islg(j) << " level " << k;
    }
  }
  EXPECT_GT(sides, 0);
  // Areas and lengths: the segments with a flow kind only, the same on every process and the
  // same bits as on one process.
  const int n = grd.nope_global;
  std::vector<double> mine;
  for (int s = 1; s <= n; ++s) {
    const bool flow = obc.ifltype(s) != 0;
    EXPECT_NEAR(obc.bnd_seg_area(s), flow ? area_by_hand(grid, s) : 0.0, 1e-9 * obc.bnd_seg_area(s)) << s;
    const auto& nodes = grid.open_bnd.at(static_cast<std::size_t>(s - 1)).nodes;
    const std::size_t a = static_cast<std::size_t>(nodes.front() - 1), b = static_cast<std::size_t>(nodes.back() - 1);
    EXPECT_NEAR(obc.bnd_seg_length(s), flow ? std::hypot(grid.x[b] - grid.x[a], grid.y[b] - grid.y[a]) : 0.0, 1e-9) << s;
    mine.push_back(obc.bnd_seg_area(s));
    mine.push_back(obc.bnd_seg_length(s));
  }
  // The south segment is cut by the partition on more than one process.
  int holds = 0, holders = 0;
  for (int j = 1; j <= dom.ns; ++j) holds = holds || bnd.isbs(j) == 1;
  MPI_Allreduce(&holds, &holders, 1, MPI_INT, MPI_SUM, par.comm);
  if (par.nproc > 1) {
    EXPECT_GT(holders, 1);
  }
  std::vector<double> ref = mine;
  MPI_Bcast(ref.data(), static_cast<int>(ref.size()), MPI_DOUBLE, 0, par.comm);
  EXPECT_EQ(ref, mine);
  if (par.myrank == 0) {
    EXPECT_EQ(korvel::test::lines_of(korvel::test::read_file("mirror.out")).back(), " done flow b.c.");
    const ParallelContext world = par;
    par.comm = MPI_COMM_SELF, par.nproc = 1, par.myrank = 0;
    setup(c.kinds);
    step_flow_bc();
    for (int s = 1; s <= n; ++s) {
      EXPECT_EQ(obc.bnd_seg_area(s), mine[static_cast<std::size_t>(2 * s - 2)]) << "segment " << s;
      EXPECT_EQ(obc.bnd_seg_length(s), mine[static_cast<std::size_t>(2 * s - 1)]) << "segment " << s;
    }
    msgp_release();
    par = world;
  }
  parallel_barrier();
}

const FlowCase kCases[] = {
    {"DischargeHarmonicFlather", {2, 3, 1, -1}},
    {"SeriesAndHarmonics", {5, -4, 4, -5}},
    {"RatingCurveAndNone", {-2, 0, 1, 0}},
    {"NoFlowKinds", {0, 0, 0, 0}},
};
INSTANTIATE_TEST_SUITE_P(Kinds, FlowBc, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct StopCase {
  const char* name;
  std::vector<int> kinds;
  void (*fault)();
  const char* message;  // the message, or its start
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class FlowBcStops : public FlowBcCase, public ::testing::WithParamInterface<StopCase> {};

// The first local side of segment s and its nodes.
int first_side(int s) {
  for (int j = 1; j <= dom.ns; ++j)
    if (bnd.isbs(j) == s) return j;
  return 0;
}

// The stops, on one process (several would wait for each other in the sums).
TEST_P(FlowBcStops, StopWithTheirMessage) {
  const StopCase& c = GetParam();
  if (par.myrank == 0) {
    const ParallelContext world = par;
    par.comm = MPI_COMM_SELF, par.nproc = 1, par.myrank = 0;
    setup(c.kinds);
    c.fault();
    const std::string msg = abort_message([] { step_flow_bc(); });
    EXPECT_EQ(msg.rfind(c.message, 0), 0u) << msg;
    msgp_release();
    par = world;
  }
  parallel_barrier();
}

const StopCase kStops[] = {
    {"DrySide", {0, 0, 2, 0},
     [] {
       // The mean total depth of the first north side equals h0.
       const int j = first_side(3);
       dom.dps(j) = 0.0;
       fld.eta2(dom.isidenode(1, j)) = fld.eta2(dom.isidenode(2, j)) = kH0;
     },
     " Dry bnd side: h_tot"},
    {"SeriesValueMissingBelowTheBottom", {0, 4, 0, 0}, [] { obc.v_bc_node(1, 3, 2) = -99.0; },
     "Wrong time series of vel."},
    {"FlatherValueMissing", {0, 0, 0, -1}, [] { obc.u_bc_node(2, 1, 4) = -99.0; },
     " MAIN: Problem with Flather:"},
    {"ZeroDischargeArea", {2, 0, 0, 0}, [] { obc.any_flow_bnd = false; }, " Dry bnd side 2 1 "},
    {"RatingCurveWithoutWetLength", {0, -2, 0, 0},
     [] {
       for (int i = 1; i <= bnd.nope; ++i)
         if (bnd.iopelg(i) == 2) bnd.nond(i) = 1;
     },
     " cross lenth<=0: 2 "},
    {"SideNodeOffTheSegment", {0, 0, 3, 0},
     [] {
       const int a = dom.isidenode(1, first_side(3));
       for (int e = 1; e <= 2; ++e)
         if (bnd.isbnd(e, a) == 3) bnd.isbnd(e, a) = 7;
     },
     " Open bnd side has non-bnd node:"},
};
INSTANTIATE_TEST_SUITE_P(Faults, FlowBcStops, ::testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
