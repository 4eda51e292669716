/*
 * Checks that ReproSum returns the exact sum of its terms rounded once, to the last bit, whatever
 * the order or grouping of the terms. Test data goes through sum_of, which adds the same terms
 * singly, in bulk and in three sums at once, and requires them to agree. Random sets are compared
 * with an independent reference, and hand-made cases with known results at ties, overflow, signed
 * zeros, infinities and NaN. Further tests merge accumulators, switch the processor to flush
 * subnormals, and finish several sums in one call. Results are compared as bit patterns, because
 * == would not tell -0.0 from 0.0.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "exact_sum_ref.hpp"
#include "runtime/repro_sum.hpp"

using namespace korvel;

namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// The sum by single adds; the bulk form must give the same bits.
double sum_of(const std::vector<double>& t) {
  ReproSum s, bulk;
  for (double v : t) s.add(v);
  bulk.add_n(static_cast<std::int64_t>(t.size()), [&](std::int64_t i) { return t[i]; });
  const double v = s.local_value(), b = bulk.local_value();
  // NaN is accepted for NaN, since the payload bits are free to differ.
  EXPECT_TRUE(bits(v) == bits(b) || (std::isnan(v) && std::isnan(b))) << v << " vs bulk " << b;
  // Three sums in one pass: the terms forwards, backwards and rotated by half.
  ReproSum m[3];
  ReproSum* const parts[3] = {&m[0], &m[1], &m[2]};
  const std::int64_t n = static_cast<std::int64_t>(t.size());
  ReproSum::add_n_each<3>(parts, n, [&](std::int64_t i, double* x) {
    x[0] = t[i];
    x[1] = t[n - 1 - i];
    // Rotates by n / 2: with n = 5 the order is 2, 3, 4, 0, 1. An empty set relies on the callback
    // not being called, as the remainder by n = 0 is undefined.
    x[2] = t[(i + n / 2) % n];
  });
  for (int k = 0; k < 3; ++k) {
    const double mk = m[k].local_value();
    EXPECT_TRUE(bits(mk) == bits(v) || (std::isnan(mk) && std::isnan(v)))
        << mk << " vs " << v << " (sum " << k << " of three)";
  }
  return v;
}

// Random magnitudes spread over 10^lo .. 10^hi with random signs.
std::vector<double> spread(std::mt19937_64& g, int n, double lo, double hi) {
  // The exponent is drawn evenly, not the value, so each decade gets about the same share of
  // terms.
  std::uniform_real_distribution<double> ex(lo, hi), u(0.0, 1.0);
  std::vector<double> t;
  for (int i = 0; i < n; ++i) t.push_back((u(g) < 0.5 ? -1 : 1) * std::pow(10.0, ex(g)));
  return t;
}

struct SetCase {
  std::string name;
  std::vector<double> (*make)(std::mt19937_64&);
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

const SetCase kSets[] = {
    {"wide_range", [](std::mt19937_64& g) { return spread(g, 2000, -300, 300); }},
    // Each term and its negation nudged by a few ulps: the exact sum is tiny against the terms.
    {"heavy_cancellation",
     [](std::mt19937_64& g) {
       std::vector<double> t = spread(g, 500, -150, 150);
       const std::size_t n = t.size();
       // The count is taken before the loop because t grows inside it. Partners lie one
       // representable step off, toward zero for even i and toward plus infinity for odd i, so a
       // pair leaves one such step behind.
       for (std::size_t i = 0; i < n; ++i) t.push_back(-std::nextafter(t[i], i % 2 ? 0.0 : INFINITY));
       // These terms are far smaller than what the pairs leave behind, which is about 1e-166 even
       // for terms near 1e-150.
       for (double v : spread(g, 20, -300, -280)) t.push_back(v);
       return t;
     }},
    {"subnormals_and_normals",
     [](std::mt19937_64& g) {
       // The smallest normal double is about 2.2e-308, so this range has terms on both sides of
       // it.
       std::vector<double> t = spread(g, 300, -323, -300);
       for (double v : spread(g, 30, -10, 10)) t.push_back(v);
       return t;
     }},
    {"same_magnitude", [](std::mt19937_64& g) { return spread(g, 5000, 0, 0.5); }},
};

class SumSets : public ::testing::TestWithParam<SetCase> {};

// The sum is the correctly rounded exact sum, and shuffling the terms changes no bit.
TEST_P(SumSets, CorrectlyRoundedAndOrderFree) {
  // A fixed seed gives the same terms and shuffles on each run with the same library.
  std::mt19937_64 g(12345);
  std::vector<double> t = GetParam().make(g);
  const double want = korvel::test::correctly_rounded(t);
  EXPECT_EQ(bits(sum_of(t)), bits(want)) << sum_of(t) << " vs " << want;
  for (int r = 0; r < 3; ++r) {
    std::shuffle(t.begin(), t.end(), g);
    EXPECT_EQ(bits(sum_of(t)), bits(want));
  }
  // Split into two accumulators and merged: the same bits.
  ReproSum a, b;
  // Every third term, starting with the first, goes to b and the rest to a, so the two parts
  // differ in size.
  for (std::size_t i = 0; i < t.size(); ++i) (i % 3 ? a : b).add(t[i]);
  a.add(b);
  EXPECT_EQ(bits(a.local_value()), bits(want));
}

INSTANTIATE_TEST_SUITE_P(Terms, SumSets, ::testing::ValuesIn(kSets),
                         [](const auto& i) { return i.param.name; });

struct ExactCase {
  std::string name;
  std::vector<double> terms;
  double want;
};
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double big = std::numeric_limits<double>::max();
const double nan_v = std::numeric_limits<double>::quiet_NaN();

// Ties turn on half an ulp. 1 + 2^-53 lies midway between 1 and 1 + 2^-52 and goes to the even 1;
// a further 2^-1074 lifts it above the midpoint and it rounds up. The ulp of the largest double is
// 2^971, so adding 2^969 stays below half of it and must not overflow.
const ExactCase kExact[] = {
    {"empty", {}, 0.0},
    {"no_overflow_on_the_way", {1e308, 1e308, -1e308}, 1e308},
    {"pairs_give_plus_zero", {-3.5, 3.5, -1e-310, 1e-310}, 0.0},
    {"all_minus_zero", {-0.0, -0.0}, -0.0},
    {"minus_and_plus_zero", {-0.0, 0.0}, 0.0},
    {"overflow_to_inf", {big, big, -1e300}, inf},
    {"overflow_to_minus_inf", {-big, -big}, -inf},
    {"largest_plus_below_half_ulp", {big, std::ldexp(1.0, 969), -std::ldexp(1.0, 900)}, big},
    {"tie_to_even_down", {1.0, std::ldexp(1.0, -53)}, 1.0},
    {"tie_to_even_up", {1.0 + std::ldexp(1.0, -52), std::ldexp(1.0, -53)}, 1.0 + std::ldexp(1.0, -51)},
    {"above_tie", {1.0, std::ldexp(1.0, -53), std::ldexp(1.0, -1074)}, 1.0 + std::ldexp(1.0, -52)},
    {"subnormal_exact", {std::ldexp(1.0, -1074), std::ldexp(3.0, -1074)}, std::ldexp(1.0, -1072)},
    {"into_the_normals", {std::ldexp(1.0, -1023), std::ldexp(1.0, -1023)}, std::ldexp(1.0, -1022)},
    {"nan", {1.0, nan_v, 2.0}, nan_v},
    {"inf_and_minus_inf", {inf, 1.0, -inf}, nan_v},
    {"inf_wins", {inf, -big, -big, inf}, inf},
    {"minus_inf", {1.0, -inf}, -inf},
};

class SumExact : public ::testing::TestWithParam<ExactCase> {};

TEST_P(SumExact, Value) {
  const ExactCase& c = GetParam();
  const double got = sum_of(c.terms);
  if (std::isnan(c.want)) {
    EXPECT_TRUE(std::isnan(got)) << got;
  } else {
    // Comparing bits separates the two zero cases: two negative zeros keep the minus sign, while
    // one of each gives plus zero.
    EXPECT_EQ(bits(got), bits(c.want)) << got;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SumExact, ::testing::ValuesIn(kExact),
                         [](const auto& i) { return i.param.name; });

// With flush-to-zero and denormals-are-zero on, subnormal terms still count in full.
TEST(ReproSumMode, FlushToZeroDropsNothing) {
  std::mt19937_64 g(7);
  std::vector<double> t = spread(g, 200, -323, -305);
  t.push_back(std::ldexp(1.0, -1000));
  // The reference is computed before the mode is switched, so flushing cannot affect it.
  const std::uint64_t want = bits(korvel::test::correctly_rounded(t));
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8040);  // FZ and DAZ
  const std::uint64_t got = bits(sum_of(t));
  // The mode belongs to the thread and would carry over to later tests, so it is restored before
  // the check.
  _mm_setcsr(saved);
  EXPECT_EQ(got, want);
}

// k accumulators in one call give the same values as k single calls (one process here).
TEST(ReproSumMode, SeveralSumsInOneCall) {
  std::mt19937_64 g(3);
  std::vector<ReproSum> s(3);
  // The spread grows with k: for k = 0 every term is 1 or -1, for k = 2 magnitudes run from 1e-10
  // to 1e10. A mix-up of the accumulators would therefore show.
  for (int k = 0; k < 3; ++k)
    for (double v : spread(g, 100, -5.0 * k, 5.0 * k)) s[k].add(v);
  double out[3];
  reproducible_sums(s, out);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(bits(out[k]), bits(reproducible_sum(s[k])));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(bits(out[k]), bits(s[k].local_value()));
}

}  // namespace
