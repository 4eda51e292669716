// Bottom drag at nodes and sides: the log law with its thin-layer rules, fixed coefficients,
// Manning with its single-precision exponent, dry items, the first-step line and the stop.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "fixtures/kernel_state.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// Runs the bottom drag stage on a small triangle mesh with one dry node and compares the
// coefficients with values worked out independently in each test. SetUp installs the mesh and
// levels and sizes the drag arrays; each test then picks the law through bfric, fills roughness or
// Manning values and calls the stage. The node and side results share one checker, and TearDown
// restores the saved settings.
class BottomDragTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = param;
    param.dzb_min = 0.5;
    param.dzb_decay = 0.0;
    param.hmin_man = 1.0;
    run.iths = 0;
    run.it = 5;
    LevelSpec ls;
    ls.nvrt = 4;
    ls.dry_node = [](int g) { return g == 6; };
    install_serial_domain(rectangle_mesh(3, 2, MeshKind::triangles), 1);
    fill_levels(ls);
    // The sizes come from dom, so the mesh must already be installed.
    fld.eta2.resize(dom.npa);
    mix.bottom_drag_coef.resize(dom.npa);
    mix.bottom_drag_coef_side.resize(dom.nsa);
    mix.roughness.resize(dom.npa);
    mix.manning_n.resize(dom.npa);
  }
  void TearDown() override {
    // Also closes the warning file when an assertion ends a test early.
    close_unit(unit_nonfatal);
    korvel::test::reset_model_state(saved_);
  }
  // Bottom-layer thickness of node i.
  static double layer(int i) {
    const int kb = lev.node_bottom(i);
    return lev.zcor(kb + 1, i) - lev.zcor(kb, i);
  }
  // Checks every node against cd(i) (dry nodes 0) and every side against its wet mean.
  void expect_nodes(const std::function<double(int)>& cd, double rel) {
    for (int i = 1; i <= dom.npa; ++i) {
      const double want = lev.idry(i) == 1 ? 0.0 : cd(i);
      // The tolerance is relative, so a dry node must be exactly 0.
      EXPECT_NEAR(mix.bottom_drag_coef(i), want, rel * want) << "node " << i;
    }
    for (int j = 1; j <= dom.nsa; ++j) {
      const int a = dom.isidenode(1, j), b = dom.isidenode(2, j);
      // The mean uses the stage's own node results, so the side check can be exact.
      const double want =
          lev.idry_s(j) == 1 ? 0.0 : (mix.bottom_drag_coef(a) + mix.bottom_drag_coef(b)) / 2;
      EXPECT_EQ(mix.bottom_drag_coef_side(j), want) << "side " << j;
    }
  }
  TempDir dir_;
  Settings saved_;
};

TEST_F(BottomDragTest, LogLawAndFixedCoefficients) {
  param.bfric = 1;
  // Every third node has a negative roughness, whose magnitude is the coefficient itself; the
  // others alternate between 0.001 and 0.002.
  for (int i = 1; i <= dom.npa; ++i) mix.roughness(i) = i % 3 == 0 ? -0.0025 : 1e-3 * (1 + i % 2);
  step_bottom_drag();
  expect_nodes(
      [](int i) {
        if (mix.roughness(i) < 0) return 0.0025;
        const double l = 2.5 * std::log(std::max(0.5, layer(i)) / mix.roughness(i));
        return 1.0 / (l * l);
      },
      1e-15);
}

TEST_F(BottomDragTest, ThinLayersUseTheLeastThicknessAndItsDecay) {
  param.bfric = 1;
  mix.roughness.fill(1e-3);
  param.dzb_min = 10.0;  // above every layer of the fixture
  param.dzb_decay = -0.7;
  step_bottom_drag();
  expect_nodes(
      [](int i) {
        const double t = layer(i), l = 2.5 * std::log(10.0 / 1e-3);
        // The log takes the least thickness 10, not the layer's own t; a layer with t = 2.5 is
        // then scaled by exp(-0.525), about 0.59.
        return std::exp(-0.7 * (1 - t / 10.0)) / (l * l);
      },
      1e-14);
}

TEST_F(BottomDragTest, RoughnessReachingTheLayerStops) {
  param.bfric = 1;
  mix.roughness.fill(1e-3);
  // Equality is enough to stop, so the roughness is set to exactly the thickness used in the log.
  mix.roughness(2) = std::max(0.5, layer(2));
  const std::string m = abort_message([] { step_bottom_drag(); });
  EXPECT_EQ(m.rfind(" MAIN: dzb_min <= roughness at node  2 ", 0), 0u) << m;
}

TEST_F(BottomDragTest, ManningWithItsSinglePrecisionExponent) {
  param.bfric = -1;
  mix.manning_n.fill(0.025);
  for (int i = 1; i <= dom.npa; ++i) fld.eta2(i) = 5.0 - dom.dp(i);  // H = 5
  fld.eta2(1) = 0.5 - dom.dp(1);                                      // below hmin_man
  step_bottom_drag();
  const double h5 = 9.81 * 0.025 * 0.025 / std::pow(5.0, 0.3330000042915344);
  // Node 1 has depth 0.5, below hmin_man = 1, so its divisor is that of depth 1, which is 1.
  expect_nodes([&](int i) { return i == 1 ? 9.81 * 0.025 * 0.025 : h5; }, 1e-14);
  // At depth 5 the exponents 0.333 and 1/3 differ by about 5.4e-4 in the result, far above the
  // 1e-14 tolerance, so a true cube root would fail.
  EXPECT_GT(std::abs(mix.bottom_drag_coef(2) / (9.81 * 0.025 * 0.025 / std::cbrt(5.0)) - 1), 4e-4);
}

TEST_F(BottomDragTest, FirstStepLineInTheWarningFile) {
  param.bfric = 1;
  mix.roughness.fill(-0.003);
  mix.roughness(3) = -0.001;
  ASSERT_TRUE(open_unit(unit_nonfatal, "nonfatal_0000", OpenStatus::replace));
  step_bottom_drag();  // not the first step
  // With iths = 0, step 1 is the first; the call at step 5 must write nothing, hence one line in
  // total.
  run.it = 1;
  step_bottom_drag();
  close_unit(unit_nonfatal);
  const auto lines = lines_of(read_file("nonfatal_0000"));
  ASSERT_EQ(lines.size(), 1u);
  // Dry nodes count with their 0.
  EXPECT_EQ(lines[0], " Cd min/max at 1st step=  0.0 0.003");
}

}  // namespace
