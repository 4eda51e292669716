// Horizontal gradients at side levels from node-level fields, on triangle, quadrilateral and
// mixed grids with tilted levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "fixtures/kernel_state.hpp"
#include "numerics/hgrad_nodes.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;
using korvel::test::abort_message;

namespace {

constexpr double kGx = 0.37, kGy = -1.25;  // gradient of the linear test field

class HgradTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = param; }
  void TearDown() override {
    korvel::test::reset_model_state(saved_);
  }
  // Installs the mesh with levels and shape tables; the field is f(x, y, z) at node levels.
  template <class F>
  void build(const SimpleMesh& m, const LevelSpec& ls, F f, int ics = 1) {
    install_serial_domain(m, ics);
    fill_levels(ls);
    fill_shape_tables();
    field_.resize(vgrid.nvrt, dom.npa);
    for (int n = 1; n <= dom.npa; ++n)
      for (int k = lev.node_bottom(n); k <= vgrid.nvrt; ++k)
        field_(k, n) = f(dom.x(n), dom.y(n), lev.zcor(k, n));
    grad_.resize(2, vgrid.nvrt, dom.ns);
    grad_.fill(7.0);  // every entry is written
  }
  // True when the side's across points (third node, or the nodes off the side) are all wet.
  static bool across_wet(int s) {
    for (int l = 1; l <= 2; ++l) {
      const int e = dom.isdel(l, s);
      if (e == 0) continue;
      for (int j = 1; j <= dom.i34(e); ++j)
        if (lev.idry(dom.elnode(j, e)) == 1) return false;
    }
    return true;
  }
  TempDir dir_;
  Settings saved_;
  Array2<double> field_;
  Array3<double> grad_;
};

struct GridCase {
  const char* name;
  MeshKind kind;
  double shear;  // x += shear * y: parallelograms instead of rectangles
};
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class HgradLinear : public HgradTest, public ::testing::WithParamInterface<GridCase> {};

SimpleMesh sheared(SimpleMesh m, double shear) {
  for (auto& nd : m.nodes) nd[0] += shear * nd[1];
  return m;
}

// A field linear in x, y and constant in height: its gradient at every level of every interior
// side; boundary sides with switch 1 get the element gradient (exact for linear fields), with
// switch 0 the along-side component only; dry sides and levels below the bottom stay 0.
TEST_P(HgradLinear, ExactAtEveryLevel) {
  const GridCase& c = GetParam();
  LevelSpec ls;
  ls.dry_node = [](int g) { return g == 15; };  // no boundary element has it
  build(sheared(rectangle_mesh(5, 4, c.kind, 10.0, 8.0), c.shear), ls,
        [](double x, double y, double) { return 2.0 + kGx * x + kGy * y; });
  for (int ibnd : {0, 1}) {
    hgrad_nodes(0, ibnd, field_, grad_);
    int interior = 0, boundary = 0;
    for (int s = 1; s <= dom.ns; ++s) {
      const int kb = lev.side_bottom(s);
      const int p1 = dom.isidenode(1, s), p2 = dom.isidenode(2, s);
      const double tx = dom.x(p2) - dom.x(p1), ty = dom.y(p2) - dom.y(p1);
      for (int k = 1; k <= vgrid.nvrt; ++k) {
        double wx = kGx, wy = kGy;
        if (lev.idry_s(s) == 1 || k < kb) {
          wx = wy = 0.0;
        } else if (dom.isdel(2, s) == 0 && ibnd == 0) {
          const double dt = kGx * tx + kGy * ty;
          wx = dt * tx / (tx * tx + ty * ty);
          wy = dt * ty / (tx * tx + ty * ty);
        }  // a dry across node is replaced by the side midpoint: still exact
        EXPECT_NEAR(grad_(1, k, s), wx, 1e-12) << "side " << s << " level " << k;
        EXPECT_NEAR(grad_(2, k, s), wy, 1e-12) << "side " << s << " level " << k;
      }
      if (lev.idry_s(s) == 0) (dom.isdel(2, s) == 0 ? boundary : interior)++;
    }
    EXPECT_GT(interior, 10);
    EXPECT_GT(boundary, 5);
  }
}

INSTANTIATE_TEST_SUITE_P(Grids, HgradLinear,
                         ::testing::Values(GridCase{"triangles", MeshKind::triangles, 0.0},
                                           GridCase{"quads", MeshKind::quads, 0.0},
                                           GridCase{"mixed", MeshKind::mixed, 0.0},
                                           GridCase{"sheared_quads", MeshKind::quads, 0.4},
                                           GridCase{"sheared_mixed", MeshKind::mixed, -0.3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The across point of element e for side (p1, p2): its third node, or the midpoint of its two
// nodes off the side.
void across_point(int e, int p1, int p2, double& ax, double& ay) {
  ax = ay = 0.0;
  const int n = dom.i34(e);
  for (int j = 1; j <= n; ++j) {
    const int q = dom.elnode(j, e);
    if (q == p1 || q == p2) continue;
    ax += dom.x(q) / (n - 2);
    ay += dom.y(q) / (n - 2);
  }
}

// Dry-neighbour switch 1: where one across point is dry, the across difference is 0, so the
// gradient keeps the along-side difference and has no component along the across vector.
TEST_F(HgradTest, DryNeighbourSwitchDropsTheAcrossDifference) {
  LevelSpec ls;
  ls.dry_node = [](int g) { return g == 15; };  // no boundary element has it
  build(rectangle_mesh(5, 4, MeshKind::mixed, 10.0, 8.0), ls,
        [](double x, double y, double) { return 2.0 + kGx * x + kGy * y; });
  hgrad_nodes(1, 1, field_, grad_);
  int checked = 0;
  for (int s = 1; s <= dom.ns; ++s) {
    if (lev.idry_s(s) == 1 || dom.isdel(2, s) == 0 || across_wet(s)) continue;
    const int p1 = dom.isidenode(1, s), p2 = dom.isidenode(2, s);
    double ax, ay, bx, by;
    across_point(dom.isdel(1, s), p1, p2, ax, ay);
    across_point(dom.isdel(2, s), p1, p2, bx, by);
    const double tx = dom.x(p2) - dom.x(p1), ty = dom.y(p2) - dom.y(p1);
    for (int k = lev.side_bottom(s); k <= vgrid.nvrt; ++k) {
      const double gx = grad_(1, k, s), gy = grad_(2, k, s);
      EXPECT_NEAR(gx * tx + gy * ty, kGx * tx + kGy * ty, 1e-11) << s;
      EXPECT_NEAR(gx * (ax - bx) + gy * (ay - by), 0.0, 1e-11) << s;
      EXPECT_GT(std::fabs(gx - kGx) + std::fabs(gy - kGy), 1e-3) << s;
    }
    ++checked;
  }
  EXPECT_GE(checked, 4);
}

// Rotating the grid (and the field with it) rotates the gradient, for a field that varies in
// all three directions.
TEST_F(HgradTest, RotatingTheGridRotatesTheGradient) {
  const double th = 0.7, c = std::cos(th), sn = std::sin(th);
  auto f = [](double x, double y, double z) {
    return std::sin(0.05 * x) * std::cos(0.07 * y) + 0.02 * z * (1 + 0.01 * x) + 1e-3 * z * z;
  };
  auto eta = [](double x, double y) { return 0.3 + 0.01 * x - 0.02 * y; };
  const SimpleMesh m = rectangle_mesh(5, 4, MeshKind::mixed, 10.0, 8.0, 3.0, -7.0);
  SimpleMesh mr = m;
  for (auto& nd : mr.nodes) {
    const double x = nd[0], y = nd[1];
    nd[0] = c * x - sn * y;
    nd[1] = sn * x + c * y;
  }
  LevelSpec ls;
  ls.eta = eta;
  build(m, ls, f);
  hgrad_nodes(0, 1, field_, grad_);
  const Array3<double> g0 = grad_;
  ls.eta = [&](double x, double y) { return eta(c * x + sn * y, -sn * x + c * y); };
  build(mr, ls,
        [&](double x, double y, double z) { return f(c * x + sn * y, -sn * x + c * y, z); });
  hgrad_nodes(0, 1, field_, grad_);
  double largest = 0.0;
  for (int s = 1; s <= dom.ns; ++s)
    for (int k = 1; k <= vgrid.nvrt; ++k) {
      const double gx = c * g0(1, k, s) - sn * g0(2, k, s), gy = sn * g0(1, k, s) + c * g0(2, k, s);
      EXPECT_NEAR(grad_(1, k, s), gx, 1e-12) << s << " " << k;
      EXPECT_NEAR(grad_(2, k, s), gy, 1e-12) << s << " " << k;
      largest = std::max(largest, std::fabs(gx) + std::fabs(gy));
    }
  EXPECT_GT(largest, 0.01);
}

// Longitude/latitude grid: components along the first two axes of the frame of the side's
// first element; a field linear in the earth-centred coordinates gives its projection there.
TEST_F(HgradTest, SphericalComponentsInTheFrameOfTheFirstElement) {
  // A gradient tangent to the sphere at the middle of the grid: 0.6 east, -0.45 north.
  const double lon = (-70.3 + 0.02) * M_PI / 180, lat = (41.2 + 0.012) * M_PI / 180;
  const double east[3] = {-std::sin(lon), std::cos(lon), 0.0};
  const double north[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lon) * std::sin(lat),
                           std::cos(lat)};
  double g[3];
  for (int i = 0; i < 3; ++i) g[i] = 0.6 * east[i] - 0.45 * north[i];
  LevelSpec ls;
  ls.eta = [](double, double) { return 0.2; };
  build(rectangle_mesh(4, 3, MeshKind::mixed, 0.01, 0.008, -70.3, 41.2), ls,
        [](double, double, double) { return 0.0; }, 2);
  for (int n = 1; n <= dom.npa; ++n)
    for (int k = lev.node_bottom(n); k <= vgrid.nvrt; ++k)
      field_(k, n) = g[0] * dom.x(n) + g[1] * dom.y(n) + g[2] * dom.z(n);
  hgrad_nodes(0, 1, field_, grad_);
  for (int s = 1; s <= dom.ns; ++s) {
    const int e1 = dom.isdel(1, s);
    for (int a = 1; a <= 2; ++a) {
      const double want =
          g[0] * dom.eframe(1, a, e1) + g[1] * dom.eframe(2, a, e1) + g[2] * dom.eframe(3, a, e1);
      for (int k = lev.side_bottom(s); k <= vgrid.nvrt; ++k)
        EXPECT_NEAR(grad_(a, k, s), want, 1e-7) << "side " << s << " axis " << a;
    }
  }
}

// Stops: both across points dry; a dry third node with the element gradient; two wet across
// nodes on the line of the side.
TEST_F(HgradTest, Stops) {
  build(rectangle_mesh(3, 3, MeshKind::triangles, 10.0, 10.0), LevelSpec{},
        [](double x, double, double) { return x; });
  // An interior side and its across nodes.
  int s = 1;
  while (dom.isdel(2, s) == 0) ++s;
  const int p1 = dom.isidenode(1, s), p2 = dom.isidenode(2, s);
  int a = 0, b = 0;
  for (int j = 1; j <= 3; ++j) {
    const int qa = dom.elnode(j, dom.isdel(1, s)), qb = dom.elnode(j, dom.isdel(2, s));
    if (qa != p1 && qa != p2) a = qa;
    if (qb != p1 && qb != p2) b = qb;
  }
  for (int t = 1; t <= dom.nsa; ++t) lev.idry_s(t) = t == s ? 0 : 1;  // only side s counts
  lev.idry(a) = lev.idry(b) = 1;
  EXPECT_EQ(abort_message([&] { hgrad_nodes(0, 0, field_, grad_); }),
            "HGRAD_NODES: impossible (9)");
  lev.idry(b) = 0;
  // Across nodes on the line of the side (a wet pair).
  lev.idry(a) = 0;
  const double ux = dom.x(p2) - dom.x(p1), uy = dom.y(p2) - dom.y(p1);
  dom.x(a) = dom.x(p1) + 2 * ux, dom.y(a) = dom.y(p1) + 2 * uy;
  dom.x(b) = dom.x(p1) - ux, dom.y(b) = dom.y(p1) - uy;
  EXPECT_EQ(abort_message([&] { hgrad_nodes(0, 0, field_, grad_); }),
            " hgrad_nodes failure: " + std::to_string(dom.iplg(p1)) + " " +
                std::to_string(dom.iplg(p2)));
}

TEST_F(HgradTest, DryThirdNodeOfABoundaryElement) {
  build(rectangle_mesh(3, 3, MeshKind::triangles, 10.0, 10.0), LevelSpec{},
        [](double x, double, double) { return x; });
  int s = 1;
  while (dom.isdel(2, s) != 0) ++s;
  const int e = dom.isdel(1, s);
  int p3 = 0;
  for (int j = 1; j <= 3; ++j)
    if (dom.elnode(j, e) != dom.isidenode(1, s) && dom.elnode(j, e) != dom.isidenode(2, s))
      p3 = dom.elnode(j, e);
  lev.idry(p3) = 1;
  // With switch 0 the third node is not needed.
  hgrad_nodes(1, 0, field_, grad_);
  EXPECT_EQ(abort_message([&] { hgrad_nodes(0, 1, field_, grad_); }),
            " hgrad_nodes: node3 dry " + std::to_string(dom.iplg(p3)) + " " +
                std::to_string(dom.ielg(e)));
}

}  // namespace
