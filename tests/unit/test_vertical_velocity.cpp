// Vertical velocity from continuity on filled grids: exact for a uniform flow over a sloping bed
// on sigma levels and for a divergent flow over a flat bed, with point sources in the bottom
// layers; dry items, the face fluxes, the relaxation of elevation and velocity, and the stops.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fixtures/kernel_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/nudging_state.hpp"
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

class VerticalVelocityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = param;
    param.dt = 100.0;
    param.imm = 0;
    param.ntracers = 2;
    param.inu_elev = param.inu_uv = 0;
  }
  void TearDown() override {
    korvel::test::reset_model_state(saved_);
  }
  // nx x ny cells of 100 m x 80 m with a flat surface at eta and the depths of `depth`
  // (default: the fixture's linear slope), sigma levels (every bottom at level 1) unless
  // `ls` says otherwise.
  void build(MeshKind kind, LevelSpec ls, double (*depth)(double, double) = nullptr) {
    auto m = rectangle_mesh(4, 3, kind, 100.0, 80.0);
    if (depth)
      for (auto& n : m.nodes) n[2] = depth(n[0], n[1]);
    install_serial_domain(m, 1);
    fill_levels(ls);
    fill_shape_tables();
    fill_side_frames();
    size_velocity_fields();
    fld.vface_flux.resize(vgrid.nvrt, param.ntracers, dom.nea);
    fld.bed_deform_now.resize(dom.npa);
    fld.bed_deform_old.resize(dom.npa);
  }
  static LevelSpec sigma(int nvrt) {
    LevelSpec ls;
    ls.nvrt = nvrt;
    ls.bottom = [](int) { return 1; };
    ls.eta = [](double, double) { return 0.0; };
    return ls;
  }
  template <class U, class V>
  void set_sides(U u, V v) {
    for (int s = 1; s <= dom.nsa; ++s)
      for (int k = 1; k <= vgrid.nvrt; ++k) {
        fld.su2(k, s) = u(dom.xcj(s), dom.ycj(s));
        fld.sv2(k, s) = v(dom.xcj(s), dom.ycj(s));
      }
  }
  TempDir dir_;
  Settings saved_;
};

struct KindCase {
  const char* name;
  MeshKind kind;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class VerticalVelocityKinds : public VerticalVelocityTest,
                              public ::testing::WithParamInterface<KindCase> {};

// Depth 1 + i + 2 j of node (i, j): slope 1/100 in x and 2/80 in y.
TEST_P(VerticalVelocityKinds, UniformFlowOverASlopeFollowsTheBed) {
  build(GetParam().kind, sigma(6));
  const double u = 0.7, v = -0.3;
  set_sides([=](double, double) { return u; }, [=](double, double) { return v; });
  step_vertical_velocity();
  const double we = -u * 0.01 - v * 2.0 / 80.0;
  for (int e = 1; e <= dom.nea; ++e)
    for (int k = 1; k <= vgrid.nvrt; ++k)
      ASSERT_NEAR(fld.we(k, e), we, 1e-12) << "element " << e << " level " << k;
}

TEST_P(VerticalVelocityKinds, DivergentFlowOverAFlatBed) {
  build(GetParam().kind, sigma(5), [](double, double) { return 12.0; });
  const double a = 2e-4, b = -5e-4;
  set_sides([=](double x, double) { return a * x; }, [=](double, double y) { return b * y; });
  step_vertical_velocity();
  for (int e = 1; e <= dom.nea; ++e)
    for (int k = 1; k <= vgrid.nvrt; ++k) {
      const double z = lev.zcor_elem(k, e);
      ASSERT_NEAR(fld.we(k, e), -(a + b) * (z + 12.0), 1e-12) << "element " << e;
      // Flat levels: the flux through a level is we times the area, for every tracer.
      for (int t = 1; t <= 2; ++t)
        ASSERT_NEAR(fld.vface_flux(k, t, e), fld.we(k, e) * dom.area(e), 1e-12 * dom.area(e));
    }
}

// The source flow of an element enters its bottom layer: it rises through every level above,
// on top of the flow's own divergence, and the bed passes nothing.
TEST_P(VerticalVelocityKinds, PointSourceRisesFromTheBottomLayer) {
  LevelSpec ls = sigma(5);
  ls.bottom = [](int g) { return 1 + g % 2; };
  build(GetParam().kind, ls, [](double, double) { return 12.0; });
  const double a = 2e-4, b = -5e-4;
  set_sides([=](double x, double) { return a * x; }, [=](double, double y) { return b * y; });
  step_vertical_velocity();
  const Array2<double> we0 = fld.we;
  const Array3<double> flux0 = fld.vface_flux;
  param.if_source = 1;
  stp.source_layer_flow.resize(dom.nea);
  for (int e = 1; e <= dom.nea; ++e) stp.source_layer_flow(e) = e % 3 == 0 ? 0.0 : 0.5 * e - 2.0;
  step_vertical_velocity();
  for (int e = 1; e <= dom.nea; ++e) {
    const int kb = lev.elem_bottom(e);
    const double q = stp.source_layer_flow(e);
    EXPECT_EQ(fld.vface_flux(kb, 1, e), flux0(kb, 1, e)) << "element " << e;
    for (int k = kb + 1; k <= vgrid.nvrt; ++k) {
      ASSERT_NEAR(fld.we(k, e), we0(k, e) + q / dom.area(e), 1e-13) << "element " << e << " level " << k;
      for (int t = 1; t <= 2; ++t)
        ASSERT_NEAR(fld.vface_flux(k, t, e), flux0(k, t, e) + q, 1e-12) << "element " << e << " level " << k;
    }
  }
}

const KindCase kinds[] = {
    {"Triangles", MeshKind::triangles}, {"Quads", MeshKind::quads}, {"Mixed", MeshKind::mixed}};

INSTANTIATE_TEST_SUITE_P(Meshes, VerticalVelocityKinds, ::testing::ValuesIn(kinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VerticalVelocityTest, DryElementsAndLevelsBelowTheBottomKeepTheMarks) {
  LevelSpec ls;
  ls.nvrt = 6;
  ls.dry_node = [](int g) { return g == 8; };
  ls.eta = [](double, double) { return 0.0; };
  build(MeshKind::mixed, ls);
  set_sides([](double x, double) { return 1e-3 * x; }, [](double, double) { return 0.1; });
  step_vertical_velocity();
  int dry = 0, below = 0;
  for (int e = 1; e <= dom.nea; ++e) {
    const int kb = lev.idry_e(e) == 1 ? vgrid.nvrt + 1 : lev.elem_bottom(e);
    dry += lev.idry_e(e);
    for (int k = 1; k < kb; ++k) {
      EXPECT_EQ(fld.we(k, e), 0.0);
      EXPECT_EQ(fld.vface_flux(k, 1, e), -1.0e34);
      EXPECT_EQ(fld.vface_flux(k, 2, e), -1.0e34);
      below += lev.idry_e(e) == 0;
    }
    if (lev.idry_e(e) == 0) {
      EXPECT_NE(fld.vface_flux(vgrid.nvrt, 1, e), -1.0e34);
    }
  }
  EXPECT_GT(dry, 0);
  EXPECT_GT(below, 0);
}

TEST_F(VerticalVelocityTest, BedMotionAndBuiltInFormula) {
  build(MeshKind::triangles, sigma(4), [](double, double) { return 8.0; });
  // A bed rising 0.05 m over the step at every node lifts the whole column at 0.05 / dt.
  fld.bed_deform_old.fill(0.1);
  fld.bed_deform_now.fill(0.15);
  step_vertical_velocity();
  for (int k = 1; k <= 4; ++k) EXPECT_NEAR(fld.we(k, 3), 0.05 / param.dt, 1e-15);
  // imm = 2: the bottom takes the vertical part of the built-in bed velocity (0 here) and
  // the level flux its normal part, while u = -1 gives no divergence.
  param.imm = 2;
  set_sides([](double, double) { return -1.0; }, [](double, double) { return 0.0; });
  step_vertical_velocity();
  for (int k = 1; k <= 4; ++k) EXPECT_NEAR(fld.we(k, 3), 0.0, 1e-14);
}

TEST_F(VerticalVelocityTest, RelaxationOfElevationAndVelocity) {
  build(MeshKind::quads, sigma(3));
  fld.eta1.resize(dom.npa);
  fld.eta2.resize(dom.npa);
  nud.elev_nudge.resize(dom.npa);
  nud.uv_nudge.resize(dom.npa);
  fld.eta2.fill(0.4);
  nud.elev_nudge.fill(1e-3);
  nud.elev_nudge(2) = 1.0 / param.dt;
  for (int n = 1; n <= dom.npa; ++n) nud.uv_nudge(n) = 1e-3 * (n % 2);
  set_sides([](double, double) { return 0.5; }, [](double, double) { return -0.2; });
  param.inu_elev = 1;
  step_nudging();
  const double e1 = 0.4 * (1.0 - 1e-3 * param.dt);
  EXPECT_EQ(fld.eta2(1), e1);
  EXPECT_NEAR(fld.eta2(2), 0.0, 1e-16);
  EXPECT_EQ(fld.su2(1, 1), 0.5);  // velocity relaxation off
  param.inu_elev = 0;
  param.inu_uv = 1;
  step_nudging();
  EXPECT_EQ(fld.eta2(1), e1);
  for (int j = 1; j <= dom.nsa; ++j) {
    const double r = 0.5 * (nud.uv_nudge(dom.isidenode(1, j)) + nud.uv_nudge(dom.isidenode(2, j))) *
                     param.dt;
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(fld.su2(k, j), 0.5 * (1 - r));
      EXPECT_EQ(fld.sv2(k, j), -0.2 * (1 - r));
    }
  }
}

TEST_F(VerticalVelocityTest, Stops) {
  build(MeshKind::quads, sigma(4));
  lev.elem_bottom(2) = 0;
  EXPECT_EQ(abort_message([] { step_vertical_velocity(); }), "Impossible 95");
  lev.elem_bottom(2) = 1;
  // A degenerate element: one diagonal of no horizontal extent.
  dom.xel(3, 1) = dom.xel(1, 1);
  dom.yel(3, 1) = dom.yel(1, 1);
  const std::string m = abort_message([] { step_vertical_velocity(); });
  EXPECT_EQ(m.rfind(" Zero area: 1 1 ", 0), 0u) << m;
}

}  // namespace
