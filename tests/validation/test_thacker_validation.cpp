// The parabolic bowl with a moving shoreline (see thacker_case.hpp): 43,193 s of oscillation in
// 144 steps of 300 s, on 50 and 100 cells a side, with either wet/dry scheme.
//  - Each keeps what it conserves: the inundation scheme (inunfl 1) the water volume, the sum
//    over the elements of the area times the mean water depth of the nodes (dry nodes holding
//    none), within 1e-10; the default scheme (inunfl 0) the integral of the elevation over the
//    grid, which its elevation system conserves, to round-off (1e-12 of the volume).
//  - The elevation error after one period is at most 0.05 m (inunfl 1) or 0.08 m (inunfl 0) on
//    100 cells and falls at least as fast as the cell size (measured, inunfl 1: 0.080 m on 50
//    cells, 0.033 m on 100; inunfl 0: 0.096 m and 0.037 m). The default scheme floods only
//    because the dry elements along the shore carry a lumped mass: with their consistent mass
//    the dry node beyond the last wet one fell as the water rose, the shoreline stayed put for
//    hours and the wave came back early (100 cells: error 0.18 m, the centre at 0.82 m
//    instead of 2 m after the period).
//  - The state after the period is bitwise the same on 1 to 4 processes.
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

struct Scheme {
  const char* name;
  int inunfl;
  double l2_max;       // largest error on 100 cells [m]
  bool water_volume;   // the conserved quantity: the water volume, else the elevation integral
  double conserved;    // its largest change over the period, relative to the water volume
};
void PrintTo(const Scheme& s, std::ostream* os) { *os << s.name; }

class ThackerBowl : public ::testing::TestWithParam<Scheme> {};

TEST_P(ThackerBowl, KeepsItsWaterConvergesAndIsTheSameOnAnyLayout) {
  const Scheme& sc = GetParam();
  auto conserved = [&](const ThackerCase& c, const std::vector<double>& eta,
                       const std::vector<double>& idry) {
    return sc.water_volume ? water_volume(c.grid, eta, idry) : eta_integral(c.grid, eta);
  };
  double err[2] = {0.0, 0.0};
  State coarse;
  for (const int n : {50, 100}) {
    const ThackerCase c = thacker_case(n, steps, sc.inunfl);
    const State s = run_period(c, 4);
    ASSERT_TRUE(s.count("eta2") && s.count("idry")) << n << " cells";
    const double v0 = water_volume(c.grid, initial_eta(c.grid), initial_dry(c.grid));
    const double q0 = conserved(c, initial_eta(c.grid), initial_dry(c.grid));
    EXPECT_NEAR(conserved(c, s.at("eta2"), s.at("idry")), q0, sc.conserved * v0) << n << " cells";
    err[n == 100] = thacker_l2(c.grid, s.at("eta2"), steps * c.dt);
    if (n == 50) coarse = s;
  }
  EXPECT_LE(err[1], sc.l2_max);
  EXPECT_GE(err[0] / err[1], 2.0) << "errors " << err[0] << " and " << err[1];

  const ThackerCase c = thacker_case(50, steps, sc.inunfl);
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

const Scheme kSchemes[] = {
    {"InundationScheme", 1, 0.05, true, 1e-10},
    {"DefaultScheme", 0, 0.08, false, 1e-12},
};
INSTANTIATE_TEST_SUITE_P(Schemes, ThackerBowl, ::testing::ValuesIn(kSchemes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
