// Start-up tables of the WENO transport: the matrix kernels, boundary flags, side quadrature
// points, rings, linear and quadratic stencils with their weights, moments and quality flags,
// and the stencil diagnostic files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures/kernel_state.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/vgrid_state.hpp"
#include "state/grid_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/weno_state.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"
#include "transport/weno_advection.hpp"
#include "transport/weno_kernels.hpp"
#include "transport/weno_stencils.hpp"

using namespace korvel;
using korvel::test::SimpleMesh;

namespace {

// Equilateral triangles of side h: nx triangles pairs per row, ny rows, six at every inner
// node. Coordinates are degrees when the mesh is used as a longitude/latitude grid.
SimpleMesh equilateral_mesh(int nx, int ny, double h, double x0 = 0.0, double y0 = 0.0) {
  SimpleMesh m;
  const double rh = h * std::sqrt(3.0) / 2.0;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i)
      m.nodes.push_back({x0 + h * (i + 0.5 * (j % 2)), y0 + rh * j, 5.0});
  auto id = [nx](int i, int j) { return j * (nx + 1) + i + 1; };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      if (j % 2 == 0) {
        m.elems.push_back({id(i, j), id(i + 1, j), id(i, j + 1)});
        m.elems.push_back({id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
      } else {
        m.elems.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        m.elems.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
      }
    }
  return m;
}

// A fan of n triangles around node 1.
SimpleMesh fan_mesh(int n) {
  SimpleMesh m;
  m.nodes.push_back({0.0, 0.0, 5.0});
  for (int k = 0; k < n; ++k) {
    const double a = 2.0 * M_PI * k / n;
    m.nodes.push_back({10.0 * std::cos(a), 10.0 * std::sin(a), 5.0});
  }
  for (int k = 0; k < n; ++k) m.elems.push_back({1, 2 + k, 2 + (k + 1) % n});
  return m;
}

// A resident element whose nodes are all inner nodes of the grid.
bool inner_element(int ie) {
  for (int i = 1; i <= dom.i34(ie); ++i)
    if (bnd.isbnd(1, dom.elnode(i, ie)) != 0) return false;
  return true;
}

// The largest difference, over the kept quadratic stencils of ie and the points of its sides,
// between f at the point and the stencil's value from f at the member centres.
template <class F>
double quadratic_miss(int ie, F f) {
  double worst = 0.0;
  for (int j = 1; j <= weno.newno2(ie); ++j)
    for (int k = 1; k <= dom.i34(ie); ++k)
      for (int iq = 1; iq <= 2; ++iq) {
        const int s = dom.elside(k, ie);
        double v = 0.0;
        for (int m = 1; m <= 6; ++m) {
          const int e = weno.isten2(m, j, ie);
          v += weno.wmat2(m, j, iq, k, ie) * f(dom.xctr(e), dom.yctr(e));
        }
        worst = std::max(worst, std::fabs(v - f(weno.xqp(iq, s), weno.yqp(iq, s))));
      }
  return worst;
}

class WenoTablesTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  void install(const SimpleMesh& m, int ics = 1, int ip_weno = 2, int nquad = 2, int ipre = 0) {
    test::install_serial_domain(m, ics);
    param.ip_weno = ip_weno;
    param.nquad = nquad;
    param.ipre = ipre;
    param.itr_met = 4;
    // Every grid-boundary node is a land node.
    bnd.nland = 1;
    bnd.nlnd.resize(1);
    std::vector<int> land;
    for (int n = 1; n <= dom.npa; ++n)
      if (bnd.isbnd(1, n) == -1) land.push_back(n);
    bnd.mnlnd = static_cast<int>(land.size());
    bnd.nlnd(1) = bnd.mnlnd;
    bnd.ilnd.resize(1, bnd.mnlnd);
    for (int t = 1; t <= bnd.mnlnd; ++t) bnd.ilnd(1, t) = land[static_cast<std::size_t>(t - 1)];
  }
  void build() {
    mark_boundary_elements();
    side_quadrature_points();
    build_weno_p1();
    if (param.ip_weno == 2) build_weno_p2();
  }
  // A 5 x 4 grid of `kind` with its nodes jittered by 0.2 cells, tables built.
  void build_jittered(fixtures::ElemKind kind, int ip_weno) {
    fixtures::GridSpec gs;
    gs.nx = 5;
    gs.ny = 4;
    gs.kind = kind;
    gs.jitter = 0.2;
    install(test::to_simple_mesh(fixtures::make_grid(gs)), 1, ip_weno);
    build();
  }
  void TearDown() override { test::reset_model_state(Settings()); }
};

}  // namespace

TEST(WenoKernels, GaussPointsIntegrateACubic) {
  auto f = [](double t) { return 2.0 - 3.0 * t + 5.0 * t * t + 7.0 * t * t * t; };
  const double exact = 2.0 - 1.5 + 5.0 / 3.0 + 7.0 / 4.0;
  EXPECT_NEAR(0.5 * (f(side_quad_fraction(2, 1)) + f(side_quad_fraction(2, 2))), exact, 1e-14);
  EXPECT_EQ(side_quad_fraction(1, 1), 0.5);
}

TEST(WenoKernels, InverseRepairsAZeroPivotAndReportsSingular) {
  const double swap[4] = {0, 1, 1, 0};
  double inv[4];
  int status = -1;
  inverse(swap, inv, 2, status);
  EXPECT_EQ(status, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(inv[i], swap[i]) << i;

  const double zero_col[9] = {0, 0, 0, 1, 2, 3, 4, 5, 7};
  double inv3[9];
  inverse(zero_col, inv3, 3, status);
  EXPECT_EQ(status, 1);
  for (double v : inv3) EXPECT_EQ(v, 0.0);

  const double last_zero[4] = {1, 2, 2, 4};  // the last pivot becomes exactly 0
  inverse(last_zero, inv, 2, status);
  EXPECT_EQ(status, 1);
  for (double v : inv) EXPECT_EQ(v, 0.0);
}

TEST(WenoKernels, InverseOfASymmetricPositiveMatrix) {
  double a[36], keep[36], ainv[36];
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) a[j * 6 + i] = 1.0 / (1 + i + j) + (i == j ? 2.0 : 0.0);
  for (int i = 0; i < 36; ++i) keep[i] = a[i];
  int status = -1;
  inverse(a, ainv, 6, status);
  ASSERT_EQ(status, 0);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(a[i], keep[i]);  // input unchanged
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      double s = 0.0;
      for (int k = 0; k < 6; ++k) s += a[k * 6 + i] * ainv[j * 6 + k];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
    }
  // The determinants agree with the product of the eigen-free reference: det(A) det(A^-1) = 1.
  EXPECT_NEAR(det6(a) * det6(ainv), 1.0, 1e-10);
  const double m3[9] = {2, 0, 1, 1, 3, 0, 0, 1, 4};
  EXPECT_DOUBLE_EQ(det3(m3), 2 * (12 - 0) - 1 * (0 - 1) + 0);
}

TEST(WenoKernels, BeyondLineIsStrict) {
  EXPECT_TRUE(beyond_line(0, 0, 1, 0, 0.5, -1, 0.5, 1));
  EXPECT_FALSE(beyond_line(0, 0, 1, 0, 0.5, 2, 0.5, 1));
  EXPECT_FALSE(beyond_line(0, 0, 1, 0, 3.0, 0, 0.5, 1));  // on the line
  EXPECT_TRUE(beyond_line(2, 0, 2, 5, 3, 1, 1, 1));      // a side parallel to y
}

TEST_F(WenoTablesTest, BoundaryFlagsFromOpenAndLandNodes) {
  install(test::rectangle_mesh(4, 4, test::MeshKind::quads), 1, 1);
  bnd.nland = 0;  // no land segments: only the open flag counts
  bnd.isbnd.fill(0);
  bnd.isbnd(1, 1) = 1;  // node 1 (south-west corner) opens element 1
  mark_boundary_elements();
  EXPECT_EQ(weno.isbe(1), 1);
  int flagged = 0;
  for (int ie = 1; ie <= dom.ne; ++ie) flagged += weno.isbe(ie);
  EXPECT_EQ(flagged, 1);
  // One land node (node 5, the south-east corner) flags element 4 alone.
  bnd.nland = 1;
  bnd.nlnd.resize(1);
  bnd.nlnd(1) = 1;
  bnd.ilnd.resize(1, 1);
  bnd.ilnd(1, 1) = 5;
  mark_boundary_elements();
  EXPECT_EQ(weno.isbe(4), 1);
  EXPECT_EQ(weno.isbe(6), 0);
  // Only the open node marks its element as one beside an open boundary.
  EXPECT_EQ(weno.isbe_open(1), 1);
  EXPECT_EQ(weno.isbe_open(4), 0);
  int open = 0;
  for (int ie = 1; ie <= dom.ne; ++ie) open += weno.isbe_open(ie);
  EXPECT_EQ(open, 1);
}

TEST_F(WenoTablesTest, QuadraturePointsOnTheChord) {
  install(test::rectangle_mesh(2, 2, test::MeshKind::mixed, 3.0, 2.0), 1, 1, 1);
  side_quadrature_points();
  for (int s = 1; s <= dom.ns; ++s) {
    const int p = dom.isidenode(1, s), q = dom.isidenode(2, s);
    EXPECT_EQ(weno.xqp(1, s), (dom.x(q) - dom.x(p)) * 0.5 + dom.x(p));
    EXPECT_EQ(weno.xqp(2, s), 0.0);
    EXPECT_EQ(weno.yqp(2, s), 0.0);
  }
  param.nquad = 2;
  side_quadrature_points();
  const int p = dom.isidenode(1, 1), q = dom.isidenode(2, 1);
  EXPECT_EQ(weno.yqp(2, 1), (dom.y(q) - dom.y(p)) * 0.7886751345948129 + dom.y(p));
}

TEST_F(WenoTablesTest, RingsOnUniformMeshesAndAStrip) {
  install(equilateral_mesh(6, 6, 1.0), 1, 1);
  std::vector<int> tier1(static_cast<std::size_t>(4 * grd.mnei + 1));
  int inner = 0;
  for (int ie = 1; ie <= dom.ne; ++ie) {
    if (!inner_element(ie)) continue;
    ++inner;
    EXPECT_EQ(weno_ring(ie, tier1), 12) << ie;
    // Consecutive ring members share a side.
    for (int r = 1; r <= 12; ++r) {
      const int a = tier1[static_cast<std::size_t>(r)], b = tier1[static_cast<std::size_t>(r % 12 + 1)];
      bool shared = false;
      for (int l = 1; l <= dom.i34(a); ++l) shared = shared || dom.ic3(l, a) == b;
      EXPECT_TRUE(shared) << ie << " ring " << r;
    }
  }
  EXPECT_GT(inner, 0);
  TearDown();
  install(test::rectangle_mesh(4, 4, test::MeshKind::quads), 1, 1);
  tier1.assign(static_cast<std::size_t>(4 * grd.mnei + 1), 0);
  for (int ie = 1; ie <= dom.ne; ++ie) {
    if (inner_element(ie)) {
      EXPECT_EQ(weno_ring(ie, tier1), 8) << ie;
    }
  }
  TearDown();
  install(test::rectangle_mesh(5, 1, test::MeshKind::quads), 1, 1);
  build();
  EXPECT_EQ(weno.newno1(3), 0);  // its one collinear stencil is removed
}

TEST_F(WenoTablesTest, LinearStencilsReproduceAPlane) {
  build_jittered(fixtures::ElemKind::mixed, 1);
  auto f = [](double x, double y) { return 1.5 + 0.01 * x - 0.02 * y; };
  int checked = 0;
  for (int ie = 1; ie <= dom.ne; ++ie)
    for (int j = 1; j <= weno.newno1(ie); ++j) {
      double gx = 0.0, gy = 0.0;
      for (int m = 1; m <= 3; ++m) {
        const int e = weno.isten1(m, j, ie);
        gx += weno.wts1(m, 1, j, ie) * f(dom.xctr(e), dom.yctr(e));
        gy += weno.wts1(m, 2, j, ie) * f(dom.xctr(e), dom.yctr(e));
      }
      EXPECT_NEAR(gx, 0.01, 1e-12);
      EXPECT_NEAR(gy, -0.02, 1e-12);
      for (int k = 1; k <= dom.i34(ie); ++k)
        for (int iq = 1; iq <= 2; ++iq) {
          const int s = dom.elside(k, ie);
          double v = 0.0;
          for (int m = 1; m <= 3; ++m) {
            const int e = weno.isten1(m, j, ie);
            v += weno.wmat1(m, j, iq, k, ie) * f(dom.xctr(e), dom.yctr(e));
          }
          EXPECT_NEAR(v, f(weno.xqp(iq, s), weno.yqp(iq, s)), 1e-12);
          ++checked;
        }
    }
  EXPECT_GT(checked, 100);
}

TEST_F(WenoTablesTest, QuadraticStencilsOnEquilateralTriangles) {
  install(equilateral_mesh(6, 6, 1.0), 1, 2);
  build();
  auto q = [](double x, double y) {
    return 1.0 + 0.3 * x - 0.2 * y + 0.1 * x * x + 0.05 * x * y - 0.07 * y * y;
  };
  int inner = 0;
  for (int ie = 1; ie <= dom.ne; ++ie) {
    if (!inner_element(ie)) continue;
    ++inner;
    EXPECT_EQ(weno.newno2(ie), 9) << ie;
    EXPECT_EQ(weno.isten_qual2(ie), 1) << ie;
    EXPECT_EQ(weno.newno1(ie), 12) << ie;
    EXPECT_LE(quadratic_miss(ie, q), 1e-9) << ie;
    // Triangle moments: the centre is the node mean, and the x2 mean is sum X^2 / 12.
    double sx2 = 0.0;
    for (int i = 1; i <= 3; ++i) {
      const double X = dom.x(dom.elnode(i, ie)) - dom.xctr(ie);
      sx2 += X * X;
    }
    EXPECT_NEAR(weno.moments2(1, ie), 0.0, 1e-14);
    EXPECT_NEAR(weno.moments2(3, ie), sx2 / 12.0, 1e-14);
  }
  EXPECT_GT(inner, 0);
}

TEST_F(WenoTablesTest, QuadraticStencilsOnSquares) {
  install(test::rectangle_mesh(4, 4, test::MeshKind::quads, 2.0, 2.0), 1, 2, 2, 1);
  build();
  const int ie = 6;  // cell (1, 1): inner
  ASSERT_TRUE(inner_element(ie));
  EXPECT_EQ(weno.newno2(ie), 4);
  EXPECT_EQ(weno.nremove2(ie), 4);
  EXPECT_EQ(weno.isten_qual2(ie), 0);
  // The kept stencils have scaled determinant 0.25.
  for (int j = 1; j <= 4; ++j) {
    double sc[36], len = 0.0, dx[6], dy[6];
    for (int m = 1; m <= 6; ++m) {
      const int e = weno.isten2(m, j, ie);
      dx[m - 1] = dom.xctr(e) - dom.xctr(ie);
      dy[m - 1] = dom.yctr(e) - dom.yctr(ie);
      len = std::max(len, std::hypot(dx[m - 1], dy[m - 1]));
    }
    for (int m = 0; m < 6; ++m) {
      const double u = dx[m] / len, v = dy[m] / len;
      const double row[6] = {1, u, v, u * u, u * v, v * v};
      for (int c = 0; c < 6; ++c) sc[c * 6 + m] = row[c];
    }
    EXPECT_NEAR(std::fabs(det6(sc)), 0.25, 1e-12) << j;
  }
  // Moments of a square of side 2 against the exact integrals.
  EXPECT_NEAR(weno.moments2(3, ie), 4.0 / 12.0, 1e-14);
  EXPECT_NEAR(weno.moments2(4, ie), 0.0, 1e-14);
  EXPECT_NEAR(weno.moments2(5, ie), 4.0 / 12.0, 1e-14);
}

TEST_F(WenoTablesTest, MomentsOfAJitteredQuadrilateral) {
  build_jittered(fixtures::ElemKind::quads, 2);
  // Exact polygon integrals (Green's theorem) over the element, about its centre.
  for (int ie = 1; ie <= dom.ne; ++ie) {
    double X[4], Y[4];
    for (int i = 0; i < 4; ++i) {
      X[i] = dom.x(dom.elnode(i + 1, ie)) - dom.xctr(ie);
      Y[i] = dom.y(dom.elnode(i + 1, ie)) - dom.yctr(ie);
    }
    double a = 0, ix = 0, iy = 0, ixx = 0, ixy = 0, iyy = 0;
    for (int i = 0; i < 4; ++i) {
      const int k = (i + 1) % 4;
      const double c = X[i] * Y[k] - X[k] * Y[i];
      a += c / 2;
      ix += c * (X[i] + X[k]) / 6;
      iy += c * (Y[i] + Y[k]) / 6;
      ixx += c * (X[i] * X[i] + X[i] * X[k] + X[k] * X[k]) / 12;
      iyy += c * (Y[i] * Y[i] + Y[i] * Y[k] + Y[k] * Y[k]) / 12;
      ixy += c * (X[i] * Y[k] + 2 * X[i] * Y[i] + 2 * X[k] * Y[k] + X[k] * Y[i]) / 24;
    }
    const double want[5] = {ix / a, iy / a, ixx / a, ixy / a, iyy / a};
    for (int n = 1; n <= 5; ++n) EXPECT_NEAR(weno.moments2(n, ie), want[n - 1], 1e-9) << ie;
  }
  // The kept stencils of the quadrilaterals reproduce a quadratic at every side point.
  auto q = [](double x, double y) { return 1.0 + 2e-3 * x - 1e-3 * y + 1e-5 * x * x - 2e-5 * x * y + 3e-5 * y * y; };
  int checked = 0;
  for (int ie = 1; ie <= dom.ne; ++ie) {
    if (weno.newno2(ie) == 0) continue;
    ++checked;
    EXPECT_LE(quadratic_miss(ie, q), 1e-9) << ie;
  }
  EXPECT_GT(checked, 0);
}

TEST_F(WenoTablesTest, RemovalShiftsTheLaterStencils) {
  install(equilateral_mesh(6, 6, 1.0), 1, 2, 2, 1);
  build();
  int ie = 1;
  while (!inner_element(ie)) ++ie;
  // Linear: five stencils, the third with a repeated member (singular), refitted.
  Array2<int> keep(3, 5);
  for (int j = 1; j <= 5; ++j)
    for (int p = 1; p <= 3; ++p) keep(p, j) = weno.isten1(p, j, ie);
  weno.isten1(3, 3, ie) = weno.isten1(2, 3, ie);
  const int bad[3] = {weno.isten1(1, 3, ie), weno.isten1(2, 3, ie), weno.isten1(3, 3, ie)};
  weno.newno1(ie) = 5;
  for (int j = 6; j <= weno.mnweno1; ++j)
    for (int p = 1; p <= 3; ++p) weno.isten1(p, j, ie) = 0;
  weno.nremove1(ie) = 0;
  weno.iremove1.fill(0);
  fit_stencils(1);
  EXPECT_EQ(weno.newno1(ie), 4);
  for (int p = 1; p <= 3; ++p) {
    EXPECT_EQ(weno.isten1(p, 2, ie), keep(p, 2));
    EXPECT_EQ(weno.isten1(p, 3, ie), keep(p, 4));
    EXPECT_EQ(weno.isten1(p, 4, ie), keep(p, 5));
    EXPECT_EQ(weno.isten1(p, 5, ie), 0);
    EXPECT_EQ(weno.iremove1(p, ie), bad[p - 1]);
  }
  EXPECT_EQ(weno.nremove1(ie), 1);
  // Quadratic: seven copies of a kept stencil, the fifth made singular.
  for (int j = 1; j <= 7; ++j)
    for (int p = 1; p <= 6; ++p) weno.isten2(p, j, ie) = weno.isten2(p, 1, ie);
  weno.isten2(6, 5, ie) = weno.isten2(5, 5, ie);
  weno.newno2(ie) = 7;
  weno.nremove2(ie) = 0;
  fit_stencils(2);
  EXPECT_EQ(weno.newno2(ie), 6);
  EXPECT_EQ(weno.isten2(1, 7, ie), 0);
  EXPECT_EQ(weno.isten2(6, 5, ie), weno.isten2(6, 1, ie));
  EXPECT_EQ(weno.nremove2(ie), 1);
  EXPECT_EQ(weno.iremove2(6, ie), weno.iremove2(5, ie));
}

TEST_F(WenoTablesTest, WrongAreaStops) {
  install(test::rectangle_mesh(3, 3, test::MeshKind::mixed), 1, 2);
  dom.area(4) *= 1.001;
  const std::string msg = test::abort_message([&] { build(); });
  EXPECT_EQ(msg.rfind(" s1+s2/=area(ie)", 0), 0u) << msg;
  EXPECT_NE(msg.find(" 4"), std::string::npos) << msg;
}

// On a longitude/latitude grid every quadrature point has its own height on the chord, and the
// quality test runs in the element frame.
TEST_F(WenoTablesTest, SphericalPointsAndQualityNearTheEquator) {
  install(test::rectangle_mesh(4, 4, test::MeshKind::quads, 0.01, 0.01, -0.02, -0.02), 2, 1);
  build();
  int checked = 0;
  for (int s = 1; s <= dom.ns; ++s) {
    const int p = dom.isidenode(1, s), q = dom.isidenode(2, s);
    if (dom.xlon(p) != dom.xlon(q)) continue;  // north-south sides only
    const int ie = dom.isdel(1, s);
    double u[2][3];
    for (int iq = 1; iq <= 2; ++iq) {
      const double d[3] = {weno.xqp(iq, s) - dom.xctr(ie), weno.yqp(iq, s) - dom.yctr(ie),
                           weno.zqp(iq, s) - dom.zctr(ie)};
      for (int a = 1; a <= 2; ++a)
        u[iq - 1][a] = d[0] * dom.eframe(1, a, ie) + d[1] * dom.eframe(2, a, ie) +
                       d[2] * dom.eframe(3, a, ie);
    }
    const double gap = std::hypot(u[1][1] - u[0][1], u[1][2] - u[0][2]);
    EXPECT_NEAR(gap / dom.distj(s), 1.0 / std::sqrt(3.0), 1e-3) << s;
    ++checked;
  }
  EXPECT_GT(checked, 0);

  const SimpleMesh plane = equilateral_mesh(6, 6, 1.0, -3.0, -2.6);
  SimpleMesh sphere = equilateral_mesh(6, 6, 0.01, -0.03, -0.026);
  TearDown();
  install(plane, 1, 2);
  build();
  std::vector<int> want;
  for (int ie = 1; ie <= dom.ne; ++ie) want.push_back(weno.isten_qual2(ie));
  TearDown();
  install(sphere, 2, 2);
  build();
  std::vector<int> got;
  for (int ie = 1; ie <= dom.ne; ++ie) got.push_back(weno.isten_qual2(ie));
  EXPECT_EQ(got, want);
  int good = 0;
  for (int v : got) good += v;
  EXPECT_GT(good, 0);
}

TEST_F(WenoTablesTest, DiagnosticsWrapLongRecordsAndSkipTheQuadraticFiles) {
  install(fan_mesh(170), 1, 1, 2, 1);
  build();
  write_weno_diagnostics();
  const std::vector<std::string> lines = test::lines_of(dir.read("weno_stencil.out"));
  ASSERT_EQ(lines.size(), 340u);
  // 3 + 3 * 169 = 510 integers: a line of 500 and one of 10.
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].size(), i % 2 == 0 ? 5000u : 100u) << i;
  EXPECT_TRUE(dir.exists("removed_stencil1.prop"));
  EXPECT_TRUE(dir.exists("removed_stencil1.out"));
  EXPECT_FALSE(dir.exists("removed_stencil2.prop"));
  EXPECT_FALSE(dir.exists("removed_stencil2.txt"));
  EXPECT_TRUE(weno.iremove1.empty());
  EXPECT_TRUE(weno.nremove1.empty());
}

// ---- Side reconstruction ------------------------------------------------------------------

TEST(WenoWeights, QuadraticIndicatorBelowZeroOnlyWithinRoundingPasses) {
  const double a[5] = {0, 0, 1, 0, 0};  // beta = 4 M3 + 4 area
  const double mom[5] = {0, 0, 0, 0, 0};
  EXPECT_EQ(weno_quadratic_weight(a, mom, -1e-51 / 4, 1e-10), 1.0 / ((-1e-51 + 1e-10) * (-1e-51 + 1e-10)));
  std::string msg = test::abort_message([&] { weno_quadratic_weight(a, mom, -1e-49 / 4, 1e-10); });
  EXPECT_EQ(msg.rfind(" b4<0", 0), 0u) << msg;
  msg = test::abort_message([&] { weno_quadratic_weight(a, mom, std::nan(""), 1e-10); });
  EXPECT_EQ(msg.rfind(" b4<0", 0), 0u) << msg;
  // B1 + B2 is the mean squared gradient: x2 over a square of side 2 (moments 0, 0, 1/3, 0, 1/3).
  const double x2[5] = {0, 0, 1, 0, 0}, sq[5] = {0, 0, 1.0 / 3, 0, 1.0 / 3};
  double b[3];
  weno_quadratic_indicator(x2, sq, 4.0, b);
  EXPECT_DOUBLE_EQ(b[0] + b[1], 4.0 / 3);  // mean of (2x)^2
  EXPECT_DOUBLE_EQ(b[2], 16.0);
}

namespace {

class WenoSidesTest : public WenoTablesTest {
 protected:
  Array2<double> flux;
  Array3<double> trsd;
  void setup(const SimpleMesh& m, int ip_weno) {
    install(m, 1, ip_weno);
    build();
    test::LevelSpec ls;
    ls.nvrt = 3;
    ls.bottom = [](int) { return 1; };
    test::fill_levels(ls);
    fld.tr_el.resize(2, 3, std::max(dom.nea, dom.nea2));
    flux.resize(3, dom.nsa);
    trsd.resize(2, 3, dom.ns);
    param.epsilon1 = 1e-3;
    param.epsilon2 = 1e-10;
  }
  // Tracer 1 from f, tracer 2 = 2 f; fluxes out of isdel(1) along +x (positive) or 0.
  void set_field(double (*f)(double, double)) {
    for (int e = 1; e <= dom.nea; ++e)
      for (int k = 1; k <= 3; ++k) {
        fld.tr_el(1, k, e) = f(dom.xctr(e), dom.yctr(e));
        fld.tr_el(2, k, e) = 2 * f(dom.xctr(e), dom.yctr(e));
      }
  }
};

double plane(double x, double y) { return 2.0 + 0.3 * x - 0.1 * y; }
double bowl(double x, double y) { return 1.0 + 0.2 * x * x - 0.1 * x * y + 0.05 * y * y; }

}  // namespace

// An inner element's value on a side it leaves is the mean of its reconstruction over the
// side, exact for the fields its stencils reproduce.
TEST_F(WenoSidesTest, InnerElementsReproduceTheirFields) {
  for (int ip : {1, 2}) {
    setup(equilateral_mesh(6, 6, 1.0), ip);
    auto f = ip == 1 ? plane : bowl;
    set_field(f);
    int checked = 0;
    for (int ie = 1; ie <= dom.ne && checked < 9; ++ie) {
      if (!inner_element(ie)) continue;
      flux.fill(0.0);
      trsd.fill(0.0);
      // Only ie writes its sides: the flux leaves it through all three.
      for (int l = 1; l <= 3; ++l)
        for (int k = 1; k <= 3; ++k) flux(k, dom.elside(l, ie)) = dom.ssign(l, ie);
      weno_side_values(2, flux, trsd);
      for (int l = 1; l <= 3; ++l) {
        const int s = dom.elside(l, ie);
        const int p = dom.isidenode(1, s), q = dom.isidenode(2, s);
        double want = 0.0;  // two-point Gauss mean along the side
        for (int iq = 1; iq <= 2; ++iq) {
          const double t = side_quad_fraction(2, iq);
          want += 0.5 * f(dom.x(p) + t * (dom.x(q) - dom.x(p)), dom.y(p) + t * (dom.y(q) - dom.y(p)));
        }
        EXPECT_NEAR(trsd(1, 3, s), want, ip == 1 ? 1e-12 : 1e-9) << ie;
        EXPECT_NEAR(trsd(2, 2, s), 2 * want, ip == 1 ? 1e-12 : 1e-9) << ie;
        ++checked;
      }
    }
    EXPECT_GT(checked, 0);
    TearDown();
  }
}

TEST_F(WenoSidesTest, CopiesWithoutStencilsAndSkipsInflowSides) {
  setup(equilateral_mesh(4, 4, 1.0), 0);
  set_field(bowl);
  // Flux +1 from isdel(1) to isdel(2) on every side: each element writes the sides it leaves.
  flux.fill(1.0);
  weno_side_values(2, flux, trsd);
  for (int s = 1; s <= dom.ns; ++s) {
    const int e1 = dom.isdel(1, s);
    EXPECT_EQ(trsd(1, 2, s), fld.tr_el(1, 2, e1)) << s;
  }
  // With stencils, an element beside an open boundary (the west edge here) still copies its
  // value; one beside land alone takes its linear stencils, which reproduce a plane.
  TearDown();
  setup(equilateral_mesh(4, 4, 1.0), 2);
  for (int n = 1; n <= dom.npa; ++n)
    if (dom.x(n) < 0.25) bnd.isbnd(1, n) = 1;
  mark_boundary_elements();
  set_field(plane);
  flux.fill(1.0);
  weno_side_values(2, flux, trsd);
  int open = 0, land = 0;
  for (int s = 1; s <= dom.ns; ++s) {
    const int e1 = dom.isdel(1, s);
    if (weno.isbe(e1) == 0) continue;
    if (weno.isbe_open(e1) != 0) {
      ++open;
      EXPECT_EQ(trsd(2, 3, s), fld.tr_el(2, 3, e1)) << s;
      continue;
    }
    ASSERT_EQ(weno_order_code(e1), 2) << e1;
    ++land;
    const int p = dom.isidenode(1, s), q = dom.isidenode(2, s);
    EXPECT_NEAR(trsd(1, 3, s), plane(0.5 * (dom.x(p) + dom.x(q)), 0.5 * (dom.y(p) + dom.y(q))), 1e-12) << s;
  }
  EXPECT_GT(open, 0);
  EXPECT_GT(land, 0);
  // A side whose flux enters isdel(1) and leaves nothing is written by isdel(2) only.
  set_field(bowl);
  flux.fill(-1.0);
  trsd.fill(0.0);
  weno.isbe.fill(1);
  weno.isbe_open.fill(1);
  weno_side_values(2, flux, trsd);
  for (int s = 1; s <= dom.ns; ++s) {
    const int e2 = dom.isdel(2, s);
    EXPECT_EQ(trsd(1, 1 + 1, s), e2 > 0 ? fld.tr_el(1, 2, e2) : 0.0) << s;
  }
}

TEST_F(WenoSidesTest, OneStencilWeighsOneAndEqualIndicatorsHalf) {
  setup(equilateral_mesh(6, 6, 1.0), 1);
  int ie = 1;
  while (!inner_element(ie)) ++ie;
  // A spike at ie: a third of a turn about the centre of ie maps the ring onto itself, four
  // places on, so stencils 1 and 5 have gradients of one length.
  for (int e = 1; e <= dom.nea; ++e)
    for (int k = 1; k <= 3; ++k) fld.tr_el(1, k, e) = fld.tr_el(2, k, e) = e == ie ? 1.0 : 0.0;
  flux.fill(0.0);  // ie alone writes its sides: the flux leaves it through all three
  for (int l = 1; l <= 3; ++l)
    for (int k = 1; k <= 3; ++k) flux(k, dom.elside(l, ie)) = dom.ssign(l, ie);
  // The value of stencil j alone at the sides of ie.
  auto alone = [&](int j, int l) {
    double v = 0.0;
    for (int q = 1; q <= 2; ++q)
      for (int p = 1; p <= 3; ++p) v += 0.5 * weno.wmat1(p, j, q, l, ie) * fld.tr_el(1, 3, weno.isten1(p, j, ie));
    return v;
  };
  auto keep_slots = [&](int a, int b) {
    auto copy = [&](int from, int to) {
      for (int p = 1; p <= 3; ++p) {
        weno.isten1(p, to, ie) = weno.isten1(p, from, ie);
        for (int c = 1; c <= 2; ++c) weno.wts1(p, c, to, ie) = weno.wts1(p, c, from, ie);
        for (int q = 1; q <= 2; ++q)
          for (int l = 1; l <= 3; ++l) weno.wmat1(p, to, q, l, ie) = weno.wmat1(p, from, q, l, ie);
      }
    };
    copy(a, 1);
    copy(b, 2);
  };
  ASSERT_EQ(weno.newno1(ie), 12);
  const WenoTables full = weno;
  weno.newno1(ie) = 1;
  weno_side_values(2, flux, trsd);
  for (int l = 1; l <= 3; ++l) EXPECT_DOUBLE_EQ(trsd(1, 3, dom.elside(l, ie)), alone(1, l));
  weno = full;
  const double v1[3] = {alone(1, 1), alone(1, 2), alone(1, 3)};
  const double v5[3] = {alone(5, 1), alone(5, 2), alone(5, 3)};
  keep_slots(1, 5);
  weno.newno1(ie) = 2;
  weno_side_values(2, flux, trsd);
  for (int l = 1; l <= 3; ++l) EXPECT_NEAR(trsd(1, 3, dom.elside(l, ie)), 0.5 * (v1[l - 1] + v5[l - 1]), 1e-12);
}

