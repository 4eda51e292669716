// Kriging covariance functions and the layer integral of the Lagrange interpolant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "numerics/kriging_covar.hpp"
#include "numerics/layer_integral.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;

namespace {

// Checks the covariance options, the integral of a Lagrange interpolant over one layer, and a
// small integer comparison. For the integral, LagTables supplies levels, their powers and the
// stencil denominators; each case fills the denominators for its l1, l2 and m, integrates powers
// of sigma from level k to k + 1 with rint_lag, and compares with the closed form. Denominators
// and function values outside the stencil are NaN, so a stray read shows up in the result. The
// stops are tested through the abort messages.
TEST(Covar, Values) {
  EXPECT_EQ(covar(1, 2.0), -2.0);
  // Option 2 is h squared times ln h. At h = 0 the bare formula is 0 times minus infinity, a NaN,
  // so the 0 expected here has to be handled apart.
  EXPECT_EQ(covar(2, 0.0), 0.0);
  EXPECT_EQ(covar(2, 1.0), 0.0);
  EXPECT_DOUBLE_EQ(covar(2, 3.0), 9.0 * std::log(3.0));
  EXPECT_EQ(covar(3, 2.0), 8.0);
  EXPECT_EQ(covar(4, 2.0), -32.0);
  EXPECT_EQ(abort_message([] { covar(5, 1.0); }), " Unknown covariance function option: 5");
  EXPECT_EQ(abort_message([] { covar(0, 1.0); }), " Unknown covariance function option: 0");
  EXPECT_EQ(abort_message([] { covar(1, -0.5); }), " Negative hh in covar: -0.5");
}

// Levels of an uneven stretched column.
constexpr int kNmax = 9;
// Levels must stay distinct, since their differences are multiplied into the denominators.
const double kSigma[kNmax] = {-1.0, -0.83, -0.71, -0.52, -0.4, -0.27, -0.15, -0.06, 0.0};

struct LagTables {
  Array1<double> sigma{kNmax}, f{kNmax}, work{6}, coef{7};
  // Seven powers are enough: m = 3 gives at most 7 stencil points, an interpolant of degree 6,
  // whose integral reaches sigma^7.
  Array2<double> sigmap{kNmax, 7};
  Array3<double> denom{Dim(kNmax), Dim(kNmax), Dim(-4, 4)};
  LagTables() {
    for (int i = 1; i <= kNmax; ++i) {
      sigma(i) = kSigma[i - 1];
      for (int p = 1; p <= 7; ++p) sigmap(i, p) = std::pow(sigma(i), p);
    }
  }
  // The denominators of every layer for one m and l2 (entries the call may not read hold NaN).
  void fill_denominators(int l1, int l2, int m) {
    denom.fill(std::numeric_limits<double>::quiet_NaN());
    for (int k = l1; k < l2; ++k) {
      // The stencil is k - m to k + m cut to l1..l2. For l1 = 2, l2 = 8, m = 2, k = 3 it is levels
      // 2 to 5, stored at offsets j - k from -1 to 2.
      const int j1 = std::max(k - m, l1), j2 = std::min(k + m, l2);
      for (int j = j1; j <= j2; ++j) {
        double prod = 1.0;
        for (int n = j1; n <= j2; ++n)
          if (n != j) prod *= sigma(j) - sigma(n);
        denom(l1, k, j - k) = prod;
      }
    }
  }
};

struct LagCase {
  int l1, l2, m, k;
};
void PrintTo(const LagCase& c, std::ostream* os) {
  *os << "l1=" << c.l1 << " l2=" << c.l2 << " m=" << c.m << " k=" << c.k;
}

class RintLag : public ::testing::TestWithParam<LagCase> {};

// Every power sigma^p up to the stencil's degree is integrated exactly; values outside the
// stencil (NaN) are never read.
TEST_P(RintLag, IntegratesPolynomialsOfTheStencilDegreeExactly) {
  const LagCase c = GetParam();
  LagTables t;
  t.fill_denominators(c.l1, c.l2, c.m);
  const int j1 = std::max(c.k - c.m, c.l1), j2 = std::min(c.k + c.m, c.l2);
  // A stencil of n points reproduces powers up to n - 1. The case l1 = 3, l2 = 4, m = 3 is cut to
  // two points, so only p = 0 and 1 are tried.
  for (int p = 0; p <= j2 - j1; ++p) {
    for (int i = 1; i <= kNmax; ++i)
      t.f(i) = (i >= j1 && i <= j2) ? std::pow(t.sigma(i), p)
                                    : std::numeric_limits<double>::quiet_NaN();
    const double got = rint_lag(kNmax, c.l1, c.l2, c.m, c.k, t.sigma, t.sigmap, t.denom, t.f,
                                t.work, t.coef);
    // For p = 1 and k = 5 the levels are -0.4 and -0.27, which gives (0.0729 - 0.16) / 2 =
    // -0.04355.
    const double want =
        (std::pow(t.sigma(c.k + 1), p + 1) - std::pow(t.sigma(c.k), p + 1)) / (p + 1);
    // EXPECT_NEAR fails when got is NaN, which is how a read outside the stencil is caught.
    EXPECT_NEAR(got, want, 1e-13) << "p=" << p;
  }
}

// k at l1, next to l1, in the middle, next to l2 and at l2 - 1, for m = 1..3.
INSTANTIATE_TEST_SUITE_P(
    Stencils, RintLag,
    ::testing::Values(LagCase{2, 8, 1, 2}, LagCase{2, 8, 1, 3}, LagCase{2, 8, 1, 5},
                      LagCase{2, 8, 1, 7}, LagCase{2, 8, 2, 2}, LagCase{2, 8, 2, 3},
                      LagCase{2, 8, 2, 5}, LagCase{2, 8, 2, 6}, LagCase{2, 8, 2, 7},
                      LagCase{1, 9, 3, 1}, LagCase{1, 9, 3, 2}, LagCase{1, 9, 3, 4},
                      LagCase{1, 9, 3, 5}, LagCase{1, 9, 3, 8}, LagCase{3, 4, 3, 3}),
    [](const auto& info) {
      const LagCase& c = info.param;
      // Gives names such as l2_8_m1_k2. The PrintTo text would not do, because gtest does not
      // accept spaces or equals signs in test names.
      return "l" + std::to_string(c.l1) + "_" + std::to_string(c.l2) + "_m" +
             std::to_string(c.m) + "_k" + std::to_string(c.k);
    });

TEST(RintLag, Stops) {
  LagTables t;
  // The denominators are left unfilled, as each call below has to stop at an input check before
  // using them.
  auto call = [&](int nmax, int l1, int l2, int m, int k) {
    return abort_message(
        [&] { rint_lag(nmax, l1, l2, m, k, t.sigma, t.sigmap, t.denom, t.f, t.work, t.coef); });
  };
  EXPECT_EQ(call(9, 4, 4, 1, 4), " Check inputs in rint_lag: 4 4");
  EXPECT_EQ(call(9, 2, 10, 1, 4), " Check inputs in rint_lag: 2 10");
  EXPECT_EQ(call(9, 0, 5, 1, 2), " Check inputs in rint_lag: 0 5");
  // Layer k needs level k + 1, so k runs from l1 to l2 - 1: with l1 = 2 and l2 = 5, both 5 and 1
  // are refused.
  EXPECT_EQ(call(9, 2, 5, 1, 5), " Wrong k: 5");
  EXPECT_EQ(call(9, 2, 5, 1, 1), " Wrong k: 1");
  EXPECT_EQ(call(9, 2, 5, 0, 3), " m<1 0");
  EXPECT_EQ(call(9, 2, 5, 4, 3), "m>3 not covered presently");
}

TEST(SameInteger, Equality) {
  EXPECT_TRUE(same_integer(7, 7));
  EXPECT_FALSE(same_integer(7, -7));
}

}  // namespace
