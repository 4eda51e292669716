// Eulerian momentum advection (one process): in a straight channel with land sides along the
// flow and open ends, a uniform flow stays unchanged; a sheared profile u = a z under a uniform
// vertical velocity w0 loses dt a w0; dry sides and levels below a side's bottom end at 0.
#include <gtest/gtest.h>

#include <string>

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
  // A channel 60 m by 20 m of constant depth 4 m, open at x = 0 and x = 60.
  void build(MeshKind kind) {
    SimpleMesh m = rectangle_mesh(6, 2, kind, 10.0, 10.0);
    for (auto& nd : m.nodes) nd[2] = 4.0;
    install_serial_domain(m, 1);
    install_walk_state(kNvrt);
    param.dt = 15.0;
    lev.node_bottom.fill(1);
    lev.zcor.resize(kNvrt, dom.npa);
    lev.zcor_side.resize(kNvrt, dom.nsa);
    for (int n = 1; n <= dom.npa; ++n)
      for (int k = 1; k <= kNvrt; ++k) lev.zcor(k, n) = -4.0 + 4.0 * (k - 1) / (kNvrt - 1);
    for (int j = 1; j <= dom.nsa; ++j)
      for (int k = 1; k <= kNvrt; ++k) lev.zcor_side(k, j) = -4.0 + 4.0 * (k - 1) / (kNvrt - 1);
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

TEST_P(Eulerian, ShearUnderUniformUpwelling) {
  build(GetParam().kind);
  const double a = 0.05, w0 = 1e-3;
  for (int j = 1; j <= dom.nsa; ++j)
    for (int k = 1; k <= kNvrt; ++k) fld.su2(k, j) = a * lev.zcor_side(k, j);
  fld.sv2.fill(0.0);
  fld.we.fill(w0);
  step_eulerian_advection();
  for (int j = 1; j <= dom.ns; ++j)
    for (int k = 1; k <= kNvrt; ++k)
      EXPECT_NEAR(mom.btrack_side(1, k, j), a * lev.zcor_side(k, j) - param.dt * a * w0, 1e-14)
          << j << " " << k;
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
