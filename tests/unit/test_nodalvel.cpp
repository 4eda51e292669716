// Node velocities from side velocities: both methods, the limits, flow-boundary nodes and the
// stops.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fixtures/kernel_state.hpp"
#include "numerics/nodalvel.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/obc_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;
using korvel::test::abort_message;

namespace {

class NodalvelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = param;
    param.vel_limit1 = 100.0;
    param.vel_limit2 = 100.0 * double(1.013f);
  }
  void TearDown() override {
    korvel::test::reset_model_state(saved_);
  }
  void build(const SimpleMesh& m, const LevelSpec& ls = {}) {
    install_serial_domain(m, 1);
    fill_levels(ls);
    fill_shape_tables();
    size_velocity_fields();
    obc.ifltype.resize(4);
  }
  // Side values u(x, y, k), v(x, y, k) at the side centres; we(k) everywhere.
  template <class U, class V>
  void set_sides(U u, V v, double w) {
    for (int s = 1; s <= dom.nsa; ++s)
      for (int k = 1; k <= vgrid.nvrt; ++k) {
        fld.su2(k, s) = u(dom.xcj(s), dom.ycj(s), k);
        fld.sv2(k, s) = v(dom.xcj(s), dom.ycj(s), k);
      }
    fld.we.fill(w);
  }
  TempDir dir_;
  Settings saved_;
};

double lin_u(double x, double y, int k) { return 0.3 + 0.02 * x - 0.05 * y + 0.1 * k; }
double lin_v(double x, double y, int k) { return -1.1 + 0.04 * x + 0.01 * y - 0.2 * k; }

struct MeshCase {
  const char* name;
  MeshKind kind;
  double shear;
};
void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.name; }

class ElementWise : public NodalvelTest, public ::testing::WithParamInterface<MeshCase> {};

// A linear side field is reproduced at the nodes of every triangle and parallelogram, so the
// node means are exact too.
TEST_P(ElementWise, LinearFieldsExactAtTheNodes) {
  const MeshCase& c = GetParam();
  SimpleMesh m = rectangle_mesh(5, 4, c.kind, 10.0, 7.0, -5.0, 2.0);
  for (auto& nd : m.nodes) nd[0] += c.shear * nd[1];
  LevelSpec ls;
  ls.dry_node = [](int g) { return g == 15; };  // interior, no neighbour isolated
  build(m, ls);
  param.indvel = 0;
  set_sides(lin_u, lin_v, 0.0);
  nodalvel();
  for (int e = 1; e <= dom.nea; ++e)
    for (int k = 1; k <= vgrid.nvrt; ++k)
      for (int j = 1; j <= dom.i34(e); ++j) {
        const int n = dom.elnode(j, e);
        EXPECT_NEAR(fld.u_elem_node(j, k, e), lin_u(dom.x(n), dom.y(n), k), 1e-12);
        EXPECT_NEAR(fld.v_elem_node(j, k, e), lin_v(dom.x(n), dom.y(n), k), 1e-12);
      }
  for (int n = 1; n <= dom.npa; ++n)
    for (int k = 1; k <= vgrid.nvrt; ++k) {
      const bool wet = lev.idry(n) == 0 && k >= lev.node_bottom(n);
      EXPECT_NEAR(fld.uu_node(k, n), wet ? lin_u(dom.x(n), dom.y(n), k) : 0.0, 1e-12);
      EXPECT_NEAR(fld.vv_node(k, n), wet ? lin_v(dom.x(n), dom.y(n), k) : 0.0, 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, ElementWise,
                         ::testing::Values(MeshCase{"triangles", MeshKind::triangles, 0.0},
                                           MeshCase{"sheared_triangles", MeshKind::triangles, 0.6},
                                           MeshCase{"parallelograms", MeshKind::quads, 0.45},
                                           MeshCase{"mixed", MeshKind::mixed, -0.3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A quadrilateral node takes the two sides that meet at it minus the value at the midpoint of
// the diagonal that does not pass through it (hand-set diagonal weights).
TEST_F(NodalvelTest, QuadrilateralUsesTheOtherDiagonal) {
  build(rectangle_mesh(1, 1, MeshKind::quads, 10.0, 10.0));
  param.indvel = 0;
  const double us[4] = {1.0, 10.0, 100.0, 1000.0};
  for (int m = 1; m <= 4; ++m)
    for (int k = 1; k <= vgrid.nvrt; ++k) fld.su2(k, dom.elside(m, 1)) = us[m - 1];
  geo.quad_diag_shape.fill(0.0);
  geo.quad_diag_shape(2, 1, 1) = 1.0;  // diagonal 1-3: the value of side 2
  geo.quad_diag_shape(3, 2, 1) = 1.0;  // diagonal 2-4: the value of side 3
  param.vel_limit1 = 1e4;
  nodalvel();
  EXPECT_EQ(fld.u_elem_node(1, 1, 1), 1000.0 + 100.0 - 100.0);
  EXPECT_EQ(fld.u_elem_node(2, 1, 1), 1.0 + 1000.0 - 10.0);
  EXPECT_EQ(fld.u_elem_node(3, 1, 1), 10.0 + 1.0 - 100.0);
  EXPECT_EQ(fld.u_elem_node(4, 1, 1), 100.0 + 10.0 - 10.0);
}

// Constants in both methods; the vertical velocity is the area mean of we over the ball.
TEST_F(NodalvelTest, ConstantsInBothMethods) {
  build(rectangle_mesh(4, 3, MeshKind::mixed, 10.0, 7.0));
  for (int indvel : {-1, 0, 1}) {
    param.indvel = indvel;
    set_sides([](double, double, int) { return 0.8; }, [](double, double, int) { return -0.3; },
              0.004);
    nodalvel();
    for (int n = 1; n <= dom.npa; ++n)
      for (int k = lev.node_bottom(n); k <= vgrid.nvrt; ++k) {
        EXPECT_NEAR(fld.uu_node(k, n), 0.8, 1e-15) << indvel;
        EXPECT_NEAR(fld.vv_node(k, n), -0.3, 1e-15) << indvel;
        EXPECT_NEAR(fld.vertical_velocity(k, n), 0.004, 1e-17) << indvel;
      }
  }
}

// rmaxvel 5: element-wise x 6 becomes 5, y 6 becomes 5 * 1.013 (single precision); the
// averaged node values of the other method are not clamped.
TEST_F(NodalvelTest, LimitsClampOnlyElementWiseValues) {
  build(rectangle_mesh(3, 2, MeshKind::mixed, 10.0, 7.0));
  param.vel_limit1 = 5.0;
  param.vel_limit2 = 5.0 * double(1.013f);
  param.indvel = 0;
  for (double u : {6.0, -6.0}) {
    set_sides([u](double, double, int) { return u; }, [u](double, double, int) { return u; }, 0);
    nodalvel();
    for (int e = 1; e <= dom.nea; ++e)
      for (int j = 1; j <= dom.i34(e); ++j) {
        EXPECT_EQ(fld.u_elem_node(j, 1, e), u > 0 ? 5.0 : -5.0);
        EXPECT_EQ(fld.v_elem_node(j, 1, e), u > 0 ? 5.065000057220459 : -5.065000057220459);
      }
  }
  param.indvel = 1;
  set_sides([](double, double, int) { return 6.0; }, [](double, double, int) { return 6.0; }, 0);
  nodalvel();
  EXPECT_EQ(fld.uu_node(vgrid.nvrt, 1), 6.0);
  EXPECT_EQ(fld.vv_node(vgrid.nvrt, 1), 6.0);
}

// Averaging method at the west edge, side value 7 on boundary sides and 3 elsewhere, the
// boundary sides dry: a flow-boundary node (open segment with ifltype /= 0) uses its boundary
// sides only, dry or not; with ifltype 0, or on land, it is ordinary and skips dry sides.
TEST_F(NodalvelTest, FlowBoundaryNodesUseTheirBoundarySides) {
  build(rectangle_mesh(3, 3, MeshKind::mixed, 10.0, 10.0));
  param.indvel = 1;
  for (int s = 1; s <= dom.nsa; ++s) {
    const bool west = dom.isdel(2, s) == 0 && dom.xcj(s) == 0.0;
    bnd.isbs(s) = west ? 1 : bnd.isbs(s);
    if (west) lev.idry_s(s) = 1;
    for (int k = 1; k <= vgrid.nvrt; ++k) fld.su2(k, s) = west ? 7.0 : 3.0;
  }
  int mid = 0;  // a west node between two west sides
  for (int n = 1; n <= dom.npa; ++n) {
    if (dom.x(n) != 0.0) continue;
    bnd.isbnd(1, n) = 1;
    if (dom.y(n) == 10.0) mid = n;
  }
  const int k = vgrid.nvrt;
  obc.ifltype(1) = 2;
  nodalvel();
  EXPECT_NEAR(fld.uu_node(k, mid), 7.0, 1e-14);
  obc.ifltype(1) = 0;
  nodalvel();
  EXPECT_NEAR(fld.uu_node(k, mid), 3.0, 1e-14);
  bnd.isbnd(1, mid) = -1;  // land
  obc.ifltype(1) = 2;
  nodalvel();
  EXPECT_NEAR(fld.uu_node(k, mid), 3.0, 1e-14);
  // Second open segment of a node counts as well.
  bnd.isbnd(1, mid) = 4, bnd.isbnd(2, mid) = 1;
  nodalvel();
  EXPECT_NEAR(fld.uu_node(k, mid), 7.0, 1e-14);
}

TEST_F(NodalvelTest, Stops) {
  build(rectangle_mesh(3, 3, MeshKind::triangles, 10.0, 10.0));
  const int n = 6;  // an interior node
  param.indvel = 0;
  for (int j = 1; j <= dom.nne(n); ++j) lev.idry_e(dom.indel(j, n)) = 1;
  for (int i = 1; i <= dom.npa; ++i) lev.idry(i) = i == n ? 0 : 1;  // only node n counts
  EXPECT_EQ(abort_message([] { nodalvel(); }),
            " Isolated wet node (8): " + std::to_string(dom.iplg(n)));
  // A flow-boundary node none of whose sides lies on its segment.
  build(rectangle_mesh(3, 3, MeshKind::triangles, 10.0, 10.0));
  param.indvel = 1;
  obc.ifltype(2) = 1;
  bnd.isbnd(1, 1) = 2;
  EXPECT_EQ(abort_message([] { nodalvel(); }),
            " nodalvel: Isolated open bnd node: " + std::to_string(dom.iplg(1)) + " 2 0");
}

}  // namespace
