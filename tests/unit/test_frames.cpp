// Local frames, area coordinates in triangles, element position lookups and the bed formula.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "grid/geometry.hpp"
#include "numerics/elem_index.hpp"
#include "numerics/frames.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// A random orthonormal frame (column k = axis k), by Gram-Schmidt on random vectors.
void random_frame(std::mt19937& gen, double* f) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Column k loses its components along the finished columns before it is normalised. Those
  // columns already have unit length, so the plain dot product is the projection. Nothing fixes
  // the handedness, so a frame may be right- or left-handed.
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 3; ++i) f[i + 3 * k] = u(gen);
    for (int m = 0; m < k; ++m) {
      // The dot product is taken from the partly reduced column, not from the original random one,
      // which keeps rounding errors in the orthogonality small.
      double dot = 0;
      for (int i = 0; i < 3; ++i) dot += f[i + 3 * k] * f[i + 3 * m];
      for (int i = 0; i < 3; ++i) f[i + 3 * k] -= dot * f[i + 3 * m];
    }
    double n = 0;
    for (int i = 0; i < 3; ++i) n += f[i + 3 * k] * f[i + 3 * k];
    for (int i = 0; i < 3; ++i) f[i + 3 * k] /= std::sqrt(n);
  }
}

TEST(ProjectPt, LocalToGlobalAndBackOnRandomFrames) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-7e6, 7e6);
  for (int n = 0; n < 200; ++n) {
    double f[9], o[3] = {u(gen), u(gen), u(gen)};
    random_frame(gen, f);
    const double p[3] = {u(gen) * 1e-3, u(gen) * 1e-3, u(gen) * 1e-6};
    double g[3], l[3];
    project_pt("l2g", p[0], p[1], p[2], o, f, g[0], g[1], g[2]);
    project_pt("g2l", g[0], g[1], g[2], o, f, l[0], l[1], l[2]);
    // The tolerance follows the distance of the origin, not the size of p: near 7e6 neighbouring
    // doubles are about 1e-9 apart, and that rounding stays in the result after the origin is
    // subtracted again, even for the third component, which is at most 7.
    const double scale = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(l[i], p[i], 1e-14 * scale);
  }
  // g2l of a frame's axes gives the unit vectors.
  double f[9], o[3] = {1, 2, 3}, a, b, c;
  random_frame(gen, f);
  // f[3] to f[5] is the second column, so the point lies one unit from the origin along axis 2 and
  // must come back as (0, 1, 0).
  project_pt("g2l", 1 + f[3], 2 + f[4], 3 + f[5], o, f, a, b, c);
  EXPECT_NEAR(a, 0.0, 1e-14);
  EXPECT_NEAR(b, 1.0, 1e-14);
  EXPECT_NEAR(c, 0.0, 1e-14);
  // The flag is case-sensitive: capitals are refused, not taken as g2l.
  EXPECT_EQ(abort_message([&] { project_pt("G2L", 0, 0, 0, o, f, a, b, c); }),
            "PROJECT_PT: unknown flag");
}

// One triangle (nodes 1, 2, 3) with the given plane node coordinates; z = 0.
Subdomain triangle(const double* xs, const double* ys) {
  Subdomain d;
  d.nea = d.ne = 1;
  d.npa = d.np = 3;
  d.i34.resize(1);
  d.i34(1) = 3;
  d.elnode.resize(4, 1);
  d.elside.resize(4, 1);
  d.x.resize(3);
  d.y.resize(3);
  d.z.resize(3);
  for (int j = 1; j <= 3; ++j) {
    d.elnode(j, 1) = j;
    // Sides are numbered 11 to 13, so a side number can be confused neither with a node number nor
    // with a position in the element.
    d.elside(j, 1) = 10 + j;
    d.x(j) = xs[j - 1];
    d.y(j) = ys[j - 1];
  }
  d.area.resize(1);
  d.area(1) = signed_area(xs[0], xs[1], xs[2], ys[0], ys[1], ys[2]);
  d.ielg.resize(1);
  d.ielg(1) = 1;
  return d;
}

// Dyadic triangle: the point with coordinates (c1, c2, c3) is (4 c2 + c3, 2 c3) + node 1.
constexpr double kTx[3] = {1.0, 5.0, 2.0}, kTy[3] = {-1.0, -1.0, 1.0};

// An entry of out equal to k01 also marks a replaced coordinate, which the test compares exactly;
// the other entries are rounded and compared with a tolerance.
struct RepairCase {
  const char* name;
  double in[3];   // coordinates of the point
  double out[3];  // coordinates after the repair
};
void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

// Differs from the double 0.01 by about 2e-10, so exact comparisons need this value.
constexpr double k01 = 0.009999999776482582;  // single-precision 0.01
// Coordinates that are zero or negative become k01, and the largest one takes what is left of 1.
// For outside_one, -0.2 becomes 0.01 and 1.1 becomes 1 - 0.1 - 0.01 = 0.89. In a tie the lower
// index gives way: tie_lower_wins turns the first 0.625 into 1 - 0.625 - 0.01 = 0.365.
const RepairCase kRepairCases[] = {
    {"node1", {1, 0, 0}, {0.9800000004470348, k01, k01}},
    {"outside_one", {1.1, 0.1, -0.2}, {0.89, 0.1, k01}},
    {"outside_two", {1.5, -0.2, -0.3}, {0.98, k01, k01}},
    {"dominant_third", {-0.25, -0.25, 1.5}, {k01, k01, 0.98}},
    {"on_edge", {0, 0.75, 0.25}, {k01, 0.74, 0.25}},
    {"tie_lower_wins", {0.625, 0.625, -0.25}, {0.365, 0.625, k01}},
    {"tie_second_third", {-0.5, 0.75, 0.75}, {k01, 0.24, 0.75}},
};

class AreaCoordRepair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(AreaCoordRepair, ReplacesNonPositiveAndMovesInside) {
  const RepairCase& rc = GetParam();
  const Subdomain d = triangle(kTx, kTy);
  auto point = [&](const double* c, double& px, double& py) {
    px = c[0] * kTx[0] + c[1] * kTx[1] + c[2] * kTx[2];
    py = c[0] * kTy[0] + c[1] * kTy[1] + c[2] * kTy[2];
  };
  double px, py, c[3];
  point(rc.in, px, py);
  // Without repair: the plain coordinates, the point unmoved.
  double qx = px, qy = py;
  // area_coord takes the point by reference and may move it, so this call works on copies and the
  // repairing call below still starts from the original point.
  area_coord(d, 1, 0, 1, nullptr, nullptr, qx, qy, c);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(c[j], rc.in[j], 1e-15);
  EXPECT_EQ(qx, px);
  EXPECT_EQ(qy, py);

  area_coord(d, 1, 1, 1, nullptr, nullptr, px, py, c);
  for (int j = 0; j < 3; ++j) {
    if (rc.out[j] == k01) {
      EXPECT_EQ(c[j], k01) << j;
    } else {
      // 1e-7 also covers the table's rounding: 0.98 stands for 1 - 2 * k01, which is about 4.5e-10
      // larger.
      EXPECT_NEAR(c[j], rc.out[j], 1e-7) << j;
    }
  }
  EXPECT_NEAR(c[0] + c[1] + c[2], 1.0, 1e-15);
  if (std::string(rc.name) == "node1") {
    EXPECT_EQ(c[0], 0.9800000004470348);
  }
  // The moved point has the repaired coordinates.
  double r[3];
  area_coord(d, 1, 0, 1, nullptr, nullptr, px, py, r);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(r[j], c[j], 1e-14) << j;
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, AreaCoordRepair, ::testing::ValuesIn(kRepairCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AreaCoord, InsidePointsAndFailures) {
  const Subdomain d = triangle(kTx, kTy);
  double px = (kTx[0] + kTx[1] + kTx[2]) / 3, py = (kTy[0] + kTy[1] + kTy[2]) / 3, c[3];
  const double x0 = px, y0 = py;
  area_coord(d, 1, 1, 1, nullptr, nullptr, px, py, c);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(c[j], 1.0 / 3.0, 1e-15);
  // With all three coordinates positive, the repair leaves the point unchanged to the last bit.
  EXPECT_EQ(px, x0);
  EXPECT_EQ(py, y0);

  // (2, 2, -3): the dominant coordinate cannot take the rest.
  px = 2 * kTx[0] + 2 * kTx[1] - 3 * kTx[2];
  py = 2 * kTy[0] + 2 * kTy[1] - 3 * kTy[2];
  // The third coordinate becomes 0.01, and the first, which wins the tie at 2, would have to be 1
  // - 2 - 0.01 = -1.01. That is still negative, so the call aborts and reports the three values
  // reached.
  const std::string fix = abort_message([&] { area_coord(d, 1, 1, 1, nullptr, nullptr, px, py, c); });
  EXPECT_EQ(fix, " AREA_COORD: failed to fix -1.0099999997764826 2.0 0.009999999776482582");
  // One coordinate that is not a number is enough to abort, with a different message from that of
  // a failed repair.
  px = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(abort_message([&] { area_coord(d, 1, 1, 1, nullptr, nullptr, px, py, c); }),
            "AREA_COORD: failed");
}

TEST(AreaCoord, SphericalGridUsesTheGivenFrame) {
  // The plane triangle carried into 3-D by a random frame: the same coordinates.
  std::mt19937 gen(3);
  double f[9];
  random_frame(gen, f);
  const double o[3] = {4e6, -3e6, 2e6};
  Subdomain d = triangle(kTx, kTy);
  for (int j = 1; j <= 3; ++j) {
    double gx, gy, gz;
    project_pt("l2g", kTx[j - 1] * 100, kTy[j - 1] * 100, 0.0, o, f, gx, gy, gz);
    d.x(j) = gx;
    d.y(j) = gy;
    d.z(j) = gz;
  }
  // The area was computed from the unscaled triangle; stretching both directions by 100 multiplies
  // it by 1e4. Without this the coordinates would not sum to 1.
  d.area(1) *= 1e4;
  // The point is given in the frame's own plane coordinates, while the nodes in d are global.
  double px = 100 * (0.2 * kTx[0] + 0.3 * kTx[1] + 0.5 * kTx[2]);
  double py = 100 * (0.2 * kTy[0] + 0.3 * kTy[1] + 0.5 * kTy[2]), c[3];
  area_coord(d, 2, 1, 1, o, f, px, py, c);
  EXPECT_NEAR(c[0], 0.2, 1e-9);
  EXPECT_NEAR(c[1], 0.3, 1e-9);
  EXPECT_NEAR(c[2], 0.5, 1e-9);
  // Outside beyond node 2: both other coordinates are replaced.
  px = 100 * (1.2 * kTx[1] - 0.1 * kTx[0] - 0.1 * kTx[2]);
  py = 100 * (1.2 * kTy[1] - 0.1 * kTy[0] - 0.1 * kTy[2]);
  area_coord(d, 2, 1, 1, o, f, px, py, c);
  EXPECT_EQ(c[0], k01);
  // From (-0.1, 1.2, -0.1), the second coordinate becomes 1 - 0.01 - 0.01.
  EXPECT_NEAR(c[1], 0.98, 1e-9);
  EXPECT_EQ(c[2], k01);
}

TEST(ElementIndex, SideFirstMatchNodeLastMatch) {
  Subdomain d = triangle(kTx, kTy);
  // The result is the position in the element, counted from 1; 0 means not found.
  EXPECT_EQ(lindex_side_in_elem(d, 12, 1), 2);
  EXPECT_EQ(lindex_side_in_elem(d, 14, 1), 0);
  EXPECT_EQ(lindex_node_in_elem(d, 3, 1), 3);
  EXPECT_EQ(lindex_node_in_elem(d, 4, 1), 0);
  // Repeated entries: the first side position, the last node position.
  d.elside(3, 1) = 11;
  d.elnode(3, 1) = 1;
  EXPECT_EQ(lindex_side_in_elem(d, 11, 1), 1);
  EXPECT_EQ(lindex_node_in_elem(d, 1, 1), 3);
  // Entry 4 of a triangle is not looked at.
  d.elside(4, 1) = 99;
  EXPECT_EQ(lindex_side_in_elem(d, 99, 1), 0);
  // With no nodes in the element no position is searched, so even stored numbers are not found.
  d.i34(1) = 0;
  EXPECT_EQ(lindex_side_in_elem(d, 11, 1), 0);
  EXPECT_EQ(lindex_node_in_elem(d, 1, 1), 0);
}

TEST(BedDeform, FormulaValues) {
  // The nines show that the call overwrites all three components, zeros included.
  double depth, v[3] = {9, 9, 9};
  bed_deform_formula(0, 6, 123, depth, v);
  EXPECT_EQ(depth, 1.0);
  EXPECT_EQ(v[0], -1.0);
  EXPECT_EQ(v[1], 0.0);
  EXPECT_EQ(v[2], 0.0);
  // In all four cases the depth equals 7 minus the sum of the first two arguments: here 7 - 6.5 =
  // 0.5. The sum 8 below gives -1, so negative depths are not cut off at zero.
  bed_deform_formula(0, 6.5, 0, depth, v);
  EXPECT_EQ(depth, 0.5);
  bed_deform_formula(0, 8, 0, depth, v);
  EXPECT_EQ(depth, -1.0);
  bed_deform_formula(2, 4.5, 0, depth, v);
  EXPECT_EQ(depth, 0.5);
}

}  // namespace
