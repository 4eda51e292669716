// A stratified basin at rest over a seamount: a closed 6 km square basin 100 m deep of 500 m
// triangles with a Gaussian seamount of 1.5 km radius in the middle, temperature from 30 C at
// the surface to 5 C at 100 m (the "ts.ic" profile, which is also the mean profile of the
// force), linear equation of state, no bottom drag, steps of 100 s. Nothing but a small
// vertical diffusivity moves the water: at the sloping bed it bends the isotherms, a real but
// weak flow that grows with the diffusivity. After three days the largest side velocity stays
// below 1e-3 m/s over a seamount of steepness 0.2 and below 1e-2 m/s at 0.45 (the largest
// |h1 - h2| / (h1 + h2) over a side), and from day 1 to day 3 it does not grow by more than
// twice, or stays below 2e-4 m/s (with Coriolis the weak flow grows from about 1e-5 m/s and
// levels off near 1e-4 m/s, which the floor leaves room for). A force that does not pair with
// the transport along the levels lets short internal waves grow out of that flow, to metres per second within a day.
// The state after a day is bitwise the same on 1 and 4 processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "run_outputs.hpp"
#include "test_support.hpp"

using korvel::test::joined_restart;
using korvel::test::run_korvel;
using korvel::test::RunResult;
namespace fx = korvel::fixtures;

namespace {

constexpr double side = 6000.0, cell = 500.0, depth = 100.0, radius = 1500.0, dt = 100.0;
constexpr int steps_day = 864;

struct SeamountCase {
  const char* name;
  double height;     // of the seamount [m]
  double steepness;  // that it gives on this grid
  bool sigma;        // per-node sigma levels, else S levels
  int layers;
  double coriolis;   // [s-1]
  int nadv;          // momentum advection on (1) or off (0)
  double limit;      // largest side velocity after three days [m s-1]
};
void PrintTo(const SeamountCase& c, std::ostream* os) { *os << c.name; }

fx::GridSpec basin(double height) {
  fx::GridSpec s;
  s.nx = s.ny = static_cast<int>(side / cell);
  s.dx = s.dy = cell;
  s.kind = fx::ElemKind::triangles;
  s.open_sides = 0u;
  s.depth = [height](double x, double y) {
    const double r2 = (x - 0.5 * side) * (x - 0.5 * side) + (y - 0.5 * side) * (y - 0.5 * side);
    return depth - height * std::exp(-r2 / (radius * radius));
  };
  return s;
}

double steepness(const fx::Grid& g) {
  double s = 0.0;
  for (int e = 1; e <= g.ne(); ++e) {
    const int n = g.i34[static_cast<std::size_t>(e - 1)];
    for (int p = 1; p <= n; ++p) {
      const double a = g.dp[static_cast<std::size_t>(g.node(e, p) - 1)];
      const double b = g.dp[static_cast<std::size_t>(g.node(e, p % n + 1) - 1)];
      s = std::max(s, std::abs(a - b) / (a + b));
    }
  }
  return s;
}

std::map<std::string, std::string> case_files(const SeamountCase& c, int days) {
  const fx::GridSpec s = basin(c.height);
  const fx::Grid g = fx::make_grid(s);
  fx::ParamFile p = fx::ParamFile().steps(days * steps_day, dt);
  p.set("ibcc", 0).set("itransport", 1).set("itr_met", 2).set("nramp", 0).set("nrampbc", 0);
  p.set("ieos_type", 1).set("eos_a", -0.1).set("eos_b", 1001.0).set("rho0", 1000.0);
  p.set("ic_TEM", 2).set("ic_SAL", 2);
  p.set("ncor", 0).set("coriolis", c.coriolis).set("nadv", c.nadv);
  p.set("dfh0", 1.0e-6);
  p.set("nspool", steps_day).set("ihfskip", steps_day);
  p.set("hotout", 1).set("hotout_write", steps_day);
  auto files = fx::case_files(p, s);
  if (c.sigma) {
    fx::VgridSigma v;
    v.nvrt = c.layers + 1;
    files["vgrid.in"] = fx::vgrid_sigma_text(g, v);
  } else {
    fx::VgridSz v;
    v.nvrt = c.layers + 1;
    v.kz = 1;
    v.h_s = depth;
    v.h_c = 5.0;
    v.theta_b = 0.5;
    v.theta_f = 3.0;
    v.z_bottom = -depth;
    files["vgrid.in"] = fx::vgrid_sz_text(v);
  }
  const std::size_t np = g.x.size();
  files["drag.gr3"] = fx::gr3_text(g, std::vector<double>(np, 0.0));
  if (c.nadv == 0) files["adv.gr3"] = fx::gr3_text(g, std::vector<double>(np, 0.0));
  files["tvd.prop"] = fx::prop_text(g, std::vector<double>(g.i34.size(), 1.0));
  // Linear from 5 C at the bottom to 30 C at the surface, a little beyond both.
  std::string ts = "41\n";
  char line[96];
  for (int k = 0; k <= 40; ++k) {
    const double z = -(depth + 1.0) + (depth + 1.0) * k / 40.0;
    const double t = 5.0 + 25.0 * (z + depth) / depth;
    std::snprintf(line, sizeof line, "%d %.17g %.17g 0\n", k + 1, z, t);
    ts += line;
  }
  files["ts.ic"] = ts;
  return files;
}

// The largest horizontal speed over all side levels of a joined restart state.
double largest_speed(const std::map<std::string, std::vector<double>>& state) {
  const auto& u = state.at("su2");
  const auto& v = state.at("sv2");
  double m = 0.0;
  for (std::size_t i = 0; i < u.size(); ++i) m = std::max(m, std::hypot(u[i], v[i]));
  return m;
}

class SeamountRest : public ::testing::TestWithParam<SeamountCase> {};

TEST_P(SeamountRest, StaysAtRest) {
  const SeamountCase& c = GetParam();
  ASSERT_NEAR(steepness(fx::make_grid(basin(c.height))), c.steepness, 5e-4);
  const RunResult r = run_korvel(case_files(c, 3), 4, {}, true, {}, 900);
  ASSERT_EQ(r.status, 0) << r.out;
  const double day1 = largest_speed(joined_restart(r, steps_day));
  const double day3 = largest_speed(joined_restart(r, 3 * steps_day));
  EXPECT_LT(day3, c.limit) << "after one day " << day1;
  EXPECT_LT(day3, std::max(2.0 * day1, 2e-4)) << "after one day " << day1;
}

const SeamountCase seamounts[] = {
    {"Steepness02SigmaTenLayersRotating", 63.3, 0.2000, true, 10, 1.0e-4, 1, 1.0e-3},
    {"Steepness045SLevelsThirtyLayers", 89.15, 0.4501, false, 30, 0.0, 0, 1.0e-2},
};
INSTANTIATE_TEST_SUITE_P(, SeamountRest, ::testing::ValuesIn(seamounts),
                         [](const auto& info) { return std::string(info.param.name); });

// One day over the steep seamount with 20 sigma layers, rotating: every variable of the joined
// restart state has the same bits on 1 and 4 processes.
TEST(SeamountRestProcesses, SameStateOnOneAndFourProcesses) {
  const SeamountCase c{"", 89.15, 0.4501, true, 20, 1.0e-4, 1, 1.0e-2};
  const auto files = case_files(c, 1);
  const RunResult r1 = run_korvel(files, 1, {}, true, {}, 900);
  ASSERT_EQ(r1.status, 0) << r1.out;
  const RunResult r4 = run_korvel(files, 4, {}, true, {}, 900);
  ASSERT_EQ(r4.status, 0) << r4.out;
  const auto a = joined_restart(r1, steps_day);
  const auto b = joined_restart(r4, steps_day);
  ASSERT_TRUE(a.count("su2") && a.count("tr_el"));
  for (const auto& [name, x] : a) {
    ASSERT_TRUE(b.count(name)) << name;
    const auto& y = b.at(name);
    ASSERT_EQ(x.size(), y.size()) << name;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
      differ += std::memcmp(&x[i], &y[i], sizeof(double)) != 0;
    EXPECT_EQ(differ, 0u) << name;
  }
}

}  // namespace
