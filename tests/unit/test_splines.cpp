// Clamped cubic splines: set-up, evaluation with clipping, and their stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "numerics/splines.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;

namespace {

// f(x) = c0 + c1 x + c2 x^2 + c3 x^3 and its derivatives.
struct Cubic {
  double c0, c1, c2, c3;
  double f(double x) const { return c0 + x * (c1 + x * (c2 + x * c3)); }
  double d1(double x) const { return c1 + x * (2 * c2 + 3 * c3 * x); }
  double d2(double x) const { return 2 * c2 + 6 * c3 * x; }
};

struct Reproduce {
  const char* name;
  std::vector<double> x;
  Cubic p;
};
void PrintTo(const Reproduce& c, std::ostream* os) { *os << c.name; }

class SplineReproduces : public ::testing::TestWithParam<Reproduce> {};

void expect_rel(double got, double want, const char* what, int k) {
  EXPECT_LE(std::fabs(got - want), 1e-12 * std::max(1.0, std::fabs(want)))
      << what << " at " << k << ": " << got << " vs " << want;
}

// A clamped spline through a cubic with its exact end slopes is that cubic.
TEST_P(SplineReproduces, CubicWithExactEndSlopes) {
  const Reproduce& c = GetParam();
  const int n = static_cast<int>(c.x.size());
  std::vector<double> y(n), m(n, -1.0), yp(n, -1.0);
  for (int k = 0; k < n; ++k) y[k] = c.p.f(c.x[k]);
  cubic_sp(n, c.x.data(), y.data(), c.p.d1(c.x.front()), c.p.d1(c.x.back()), m.data(), yp.data());
  for (int k = 0; k < n; ++k) {
    expect_rel(m[k], c.p.d2(c.x[k]), "M", k + 1);
    expect_rel(yp[k], c.p.d1(c.x[k]), "yp", k + 1);
  }
  std::vector<double> xo;
  const double lo = c.x.front(), hi = c.x.back();
  for (int i = 0; i <= 40; ++i) xo.push_back(lo + (hi - lo) * i / 40.0);
  std::vector<double> yo(xo.size()), yo2(xo.size());
  for (int mode : {0, 1}) {
    eval_cubic(n, c.x.data(), y.data(), m.data(), static_cast<int>(xo.size()), xo.data(), mode,
               lo, hi, yo.data());
    for (std::size_t i = 0; i < xo.size(); ++i)
      expect_rel(yo[i], c.p.f(xo[i]), "value", static_cast<int>(i) + 1);
  }
  cubic_interp(n, c.x.data(), y.data(), c.p.d1(lo), c.p.d1(hi), static_cast<int>(xo.size()),
               xo.data(), 0, lo, hi, yo2.data());
  EXPECT_EQ(yo, yo2);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, SplineReproduces,
    ::testing::Values(
        Reproduce{"two_points", {-12.0, -2.5}, {1.5, -0.4, 0.03, 0.002}},
        Reproduce{"three_points", {-3.0, -1.0, 0.5}, {0.2, 1.1, -0.7, 0.25}},
        Reproduce{"uneven_column", {-20.0, -13.0, -9.5, -4.0, -1.2, -0.3, 0.0},
                  {2.0, -0.5, 0.3, -0.007}},
        Reproduce{"straight_line", {-7.0, -4.0, -2.0, -1.0, 0.0}, {3.0, 0.25, 0.0, 0.0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A straight line y = c x with both slopes c: M is exactly zero when the differences are exact.
TEST(CubicSp, StraightLineHasZeroCurvature) {
  const double x[] = {-8.0, -4.0, -2.0, 0.0}, y[] = {-4.0, -2.0, -1.0, 0.0};
  double m[4], yp[4];
  cubic_sp(4, x, y, 0.5, 0.5, m, yp);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(m[k], 0.0);
    EXPECT_EQ(yp[k], 0.5);
  }
}

struct SpStop {
  const char* name;
  std::vector<double> x;
  std::string msg;
};
void PrintTo(const SpStop& c, std::ostream* os) { *os << c.name; }

class CubicSpStops : public ::testing::TestWithParam<SpStop> {};

TEST_P(CubicSpStops, WithItsMessage) {
  const SpStop& c = GetParam();
  const int n = static_cast<int>(c.x.size());
  std::vector<double> y(std::max(n, 1), 1.0), m(std::max(n, 1)), yp(std::max(n, 1));
  EXPECT_EQ(abort_message([&] { cubic_sp(n, c.x.data(), y.data(), 0, 0, m.data(), yp.data()); }),
            c.msg);
}

INSTANTIATE_TEST_SUITE_P(
    Abscissas, CubicSpStops,
    ::testing::Values(SpStop{"one_point", {1.0}, "CUBIC_SP: npts<2"},
                      SpStop{"no_point", {}, "CUBIC_SP: npts<2"},
                      SpStop{"equal_pair", {2.0, 2.0}, " CUBIC_SP: bottom problem: 2.0 2.0"},
                      SpStop{"bottom", {-3.0, -3.0, -1.0, 0.0},
                             " CUBIC_SP: bottom problem: -3.0 -3.0"},
                      SpStop{"middle", {-3.0, -2.0, -2.0, -1.0, 0.0},
                             " CUBIC_SP: middle problem: -2.0 -3.0 -2.0"},
                      // The first zero interval met decides, even with a later one.
                      SpStop{"middle_first", {-3.0, -2.0, -2.0, 0.0, 0.0},
                             " CUBIC_SP: middle problem: -2.0 -3.0 -2.0"},
                      SpStop{"surface", {-3.0, -2.0, -1.0, -1.0},
                             " CUBIC_SP: surface problem: -1.0 -1.0"},
                      SpStop{"surface_of_three", {-3.0, 0.5, 0.5},
                             " CUBIC_SP: surface problem: 0.5 0.5"}),
    [](const auto& info) { return std::string(info.param.name); });

// A curved spline through four points for the clipping cases.
struct Curved {
  double x[4] = {-10.0, -6.0, -3.0, 0.0};
  double y[4] = {4.0, 1.0, 2.5, 7.0};
  double m[4], yp[4];
  Curved() { cubic_sp(4, x, y, -0.3, 1.2, m, yp); }
  double at(double xo, int mode, double xmin, double xmax) const {
    double yo = -1e9;
    eval_cubic(4, x, y, m, 1, &xo, mode, xmin, xmax, &yo);
    return yo;
  }
};

TEST(EvalCubic, Clipping) {
  const Curved s;
  const double inner = s.at(-4.0, 0, -10.0, 0.0);
  EXPECT_NE(inner, 1.0);
  EXPECT_NE(inner, 2.5);
  // Mode 0 on the spline's own range: the end values outside it.
  EXPECT_EQ(s.at(3.0, 0, -10.0, 0.0), 7.0);
  EXPECT_EQ(s.at(-25.0, 0, -10.0, 0.0), 4.0);
  // Mode 0 with a narrower range clips to its bounds.
  EXPECT_EQ(s.at(-9.0, 0, -4.0, -1.0), s.at(-4.0, 0, -10.0, 0.0));
  EXPECT_EQ(s.at(2.0, 0, -4.0, -1.0), s.at(-1.0, 0, -10.0, 0.0));
  // Mode 1: below x(1) gives y(1) even with a smaller xmin; between x(1) and a larger xmin the
  // point is evaluated where it is; above xmax it is lowered to xmax.
  EXPECT_EQ(s.at(-11.0, 1, -50.0, 0.0), 4.0);
  EXPECT_EQ(s.at(-8.0, 1, -5.0, 0.0), s.at(-8.0, 0, -10.0, 0.0));
  EXPECT_NE(s.at(-8.0, 1, -5.0, 0.0), s.at(-5.0, 0, -10.0, 0.0));
  EXPECT_EQ(s.at(-1.0, 7, -5.0, -2.0), s.at(-2.0, 0, -10.0, 0.0));
  // xmin > xmax: y(1) everywhere, whatever the points.
  double xo[3] = {-5.0, 100.0, -100.0}, yo[3];
  eval_cubic(4, s.x, s.y, s.m, 3, xo, 0, 1.0, 0.0, yo);
  for (double v : yo) EXPECT_EQ(v, 4.0);
}

// Many outputs in one call equal the same points evaluated one by one, bitwise, in any order
// (rising with repeats and knots, falling, mixed), across the evaluation blocks, in mode 1 too.
TEST(EvalCubic, ManyPointsEqualSinglePoints) {
  const Curved s;
  std::vector<double> rising;
  for (int i = 0; i <= 80; ++i) rising.push_back(-11.0 + 11.5 * i / 80.0);
  rising.insert(rising.begin() + 40, {-6.0, -6.0, -3.0});
  std::vector<double> falling(rising.rbegin(), rising.rend());
  std::vector<double> mixed;
  for (std::size_t i = 0; i < rising.size(); ++i) mixed.push_back(rising[(i * 37) % rising.size()]);
  for (const auto* xo : {&rising, &falling, &mixed})
    for (const int mode : {0, 1}) {
      std::vector<double> yo(xo->size(), -1e9);
      eval_cubic(4, s.x, s.y, s.m, static_cast<int>(xo->size()), xo->data(), mode, -10.0, 0.0,
                 yo.data());
      for (std::size_t i = 0; i < xo->size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(yo[i]),
                  std::bit_cast<std::uint64_t>(s.at((*xo)[i], mode, -10.0, 0.0)))
            << "point " << i << " at " << (*xo)[i] << " mode " << mode;
      }
    }
}

TEST(EvalCubic, StopsOutsideEveryInterval) {
  const Curved s;
  // Mode 0 with xmin below x(1): the clipped point lies in no interval.
  double xo[3] = {-5.0, -20.0, -1.0}, yo[3];
  EXPECT_EQ(abort_message([&] { eval_cubic(4, s.x, s.y, s.m, 3, xo, 0, -12.0, 0.0, yo); }),
            " EVAL_CUBIC: Falied to find: 2 -12.0 -12.0 0.0");
  // Above the last point with a larger xmax, in either mode.
  const double above = 0.25;
  EXPECT_EQ(abort_message([&] { eval_cubic(4, s.x, s.y, s.m, 1, &above, 1, -10.0, 0.5, yo); }),
            " EVAL_CUBIC: Falied to find: 1 0.25 -10.0 0.5");
  // Not a number lies in no interval either.
  const double nan = std::nan("");
  EXPECT_EQ(abort_message([&] { eval_cubic(4, s.x, s.y, s.m, 1, &nan, 0, -10.0, 0.0, yo); })
                .rfind(" EVAL_CUBIC: Falied to find: 1 ", 0),
            0u);
}

}  // namespace
