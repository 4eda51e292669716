// korvel-nprocs: 1 2 3 4 8
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "exact_sum_ref.hpp"
#include "runtime/repro_sum.hpp"
#include "state/parallel_state.hpp"

using namespace korvel;

namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// The same terms on every rank: wide range, heavy cancellation and a few subnormals.
std::vector<double> all_terms(unsigned seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> ex(-300, 300), u(0.0, 1.0);
  std::vector<double> t;
  for (int i = 0; i < 3000; ++i) {
    const double v = (u(g) < 0.5 ? -1 : 1) * std::pow(10.0, ex(g));
    t.push_back(v);
    if (i % 2 == 0) t.push_back(-std::nextafter(v, 0.0));
  }
  for (int i = 0; i < 50; ++i) t.push_back(std::ldexp(1.0 + i, -1074));
  std::shuffle(t.begin(), t.end(), g);
  return t;
}

// Uneven contiguous blocks: rank r takes terms [lo, hi).
void block(std::size_t n, int r, std::size_t& lo, std::size_t& hi) {
  auto edge = [&](int q) { return n * static_cast<std::size_t>(q) * q / (static_cast<std::size_t>(par.nproc) * par.nproc); };
  lo = edge(r);
  hi = edge(r + 1);
}

// Every process count gives the correctly rounded sum of all terms, so the same bits.
TEST(ReproSumMpi, SameBitsOnAnyProcessCount) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const std::vector<double> t = all_terms(seed);
    const double want = korvel::test::correctly_rounded(t);
    std::size_t lo, hi;
    block(t.size(), par.myrank, lo, hi);
    ReproSum s;
    for (std::size_t i = lo; i < hi; ++i) s.add(t[i]);
    EXPECT_EQ(bits(reproducible_sum(s)), bits(want)) << seed;
  }
}

// k sums in one call equal k calls; a NaN or an infinity on one rank reaches every rank.
TEST(ReproSumMpi, SeveralSumsAndNonFiniteTerms) {
  const std::vector<double> t = all_terms(9);
  std::vector<ReproSum> s(4);
  for (std::size_t i = par.myrank; i < t.size(); i += par.nproc) {
    s[0].add(t[i]);
    s[1].add(t[i] * 0.5);
  }
  const int last = par.nproc - 1;
  if (par.myrank == last) {
    s[2].add(std::numeric_limits<double>::quiet_NaN());
    s[3].add(-std::numeric_limits<double>::infinity());
  }
  s[3].add(1e300);
  double out[4];
  reproducible_sums(s, out);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(bits(out[k]), bits(reproducible_sum(s[k])));
  EXPECT_EQ(bits(out[0]), bits(korvel::test::correctly_rounded(t)));
  EXPECT_TRUE(std::isnan(out[2]));
  EXPECT_EQ(out[3], -std::numeric_limits<double>::infinity());
}

}  // namespace
