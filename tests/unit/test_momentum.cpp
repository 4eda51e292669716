// The momentum phase on small filled grids: uniform accelerations through both column branches,
// the depth-integrated budget of a column, the bottom, clipping, dry, land and open-boundary
// rules, the stops, and the Shapiro filter.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

#include "fixtures/kernel_state.hpp"
#include "state/air_state.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/momentum_state.hpp"
#include "state/nudging_state.hpp"
#include "state/obc_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/structure_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/hydraulics_step.hpp"
#include "step/momentum.hpp"
#include "step/step_phases.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

const double tide_factor = static_cast<double>(0.69f) * 9.81;

class MomentumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = param;
    param.dt = 50.0;
    param.thetai = 0.6;
    param.rho0 = 1000.0;
    param.h0 = 0.01;
    param.vel_limit1 = 20.0;
    param.vel_limit2 = 20.0 * double(1.013f);
    param.imm = 0;
    param.ibcc = 1;
    param.isav = 0;
    param.ishapiro = 0;
    param.ntracers = 2;
    run.time = 1000.0;
  }
  void TearDown() override {
    korvel::test::reset_model_state(saved_);
  }

  // A grid of nx x ny unit cells with the levels of ls and every input of the phase sized and
  // zero, apart from hhat = the side's total depth and open-boundary values unset (-99).
  void build(MeshKind kind, const LevelSpec& ls, int nx = 4, int ny = 3) {
    install_serial_domain(rectangle_mesh(nx, ny, kind), 1);
    fill_levels(ls);
    fill_shape_tables();
    fill_side_frames();
    size_velocity_fields();
    const int nvrt = vgrid.nvrt, npa = dom.npa, nsa = dom.nsa;
    fld.eta1.resize(npa);
    fld.eta2.resize(npa);
    air.wind_stress.resize(2, npa);
    air.air_pressure.resize(npa);
    mom.btrack_side.resize(4, nvrt, nsa);
    mom.hvis_side.resize(2, nvrt, nsa);
    mom.side_grad_prep.resize(2, nvrt, nsa);
    mom.coriolis_side.resize(nsa);
    mom.shapiro_side.resize(nsa);
    mix.dfv.resize(nvrt, npa);
    mix.bottom_drag_coef_side.resize(nsa);
    stp.tide_potential.resize(npa);
    stp.hhat.resize(nsa);
    stp.cdu_side.resize(nsa);
    nud.sav_height.resize(npa);
    nud.sav_drag_factor.resize(npa);
    obc.ifltype.resize(2);
    obc.u_bc_side.resize(nvrt, nsa);
    obc.v_bc_side.resize(nvrt, nsa);
    obc.u_bc_side.fill(-99.0);
    obc.v_bc_side.fill(-99.0);
    obc.flather_eta_mean.resize(npa);
    obc.flather_eta_mean.fill(-99.0);
    obc.bnd_seg_length.resize(2);
    obc.vel_obc_nudge_in.resize(2);
    obc.vel_obc_nudge_out.resize(2);
    for (int j = 1; j <= nsa; ++j) {
      const int kb = lev.side_bottom(j);
      stp.hhat(j) = lev.zcor_side(nvrt, j) - lev.zcor_side(kb, j);
    }
  }
  // The same advected velocity (u, v) at every side level, also as the old velocity.
  void uniform_flow(double u, double v) {
    for (int j = 1; j <= dom.nsa; ++j)
      for (int k = 1; k <= vgrid.nvrt; ++k) {
        mom.btrack_side(1, k, j) = fld.su2(k, j) = u;
        mom.btrack_side(2, k, j) = fld.sv2(k, j) = v;
      }
  }
  // A side with both elements (interior) and one on the grid boundary.
  int interior_side() const {
    for (int j = 1; j <= dom.ns; ++j)
      if (dom.isdel(2, j) != 0 && lev.side_bottom(j) + 1 < vgrid.nvrt) return j;
    return 0;
  }
  int boundary_side() const {
    for (int j = 1; j <= dom.ns; ++j)
      if (dom.isdel(2, j) == 0 && lev.side_bottom(j) + 1 < vgrid.nvrt) return j;
    return 0;
  }
  void set_nodes(Array1<double>& f, const std::function<double(double, double)>& g) {
    for (int n = 1; n <= dom.npa; ++n) f(n) = g(dom.x(n), dom.y(n));
  }
  TempDir dir_;
  Settings saved_;
};

// ---------------------------------------------------------------------------------------------
// Uniform acceleration: linear surface, pressure and potential fields and a uniform flow give
// every level of every interior side u - dt G + dt f v, on one layer and on several.

struct UniformCase {
  const char* name;
  MeshKind kind;
  int nvrt;
  bool one_bottom;  // every node's bottom at level 1 (else the fixture's varied bottoms)
};

void PrintTo(const UniformCase& c, std::ostream* os) { *os << c.name; }

class UniformAcceleration : public MomentumTest,
                            public ::testing::WithParamInterface<UniformCase> {};

TEST_P(UniformAcceleration, EveryLevelGetsTheExplicitStep) {
  const UniformCase& c = GetParam();
  LevelSpec ls;
  ls.nvrt = c.nvrt;
  if (c.one_bottom) ls.bottom = [](int) { return 1; };
  build(c.kind, ls);
  const double u0 = 0.3, v0 = -0.2, f = 1e-4;
  uniform_flow(u0, v0);
  mom.coriolis_side.fill(f);
  for (int n = 1; n <= dom.npa; ++n)
    for (int k = 1; k <= vgrid.nvrt; ++k) mix.dfv(k, n) = 1e-3 * (k + n % 3);
  set_nodes(fld.eta1, [](double x, double y) { return 2e-3 * x + 1e-3 * y; });
  set_nodes(fld.eta2, [](double x, double y) { return 0.1 + 1e-3 * x - 2e-3 * y; });
  set_nodes(air.air_pressure, [](double x, double y) { return 101325.0 + 10.0 * x - 5.0 * y; });
  set_nodes(stp.tide_potential, [](double x, double y) { return 1e-4 * x + 3e-4 * y; });
  const double th = param.thetai, g = 9.81;
  const double gx = 10.0 / 1000.0 - tide_factor * 1e-4 + g * (th * 1e-3 + (1 - th) * 2e-3);
  const double gy = -5.0 / 1000.0 - tide_factor * 3e-4 + g * (th * -2e-3 + (1 - th) * 1e-3);
  step_momentum();
  const double ue = u0 - param.dt * gx + param.dt * f * v0;
  const double ve = v0 - param.dt * gy - param.dt * f * u0;
  int checked = 0;
  for (int j = 1; j <= dom.nsa; ++j) {
    if (dom.isdel(2, j) == 0) continue;
    for (int k = lev.side_bottom(j); k <= vgrid.nvrt; ++k) {
      ASSERT_NEAR(fld.su2(k, j), ue, 1e-13) << "side " << j << " level " << k;
      ASSERT_NEAR(fld.sv2(k, j), ve, 1e-13) << "side " << j << " level " << k;
    }
    for (int k = 1; k < lev.side_bottom(j); ++k) ASSERT_EQ(fld.su2(k, j), 0.0);
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

const UniformCase uniform_cases[] = {
    {"TrianglesOneLayer", MeshKind::triangles, 2, true},
    {"QuadsOneLayer", MeshKind::quads, 2, true},
    {"TrianglesSixLevels", MeshKind::triangles, 6, true},
    {"MixedVariedBottoms", MeshKind::mixed, 8, false},
};

INSTANTIATE_TEST_SUITE_P(Table, UniformAcceleration, ::testing::ValuesIn(uniform_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Column budget: viscosity cancels in the depth integral of a column, so the trapezoidal
// integral of the new profile over the solved layers plus the implicit drag equals that of the
// advected profile plus dt times the surface stress.

TEST_F(MomentumTest, ColumnBudgetOfWindViscosityAndDrag) {
  LevelSpec ls;
  ls.nvrt = 8;
  build(MeshKind::mixed, ls);
  for (int j = 1; j <= dom.nsa; ++j)
    for (int k = 1; k <= vgrid.nvrt; ++k) {
      mom.btrack_side(1, k, j) = 0.05 * k - 0.01 * j;
      mom.btrack_side(2, k, j) = -0.03 * k + 0.02;
      mom.hvis_side(1, k, j) = 1e-5 * k;
      mom.hvis_side(2, k, j) = -2e-5;
    }
  for (int n = 1; n <= dom.npa; ++n) {
    air.wind_stress(1, n) = 1e-4 * (1 + n % 4);
    air.wind_stress(2, n) = -2e-4;
    for (int k = 1; k <= vgrid.nvrt; ++k) mix.dfv(k, n) = 1e-2 * (1 + (k * n) % 5);
  }
  mix.bottom_drag_coef_side.fill(0.0025);
  for (int j = 1; j <= dom.nsa; ++j) stp.cdu_side(j) = 1e-3 * (1 + j % 3);
  step_momentum();
  const double dt = param.dt;
  int checked = 0;
  for (int j = 1; j <= dom.nsa; ++j) {
    if (dom.isdel(2, j) == 0) continue;
    const int kbs = lev.side_bottom(j), nvrt = vgrid.nvrt;
    if (kbs + 1 == nvrt) continue;
    for (int c = 1; c <= 2; ++c) {
      const Array2<double>& u = c == 1 ? fld.su2 : fld.sv2;
      double lhs = 0.0, rhs = 0.0;
      for (int k = kbs + 1; k < nvrt; ++k) {
        const double dz = lev.zcor_side(k + 1, j) - lev.zcor_side(k, j);
        lhs += dz * (u(k, j) + u(k + 1, j)) / 2;
        rhs += dz * (mom.btrack_side(c, k, j) + mom.btrack_side(c, k + 1, j)) / 2 +
               dt * dz * (mom.hvis_side(c, k, j) + mom.hvis_side(c, k + 1, j)) / 2;
      }
      const int na = dom.isidenode(1, j), nb = dom.isidenode(2, j);
      lhs += dt * stp.cdu_side(j) * u(kbs + 1, j);
      rhs += dt * 0.5 * (air.wind_stress(c, na) + air.wind_stress(c, nb));
      EXPECT_NEAR(lhs, rhs, 1e-13) << "side " << j << " component " << c;
    }
    // Drag on several layers: the bottom level is at rest, the levels below it 0.
    EXPECT_EQ(fld.su2(kbs, j), 0.0);
    EXPECT_EQ(fld.sv2(kbs, j), 0.0);
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

// ---------------------------------------------------------------------------------------------
// Rules of one side: clipping, the bottom level, dry sides, land sides, open segments of type 0.

TEST_F(MomentumTest, ClipsXAndYByTheirOwnBounds) {
  LevelSpec ls;
  ls.nvrt = 5;
  build(MeshKind::triangles, ls);
  uniform_flow(25.0, -20.1);  // beyond 20 in x, within 20 * 1.013 in y
  step_momentum();
  const int j = interior_side();
  for (int k = lev.side_bottom(j) + 1; k <= vgrid.nvrt; ++k) {
    EXPECT_EQ(fld.su2(k, j), param.vel_limit1);
    EXPECT_NEAR(fld.sv2(k, j), -20.1, 1e-12);
  }
  uniform_flow(-25.0, 25.0);
  step_momentum();
  EXPECT_EQ(fld.su2(vgrid.nvrt, j), -param.vel_limit1);
  EXPECT_EQ(fld.sv2(vgrid.nvrt, j), param.vel_limit2);
}

struct BottomCase {
  const char* name;
  int nvrt;
  int imm;
  double drag;
  // Expected bottom-level value of the x component from the level above it and the column's
  // solved value; NaN-free: a function of (level kbs+1 value).
  double (*expect)(double above);
};

void PrintTo(const BottomCase& c, std::ostream* os) { *os << c.name; }

class BottomRule : public MomentumTest, public ::testing::WithParamInterface<BottomCase> {};

TEST_P(BottomRule, BottomLevelAndBelow) {
  const BottomCase& c = GetParam();
  LevelSpec ls;
  ls.nvrt = c.nvrt;
  ls.bottom = [&](int g) { return c.nvrt == 2 ? 1 : 1 + g % 2; };
  build(MeshKind::quads, ls);
  param.imm = c.imm;
  mix.bottom_drag_coef_side.fill(c.drag);
  uniform_flow(0.4, 0.1);
  step_momentum();
  int checked = 0;
  for (int j = 1; j <= dom.nsa; ++j) {
    if (dom.isdel(2, j) == 0) continue;
    const int kbs = lev.side_bottom(j);
    EXPECT_EQ(fld.su2(kbs, j), c.expect(fld.su2(kbs + 1, j))) << "side " << j;
    if (c.imm == 2) {
      EXPECT_EQ(fld.sv2(kbs, j), 0.0);
    }
    for (int k = 1; k < kbs; ++k) EXPECT_EQ(fld.su2(k, j), 0.0);
    ++checked;
  }
  EXPECT_GT(checked, 5);
}

const BottomCase bottom_cases[] = {
    {"BedMotionGivesItsVelocity", 6, 2, 0.0025, [](double) { return -1.0; }},
    {"FrictionlessCopiesTheLevelAbove", 6, 0, 0.0, [](double a) { return a; }},
    {"DragOnSeveralLayersGivesRest", 6, 0, 0.0025, [](double) { return 0.0; }},
    {"OneLayerKeepsItsColumnValue", 2, 0, 0.0025, [](double a) { return a; }},
};

INSTANTIATE_TEST_SUITE_P(Table, BottomRule, ::testing::ValuesIn(bottom_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MomentumTest, DrySideIsAtRest) {
  LevelSpec ls;
  ls.nvrt = 5;
  ls.dry_node = [](int g) { return g == 7; };
  build(MeshKind::triangles, ls);
  uniform_flow(0.5, 0.5);
  step_momentum();
  int dry = 0;
  for (int j = 1; j <= dom.nsa; ++j) {
    if (lev.idry_s(j) != 1) continue;
    for (int k = 1; k <= vgrid.nvrt; ++k) {
      EXPECT_EQ(fld.su2(k, j), 0.0);
      EXPECT_EQ(fld.sv2(k, j), 0.0);
    }
    ++dry;
  }
  EXPECT_GT(dry, 0);
}

TEST_F(MomentumTest, LandSidesKeepOnlyTheirTangentialPart) {
  LevelSpec ls;
  ls.nvrt = 5;
  build(MeshKind::mixed, ls);
  uniform_flow(0.3, 0.4);
  step_momentum();
  int checked = 0;
  for (int j = 1; j <= dom.nsa; ++j) {
    if (bnd.isbs(j) != -1) continue;
    const double nx = geo.side_nx(j), ny = geo.side_ny(j);
    for (int k = lev.side_bottom(j); k <= vgrid.nvrt; ++k) {
      EXPECT_NEAR(fld.su2(k, j) * nx + fld.sv2(k, j) * ny, 0.0, 1e-15);
      EXPECT_NEAR(fld.sv2(k, j) * nx - fld.su2(k, j) * ny, 0.4 * nx - 0.3 * ny, 1e-14);
    }
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

TEST_F(MomentumTest, OpenSegmentWithoutFlowConditionIsUntouched) {
  LevelSpec ls;
  ls.nvrt = 5;
  build(MeshKind::triangles, ls);
  for (int j = 1; j <= dom.nsa; ++j)
    if (bnd.isbs(j) == -1) bnd.isbs(j) = 1;
  obc.ifltype(1) = 0;
  uniform_flow(0.3, 0.4);
  step_momentum();
  const int j = boundary_side();
  for (int k = lev.side_bottom(j); k <= vgrid.nvrt; ++k) {
    EXPECT_NEAR(fld.su2(k, j), 0.3, 1e-14);
    EXPECT_NEAR(fld.sv2(k, j), 0.4, 1e-14);
  }
}

// ---------------------------------------------------------------------------------------------
// Open-boundary velocities by flow type, at every level of every boundary side of segment 1.

struct OpenCase {
  const char* name;
  int type;
  // Expected (u, v) at side j, level k; the solved velocity is (0.3, 0.4), eta2 = 0.
  void (*expect)(int j, int k, double& u, double& v);
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenBoundary : public MomentumTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenBoundary, ImposedVelocity) {
  const OpenCase& c = GetParam();
  LevelSpec ls;
  ls.nvrt = 4;
  build(MeshKind::quads, ls);
  for (int j = 1; j <= dom.nsa; ++j)
    if (bnd.isbs(j) == -1) bnd.isbs(j) = 1;
  obc.ifltype(1) = c.type;
  for (int j = 1; j <= dom.nsa; ++j)
    for (int k = 1; k <= vgrid.nvrt; ++k) {
      obc.u_bc_side(k, j) = 0.1 * k;
      obc.v_bc_side(k, j) = -0.05 * j;
    }
  set_nodes(obc.flather_eta_mean, [](double x, double y) { return 0.01 * x - 0.02 * y; });
  obc.vel_obc_nudge_in(1) = 0.25;
  obc.vel_obc_nudge_out(1) = 0.75;
  uniform_flow(0.3, 0.4);  // no gradients: the solved velocity stays (0.3, 0.4)
  step_momentum();
  int checked = 0;
  for (int j = 1; j <= dom.nsa; ++j) {
    if (bnd.isbs(j) != 1) continue;
    for (int k = lev.side_bottom(j); k <= vgrid.nvrt; ++k) {
      double u = 0, v = 0;
      c.expect(j, k, u, v);
      EXPECT_NEAR(fld.su2(k, j), u, 1e-14) << "side " << j << " level " << k;
      EXPECT_NEAR(fld.sv2(k, j), v, 1e-14) << "side " << j << " level " << k;
    }
    ++checked;
  }
  EXPECT_GT(checked, 5);
}

const OpenCase open_cases[] = {
    {"FlatherAtTheMeanImposesTheNormalPart", -1,
     [](int j, int k, double& u, double& v) {
       // eta2 = 0 here and the mean is the linear field: the elevation term is its negative.
       const double nx = geo.side_nx(j), ny = geo.side_ny(j);
       const int a = dom.isidenode(1, j), b = dom.isidenode(2, j);
       const double un = obc.u_bc_side(k, j) * nx + obc.v_bc_side(k, j) * ny +
                         0.5 * std::sqrt(9.81 / dom.dps(j)) *
                             (-obc.flather_eta_mean(a) - obc.flather_eta_mean(b));
       u = un * nx;
       v = un * ny;
     }},
    {"RelaxationTowardsTheImposedVelocity", -4,
     [](int j, int k, double& u, double& v) {
       const double un = 0.3 * geo.side_nx(j) + 0.4 * geo.side_ny(j);
       const double r = un <= 0.0 ? 0.25 : 0.75;
       u = (1 - r) * 0.3 + r * obc.u_bc_side(k, j);
       v = (1 - r) * 0.4 + r * obc.v_bc_side(k, j);
     }},
    {"ImposedThreeDimensionalVelocity", 1,
     [](int j, int k, double& u, double& v) {
       u = obc.u_bc_side(k, j);
       v = obc.v_bc_side(k, j);
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, OpenBoundary, ::testing::ValuesIn(open_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Flather with the elevation at its mean imposes exactly the normal part of the series velocity;
// the rating cubic gives f * ebar / H along the normal.
TEST_F(MomentumTest, FlatherAndRatingWithElevations) {
  LevelSpec ls;
  ls.nvrt = 3;
  ls.bottom = [](int) { return 1; };
  build(MeshKind::triangles, ls);
  const int j = boundary_side();
  ASSERT_GT(j, 0);
  bnd.isbs(j) = 1;
  obc.ifltype(1) = -1;
  for (int k = 1; k <= vgrid.nvrt; ++k) {
    obc.u_bc_side(k, j) = 0.2;
    obc.v_bc_side(k, j) = -0.1;
  }
  const int a = dom.isidenode(1, j), b = dom.isidenode(2, j);
  obc.flather_eta_mean(a) = 0.05;
  obc.flather_eta_mean(b) = -0.03;
  fld.eta2(a) = 0.05;
  fld.eta2(b) = -0.03;
  uniform_flow(0.3, 0.4);
  step_momentum();
  const double nx = geo.side_nx(j), ny = geo.side_ny(j), un = 0.2 * nx - 0.1 * ny;
  EXPECT_NEAR(fld.su2(vgrid.nvrt, j), un * nx, 1e-15);
  EXPECT_NEAR(fld.sv2(vgrid.nvrt, j), un * ny, 1e-15);

  obc.ifltype(1) = -2;
  obc.u_bc_side.fill(-99.0);  // type -2 never reads the series velocity
  obc.discharge_rating_coef(1) = 3.0;
  obc.discharge_rating_coef(2) = 2.0;
  obc.discharge_rating_coef(3) = 0.0;
  obc.discharge_rating_coef(4) = 1.0;
  obc.bnd_seg_length(1) = 4.0;
  fld.eta1(a) = 0.5;
  fld.eta1(b) = 1.5;  // e = 1: f = (3 + 2 + 1) / 4
  fld.eta2(a) = 0.2;
  fld.eta2(b) = 0.4;  // ebar = 0.3
  uniform_flow(0.3, 0.4);
  step_momentum();
  const double ur = 1.5 * 0.3 / (dom.dps(j) + 0.3);
  EXPECT_NEAR(fld.su2(vgrid.nvrt, j), ur * nx, 1e-15);
  EXPECT_NEAR(fld.sv2(vgrid.nvrt, j), ur * ny, 1e-15);
}

// ---------------------------------------------------------------------------------------------
// Stops.

struct StopCase {
  const char* name;
  int nvrt;              // levels, every bottom at level 1
  void (*setup)(int j);  // j: a boundary side
  const char* message;   // the start of the message (after the blank that opens a record)
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class MomentumStops : public MomentumTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(MomentumStops, Message) {
  const StopCase& c = GetParam();
  LevelSpec ls;
  ls.nvrt = c.nvrt;
  ls.bottom = [](int) { return 1; };
  build(MeshKind::triangles, ls);
  int j = 1;
  while (dom.isdel(2, j) != 0) ++j;
  c.setup(j);
  const std::string msg = abort_message([] { step_momentum(); });
  EXPECT_LE(msg.find(c.message), 1u) << msg;
}

const StopCase stop_cases[] = {
    {"OneLayerWithoutDepth", 2, [](int j) { stp.hhat(j) = 0.0; }, "Impossible dry 55:"},
    {"FlatLayer", 4, [](int j) { lev.zcor_side(3, j) = lev.zcor_side(2, j); },
     "MAIN: dzz=0 in momentum"},
    {"UnsetVelocity", 4, [](int j) { bnd.isbs(j) = 1; obc.ifltype(1) = 1; }, "Wrong vel. input:"},
    {"FlatherWithoutMean", 4,
     [](int j) {
       bnd.isbs(j) = 1;
       obc.ifltype(1) = -1;
       obc.u_bc_side.fill(0.0);
       obc.v_bc_side.fill(0.0);
     },
     "Flather bnd elevation not assigned:"},
    {"FlatherOnNoDepth", 4,
     [](int j) {
       bnd.isbs(j) = 1;
       obc.ifltype(1) = -1;
       obc.u_bc_side.fill(0.0);
       obc.v_bc_side.fill(0.0);
       obc.flather_eta_mean.fill(0.0);
       dom.dps(j) = 0.0;
     },
     "Flather bnd has negative depth:"},
    {"RatingWithoutDepth", 4,
     [](int j) {
       bnd.isbs(j) = 1;
       obc.ifltype(1) = -2;
       obc.bnd_seg_length(1) = 1.0;
       dom.dps(j) = -1.0;
     },
     "Discharge bc depth<=0:"},
};

INSTANTIATE_TEST_SUITE_P(Table, MomentumStops, ::testing::ValuesIn(stop_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Shapiro filter.

TEST_F(MomentumTest, ShapiroOfALonePerturbedSide) {
  LevelSpec ls;
  ls.nvrt = 4;
  ls.bottom = [](int) { return 1; };
  build(MeshKind::quads, ls, 5, 5);
  const int j = [] {
    for (int s = 1; s <= dom.ns; ++s) {
      bool inner = dom.isdel(2, s) != 0;
      for (int m = 1; m <= 4 && inner; ++m) inner = dom.isdel(2, geo.side_nbr(m, s)) != 0;
      if (inner) return s;
    }
    return 0;
  }();
  ASSERT_GT(j, 0);
  for (int k = 1; k <= vgrid.nvrt; ++k) {
    fld.su2(k, j) = 0.8;
    fld.sv2(k, j) = -0.4;
  }
  mom.shapiro_side.fill(0.0);
  const Array2<double> u0 = fld.su2;
  shapiro_filter();
  for (int s = 1; s <= dom.nsa; ++s)
    for (int k = 1; k <= vgrid.nvrt; ++k) ASSERT_EQ(fld.su2(k, s), u0(k, s));

  const double str = 0.3;
  mom.shapiro_side.fill(str);
  shapiro_filter();
  for (int k = 2; k <= vgrid.nvrt; ++k) {
    EXPECT_NEAR(fld.su2(k, j), (1 - str) * 0.8, 1e-15);
    EXPECT_NEAR(fld.sv2(k, j), (1 - str) * -0.4, 1e-15);
    for (int m = 1; m <= 4; ++m) {
      const int n = geo.side_nbr(m, j);
      EXPECT_NEAR(fld.su2(k, n), 0.25 * str * 0.8, 1e-15) << "neighbour " << m;
    }
  }
  // Several layers: the bottom level keeps its value.
  EXPECT_EQ(fld.su2(1, j), 0.8);
}

// One structure whose marks are given by hand on the sides of the fixture's grid.
void one_structure(int j, double face) {
  param.ihydraulics = 1;
  hyd.nhtblocks = 1;
  hyd.ht_side_mark.resize(2, dom.nsa);
  hyd.ht_side_mark(1, j) = 1.0;
  hyd.ht_side_mark(2, j) = face;
  hyd.block_vel.resize(2, 1);
  hyd.block_dir.resize(3, 1);
}

// A structure side is left as it is, and its neighbours still read it.
TEST_F(MomentumTest, ShapiroLeavesAStructureSideAndItsNeighboursReadIt) {
  LevelSpec ls;
  ls.nvrt = 3;
  ls.bottom = [](int) { return 1; };
  build(MeshKind::quads, ls, 5, 5);
  int j = 0;
  for (int s = 1; s <= dom.ns && j == 0; ++s) {
    bool inner = dom.isdel(2, s) != 0;
    for (int m = 1; m <= 4 && inner; ++m) inner = dom.isdel(2, geo.side_nbr(m, s)) != 0;
    if (inner) j = s;
  }
  ASSERT_GT(j, 0);
  one_structure(j, 1.0);
  for (int k = 1; k <= vgrid.nvrt; ++k) fld.su2(k, j) = 0.8, fld.sv2(k, j) = -0.4;
  const double str = 0.3;
  mom.shapiro_side.fill(str);
  shapiro_filter();
  for (int k = 1; k <= vgrid.nvrt; ++k) {
    EXPECT_EQ(fld.su2(k, j), 0.8);
    EXPECT_EQ(fld.sv2(k, j), -0.4);
  }
  for (int m = 1; m <= 4; ++m) {
    const int n = geo.side_nbr(m, j);
    EXPECT_NEAR(fld.su2(2, n), 0.25 * str * 0.8, 1e-15) << "neighbour " << m;
    EXPECT_NEAR(fld.sv2(2, n), 0.25 * str * -0.4, 1e-15) << "neighbour " << m;
  }
}

// The velocity of a structure side relaxed by block_nudge toward the face velocity (along the
// side normal, its sign by block_dir) or, on a side joining the faces, toward block_dir.
struct RelaxCase {
  const char* name;
  double nudge, face;  // block_nudge; face of the side, -1 joining the faces
  double u, v;         // expected, from the old (0.4, -0.2) and a face velocity of 2
};
void PrintTo(const RelaxCase& c, std::ostream* os) { *os << c.name; }
const RelaxCase relax_cases[] = {
    {"FaceNudge0", 0.0, 2.0, 0.4, -0.2},
    {"FaceNudgeHalf", 0.5, 2.0, 0.5 * 0.4 + 0.5 * 2.0, 0.5 * -0.2},
    {"JoiningNudge0", 0.0, -1.0, 0.4, -0.2},
    {"JoiningNudgeHalf", 0.5, -1.0, 0.5 * 0.4 + 0.5 * 2.0 * 0.6, 0.5 * -0.2 + 0.5 * 2.0 * 0.8},
};
class StructureRelax : public MomentumTest, public ::testing::WithParamInterface<RelaxCase> {};
TEST_P(StructureRelax, TowardTheFaceVelocity) {
  const RelaxCase& c = GetParam();
  LevelSpec ls;
  ls.nvrt = 3;
  ls.bottom = [](int) { return 1; };
  build(MeshKind::quads, ls);
  // An interior side whose normal lies along x (either way): a face velocity of 2 along
  // block_dir (0.6, 0.8) crosses it as +2 along x whatever the side's own orientation.
  int j = 0;
  for (int s = 1; s <= dom.ns && j == 0; ++s)
    if (dom.isdel(2, s) != 0 && std::abs(dom.sframe(1, 1, s)) > 1.0 - 1e-12) j = s;
  ASSERT_GT(j, 0);
  ASSERT_NEAR(std::abs(geo.side_nx(j)), 1.0, 1e-12);
  one_structure(j, c.face);
  hyd.block_nudge = c.nudge;
  hyd.block_vel(1, 1) = 3.0;  // face 1 is not this side's in the face cases
  hyd.block_vel(2, 1) = 2.0;
  if (c.face < 0.0) hyd.block_vel(1, 1) = 2.0;
  hyd.block_dir(1, 1) = 0.6;
  hyd.block_dir(2, 1) = 0.8;
  Array3<double> prev(2, vgrid.nvrt, dom.nsa);
  for (int k = 1; k <= vgrid.nvrt; ++k) prev(1, k, j) = 0.4, prev(2, k, j) = -0.2;
  structure_side_velocity(j, 2, prev);
  for (int k = 2; k <= vgrid.nvrt; ++k) {
    EXPECT_NEAR(fld.su2(k, j), c.u, 1e-12) << k;
    EXPECT_NEAR(fld.sv2(k, j), c.v, 1e-12) << k;
  }
  EXPECT_EQ(fld.su2(1, j), 0.0);  // below kbs: untouched
}
INSTANTIATE_TEST_SUITE_P(Table, StructureRelax, ::testing::ValuesIn(relax_cases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
