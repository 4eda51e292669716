// The Pacanowski-Philander closure: the limits by depth, the bottom and surface levels, an
// unstable column, a still stratified column, dry nodes and levels below the bottom, and its
// two stops; the phase runs for itur 2 only.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures/kernel_state.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"
#include "step/turbulence.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// The order is vmax, vmin, tmin. The two sets differ in every member, so taking a value from the
// wrong set shows up in whichever member is compared.
const PpLimits at1{1e-2, 1e-5, 1e-6}, at2{5e-2, 2e-5, 3e-6};

// One water column with level k stored at index k - 1. By default it has uniform density,
// one-metre spacing and no flow; dfv and dfh start at -1 so that a level the closure leaves alone
// can be recognised.
struct Column {
  std::vector<double> rho, z, u, v, dfv, dfh;
  explicit Column(int n) : rho(n, 1000.0), z(n), u(n, 0.0), v(n, 0.0), dfv(n, -1.0), dfh(n, -1.0) {
    for (int k = 0; k < n; ++k) z[static_cast<std::size_t>(k)] = -10.0 + k;
  }
  void run(int kb, const PpLimits& l) {
    pp_column(kb, static_cast<int>(z.size()), rho.data(), z.data(), u.data(), v.data(), 1000.0, l,
              dfv.data(), dfh.data());
  }
};

}  // namespace

TEST(PpLimits, ByDepth) {
  auto same = [](const PpLimits& a, const PpLimits& b) {
    return a.vmax == b.vmax && a.vmin == b.vmin && a.tmin == b.tmin;
  };
  EXPECT_TRUE(same(pp_limits(20.0, 20.0, 50.0, at1, at2), at1));  // exactly h1: first set
  EXPECT_TRUE(same(pp_limits(5.0, 20.0, 50.0, at1, at2), at1));
  EXPECT_TRUE(same(pp_limits(50.0, 20.0, 50.0, at1, at2), at2));  // exactly h2: second set
  EXPECT_TRUE(same(pp_limits(80.0, 20.0, 50.0, at1, at2), at2));
  // Depth 35 is halfway between 20 and 50, so each limit is the mean of the two sets: vmax = 0.01
  // + 0.5 * (0.05 - 0.01) = 0.03.
  const PpLimits mid = pp_limits(35.0, 20.0, 50.0, at1, at2);
  EXPECT_DOUBLE_EQ(mid.vmax, 3e-2);
  EXPECT_DOUBLE_EQ(mid.vmin, 1.5e-5);
  EXPECT_DOUBLE_EQ(mid.tmin, 2e-6);
}

TEST(PpColumn, EndLevelsUnstableAndStratified) {
  // Still, stably stratified: the end levels mix fully (no density gradient there, N^2 < 0);
  // the interior, with no shear, takes the smallest values.
  Column c(8);
  // The density falls by 3 every 0.1 m, which makes N^2 about 0.29. With no shear to set against
  // it the Richardson number is so large that the part added to the minimum drops below a
  // billionth of it.
  for (int k = 0; k < 8; ++k) {
    c.rho[static_cast<std::size_t>(k)] = 1010.0 - 3.0 * k;
    c.z[static_cast<std::size_t>(k)] = -1.0 + 0.1 * k;
  }
  c.run(2, at1);
  EXPECT_EQ(c.dfv[0], -1.0);  // below the bottom: untouched
  // With r = 1 + 5 Ri, dfv is vmin + vmax / r^2 and dfh is tmin + dfv / r. At the end levels r is
  // 1, which leaves the plain sums.
  for (int k : {2, 8}) {
    EXPECT_EQ(c.dfv[static_cast<std::size_t>(k - 1)], at1.vmin + at1.vmax) << k;
    EXPECT_EQ(c.dfh[static_cast<std::size_t>(k - 1)], at1.tmin + (at1.vmin + at1.vmax)) << k;
  }
  for (int k = 3; k <= 7; ++k) {
    EXPECT_NEAR(c.dfv[static_cast<std::size_t>(k - 1)], at1.vmin, 1e-9 * at1.vmin) << k;
    EXPECT_NEAR(c.dfh[static_cast<std::size_t>(k - 1)], at1.tmin, 1e-9 * at1.tmin) << k;
  }
  // Unstable (density rising upwards): Ri < 0, r = 1 at every level.
  Column d(6);
  for (int k = 0; k < 6; ++k) d.rho[static_cast<std::size_t>(k)] = 1000.0 + k;
  d.run(1, at2);
  for (int k = 1; k <= 6; ++k) {
    EXPECT_EQ(d.dfv[static_cast<std::size_t>(k - 1)], at2.vmin + at2.vmax);
    EXPECT_EQ(d.dfh[static_cast<std::size_t>(k - 1)], at2.tmin + (at2.vmin + at2.vmax));
  }
  // Stratified and sheared: the Richardson number by hand at level 3.
  Column e(5);
  for (int k = 0; k < 5; ++k) {
    e.rho[static_cast<std::size_t>(k)] = 1005.0 - 0.5 * k;
    e.u[static_cast<std::size_t>(k)] = 0.1 * k;
    e.v[static_cast<std::size_t>(k)] = -0.05 * k;
  }
  e.run(1, at1);
  // The density changes by -1 over the two metres between levels 2 and 4, so n2 is about 4.86e-3.
  // With s2 = 0.0125 the Richardson number is about 0.39 and r about 2.94, which gives dfv near
  // 1.16e-3 and dfh near 4.0e-4.
  const double n2 = -9.81 * ((1004.5 - 1005.5 + 0.0) / 2.0 / 1000.0 + 4.360000000000001e-6);
  const double s2 = 0.1 * 0.1 + 0.05 * 0.05;
  const double r = 1.0 + 5.0 * (n2 / s2);
  EXPECT_NEAR(e.dfv[2], at1.vmin + at1.vmax / (r * r), 1e-15);
  EXPECT_NEAR(e.dfh[2], at1.tmin + e.dfv[2] / r, 1e-15);
}

TEST(PpColumn, OneLevelColumnStops) {
  // The bottom level 4 is also the top level, so there is no second level to take a difference
  // with.
  Column c(4);
  EXPECT_EQ(abort_message([&] { c.run(4, at1); }), "STEP: k1=k2");
}

// Runs the whole phase on a small triangle mesh with six levels, owned by one process, where node
// 5 is dry. The settings are saved before the first change and handed to the reset in TearDown,
// which runs even after a failed assertion.
class PpPhase : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = param;
    param.itur = 2;
    param.h1_pp = 20.0;
    param.h2_pp = 50.0;
    param.vdmax_pp1 = at1.vmax, param.vdmin_pp1 = at1.vmin, param.tdmin_pp1 = at1.tmin;
    param.vdmax_pp2 = at2.vmax, param.vdmin_pp2 = at2.vmin, param.tdmin_pp2 = at2.tmin;
    param.rho0 = 1000.0;
    LevelSpec ls;
    ls.nvrt = 6;
    ls.dry_node = [](int g) { return g == 5; };
    // The domain comes first because the arrays below are sized by dom.npa.
    install_serial_domain(rectangle_mesh(3, 2, MeshKind::triangles), 1);
    fill_levels(ls);
    size_velocity_fields();
    mix.dfv.resize(6, dom.npa);
    mix.dfh.resize(6, dom.npa);
    fld.water_density.resize(6, dom.npa);
    fld.water_density.fill(1000.0);
  }
  void TearDown() override {
    korvel::test::reset_model_state(saved_);
  }
  TempDir dir_;
  Settings saved_;
};

TEST_F(PpPhase, DryNodesAndLevelsBelowTheBottomAreZero) {
  // Starting from 7 shows that the zeros are written by the phase and are not left from
  // allocation.
  mix.dfv.fill(7.0);
  mix.dfh.fill(7.0);
  step_turbulence();
  for (int i = 1; i <= dom.npa; ++i)
    for (int k = 1; k <= 6; ++k) {
      // A dry node has to be zero at all six levels, a wet one only below its bottom level.
      const bool zero = lev.idry(i) == 1 || k < lev.node_bottom(i);
      if (zero) {
        EXPECT_EQ(mix.dfv(k, i), 0.0) << i << " " << k;
        EXPECT_EQ(mix.dfh(k, i), 0.0) << i << " " << k;
      } else {
        EXPECT_GT(mix.dfv(k, i), 0.0) << i << " " << k;
      }
    }
  // Another closure leaves the arrays alone.
  param.itur = 0;
  mix.dfv.fill(7.0);
  step_turbulence();
  EXPECT_EQ(mix.dfv(1, 1), 7.0);
}

TEST_F(PpPhase, WetNodeWithoutDensityStops) {
  // Node 2 is wet, since only node 5 is dry, so a density of -99 there contradicts the wet flag
  // and the phase stops instead of using it.
  fld.water_density(1, 2) = -99.0;
  EXPECT_EQ(abort_message([] { step_turbulence(); }), "Impossible dry 1");
}
