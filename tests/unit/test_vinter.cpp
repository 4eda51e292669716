// Vertical interpolation: exact for linear profiles at random heights whatever the first
// guess, the edge cases at and beyond the ends of the range, and the stops.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "numerics/vinter.hpp"
#include "runtime/freefmt.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;

namespace {

constexpr int nmax1 = 4, nc = 3, nlev = 9;

// A column of nlev increasing heights and nc linear profiles a_i + b_i z, stored with a
// leading extent larger than nc.
struct Column {
  std::vector<double> zr, sint, a, b;
  explicit Column(std::uint32_t seed) : zr(nlev), sint(nmax1 * nlev, -7.0), a(nc), b(nc) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> step(0.1, 3.0), coef(-5.0, 5.0);
    double z = -20.0 * step(gen);
    for (double& x : zr) x = (z += step(gen));
    for (int i = 0; i < nc; ++i) {
      a[i] = coef(gen);
      b[i] = coef(gen);
    }
    for (int l = 1; l <= nlev; ++l)
      for (int i = 0; i < nc; ++i) sint[(l - 1) * nmax1 + i] = a[i] + b[i] * zr[l - 1];
  }
  const double* level(int l) const { return &sint[(l - 1) * nmax1]; }
};

TEST(Vinter, LinearProfilesForEveryGuess) {
  std::mt19937 gen(7);
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    const Column c(seed);
    for (int k1 : {1, 3}) {
      const int k2 = nlev - (k1 == 1 ? 0 : 2);
      std::uniform_real_distribution<double> pick(c.zr[k1 - 1], c.zr[k2 - 1]);
      for (int n = 0; n < 10; ++n) {
        const double zt = pick(gen);
        for (int k0 = -1; k0 <= nlev + 2; ++k0) {
          double sout[nc] = {};
          int ibelow = -1;
          vinter(nmax1, nlev, nc, zt, k1, k2, k0, c.zr.data(), c.sint.data(), sout, ibelow);
          ASSERT_EQ(ibelow, 0);
          for (int i = 0; i < nc; ++i) {
            const double want = c.a[i] + c.b[i] * zt;
            ASSERT_NEAR(sout[i], want, 1e-12 * (1.0 + std::abs(want)))
                << "seed " << seed << " k1 " << k1 << " k0 " << k0 << " zt " << zt;
          }
        }
      }
    }
  }
}

TEST(Vinter, EndsOfTheRange) {
  const Column c(3);
  const int k1 = 2, k2 = 8;
  auto run = [&](double zt, int k0, int& ibelow) {
    std::vector<double> out(nc);
    vinter(nmax1, nlev, nc, zt, k1, k2, k0, c.zr.data(), c.sint.data(), out.data(), ibelow);
    return out;
  };
  auto values = [&](int l) { return std::vector<double>(c.level(l), c.level(l) + nc); };
  int ibelow = -1;
  EXPECT_EQ(run(c.zr[k1 - 1], 5, ibelow), values(k1));
  EXPECT_EQ(ibelow, 0);
  EXPECT_EQ(run(std::nextafter(c.zr[k1 - 1], -1e9), 5, ibelow), values(k1));
  EXPECT_EQ(ibelow, 1);
  EXPECT_EQ(run(c.zr[k1 - 1] - 100.0, 5, ibelow), values(k1));
  EXPECT_EQ(ibelow, 1);
  EXPECT_EQ(run(c.zr[k2 - 1], 5, ibelow), values(k2));
  EXPECT_EQ(ibelow, 0);
  EXPECT_EQ(run(c.zr[k2 - 1] + 100.0, 5, ibelow), values(k2));
  EXPECT_EQ(ibelow, 0);
  // A target on an interior level gives that level's values exactly, also from a guess above.
  EXPECT_EQ(run(c.zr[4 - 1], 7, ibelow), values(4));
  EXPECT_EQ(run(c.zr[4 - 1], 4, ibelow), values(4));
  // k1 = k2: one level.
  std::vector<double> out(nc);
  vinter(nmax1, nlev, nc, c.zr[5] + 1.0, 6, 6, 6, c.zr.data(), c.sint.data(), out.data(), ibelow);
  EXPECT_EQ(out, values(6));
}

TEST(Vinter, Stops) {
  const Column c(5);
  double out[nc];
  int ibelow = 0;
  EXPECT_EQ(abort_message([&] {
              vinter(nmax1, nlev, nc, 0.0, 5, 4, 4, c.zr.data(), c.sint.data(), out, ibelow);
            }),
            "k1>k2 in vinter()");
  // Levels 2 and 3 at the same height, found from the guess 2.
  const std::vector<double> zr = {0.0, 1.0, 1.0, 2.0};
  std::vector<double> s(nmax1 * 4, 1.0);
  EXPECT_EQ(abort_message([&] {
              vinter(nmax1, 4, nc, 1.0, 1, 4, 2, zr.data(), s.data(), out, ibelow);
            }),
            ff("Failed to find a level in vinter():", 2, 1.0, 0.0, 1.0, 1.0, 2.0));
  // A target that no level brackets.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(abort_message([&] {
              vinter(nmax1, 4, nc, nan, 2, 4, 3, zr.data(), s.data(), out, ibelow);
            }),
            ff("Failed to find a level in vinter():", 0, nan, 1.0, 1.0, 2.0));
}

}  // namespace
