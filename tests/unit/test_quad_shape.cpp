// Bilinear shape functions of quadrilaterals: the inverse map, the inside test and integrals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "grid/geometry.hpp"
#include "numerics/quad_shape.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

struct Quad {
  double x[4], y[4];
  // Cuts the quadrilateral along the diagonal from corner 1 to corner 3 and adds the signed
  // triangles. Corners in counter-clockwise order give a positive area: the first trapezoid below
  // has 4 + 2 = 6.
  double area() const {
    return signed_area(x[0], x[1], x[2], y[0], y[1], y[2]) +
           signed_area(x[0], x[2], x[3], y[0], y[2], y[3]);
  }
  // Scales about the origin and returns a copy, so lengths grow by s and the area by s squared.
  Quad scaled(double s) const {
    Quad q = *this;
    for (int k = 0; k < 4; ++k) {
      q.x[k] *= s;
      q.y[k] *= s;
    }
    return q;
  }
  // The forward bilinear map.
  void map(double xi, double eta, double& px, double& py) const {
    // Corners 1 to 4 sit at (-1,-1), (1,-1), (1,1) and (-1,1). Each function is 1 at its own
    // corner and 0 at the others, and the four add up to 1 everywhere.
    const double f[4] = {(1 - xi) * (1 - eta) / 4, (1 + xi) * (1 - eta) / 4,
                         (1 + xi) * (1 + eta) / 4, (1 - xi) * (1 + eta) / 4};
    px = py = 0;
    for (int k = 0; k < 4; ++k) {
      px += f[k] * x[k];
      py += f[k] * y[k];
    }
  }
};

// Element 1 of a one-element subdomain (global number 77).
Subdomain one_element(const Quad& q, int nodes = 4) {
  Subdomain d;
  d.nea = d.ne = 1;
  d.i34.resize(1);
  // Only the node count follows the argument. All four corners are stored even for 3, so a test
  // can offer a triangle that differs from the quadrilateral in nothing but i34.
  d.i34(1) = nodes;
  d.xel.resize(4, 1);
  d.yel.resize(4, 1);
  for (int k = 1; k <= 4; ++k) {
    d.xel(k, 1) = q.x[k - 1];
    d.yel(k, 1) = q.y[k - 1];
  }
  d.area.resize(1);
  d.area(1) = q.area();
  d.ielg.resize(1);
  d.ielg(1) = 77;
  return d;
}

// A quadrilateral with the case ibilinear has to report for it, which must not change when the
// shape is scaled.
struct Shape {
  const char* name;
  Quad q;
  int icase;
  const char* far_message;  // the stop 15 % outside
};

// The shapes differ in which opposite sides are parallel. In the second, side 1-2 is (4,0) and
// side 4-3 is (2,0); in the third, side 1-4 is (0,4) and side 2-3 is (0,2); the last has no
// parallel pair.
const Shape kShapes[] = {
    {"parallelogram", {{0, 2, 3, 1}, {0, 0, 1, 1}}, 1, " IBILINEAR: Out of bound in ibilinear (1):"},
    {"trapezoid_12_43", {{0, 4, 3, 1}, {0, 0, 2, 2}}, 2, " IBILINEAR: Out of bound in ibilinear (2):"},
    {"trapezoid_14_23", {{0, 2, 2, 0}, {0, 1, 3, 4}}, 3, " IBILINEAR: Out of bound in ibilinear (3):"},
    {"general", {{0, 3, 4, 1}, {0, 0, 3, 2}}, 4, " IBILINEAR: Abnormal instances: "},
};

struct ScaledShape {
  Shape s;
  double scale;
};
void PrintTo(const ScaledShape& c, std::ostream* os) { *os << c.s.name << "_" << c.scale; }

std::vector<ScaledShape> scaled_shapes() {
  std::vector<ScaledShape> v;
  for (const Shape& s : kShapes)
    for (double l : {1e-3, 1e-2, 1.0, 1e2, 1e4}) v.push_back({s, l});
  return v;
}

class Ibilinear : public ::testing::TestWithParam<ScaledShape> {};

TEST_P(Ibilinear, SameCaseAtEveryScaleAndInvertsTheMap) {
  const Quad q = GetParam().s.q.scaled(GetParam().scale);
  const double a = q.area(), l = GetParam().scale;
  // The points cover the centre, the interior, places close to the edges, the corner (-1, 1) and a
  // point on the edge eta = 1.
  const double pts[][2] = {{0, 0}, {0.3, -0.7}, {-0.9, 0.95}, {0.99, -0.99}, {-1, 1}, {0.5, 1}};
  for (const auto& p : pts) {
    double px, py, xi, eta, sh[4];
    int icase;
    q.map(p[0], p[1], px, py);
    ibilinear(5, 77, a, q.x[0], q.x[1], q.x[2], q.x[3], q.y[0], q.y[1], q.y[2], q.y[3], px, py,
              xi, eta, sh, icase);
    EXPECT_EQ(icase, GetParam().s.icase);
    EXPECT_NEAR(xi, p[0], 1e-12);
    EXPECT_NEAR(eta, p[1], 1e-12);
    // The returned weights must also rebuild the point from the corners. The tolerance grows with
    // l because the coordinates do.
    double bx = 0, by = 0;
    for (int k = 0; k < 4; ++k) {
      bx += sh[k] * q.x[k];
      by += sh[k] * q.y[k];
    }
    EXPECT_NEAR(bx, px, 1e-12 * l);
    EXPECT_NEAR(by, py, 1e-12 * l);
    if (l >= 1e2) {
      // Large elements: the same bits as with the fixed threshold 1e-5.
      double xi5, eta5, sh5[4];
      int c5;
      ibilinear_thr(1e-5, 5, 77, a, q.x[0], q.x[1], q.x[2], q.x[3], q.y[0], q.y[1], q.y[2],
                    q.y[3], px, py, xi5, eta5, sh5, c5);
      EXPECT_EQ(c5, icase);
      EXPECT_EQ(xi5, xi);
      EXPECT_EQ(eta5, eta);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(sh5[k], sh[k]);
    }
  }
}

TEST_P(Ibilinear, OutsidePointsClampOrStop) {
  const Quad q = GetParam().s.q.scaled(GetParam().scale);
  const double a = q.area();
  double px, py, xi, eta, sh[4];
  int icase;
  // 5 % of the half-width outside each of the four edges: clamped onto the edge.
  const double out[][2] = {{1.05, 0.2}, {-1.05, -0.4}, {0.1, 1.05}, {-0.3, -1.05}};
  for (const auto& p : out) {
    q.map(p[0], p[1], px, py);
    ibilinear(5, 77, a, q.x[0], q.x[1], q.x[2], q.x[3], q.y[0], q.y[1], q.y[2], q.y[3], px, py,
              xi, eta, sh, icase);
    // Only the coordinate that lies outside moves: (1.05, 0.2) must come back as (1, 0.2).
    EXPECT_NEAR(xi, std::max(-1.0, std::min(1.0, p[0])), 1e-12);
    EXPECT_NEAR(eta, std::max(-1.0, std::min(1.0, p[1])), 1e-12);
  }
  // At 15 % outside the point is no longer clamped and the call has to stop.
  q.map(1.15, 0.2, px, py);
  const std::string msg = abort_message([&] {
    ibilinear(5, 77, a, q.x[0], q.x[1], q.x[2], q.x[3], q.y[0], q.y[1], q.y[2], q.y[3], px, py,
              xi, eta, sh, icase);
  });
  // Only the start of the message, the caller's number 5 and the element number 77 are checked,
  // since the coordinates printed after them change with the scale.
  EXPECT_EQ(msg.rfind(std::string(GetParam().s.far_message) + " 5 ", 0), 0u) << msg;
  EXPECT_NE(msg.find(" 77 "), std::string::npos) << msg;
}

INSTANTIATE_TEST_SUITE_P(Shapes, Ibilinear, ::testing::ValuesIn(scaled_shapes()),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so a scale
                           // such as 1e-3 is spelled as a length. The comparisons are strict: 1e-2
                           // is not below 1e-2 and becomes _1cm, and 1e2 becomes _100m.
                           std::string s = info.param.s.name;
                           const double l = info.param.scale;
                           return s + (l < 1 ? (l < 1e-2 ? "_1mm" : "_1cm")
                                             : l < 1e2 ? "_1m" : l < 1e4 ? "_100m" : "_10km");
                         });

TEST(IbilinearFault, SmallTrapezoidIsNotTakenForAParallelogram) {
  // With a fixed threshold of 1e-5 a millimetre trapezoid takes the parallelogram case and
  // misplaces the point; the relative threshold keeps case 2 and the right coordinates.
  const Quad q = kShapes[1].q.scaled(1e-3);
  double px, py, xi, eta, sh[4];
  int icase;
  q.map(0.5, 0.5, px, py);
  ibilinear(1, 77, q.area(), q.x[0], q.x[1], q.x[2], q.x[3], q.y[0], q.y[1], q.y[2], q.y[3], px,
            py, xi, eta, sh, icase);
  EXPECT_EQ(icase, 2);
  EXPECT_NEAR(xi, 0.5, 1e-12);
  ibilinear_thr(1e-5, 1, 77, q.area(), q.x[0], q.x[1], q.x[2], q.x[3], q.y[0], q.y[1], q.y[2],
                q.y[3], px, py, xi, eta, sh, icase);
  EXPECT_EQ(icase, 1);
  // At full size x = 2 + 1.5 xi - 0.5 xi eta, which is 2.625 at (0.5, 0.5). Without the xi eta
  // term the same x gives xi = 0.417, far more than 0.01 away.
  EXPECT_GT(std::abs(xi - 0.5), 0.01);
}

TEST(Ibilinear, OutputsZeroedAndUnitSquareCentre) {
  // Starting from 7 shows that each output is really written. At the centre every weight is 1/2 *
  // 1/2 = 0.25.
  double xi = 7, eta = 7, sh[4] = {7, 7, 7, 7};
  int icase = 7;
  ibilinear(1, 77, 1.0, 0, 1, 1, 0, 0, 0, 1, 1, 0.5, 0.5, xi, eta, sh, icase);
  EXPECT_EQ(icase, 1);
  EXPECT_EQ(xi, 0.0);
  EXPECT_EQ(eta, 0.0);
  for (double s : sh) EXPECT_EQ(s, 0.25);
  // Case 3 with h = 0 (an area that does not fit the corners): the message prints the eta
  // output, zeroed on entry.
  xi = eta = 7;
  // These corners enclose an area of 6, but 1.0 is passed in.
  EXPECT_EQ(abort_message([&] {
              ibilinear(3, 77, 1.0, 0, 2, 2, 0, 0, 1, 3, 4, 1.5, 2.0, xi, eta, sh, icase);
            }),
            " IBILINEAR: case III bomb;  3 0.0 77 1.5 2.0 0.0 1.0 1.0 2.0 0.0 -2.0");
}

TEST(QuadShape, InsideTestAndPull) {
  const Quad sq{{0, 2, 2, 0}, {0, 0, 2, 2}};
  Subdomain d = one_element(sq);
  double x = 1, y = 1, sh[4] = {9, 9, 9, 9};
  int inside = -1;
  quad_shape(d, 0, 1, 1, x, y, inside, sh);
  EXPECT_EQ(inside, 1);
  for (double s : sh) EXPECT_EQ(s, 0.25);

  // On a side, and just outside by less than 1e-4 of the area in signed-area terms (the side
  // triangle's area is -0.5 * 2 * distance, the element's 4): inside, point unchanged.
  for (const double px : {2.0, 2.0 + 3.9e-4}) {
    // The element's area is 4, so the limit is 4e-4. A distance of 3.9e-4 stays below it, and the
    // 4.1e-4 tried afterwards does not.
    x = px;
    y = 0.5;
    quad_shape(d, 0, 1, 1, x, y, inside, sh);
    EXPECT_EQ(inside, 1) << px;
    EXPECT_EQ(x, px);
    // On the edge between corners 2 and 3 those two carry the whole weight, also for the point
    // slightly outside.
    EXPECT_NEAR(sh[1] + sh[2], 1.0, 1e-12);
  }
  // Further out: not inside, shape untouched.
  x = 2.0 + 4.1e-4;
  y = 0.5;
  // Marks the weights so that a write to them would show.
  for (double& s : sh) s = 9;
  quad_shape(d, 0, 1, 1, x, y, inside, sh);
  EXPECT_EQ(inside, 0);
  for (double s : sh) EXPECT_EQ(s, 9.0);

  // Mode 1: pulled onto the edge, inside 0.
  x = 2.05;
  y = 0.5;
  quad_shape(d, 1, 1, 1, x, y, inside, sh);
  EXPECT_EQ(inside, 0);
  EXPECT_DOUBLE_EQ(x, 2.0);
  EXPECT_DOUBLE_EQ(y, 0.5);
  // The pulled point (2, 0.5) has xi = 1 and eta = -0.5, so corner 2 gets (1 + 0.5) / 2 = 0.75,
  // corner 3 gets 0.25 and the left corners get nothing.
  EXPECT_DOUBLE_EQ(sh[1], 0.75);
  EXPECT_DOUBLE_EQ(sh[2], 0.25);
  EXPECT_EQ(sh[0], 0.0);

  d.i34(1) = 3;
  EXPECT_EQ(abort_message([&] { quad_shape(d, 0, 1, 1, x, y, inside, sh); }),
            "quad_shape: not  quad");
}

// Convex quadrilaterals for the integrals.
const Quad kConvex[] = {
    {{0, 1, 1, 0}, {0, 0, 1, 1}},
    {{0, 2, 3, 1}, {0, 0, 1, 1}},
    {{0, 4, 3, 1}, {0, 0, 2, 2}},
    {{0, 3, 4, 1}, {0, 0, 3, 2}},
    {{10.5, 13.25, 14, 9}, {-2, -1.5, 3, 1}},
};

TEST(QuadInt, KindsOnConvexQuadrilaterals) {
  for (const Quad& q : kConvex) {
    const Subdomain d = one_element(q);
    const double a = q.area();
    double sum1 = 0;
    for (int i = 1; i <= 4; ++i) {
      double row2 = 0;
      for (int j = 1; j <= 4; ++j) {
        // The kind-1 values of all pairs must add up to the element's area, because the shape
        // functions sum to 1.
        sum1 += quad_int(d, 1, 1, i, j);
        const double k2 = quad_int(d, 2, 1, i, j);
        row2 += k2;
        EXPECT_NEAR(k2, quad_int(d, 2, 1, j, i), 1e-14);
        const double k3 = quad_int(d, 3, 1, i, j);
        // Kind 3 depends on the corner order and not on the shape: 0.5 when j follows i, -0.5 when
        // i follows j, and 0 for equal or opposite corners. The modulo wraps, so corner 1 follows
        // corner 4.
        const double want = j == i % 4 + 1 ? 0.5 : i == j % 4 + 1 ? -0.5 : 0.0;
        EXPECT_NEAR(k3, want, 1e-14) << i << " " << j;
      }
      EXPECT_NEAR(row2, 0.0, 1e-14);
    }
    EXPECT_NEAR(sum1, a, 1e-7 * a);
  }
  // Unit square: the diagonal kind-1 value with its single-precision factors.
  const Subdomain sq = one_element(kConvex[0]);
  // The exact integral is 1/9 = 0.111111111, and the expected number leaves it in the ninth
  // decimal. This is why the area checks allow 1e-7 of the area while kinds 2 and 3 are held to
  // 1e-14.
  EXPECT_EQ(quad_int(sq, 1, 1, 1, 1), 0.11111111773384952);
  // A parallelogram: A/36 (4, 2, 1, 2).
  const Subdomain par = one_element(kConvex[1]);
  const double a = kConvex[1].area();
  const double pattern[4] = {4, 2, 1, 2};
  // The index is the distance from corner 2 around the element. With A = 2, corner 2 itself gives
  // 8/36, its neighbours 1 and 3 give 4/36, and the opposite corner 4 gives 2/36.
  for (int j = 1; j <= 4; ++j)
    EXPECT_NEAR(quad_int(par, 1, 1, 2, j), a / 36 * pattern[(j - 2 + 4) % 4], 1e-7 * a);
}

TEST(QuadInt, Failures) {
  // Self-intersecting (bow tie): the Jacobian changes sign.
  const Subdomain bow = one_element({{0, 2, 0, 2}, {0, 0, 2, 2}});
  EXPECT_EQ(abort_message([&] { quad_int(bow, 2, 1, 1, 2); }), "quad_int: Jac<=0");
  EXPECT_EQ(abort_message([&] { quad_int(bow, 3, 1, 1, 2); }), "quad_int: Jac<=0");
  // Kind 1 does not stop on the bow tie, whose two signed triangles, 2 and -2, cancel to an area
  // of 0.
  EXPECT_TRUE(std::isfinite(quad_int(bow, 1, 1, 1, 2)));
  const Subdomain sq = one_element(kConvex[0]);
  EXPECT_EQ(abort_message([&] { quad_int(sq, 4, 1, 1, 2); }), "quad_int: unknown indx");
  EXPECT_EQ(abort_message([&] { quad_int(sq, 1, 1, 0, 2); }), "quad_int: not quad");
  EXPECT_EQ(abort_message([&] { quad_int(sq, 1, 1, 1, 5); }), "quad_int: not quad");
  // Keeps the corners of the valid square, so only the node count can cause the stop.
  const Subdomain tri = one_element(kConvex[0], 3);
  EXPECT_EQ(abort_message([&] { quad_int(tri, 1, 1, 1, 1); }), "quad_int: not quad");
}

}  // namespace
