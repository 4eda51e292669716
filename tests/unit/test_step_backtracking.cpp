// Momentum advection by backtracking in the step (one process): a uniform flow is advected
// unchanged on every grid kind in both modes, with and without the over/undershoot correction;
// the rules for dry sides, levels below the bottom, slow levels and mode 0; the queue limit;
// one correction sweep; the backtracking test in its rotation, with the side values of the
// current tracer at untracked levels in later steps; the stops of "temp.ic".
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "casegen/grid_gen.hpp"
#include "fixtures/kernel_state.hpp"
#include "fixtures/walk_case.hpp"
#include "init/startup_geometry.hpp"
#include "state/backtrack_state.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/kriging_state.hpp"
#include "state/levels_state.hpp"
#include "state/momentum_state.hpp"
#include "state/positions.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

constexpr int kNvrt = 5;

class StepBacktracking : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = param; }
  void TearDown() override {
    korvel::test::reset_model_state(saved_);
  }
  void build(const SimpleMesh& m, int mode) {
    install_serial_domain(m, 1);
    install_walk_state(kNvrt);
    fill_shape_tables();
    param.dt = 20.0;
    param.dtb_min = 2.0;
    param.dtb_max = 20.0;
    param.velmin_btrack = 1e-4;
    param.btrack_nudge = double(0.009013f);
    param.indvel = 0;
    param.ibtrack_test = 0;
    param.inter_mom = 0;
    btk.mxnbt = dom.nsa * kNvrt;
    geo.pframe.resize(3, 3, dom.npa);
    for (int n = 1; n <= dom.npa; ++n)
      for (int i = 1; i <= 3; ++i) geo.pframe(i, i, n) = 1.0;
    geo.side_nbr.resize(4, dom.ns);
    build_side_neighbours(dom, pos.cycle_next, geo.side_nbr);
    lev.zcor_side.resize(kNvrt, dom.nsa);
    for (int j = 1; j <= dom.nsa; ++j)
      for (int k = 1; k <= kNvrt; ++k) lev.zcor_side(k, j) = side_level_z(j, k);
    mom.iadv.resize(dom.npa);
    mom.iadv.fill(mode);
    mom.btrack_side.resize(4, kNvrt, dom.nsa);
    mom.btrack_side.fill(-7.0);
    stp.tsd.resize(kNvrt, dom.nsa);
    fld.eta1.resize(dom.npa);
    fld.tr_nd0.resize(1, kNvrt, dom.npa);
    run.it = 1;
    run.iths = 0;
  }
  Settings saved_;
  TempDir dir_;
};

SimpleMesh jittered(MeshKind kind) {
  korvel::fixtures::GridSpec s;
  s.nx = 8, s.ny = 6, s.kind = kind, s.dx = s.dy = 10.0, s.jitter = 0.2;
  return to_simple_mesh(korvel::fixtures::make_grid(s));
}

struct UniformCase {
  const char* name;
  MeshKind kind;
  int mode, inter_mom;
};
void PrintTo(const UniformCase& c, std::ostream* os) { *os << c.name; }
class StepUniform : public StepBacktracking, public ::testing::WithParamInterface<UniformCase> {};

// A uniform flow is advected unchanged: btrack_side = (su2, sv2) at every wet side level.
TEST_P(StepUniform, AdvectedVelocityIsTheFlow) {
  const UniformCase& c = GetParam();
  build(jittered(c.kind), c.mode);
  param.inter_mom = c.inter_mom;
  set_walk_velocity([](double, double, int) { return Vel{0.35, -0.2, 0.0}; });
  step_backtracking();
  for (int j = 1; j <= dom.ns; ++j)
    for (int k = 1; k <= kNvrt; ++k) {
      EXPECT_NEAR(mom.btrack_side(1, k, j), 0.35, 1e-12 * 0.35) << j << " " << k;
      EXPECT_NEAR(mom.btrack_side(2, k, j), -0.2, 1e-12 * 0.2) << j << " " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grids, StepUniform,
    ::testing::Values(UniformCase{"triangles_euler", MeshKind::triangles, 1, 0},
                      UniformCase{"quads_midpoint", MeshKind::quads, 2, 0},
                      UniformCase{"mixed_euler_elad", MeshKind::mixed, 1, 1},
                      UniformCase{"triangles_midpoint_elad", MeshKind::triangles, 2, 1},
                      UniformCase{"quads_euler_elad", MeshKind::quads, 1, 1},
                      UniformCase{"mixed_midpoint", MeshKind::mixed, 2, 0}),
    [](const auto& i) { return std::string(i.param.name); });

// Dry sides and levels below the bottom keep (su2, sv2) and zero bounds; a level at exactly
// velmin_btrack is not tracked and has the bounds (u, u, v, v); mode 0 is tracked but keeps
// (su2, sv2).
TEST_F(StepBacktracking, Rules) {
  build(rectangle_mesh(5, 4, MeshKind::triangles, 10.0, 10.0), 0);
  set_walk_velocity([](double x, double y, int k) { return Vel{0.01 * y + 0.1 * k, 0.02 * x, 0.0}; });
  const int dry = 7, deep = 9, slow = 11;
  lev.idry_s(dry) = 1;
  lev.side_bottom(deep) = 3;
  fld.su2(2, slow) = 1e-4;
  fld.sv2(2, slow) = 0.0;
  step_backtracking();
  for (int k = 1; k <= kNvrt; ++k) {
    EXPECT_EQ(mom.btrack_side(1, k, dry), fld.su2(k, dry));
    EXPECT_EQ(mom.btrack_side(2, k, dry), fld.sv2(k, dry));
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(stp.vel_bounds(i, k, dry), 0.0);
    EXPECT_EQ(mom.btrack_side(1, k, 3), fld.su2(k, 3));  // mode 0
  }
  for (int k = 1; k <= 2; ++k) {
    EXPECT_EQ(mom.btrack_side(1, k, deep), fld.su2(k, deep));
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(stp.vel_bounds(i, k, deep), 0.0);
  }
  EXPECT_NE(stp.vel_bounds(1, 3, deep), 0.0);
  EXPECT_EQ(stp.vel_bounds(1, 2, slow), 1e-4);
  EXPECT_EQ(stp.vel_bounds(2, 2, slow), 1e-4);
  EXPECT_EQ(stp.vel_bounds(3, 2, slow), 0.0);
  EXPECT_EQ(stp.vel_bounds(4, 2, slow), 0.0);
}

// A path that leaves the process needs room in the queue.
TEST_F(StepBacktracking, QueueLimit) {
  build(rectangle_mesh(4, 1, MeshKind::quads, 10.0, 10.0), 1);
  for (int j = 1; j <= 4; ++j)
    if (dom.ic3(j, 2) == 3) dom.ic3(j, 2) = -3;  // everything east of x = 20 lies outside
  set_walk_velocity([](double, double, int) { return Vel{-1.0, 0.0, 0.0}; });
  btk.mxnbt = 0;
  EXPECT_EQ(abort_message([] { step_backtracking(); }), "MAIN: nbtrk > mxnbt");
}

// One sweep of the correction: a single interior side level with excess e among quiet
// neighbours loses e/2 and each of its four neighbours gains e/8.
TEST_F(StepBacktracking, EladSweepSpreadsAnExcess) {
  build(rectangle_mesh(5, 4, MeshKind::triangles, 10.0, 10.0), 1);
  stp.vel_bounds.resize(4, kNvrt, dom.nsa);
  stp.elad_excess.resize(2, kNvrt, dom.nsa);
  stp.elad_work.resize(2, kNvrt, dom.nsa);
  mom.btrack_side.fill(0.0);
  int j = 0;
  for (int s = 1; s <= dom.ns && j == 0; ++s)
    if (dom.isdel(2, s) != 0) {
      bool inner = true;
      for (int l = 1; l <= 4; ++l) inner = inner && dom.isdel(2, geo.side_nbr(l, s)) != 0;
      if (inner) j = s;
    }
  ASSERT_NE(j, 0);
  const double e = 0.8;
  mom.btrack_side(1, 3, j) = e;
  step_elad_sweep(1);
  EXPECT_DOUBLE_EQ(mom.btrack_side(1, 3, j), e / 2);
  for (int l = 1; l <= 4; ++l) EXPECT_DOUBLE_EQ(mom.btrack_side(1, 3, geo.side_nbr(l, j)), e / 8);
  EXPECT_EQ(mom.btrack_side(2, 3, j), 0.0);
  EXPECT_EQ(mom.btrack_side(1, 2, j), 0.0);
}

// The backtracking test: the rotation velocity at the analytic foot of the nudged start, the
// tracer of "temp.ic" carried there, and in a later step the side means of the current tracer
// at levels that are not tracked.
TEST_F(StepBacktracking, RotationTestMode) {
  build(rectangle_mesh(8, 8, MeshKind::triangles, 10.0, 10.0, -40.0, -40.0), 2);
  param.ibtrack_test = 1;
  param.dt = 30.0;  // omega dt = 0.063
  param.velmin_btrack = 0.012;  // the sides 5 m from the centre are not tracked
  auto f = [](double x, double y) { return 3.0 + 0.05 * x - 0.02 * y + 0.001 * x * x; };
  const double h = 10.0 * std::sqrt(2.0), bound = h * h * 0.002 / 8 + 1e-6;  // h^2 max|f''| / 8
  std::string text = "temp\n0 0\n";
  for (int n = 1; n <= dom.np; ++n) text += "1 0 0 " + std::to_string(f(dom.x(n), dom.y(n))) + "\n";
  dir_.write("temp.ic", text);
  step_backtracking();
  const double w = 0.0020943951023931952, b = param.btrack_nudge;
  int tracked = 0;
  for (int j = 1; j <= dom.ns; ++j) {
    const int ie = dom.isdel(1, j);
    const double x0 = b * dom.xctr(ie) + (1 - b) * dom.xcj(j), y0 = b * dom.yctr(ie) + (1 - b) * dom.ycj(j);
    const double a = -w * param.dt;
    const double xf = std::cos(a) * x0 - std::sin(a) * y0, yf = std::sin(a) * x0 + std::cos(a) * y0;
    if (std::hypot(fld.su2(3, j), fld.sv2(3, j)) <= param.velmin_btrack) continue;
    if (std::hypot(xf, yf) > 38.0) continue;  // paths that meet the grid's edge
    ++tracked;
    const double speed = w * std::hypot(xf, yf);
    EXPECT_NEAR(mom.btrack_side(1, 3, j), -w * yf, 1e-4 * speed) << j;
    EXPECT_NEAR(mom.btrack_side(2, 3, j), w * xf, 1e-4 * speed) << j;
    // The tracer at the foot the path reached (the rotation velocity there gives its position).
    const double xr = mom.btrack_side(2, 3, j) / w, yr = -mom.btrack_side(1, 3, j) / w;
    EXPECT_NEAR(stp.tsd(3, j), f(xr, yr), bound) << j;
  }
  EXPECT_GT(tracked, 50);

  // Step 2: a new tracer; the untracked sides at the centre take its side means.
  run.it = 2;
  for (int n = 1; n <= dom.npa; ++n)
    for (int k = 1; k <= kNvrt; ++k) fld.tr_nd(1, k, n) = 7.0 + dom.x(n);
  step_backtracking();
  int untracked = 0;
  for (int j = 1; j <= dom.ns; ++j) {
    if (std::hypot(fld.su2(3, j), fld.sv2(3, j)) > param.velmin_btrack) continue;
    ++untracked;
    EXPECT_DOUBLE_EQ(stp.vel_bounds(1, 3, j), 7.0 + dom.xcj(j)) << j;
  }
  EXPECT_GT(untracked, 0);
}

TEST_F(StepBacktracking, TempIcStops) {
  build(rectangle_mesh(2, 2, MeshKind::triangles, 10.0, 10.0), 1);
  param.ibtrack_test = 1;
  dir_.write("temp.ic", "temp\n0 0\n1 0 0 1.0\n2 0 0 abc\n");
  const std::string m = abort_message([] { step_backtracking(); });
  EXPECT_NE(m.find("temp.ic"), std::string::npos) << m;
  EXPECT_NE(m.find("line 4"), std::string::npos) << m;
  dir_.write("temp.ic", "temp\n0 0\n1 0 0 1.0\n");
  const std::string m2 = abort_message([] { step_backtracking(); });
  EXPECT_NE(m2.find("temp.ic"), std::string::npos) << m2;
}

}  // namespace
