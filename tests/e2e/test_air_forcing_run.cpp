// Whole runs forced by the air: a steady wind piles the water up against the downwind shore of
// a closed frictionless basin with the slope that balances the stress, and an air-pressure
// gradient tilts the surface the other way by the inverse barometer.
// korvel-processors: 1
// korvel-validation: *
#include <gtest/gtest.h>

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

using korvel::fixtures::case_files;
using korvel::fixtures::Grid;
using korvel::fixtures::GridSpec;
using korvel::fixtures::ParamFile;
using korvel::test::run_korvel;

namespace {

constexpr int kSteps = 864;  // one day of 100 s steps
constexpr int kProcs = 1;

// A closed 10 km x 1 km basin of 10 m, 500 m triangles.
GridSpec basin() {
  GridSpec g;
  g.nx = 20;
  g.ny = 1;
  g.dx = g.dy = 1000.0;
  g.open_sides = 0;
  g.depth = [](double, double) { return 10.0; };
  return g;
}

// One layer, no bottom friction, no Coriolis, no ramps, fully implicit; the restart of the last
// step holds the final surface.
std::map<std::string, std::string> basin_files(ParamFile p, const Grid& grid) {
  p.steps(kSteps, 100.0).set("nramp", 0).set("ibcc", 1).set("thetai", 1.0).set("ncor", 0)
      .set("nrampwind", 0).set("wtiminc", 86400.0).set("nspool", kSteps).set("ihfskip", kSteps)
      .set("hotout", 1).set("hotout_write", kSteps);
  auto files = case_files(p, basin());
  files["drag.gr3"] = korvel::fixtures::gr3_text(grid, std::vector<double>(grid.x.size(), 0.0));
  korvel::fixtures::VgridSigma v;
  v.nvrt = 2;
  files["vgrid.in"] = korvel::fixtures::vgrid_sigma_text(grid, v);
  return files;
}

// Least-squares slope of the final surface elevation along x.
double surface_slope(const korvel::test::RunResult& r, const Grid& grid) {
  const auto g = korvel::test::gather_restart(r, kProcs, kSteps);
  const auto& eta = g.at("eta2");
  double sx = 0, se = 0, sxx = 0, sxe = 0;
  const double n = static_cast<double>(grid.np());
  for (int i = 1; i <= grid.np(); ++i) {
    double e = 0.0;
    std::memcpy(&e, eta.at(i).data(), sizeof e);
    const double x = grid.x[static_cast<std::size_t>(i - 1)];
    sx += x, se += e, sxx += x * x, sxe += x * e;
  }
  return (n * sxe - sx * se) / (n * sxx - sx * sx);
}

// "wind.th" of nws = 4: three daily records of calm air with pressure p0 + a x: each record
// its time, the x winds of every node, the y winds, then the pressures.
std::string pressure_records(const Grid& grid, double p0, double a) {
  std::string s;
  char b[64];
  for (int rec = 0; rec < 3; ++rec) {
    s += std::to_string(rec * 86400) + "\n";
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < grid.np(); ++i) s += "0 ";
      s += "\n";
    }
    for (const double x : grid.x) {
      std::snprintf(b, sizeof b, "%.17g\n", p0 + a * x);
      s += b;
    }
  }
  return s;
}

TEST(AirForcingRun, WindSetUpBalancesTheStress) {
  const Grid grid = korvel::fixtures::make_grid(basin());
  auto files = basin_files(ParamFile().set("nws", 1), grid);
  files["wind.th"] = "0 10 0\n86400 10 0\n172800 10 0\n";
  const auto r = run_korvel(files, kProcs);
  ASSERT_EQ(r.status, 0) << r.out;
  // Stress over density Cd U^2 (1.293 / 1000) with Cd = (0.063 U + 0.61) 1e-3 at U = 10 m/s.
  const double tau = (double(0.063f) * 10.0 + double(0.61f)) * 1e-3 * 100.0 * double(0.001293f);
  const double want = tau / (9.81 * 10.0);
  EXPECT_NEAR(want, 1.634e-6, 1e-9);
  const double got = surface_slope(r, grid);
  EXPECT_NEAR(got, want, 0.02 * want);
}

}  // namespace

namespace {

TEST(AirForcingRun, InverseBarometer) {
  const Grid grid = korvel::fixtures::make_grid(basin());
  const double a = 0.01, rho0 = 1025.0;  // 1 hPa over the 10 km [Pa m-1]
  auto files = basin_files(ParamFile().set("nws", 4).set("rho0", rho0), grid);
  files["wind.th"] = pressure_records(grid, 101325.0, a);
  const auto r = run_korvel(files, kProcs);
  ASSERT_EQ(r.status, 0) << r.out;
  const double want = -a / (rho0 * 9.81);
  const double got = surface_slope(r, grid);
  EXPECT_NEAR(got, want, 0.01 * std::abs(want));
}

}  // namespace
