// Eulerian momentum advection (one process): in a straight channel with land sides along the
// flow and open ends, a uniform flow stays unchanged, also under a vertical velocity; the
// deviations of a disturbed current do not grow; a sheared profile u = a z under a uniform
// vertical velocity w0 takes the upwind implicit step; a profile over a bottom layer of
// millimetres under a downward flow stays within its range for any step; dry sides and levels
// below a side's bottom end at 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures/kernel_state.hpp"
#include "fixtures/walk_case.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/momentum_state.hpp"
#include "state/positions.hpp"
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

constexpr int kNvrt = 6;

struct ChannelCase {
  const char* name;
  MeshKind kind;
};
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

class Eulerian : public ::testing::TestWithParam<ChannelCase> {
 protected:
  void SetUp() override { saved_ = param; }
  void TearDown() override {
    korvel::test::reset_model_state(saved_);
  }
  // A channel 60 m by 20 m of constant depth 4 m, open at x = 0 and x = 60; the levels evenly
  // spaced, or at the heights `z` (bottom to surface) on every node and side.
  void build(MeshKind kind, const std::vector<double>& z = {}) {
    SimpleMesh m = rectangle_mesh(6, 2, kind, 10.0, 10.0);
    for (auto& nd : m.nodes) nd[2] = 4.0;
    install_serial_domain(m, 1);
    install_walk_state(kNvrt);
    param.dt = 15.0;
    lev.node_bottom.fill(1);
    lev.zcor.resize(kNvrt, dom.npa);
    lev.zcor_side.resize(kNvrt, dom.nsa);
    auto level = [&](int k) {
      return z.empty() ? -4.0 + 4.0 * (k - 1) / (kNvrt - 1) : z.at(static_cast<std::size_t>(k - 1));
    };
    for (int n = 1; n <= dom.npa; ++n)
      for (int k = 1; k <= kNvrt; ++k) lev.zcor(k, n) = level(k);
    for (int j = 1; j <= dom.nsa; ++j)
      for (int k = 1; k <= kNvrt; ++k) lev.zcor_side(k, j) = level(k);
    for (int j = 1; j <= dom.nsa; ++j) {
      if (dom.isdel(2, j) != 0) continue;
      const double x = dom.xcj(j);
      if (x < 1e-9 || x > 60.0 - 1e-9) bnd.isbs(j) = 1;
    }
    mom.btrack_side.resize(4, kNvrt, dom.nsa);
    mom.btrack_side.fill(-7.0);
  }
  Settings saved_;
  TempDir dir_;
};

TEST_P(Eulerian, UniformFlowUnchanged) {
  build(GetParam().kind);
  set_walk_velocity([](double, double, int) { return Vel{0.7, 0.0, 0.0}; });
  step_eulerian_advection();
  for (int j = 1; j <= dom.ns; ++j)
    for (int k = 1; k <= kNvrt; ++k) {
      EXPECT_NEAR(mom.btrack_side(1, k, j), 0.7, 1e-13) << j << " " << k;
      EXPECT_NEAR(mom.btrack_side(2, k, j), 0.0, 1e-13) << j << " " << k;
    }
}

// With w = 0.7 + 1e-3 (k - 3) the vertical flux u w of a uniform profile has a divergence, but
// the advected velocity does not: the vertical term is w du/dz.
TEST_P(Eulerian, UniformFlowUnchangedUnderVerticalVelocity) {
  build(GetParam().kind);
  set_walk_velocity([](double, double, int) { return Vel{0.7, 0.0, 0.0}; });
  for (int e = 1; e <= dom.nea; ++e)
    for (int k = 1; k <= kNvrt; ++k) fld.we(k, e) = 1e-3 * (k - 3);
  step_eulerian_advection();
  for (int j = 1; j <= dom.ns; ++j)
    for (int k = 1; k <= kNvrt; ++k) {
      EXPECT_NEAR(mom.btrack_side(1, k, j), 0.7, 1e-13) << j << " " << k;
      EXPECT_NEAR(mom.btrack_side(2, k, j), 0.0, 1e-13) << j << " " << k;
    }
}

// A current of 0.7 m/s along the channel with a deviation of up to 0.1 m/s in either component
// at every side level: the largest deviation from (0.7, 0) does not grow in one step, for
// Courant numbers of 0.1 to 3 (each advected velocity is a mean of the velocities the flow
// brings; a centred difference overshoots and amplifies some of them).
TEST_P(Eulerian, DisturbedCurrentDeviationDoesNotGrow) {
  for (const double dt : {1.5, 15.0, 45.0}) {
    SCOPED_TRACE(dt);
    build(GetParam().kind);
    param.dt = dt;
    unsigned seed = 7;
    auto next = [&] {
      seed = seed * 1103515245u + 12345u;
      return ((seed >> 8) % 2001) / 10000.0 - 0.1;
    };
    double before = 0.0;
    for (int j = 1; j <= dom.nsa; ++j)
      for (int k = 1; k <= kNvrt; ++k) {
        fld.su2(k, j) = 0.7 + next();
        fld.sv2(k, j) = next();
        before = std::max({before, std::abs(fld.su2(k, j) - 0.7), std::abs(fld.sv2(k, j))});
      }
    step_eulerian_advection();
    double after = 0.0;
    for (int j = 1; j <= dom.ns; ++j)
      for (int k = 1; k <= kNvrt; ++k)
        after = std::max({after, std::abs(mom.btrack_side(1, k, j) - 0.7), std::abs(mom.btrack_side(2, k, j))});
    EXPECT_LE(after, before + 1e-15);
  }
}

// u = a z under a uniform w0: each level takes the implicit upwind step u*(k) = u(k) - c(k),
// c(k) = (dt a w0 + r c(k')) / (1 + r) with r = dt |w0| / dz and k' the upwind neighbour,
// starting from c = 0 at the level without one (the bottom for upwelling, the surface for
// downwelling); far from it c tends to the explicit decrement dt a w0.
TEST_P(Eulerian, ShearUnderUniformVerticalFlow) {
  for (const double w0 : {1e-3, -1e-3}) {
    SCOPED_TRACE(w0);
    build(GetParam().kind);
    const double a = 0.05, dz = 4.0 / (kNvrt - 1);
    for (int j = 1; j <= dom.nsa; ++j)
      for (int k = 1; k <= kNvrt; ++k) fld.su2(k, j) = a * lev.zcor_side(k, j);
    fld.sv2.fill(0.0);
    fld.we.fill(w0);
    step_eulerian_advection();
    const double r = param.dt * std::abs(w0) / dz;
    double c[kNvrt + 1] = {};
    for (int q = 2; q <= kNvrt; ++q) {
      const int k = w0 > 0 ? q : kNvrt + 1 - q, up = w0 > 0 ? k - 1 : k + 1;
      c[k] = (param.dt * a * w0 + r * c[up]) / (1 + r);
    }
    for (int j = 1; j <= dom.ns; ++j)
      for (int k = 1; k <= kNvrt; ++k) {
        EXPECT_NEAR(mom.btrack_side(1, k, j), a * lev.zcor_side(k, j) - c[k], 1e-14) << j << " " << k;
        EXPECT_NEAR(mom.btrack_side(2, k, j), 0.0, 1e-14) << j << " " << k;
      }
  }
}

// The bottom level held at 0 (as the drag leaves it) 6.5 mm or 1 um below the next, the
// levels above at 0.02 m/s, the water sinking at 1e-4 m/s above the bed: the advected velocity
// stays within [0, 0.02] at every level for steps up to 1080 s (a centred explicit vertical
// difference turns 0.02 into 0.02 (1 + dt |w| / dz), 0.055 at 108 s over 6.5 mm).
TEST_P(Eulerian, ThinBottomLayerUnderDownwardFlowStaysInRange) {
  for (const double thin : {6.5e-3, 1e-6})
    for (const double dt : {10.8, 108.0, 1080.0}) {
      SCOPED_TRACE(std::to_string(thin) + " m, dt " + std::to_string(dt));
      std::vector<double> z = {-4.0, -4.0 + thin};
      for (int k = 3; k <= kNvrt; ++k) z.push_back(-4.0 + thin + (4.0 - thin) * (k - 2) / (kNvrt - 2));
      build(GetParam().kind, z);
      param.dt = dt;
      for (int j = 1; j <= dom.nsa; ++j)
        for (int k = 1; k <= kNvrt; ++k) fld.su2(k, j) = k == 1 ? 0.0 : 0.02;
      fld.sv2.fill(0.0);
      for (int e = 1; e <= dom.nea; ++e)
        for (int k = 2; k <= kNvrt; ++k) fld.we(k, e) = -1e-4;
      step_eulerian_advection();
      for (int j = 1; j <= dom.ns; ++j)
        for (int k = 1; k <= kNvrt; ++k) {
          EXPECT_GE(mom.btrack_side(1, k, j), -1e-15) << j << " " << k;
          EXPECT_LE(mom.btrack_side(1, k, j), 0.02 + 1e-15) << j << " " << k;
        }
    }
}

TEST_P(Eulerian, DrySidesAndLevelsBelowTheBottomEndAtZero) {
  build(GetParam().kind);
  set_walk_velocity([](double, double, int) { return Vel{0.7, 0.2, 0.0}; });
  lev.idry_s(4) = 1;
  lev.side_bottom(5) = 3;
  step_eulerian_advection();
  for (int k = 1; k <= kNvrt; ++k) {
    EXPECT_EQ(mom.btrack_side(1, k, 4), 0.0);
    EXPECT_EQ(mom.btrack_side(2, k, 4), 0.0);
  }
  for (int k = 1; k <= 2; ++k) EXPECT_EQ(mom.btrack_side(1, k, 5), 0.0);
  EXPECT_NE(mom.btrack_side(1, 3, 5), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Grids, Eulerian,
                         ::testing::Values(ChannelCase{"triangles", MeshKind::triangles},
                                           ChannelCase{"quads", MeshKind::quads},
                                           ChannelCase{"mixed", MeshKind::mixed}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
