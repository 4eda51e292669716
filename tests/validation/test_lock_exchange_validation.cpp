// Lock exchange: a 32 km x 1 km channel of 250 m cells, 20 m deep, 20 sigma levels (see
// lock_exchange_case.hpp). The heavy water runs along the bottom and the light water along the
// surface; both fronts (where the bottom or the surface temperature crosses the mean) advance
// at 0.5 sqrt(g' H) within 10 % between 2 h and 6 h (one process). The whole state after 2 h,
// gathered by global number, is bitwise the same on 1, 2, 3 and 4 processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lock_exchange_case.hpp"
#include "test_support.hpp"

using korvel::test::joined_restart;
using korvel::test::run_korvel;
using korvel::test::RunResult;
using namespace korvel::test::lock_exchange;

namespace {

struct Fronts {
  double bottom = 0, surface = 0;  // x of the two fronts [m]
};

// The cross-channel mean temperature of the lowest and the top layer in every column of cells,
// and where each crosses the mean of the two waters: the heavy water's nose (bottom, furthest
// towards the light side) and the light water's nose (surface, furthest towards the heavy side).
Fronts fronts(const Grid& g, const std::vector<double>& tr_el, int ncol, double dx) {
  std::vector<double> bot(static_cast<std::size_t>(ncol)), top(bot.size()), cnt(bot.size());
  for (int e = 1; e <= g.ne(); ++e) {
    double xc = 0;
    const int n = g.i34[static_cast<std::size_t>(e - 1)];
    for (int p = 1; p <= n; ++p) xc += g.x[static_cast<std::size_t>(g.node(e, p) - 1)] / n;
    const auto c = static_cast<std::size_t>(std::min(ncol - 1, static_cast<int>(xc / dx)));
    // tr_el(itr, k, e): tracers fastest, then levels.
    auto t = [&](int k) { return tr_el[(static_cast<std::size_t>(e - 1) * nvrt + (k - 1)) * 2]; };
    bot[c] += t(2);
    top[c] += t(nvrt);
    cnt[c] += 1;
  }
  const double mean = 0.5 * (t_heavy + t_light);
  auto xc = [&](std::size_t c) { return (static_cast<double>(c) + 0.5) * dx; };
  Fronts f;
  for (std::size_t c = bot.size() - 1; c > 0; --c) {
    const double a = bot[c - 1] / cnt[c - 1], b = bot[c] / cnt[c];
    if (a <= mean && b > mean) {
      f.bottom = xc(c - 1) + (mean - a) / (b - a) * dx;
      break;
    }
  }
  for (std::size_t c = 0; c + 1 < top.size(); ++c) {
    const double a = top[c] / cnt[c], b = top[c + 1] / cnt[c + 1];
    if (a < mean && b >= mean) {
      f.surface = xc(c) + (mean - a) / (b - a) * dx;
      break;
    }
  }
  return f;
}

TEST(LockExchange, FrontsAtHalfTheLongWaveSpeedAndSameStateOnOneToFourProcesses) {
  LockCase c = lock_case(128, 4, 250.0, nvrt, steps_6h, steps_2h);
  const double speed = 0.5 * std::sqrt(9.81 * drho / 1000.0 * depth);
  const RunResult r1 = run_korvel(c.files, 1, {}, true, {}, 900);
  ASSERT_EQ(r1.status, 0) << r1.out;
  const auto first = joined_restart(r1, steps_2h);
  const auto end = joined_restart(r1, steps_6h);
  ASSERT_TRUE(first.count("tr_el") && end.count("tr_el"));
  const Fronts a = fronts(c.grid, first.at("tr_el"), c.spec.nx, c.spec.dx);
  const Fronts b = fronts(c.grid, end.at("tr_el"), c.spec.nx, c.spec.dx);
  const double span = (steps_6h - steps_2h) * dt;
  const double ub = (b.bottom - a.bottom) / span, us = (a.surface - b.surface) / span;
  // On this grid the bottom front runs at 0.90 of the ideal speed and the surface front at 0.96.
  EXPECT_NEAR(ub, speed, 0.1 * speed) << "bottom front at " << a.bottom << " and " << b.bottom;
  EXPECT_NEAR(us, speed, 0.1 * speed) << "surface front at " << a.surface << " and " << b.surface;
  expect_same_state_on_two_to_four(c, steps_2h, first);
}

}  // namespace
