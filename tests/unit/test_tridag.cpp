/*
 * Checks the tridiagonal solver through small systems held in Sys, which owns the arrays passed to
 * tridag and gives 1-based access to them. Most tests fill the matrix and right-hand sides, call
 * solve, then look at x and gam, which start out filled with a sentinel so that stray writes show.
 * Random systems are judged by their residual or by bitwise agreement between solves, tiny ones by
 * exact values. The error cases check which message comes first when several inputs are bad.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numerics/tridag.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;

namespace {

constexpr double sentinel = -777.0;

// A system of nmax declared rows and nvec declared right-hand sides.
struct Sys {
  int nmax, nvec;
  std::vector<double> a, b, c, r, x, gam;
  // The matrix and r start at zero, while x and gam start at the sentinel, so an entry still
  // holding it after solve was not overwritten with another value.
  Sys(int nmax_, int nvec_) : nmax(nmax_), nvec(nvec_), a(nmax_), b(nmax_), c(nmax_),
      r(nmax_ * nvec_), x(nmax_ * nvec_, sentinel), gam(nmax_, sentinel) {}
  // The right-hand side index k runs fastest and both indices start at 1. With nvec = 4, rhs(2, 3)
  // is r[2 * 4 + 1] = r[9].
  double& rhs(int k, int j) { return r[(j - 1) * nvec + (k - 1)]; }
  double& sol(int k, int j) { return x[(j - 1) * nvec + (k - 1)]; }
  void solve(int n, int m) { tridag(nmax, nvec, n, m, a.data(), b.data(), c.data(), r.data(), x.data(), gam.data()); }
};

// Diagonally dominant random system.
Sys dominant(int nmax, int nvec, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Sys s(nmax, nvec);
  for (int j = 0; j < nmax; ++j) {
    s.a[j] = u(g);
    s.c[j] = u(g);
    // |b| is at least 2.5 and |a| + |c| at most 2, so elimination without pivoting never meets a
    // zero pivot.
    s.b[j] = (u(g) > 0 ? 1 : -1) * (2.5 + std::abs(u(g)));
  }
  for (double& v : s.r) v = 100.0 * u(g);
  return s;
}

struct SolveCase {
  std::string name;
  int nmax, nvec, n, m;
};
void PrintTo(const SolveCase& c, std::ostream* os) { *os << c.name; }

class TridagSolve : public ::testing::TestWithParam<SolveCase> {};

// Residual of every solved system, and nothing written outside sol(1..m, 1..n), gam(2..n).
TEST_P(TridagSolve, ResidualAndUntouchedEntries) {
  const SolveCase& p = GetParam();
  Sys s = dominant(p.nmax, p.nvec, 11);
  const std::vector<double> r0 = s.r;
  s.solve(p.n, p.m);
  EXPECT_EQ(s.r, r0);
  for (int k = 1; k <= p.m; ++k)
    for (int j = 1; j <= p.n; ++j) {
      // Row 1 has no left neighbour and row n no right one. Their a and c entries are random, not
      // zero, so a solver that used them would fail the residual check.
      double ax = s.b[j - 1] * s.sol(k, j);
      if (j > 1) ax += s.a[j - 1] * s.sol(k, j - 1);
      if (j < p.n) ax += s.c[j - 1] * s.sol(k, j + 1);
      // The bound is relative for large right-hand sides and absolute near zero: about 1e-11 at
      // 100, 1e-13 at 0.
      EXPECT_LT(std::abs(ax - s.rhs(k, j)), 1e-13 * (1.0 + std::abs(s.rhs(k, j)))) << k << "," << j;
    }
  for (int j = 1; j <= p.nmax; ++j)
    for (int k = 1; k <= p.nvec; ++k)
      if (k > p.m || j > p.n) {
        EXPECT_EQ(s.sol(k, j), sentinel) << k << "," << j;
      }
  EXPECT_EQ(s.gam[0], sentinel);
  for (int j = p.n + 1; j <= p.nmax; ++j) EXPECT_EQ(s.gam[j - 1], sentinel);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TridagSolve,
                         ::testing::Values(SolveCase{"one_row", 3, 2, 1, 2},
                                           SolveCase{"two_rows", 2, 1, 2, 1},
                                           SolveCase{"fewer_rows_and_rhs", 40, 4, 33, 3},
                                           SolveCase{"all_declared", 60, 3, 60, 3}),
                         [](const auto& i) { return i.param.name; });

TEST(Tridag, OneRowIsRhsOverDiagonal) {
  Sys s(1, 2);
  s.b[0] = 4.0;
  s.rhs(1, 1) = 1.0;
  s.rhs(2, 1) = -3.0;
  s.solve(1, 2);
  EXPECT_EQ(s.sol(1, 1), 0.25);
  EXPECT_EQ(s.sol(2, 1), -0.75);
  EXPECT_EQ(s.gam[0], sentinel);
}

// Two right-hand sides row by row give bitwise the solutions of two single solves.
TEST(Tridag, TwoRhsEqualTwoSingleSolves) {
  const int n = 25;
  Sys two = dominant(n, 2, 5);
  two.solve(n, 2);
  for (int k = 1; k <= 2; ++k) {
    Sys one(n, 1);
    // The matrix is copied after the double solve, so the comparison also needs solve to leave a,
    // b and c unchanged.
    one.a = two.a;
    one.b = two.b;
    one.c = two.c;
    for (int j = 1; j <= n; ++j) one.rhs(1, j) = two.rhs(k, j);
    one.solve(n, 1);
    for (int j = 1; j <= n; ++j)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(one.sol(1, j)), std::bit_cast<std::uint64_t>(two.sol(k, j)));
  }
}

// A NaN first pivot is not a zero: the solve goes on and gives NaN.
TEST(Tridag, NaNFirstPivotIsNotZero) {
  Sys s = dominant(4, 1, 2);
  s.b[0] = std::numeric_limits<double>::quiet_NaN();
  s.solve(4, 1);
  EXPECT_TRUE(std::isnan(s.sol(1, 1)));
}

struct ErrCase {
  std::string name;
  int n, m;        // rows and right-hand sides solved (3 rows, 2 right-hand sides declared)
  int zero_row;    // row whose pivot is made exactly zero (0: none; 1: diagonal(1) = -0)
  std::string msg; // expected abort message, empty: no abort
};
void PrintTo(const ErrCase& c, std::ostream* os) { *os << c.name; }

class TridagErrors : public ::testing::TestWithParam<ErrCase> {};

TEST_P(TridagErrors, Message) {
  const ErrCase& p = GetParam();
  Sys s(3, 2);
  s.a = {0.0, 1.0, 1.0};
  s.b = {2.0, 2.0, 2.0};
  s.c = {1.0, 1.0, 0.0};
  // -0.0 == 0.0 holds, so a plain comparison with zero must catch this pivot too.
  if (p.zero_row == 1) s.b[0] = -0.0;
  if (p.zero_row == 2) s.b[1] = 0.5;  // 2nd pivot: 0.5 - 1 * (1 / 2) = 0
  for (double& v : s.r) v = 1.0;
  if (p.msg.empty()) {
    korvel::test::AbortCatcher catcher;
    EXPECT_NO_THROW(s.solve(p.n, p.m));
  } else {
    EXPECT_EQ(abort_message([&] { s.solve(p.n, p.m); }), p.msg);
  }
}

// Cases with several faults fix the order of checks: n, then m, then the pivots. The m = 0 cases
// show that pivots are tested even with nothing to solve for.
INSTANTIATE_TEST_SUITE_P(
    Cases, TridagErrors,
    ::testing::Values(ErrCase{"n_zero", 0, 1, 0, "TRIDAG: n must be >= 1"},
                      ErrCase{"n_checked_before_m", 0, 3, 1, "TRIDAG: n must be >= 1"},
                      ErrCase{"m_above_declared", 3, 3, 0, "TRIDAG: Increase # of columns"},
                      ErrCase{"m_equal_declared", 3, 2, 0, ""},
                      ErrCase{"m_checked_before_pivot", 3, 3, 1, "TRIDAG: Increase # of columns"},
                      ErrCase{"minus_zero_first_pivot", 3, 1, 1, "TRIDAG:  b(1)=0"},
                      ErrCase{"zero_middle_pivot", 3, 2, 2, "TRIDAG: failed"},
                      ErrCase{"zero_pivot_with_no_rhs", 3, 0, 2, "TRIDAG: failed"},
                      ErrCase{"zero_first_pivot_with_no_rhs", 3, 0, 1, "TRIDAG:  b(1)=0"}),
    [](const auto& i) { return i.param.name; });

}  // namespace
