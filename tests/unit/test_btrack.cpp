// Backtracking of one path: uniform flow in both modes, the Euler sub-steps, the convergence of
// both modes in a rotation, a pending partial stage, the shortened midpoint sub-step at a
// border, the handovers, the extrema of the foot prism, the kriged velocity and test tracer,
// and the stops.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "backtrack/btrack.hpp"
#include "casegen/grid_gen.hpp"
#include "fixtures/kernel_state.hpp"
#include "fixtures/walk_case.hpp"
#include "grid/geometry.hpp"
#include "numerics/frames.hpp"
#include "init/kriging_setup.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/kriging_state.hpp"
#include "state/levels_state.hpp"
#include "state/momentum_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

constexpr int kNvrt = 6;

// One path in flight (the arguments of btrack, the element local).
struct Path {
  int start_kind = 2, start_gid = 1, bnd_flag = 0, start_level = kNvrt, adv_mode = 1;
  double origin[3] = {}, frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double dtb = 0.0, aux = 0.0, time_rm = 0.0, time_rm2 = -99.0;
  double u = 0, v = 0, w = 0;
  int elem = 0, level = kNvrt;
  double x = 0, y = 0, z = 0;
  double result[4] = {-5, -5, -5, -5};
  bool left = false;
  void run() {
    btrack(start_kind, start_gid, bnd_flag, start_level, adv_mode, origin, frame, dtb, aux,
           time_rm, time_rm2, u, v, w, elem, level, x, y, z, result, left);
  }
};

int element_holding(double x, double y) {
  for (int e = 1; e <= dom.nea; ++e) {
    const int n = dom.i34(e);
    double m = 1e300;
    for (int j = 1; j <= n; ++j) {
      const int a = dom.elnode(pos.cycle_next(1, j, n), e), b = dom.elnode(pos.cycle_next(2, j, n), e);
      m = std::min(m, signed_area(dom.x(a), dom.x(b), x, dom.y(a), dom.y(b), y));
    }
    if (m >= 0.0) return e;
  }
  return 0;
}

class Btrack : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = param; }
  void TearDown() override {
    korvel::test::reset_model_state(saved_);
  }
  void build(const SimpleMesh& m, double dt) {
    install_serial_domain(m, 1);
    install_walk_state(kNvrt);
    param.dt = dt;
    param.velmin_btrack = 1e-6;
    param.indvel = 0;
    param.ibtrack_test = 0;
  }
  // A path from (x, y) at mid-depth with the field's velocity there.
  Path start(double x, double y, const VelField& f, int mode, double dtb) {
    Path p;
    p.adv_mode = mode;
    p.elem = element_holding(x, y);
    p.x = x, p.y = y;
    p.z = -0.5 * dom.dp(dom.elnode(1, p.elem));
    const Vel v = f(x, y, kNvrt);
    p.u = v.u, p.v = v.v, p.w = v.w;
    p.dtb = dtb;
    p.time_rm = param.dt;
    return p;
  }
  Settings saved_;
  TempDir dir_;
};

SimpleMesh jittered(MeshKind kind) {
  korvel::fixtures::GridSpec s;
  s.nx = 9, s.ny = 7, s.kind = kind, s.dx = s.dy = 10.0, s.jitter = 0.2;
  s.depth = [](double x, double y) { return 5.0 + 0.1 * x + 0.05 * y; };
  return to_simple_mesh(korvel::fixtures::make_grid(s));
}

struct UniformCase {
  const char* name;
  MeshKind kind;
  int mode;
};
void PrintTo(const UniformCase& c, std::ostream* os) { *os << c.name; }
class Uniform : public Btrack, public ::testing::WithParamInterface<UniformCase> {};

// A uniform flow puts the foot at start - dt u (to 1e-12 of the element size) in both modes.
TEST_P(Uniform, FootIsStartMinusDtU) {
  const UniformCase& c = GetParam();
  build(jittered(c.kind), 30.0);
  const VelField f = [](double, double, int) { return Vel{0.7, -0.4, 0.0}; };
  set_walk_velocity(f);
  Path p = start(52.0, 43.0, f, c.mode, 10.0);
  p.run();
  ASSERT_FALSE(p.left);
  EXPECT_NEAR(p.x, 52.0 - 30.0 * 0.7, 1e-11);
  EXPECT_NEAR(p.y, 43.0 + 30.0 * 0.4, 1e-11);
  EXPECT_NEAR(p.u, 0.7, 1e-12);
  EXPECT_NEAR(p.v, -0.4, 1e-12);
  EXPECT_EQ(p.elem, element_holding(p.x, p.y));
  EXPECT_LE(p.time_rm, 30.0 * double(1e-6f));
  // Extrema of the foot prism of a uniform flow.
  EXPECT_NEAR(p.result[0], 0.7, 1e-15);
  EXPECT_NEAR(p.result[1], 0.7, 1e-15);
  EXPECT_NEAR(p.result[2], -0.4, 1e-15);
  EXPECT_NEAR(p.result[3], -0.4, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(Grids, Uniform,
                         ::testing::Values(UniformCase{"triangles_euler", MeshKind::triangles, 1},
                                           UniformCase{"quads_euler", MeshKind::quads, 0},
                                           UniformCase{"mixed_euler", MeshKind::mixed, 1},
                                           UniformCase{"triangles_midpoint", MeshKind::triangles, 2},
                                           UniformCase{"quads_midpoint", MeshKind::quads, 2},
                                           UniformCase{"mixed_midpoint", MeshKind::mixed, 2}),
                         [](const auto& i) { return std::string(i.param.name); });

// Solid-body rotation about (45, 35), linear and so interpolated exactly on triangles.
constexpr double kOmega = 0.01;
Vel rotation(double x, double y, int) { return Vel{-kOmega * (y - 35.0), kOmega * (x - 45.0), 0.0}; }

// Euler sub-steps of time_rm = 2.5 dtb are dtb, dtb and 0.5 dtb.
TEST_F(Btrack, EulerSubStepsOfTwoAndAHalf) {
  build(rectangle_mesh(9, 7, MeshKind::triangles, 10.0, 10.0), 25.0);
  set_walk_velocity(rotation);
  Path p = start(60.0, 40.0, rotation, 1, 10.0);
  p.run();
  ASSERT_FALSE(p.left);
  double x = 60.0, y = 40.0;
  for (double h : {10.0, 10.0, 5.0}) {
    const Vel v = rotation(x, y, 0);
    x -= h * v.u;
    y -= h * v.v;
  }
  EXPECT_NEAR(p.x, x, 1e-11);
  EXPECT_NEAR(p.y, y, 1e-11);
}

// In a rotation halving dtb halves the Euler error and quarters the midpoint error.
TEST_F(Btrack, RotationConvergence) {
  build(rectangle_mesh(9, 7, MeshKind::triangles, 10.0, 10.0), 40.0);
  set_walk_velocity(rotation);
  const double a = -kOmega * 40.0, rx = 60.0 - 45.0, ry = 40.0 - 35.0;
  const double xe = 45.0 + std::cos(a) * rx - std::sin(a) * ry;
  const double ye = 35.0 + std::sin(a) * rx + std::cos(a) * ry;
  for (int mode : {1, 2}) {
    double err[2];
    for (int i = 0; i < 2; ++i) {
      Path p = start(60.0, 40.0, rotation, mode, i == 0 ? 10.0 : 5.0);
      p.run();
      ASSERT_FALSE(p.left);
      err[i] = std::hypot(p.x - xe, p.y - ye);
    }
    const double ratio = err[0] / err[1];
    if (mode == 1) {
      EXPECT_NEAR(ratio, 2.0, 0.1);
    } else {
      EXPECT_NEAR(ratio, 4.0, 0.2);
    }
  }
}

// A pending path first completes exactly time_rm2 with its carried velocity, then takes
// midpoint sub-steps over the rest.
TEST_F(Btrack, PendingPathCompletesItsPartialStage) {
  build(rectangle_mesh(9, 7, MeshKind::triangles, 10.0, 10.0), 40.0);
  set_walk_velocity(rotation);
  Path p = start(60.0, 40.0, rotation, 2, 10.0);
  p.u = 0.02, p.v = 0.1;
  p.time_rm2 = 3.0;
  p.time_rm = 23.0;
  p.run();
  ASSERT_FALSE(p.left);
  double x = 60.0 - 3.0 * 0.02, y = 40.0 - 3.0 * 0.1;
  for (double h : {10.0, 10.0}) {
    const Vel v0 = rotation(x, y, 0);
    const double xm = x - 0.5 * h * v0.u, ym = y - 0.5 * h * v0.v;
    const Vel vm = rotation(xm, ym, 0);
    x -= h * vm.u;
    y -= h * vm.v;
  }
  EXPECT_NEAR(p.x, x, 1e-11);
  EXPECT_NEAR(p.y, y, 1e-11);
  EXPECT_EQ(p.time_rm2, -99.0);
}

// Midpoint mode at a border: a half stage that reaches it shortens the sub-step to
// (sub - 2 trm) x 0.999f; the full stage then crosses and hands the path over with the time
// left; a half stage whose first side is the border hands over at once, time unchanged.
TEST_F(Btrack, MidpointBorderShortensAndHandsOver) {
  build(rectangle_mesh(7, 1, MeshKind::quads, 10.0, 10.0), 30.0);
  for (int j = 1; j <= 4; ++j)
    if (dom.ic3(j, 5) == 6) dom.ic3(j, 5) = -6;  // east of x = 50 lies outside
  const VelField f = [](double, double, int) { return Vel{-1.0, 0.0, 0.0}; };
  set_walk_velocity(f);
  Path p = start(38.0, 5.0, f, 2, 30.0);
  p.run();
  ASSERT_TRUE(p.left);
  EXPECT_DOUBLE_EQ(p.x, 50.0);
  EXPECT_EQ(p.elem, 5);
  const double sub = (30.0 - 2.0 * 3.0) * double(0.999f);
  EXPECT_NEAR(p.time_rm2, sub - 12.0, 1e-12);
  EXPECT_NEAR(p.time_rm, 30.0 - sub + p.time_rm2, 1e-12);

  Path q = start(45.0, 5.0, f, 2, 30.0);
  q.run();
  ASSERT_TRUE(q.left);
  EXPECT_EQ(q.time_rm, 30.0);
  EXPECT_EQ(q.time_rm2, -99.0);
  EXPECT_EQ(q.x, 45.0);
  EXPECT_EQ(q.elem, 5);
}

// The extrema are those of the node velocities of the foot element at levels k and k-1.
TEST_F(Btrack, ExtremaOfTheFootPrism) {
  build(jittered(MeshKind::mixed), 20.0);
  const VelField f = [](double x, double y, int k) {
    return Vel{0.5 + 0.01 * std::sin(x * y + k), -0.3 + 0.01 * std::cos(x + 3 * y * k), 0.0};
  };
  set_walk_velocity(f);
  Path p = start(52.0, 43.0, f, 1, 5.0);
  p.start_level = 3;
  p.z = -4.0;
  p.run();
  ASSERT_FALSE(p.left);
  double r[4] = {-DBL_MAX, DBL_MAX, -DBL_MAX, DBL_MAX};
  for (int j = 1; j <= dom.i34(p.elem); ++j)
    for (int k = p.level - 1; k <= p.level; ++k) {
      const int n = dom.elnode(j, p.elem);
      r[0] = std::max(r[0], fld.uu_node(k, n));
      r[1] = std::min(r[1], fld.uu_node(k, n));
      r[2] = std::max(r[2], fld.vv_node(k, n));
      r[3] = std::min(r[3], fld.vv_node(k, n));
    }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.result[i], r[i]) << i;
  EXPECT_LT(p.result[1], p.result[0]);
}

class Kriging : public Btrack, public ::testing::WithParamInterface<int> {};

// Kriging reproduces linear velocity and test-tracer fields at the foot for each covariance.
TEST_P(Kriging, ReproducesLinearFields) {
  build(jittered(MeshKind::triangles), 20.0);
  param.kr_co = GetParam();
  const VelField f = [](double x, double y, int k) { return Vel{0.4 + 0.01 * x - 0.02 * y, -0.2 + 0.015 * x + 0.005 * y + 0.0 * k, 0.0}; };
  set_walk_velocity(f);
  for (int n = 1; n <= dom.npa; ++n)
    for (int k = 1; k <= kNvrt; ++k) fld.tr_nd(1, k, n) = 10.0 + 0.3 * dom.x(n) - 0.1 * dom.y(n);
  mom.krig_flag_e.fill(1);
  build_kriging_zones(dom, 1, param.kr_co, mom.krig_flag_e, mom.krig_zone_e, krig);
  for (int test = 0; test <= 1; ++test) {
    param.ibtrack_test = test;
    Path p = start(52.0, 43.0, f, 1, 5.0);
    p.run();
    ASSERT_FALSE(p.left);
    const Vel a = f(p.x, p.y, p.level);
    EXPECT_NEAR(p.u, a.u, 1e-10 * std::abs(a.u));
    EXPECT_NEAR(p.v, a.v, 1e-10 * std::abs(a.v));
    if (test == 1) {
      EXPECT_NEAR(p.result[0], 10.0 + 0.3 * p.x - 0.1 * p.y, 1e-10 * 30.0);
    }
  }
  // The kriged value, unlike the element's own interpolation, feels a zone node outside the
  // foot element.
  param.ibtrack_test = 0;
  Path p = start(52.0, 43.0, f, 1, 5.0);
  p.run();
  const int zone = mom.krig_zone_e(p.elem);
  const int far = krig.krig_nodes(krig.krig_nodes(0, zone), zone);
  for (int k = 1; k <= kNvrt; ++k) fld.uu_node(k, far) += 1.0;
  Path q = start(52.0, 43.0, f, 1, 5.0);
  q.run();
  EXPECT_EQ(q.elem, p.elem);
  EXPECT_GT(std::abs(q.u - p.u), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Covariances, Kriging, ::testing::Values(1, 2, 3, 4),
                         [](const auto& i) { return "kr_co" + std::to_string(i.param); });

// A foot in a ghost element flagged for kriging is handed to its owner with dt x 1e-4f left;
// with start kind 3 no foot values are formed at all.
TEST_F(Btrack, GhostKrigingFootAndElementStart) {
  build(jittered(MeshKind::triangles), 20.0);
  const VelField f = [](double, double, int) { return Vel{0.5, 0.25, 0.0}; };
  set_walk_velocity(f);
  mom.krig_flag_e.fill(1);
  const int ne = dom.ne;
  dom.ne = 0;  // every element a ghost
  Path p = start(52.0, 43.0, f, 1, 5.0);
  p.run();
  dom.ne = ne;
  ASSERT_TRUE(p.left);
  EXPECT_EQ(p.time_rm, 20.0 * double(1e-4f));
  EXPECT_NEAR(p.x, 52.0 - 20.0 * 0.5, 1e-11);

  Path q = start(52.0, 43.0, f, 1, 5.0);
  q.start_kind = 3;
  q.run();
  ASSERT_FALSE(q.left);
  for (double r : q.result) EXPECT_EQ(r, 0.0);
}

// On a sphere at mid-latitude, a rotation about the polar axis traced in the frame of the start
// ends within (|u| dt)^2 / R of the exact foot (the error of the tangent plane).
TEST_F(Btrack, PolarRotationOnASphere) {
  install_serial_domain(rectangle_mesh(12, 8, MeshKind::triangles, 0.01, 0.01, 10.0, 45.0), 2);
  install_walk_state(kNvrt);
  param.dt = 3000.0;
  param.velmin_btrack = 1e-6;
  param.indvel = 0;
  param.ibtrack_test = 0;
  const double R = param.rearth_eq;
  const int ie = 2 * (4 * 12 + 9) + 1;  // a triangle of cell (9, 4), 3 km off the west edge
  const double o[3] = {dom.xctr(ie), dom.yctr(ie), dom.zctr(ie)};
  double lam = 0, phi = 0;
  compute_ll(o[0], o[1], o[2], lam, phi);
  // East, north and up at the start.
  const double fr[9] = {-std::sin(lam), std::cos(lam), 0.0,
                        -std::cos(lam) * std::sin(phi), -std::sin(lam) * std::sin(phi), std::cos(phi),
                        std::cos(lam) * std::cos(phi), std::sin(lam) * std::cos(phi), std::sin(phi)};
  // One turn in about 330 days: 1 m/s eastward here, so dt covers about three elements.
  const double omega = 1.0 / std::hypot(o[0], o[1]);
  for (int n = 1; n <= dom.npa; ++n)
    for (int k = 1; k <= kNvrt; ++k) {
      fld.uu_node(k, n) = omega * std::hypot(dom.x(n), dom.y(n));  // east component
      fld.vv_node(k, n) = 0.0;
    }
  for (int mode : {1, 2}) {
    Path p;
    p.adv_mode = mode;
    p.elem = ie;
    std::copy(o, o + 3, p.origin);
    std::copy(fr, fr + 9, p.frame);
    p.z = -1.0;
    p.u = omega * std::hypot(o[0], o[1]);
    p.dtb = 500.0;
    p.time_rm = param.dt;
    p.run();
    ASSERT_FALSE(p.left);
    double g[3];
    project_pt("l2g", p.x, p.y, 0.0, p.origin, p.frame, g[0], g[1], g[2]);
    const double a = -omega * param.dt;
    const double e[3] = {std::cos(a) * o[0] - std::sin(a) * o[1], std::sin(a) * o[0] + std::cos(a) * o[1], o[2]};
    const double ud = omega * std::hypot(o[0], o[1]) * param.dt;
    EXPECT_LT(std::hypot(g[0] - e[0], g[1] - e[1], g[2] - e[2]), ud * ud / R) << mode;
  }
}

TEST_F(Btrack, Stops) {
  build(rectangle_mesh(3, 3, MeshKind::triangles, 10.0, 10.0), 20.0);
  const VelField f = [](double, double, int) { return Vel{0.5, 0.25, 0.0}; };
  set_walk_velocity(f);
  Path p = start(15.0, 14.0, f, 1, 0.0);
  EXPECT_EQ(abort_message([&] { p.run(); }).rfind(" BTRACK: dtb<=0,", 0), 0u);
  mom.krig_flag_e.fill(1);
  Path r = start(15.0, 14.0, f, 1, 5.0);
  EXPECT_EQ(abort_message([&] { r.run(); }).rfind(" Out of Kriging zone:", 0), 0u);
}

}  // namespace
