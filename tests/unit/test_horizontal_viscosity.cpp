// Horizontal viscosity on squares over a flat bottom: the Laplacian and bi-Laplacian of a cosine
// against their closed forms, uniform fields, boundary and dry-element counts, ihorcon 0, sides
// on a hydraulic structure.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fixtures/kernel_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/momentum_state.hpp"
#include "state/settings.hpp"
#include "state/structure_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

constexpr double h = 50.0;          // cell size [m]
const double wk = 2 * M_PI / 400;   // wave number of u = cos(wk x) [m-1]

class ViscosityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = param;
    param.dt = 120.0;
    param.hvis_coef0 = 0.02;
    param.ihorcon = 1;
    auto m = rectangle_mesh(10, 8, MeshKind::quads, h, h);
    for (auto& n : m.nodes) n[2] = 10.0;
    install_serial_domain(m, 1);
    LevelSpec ls;
    ls.nvrt = 3;
    ls.bottom = [](int) { return 1; };
    ls.eta = [](double, double) { return 0.0; };
    fill_levels(ls);
    fill_side_frames();
    size_velocity_fields();
    mom.hvis_side.resize(2, vgrid.nvrt, dom.nsa);
  }
  void TearDown() override {
    korvel::test::reset_model_state(saved_);
  }
  // u = cos(wk x) and v = -2 cos(wk x) at the side centres, every level.
  void cosine() {
    for (int s = 1; s <= dom.nsa; ++s)
      for (int k = 1; k <= vgrid.nvrt; ++k) {
        fld.su2(k, s) = std::cos(wk * dom.xcj(s));
        fld.sv2(k, s) = -2 * std::cos(wk * dom.xcj(s));
      }
  }
  // Interior side whose four neighbours are interior too.
  static bool deep(int s) {
    if (dom.isdel(2, s) == 0) return false;
    for (int m = 1; m <= 4; ++m)
      if (dom.isdel(2, geo.side_nbr(m, s)) == 0) return false;
    return true;
  }
  TempDir dir_;
  Settings saved_;
};

TEST_F(ViscosityTest, LaplacianOfACosine) {
  cosine();
  step_horizontal_viscosity();
  const double c = std::cos(wk * h / 2) - 1;
  int interior = 0, boundary = 0;
  for (int s = 1; s <= dom.nsa; ++s) {
    // Interior sides: four neighbours at x -+ h/2 or at x; boundary sides: two, on an
    // east or west edge both at the centre of the side's element.
    const double u = std::cos(wk * dom.xcj(s));
    double l = 4 * c * u;
    if (dom.isdel(2, s) == 0)
      l = std::abs(geo.side_ny(s)) > 0.5 ? 2 * c * u
                                          : 2 * std::cos(wk * dom.xctr(dom.isdel(1, s))) - 2 * u;
    (dom.isdel(2, s) != 0 ? interior : boundary)++;
    // Level 1 is the bottom: no tendency.
    EXPECT_EQ(mom.hvis_side(1, 1, s), 0.0);
    for (int k = 2; k <= 3; ++k) {
      ASSERT_NEAR(mom.hvis_side(1, k, s), param.hvis_coef0 * l / param.dt, 1e-17) << s;
      ASSERT_NEAR(mom.hvis_side(2, k, s), -2 * param.hvis_coef0 * l / param.dt, 1e-17) << s;
    }
  }
  EXPECT_GT(interior, 50);
  EXPECT_GT(boundary, 20);
}

TEST_F(ViscosityTest, BiLaplacianOfACosine) {
  param.ihorcon = 2;
  cosine();
  step_horizontal_viscosity();
  const double c = std::cos(wk * h / 2) - 1;
  int checked = 0;
  for (int s = 1; s <= dom.nsa; ++s) {
    if (!deep(s)) continue;
    const double u = std::cos(wk * dom.xcj(s));
    for (int k = 2; k <= 3; ++k)
      ASSERT_NEAR(mom.hvis_side(1, k, s), -param.hvis_coef0 * 16 * c * c * u / param.dt,
                  1e-12 * param.hvis_coef0 * 16 * c * c / param.dt)
          << s;
    ++checked;
  }
  EXPECT_GT(checked, 40);
}

TEST_F(ViscosityTest, UniformFieldDryElementsAndSchemeOff) {
  for (int s = 1; s <= dom.nsa; ++s)
    for (int k = 1; k <= 3; ++k) {
      fld.su2(k, s) = 0.7;
      fld.sv2(k, s) = -0.1;
    }
  // A side between two dry elements (its own nodes wet) counts no element.
  int j = 1;
  while (dom.isdel(2, j) == 0) ++j;
  lev.idry_e(dom.isdel(1, j)) = lev.idry_e(dom.isdel(2, j)) = 1;
  fld.su2(3, j) = 5.0;
  step_horizontal_viscosity();
  // Nothing reads side j's 5 through its dry elements, and j itself gets 5 - 0 * 5 = 0.
  for (int s = 1; s <= dom.nsa; ++s)
    for (int k = 1; k <= 3; ++k) {
      ASSERT_NEAR(mom.hvis_side(1, k, s), 0.0, 1e-18) << s;
      ASSERT_NEAR(mom.hvis_side(2, k, s), 0.0, 1e-18) << s;
    }
  param.ihorcon = 0;
  cosine();
  step_horizontal_viscosity();
  for (int s = 1; s <= dom.nsa; ++s)
    for (int k = 1; k <= 3; ++k) ASSERT_EQ(mom.hvis_side(1, k, s), 0.0);
}

// Sides marked as lying on a structure get no tendency when structures are active; with
// ihydraulics 0 the marks are ignored. With ihorcon 1 the other sides keep their values.
TEST_F(ViscosityTest, StructureSidesKeepAZeroTendency) {
  for (int scheme : {1, 2}) {
    SCOPED_TRACE("ihorcon " + std::to_string(scheme));
    param.ihorcon = scheme;
    param.ihydraulics = 0;
    hyd = StructureTable();
    cosine();
    step_horizontal_viscosity();
    const Array3<double> want = mom.hvis_side;
    hyd.nhtblocks = 1;
    hyd.ht_side_mark.resize(2, dom.nsa);
    hyd.ht_side_mark.fill(0.0);
    auto marked = [](int s) { return s % 7 == 3; };
    for (int s = 1; s <= dom.nsa; ++s)
      if (marked(s)) hyd.ht_side_mark(1, s) = 1.0;
    step_horizontal_viscosity();  // ihydraulics 0: marks ignored
    for (int s = 1; s <= dom.nsa; ++s)
      for (int k = 1; k <= 3; ++k) ASSERT_EQ(mom.hvis_side(1, k, s), want(1, k, s)) << s;
    param.ihydraulics = 1;
    step_horizontal_viscosity();
    int zeroed = 0;
    for (int s = 1; s <= dom.nsa; ++s)
      for (int k = 1; k <= 3; ++k)
        for (int c = 1; c <= 2; ++c) {
          if (marked(s)) {
            ASSERT_EQ(mom.hvis_side(c, k, s), 0.0) << s;
            zeroed += k > 1 && want(c, k, s) != 0.0;
          } else if (scheme == 1) {
            ASSERT_EQ(mom.hvis_side(c, k, s), want(c, k, s)) << s;
          }
        }
    EXPECT_GT(zeroed, 10);
  }
}

}  // namespace
