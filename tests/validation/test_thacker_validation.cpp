// The parabolic bowl with a moving shoreline (see thacker_case.hpp): 43,193 s of oscillation in
// 144 steps of 300 s, on 50 and 100 cells a side.
//  - The inundation scheme (inunfl 1) keeps its water: the volume, the sum over the elements of
//    the area times the mean water depth of the nodes (dry nodes holding none), ends the period
//    within 1e-10 of its start. The elevation error after one period is at most 0.05 m on 100
//    cells and falls at least as fast as the cell size (50 cells: 0.082 m, 100: 0.031 m). The
//    state after the period is bitwise the same on 1 to 4 processes.
//  - The default scheme (inunfl 0) keeps the integral of the elevation, which its elevation
//    system conserves. Its shoreline lags: the consistent mass of the dry elements along the
//    shore draws the dry node beyond the last wet one down as the water rises, so that node
//    does not wet (100 cells: error 0.18 m after a period).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "run_outputs.hpp"
#include "test_support.hpp"
#include "thacker_case.hpp"

using korvel::test::joined_restart;
using korvel::test::run_korvel;
using korvel::test::RunResult;
using namespace korvel::test::thacker;

namespace {

constexpr int steps = 144;

using State = std::map<std::string, std::vector<double>>;

State run_period(const ThackerCase& c, int nproc) {
  const RunResult r = run_korvel(c.files, nproc, {}, true, {}, 600);
  EXPECT_EQ(r.status, 0) << r.out;
  if (r.status != 0) return {};
  return joined_restart(r, steps);
}

TEST(ThackerBowl, InundationSchemeKeepsItsWaterAndConverges) {
  double err[2] = {0.0, 0.0};
  State coarse;
  for (const int n : {50, 100}) {
    const ThackerCase c = thacker_case(n, steps, 1);
    const State s = run_period(c, 4);
    ASSERT_TRUE(s.count("eta2") && s.count("idry")) << n << " cells";
    const double v0 = water_volume(c.grid, initial_eta(c.grid), initial_dry(c.grid));
    const double v1 = water_volume(c.grid, s.at("eta2"), s.at("idry"));
    EXPECT_NEAR(v1, v0, 1e-10 * v0) << n << " cells";
    err[n == 100] = thacker_l2(c.grid, s.at("eta2"), steps * c.dt);
    if (n == 50) coarse = s;
  }
  EXPECT_LE(err[1], 0.05);
  EXPECT_GE(err[0] / err[1], 2.0) << "errors " << err[0] << " and " << err[1];

  const ThackerCase c = thacker_case(50, steps, 1);
  for (int np = 1; np <= 3; ++np) {
    const State s = run_period(c, np);
    for (const auto& [name, x] : coarse) {
      ASSERT_TRUE(s.count(name)) << name;
      const auto& y = s.at(name);
      ASSERT_EQ(x.size(), y.size()) << name;
      std::size_t differ = 0;
      for (std::size_t i = 0; i < x.size(); ++i) differ += std::memcmp(&x[i], &y[i], sizeof(double)) != 0;
      EXPECT_EQ(differ, 0u) << name << " on " << np << " processes";
    }
  }
}

TEST(ThackerBowl, DefaultSchemeKeepsTheElevationIntegral) {
  const ThackerCase c = thacker_case(50, steps, 0);
  const State s = run_period(c, 4);
  ASSERT_TRUE(s.count("eta2"));
  const double q0 = eta_integral(c.grid, initial_eta(c.grid));
  const double v0 = water_volume(c.grid, initial_eta(c.grid), initial_dry(c.grid));
  EXPECT_NEAR(eta_integral(c.grid, s.at("eta2")), q0, 1e-10 * v0);
}

}  // namespace
