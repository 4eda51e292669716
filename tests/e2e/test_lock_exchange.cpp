// Lock exchange: a 32 km x 1 km channel of 250 m cells, 20 m deep, 20 sigma levels, without
// friction, with water 5 kg m-3 heavier behind a gate at mid-channel (linear equation of state
// in temperature), TVD transport, small constant mixing and the Shapiro filter, released at
// rest. The heavy water runs along the bottom and the light water along the surface; both fronts
// (where the bottom or the surface temperature crosses the mean) advance at 0.5 sqrt(g' H)
// within 10 % between 2 h and 6 h (one process). The whole state after 2 h, gathered by global number, is bitwise the
// same on 1, 2, 3 and 4 processes. The checked build runs a coarse channel for the bits only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "runtime/netcdf_file.hpp"
#include "test_support.hpp"

using korvel::NcFile;
using korvel::fixtures::ElemKind;
using korvel::fixtures::Grid;
using korvel::fixtures::GridSpec;
using korvel::fixtures::ParamFile;
using korvel::test::run_korvel;
using korvel::test::run_program;
using korvel::test::RunResult;

namespace {

constexpr double length = 32000.0, depth = 20.0, drho = 5.0, rho_light = 1000.0;
constexpr double dt = 60.0;
constexpr int nvrt = 20, steps_2h = 120, steps_6h = 360;
constexpr double t_heavy = 0.0, t_light = 5.0;  // temperatures: rho = 1005 - T

// Every variable of the joined restart files of step `it`, by name, as doubles.
std::map<std::string, std::vector<double>> joined_state(const RunResult& r, int it) {
  std::map<std::string, std::vector<double>> out;
  auto j = run_program("korvel_join_restart", r.files, 0, {std::to_string(it)});
  EXPECT_EQ(j.status, 0) << j.out;
  if (j.status != 0) return out;
  NcFile f = NcFile::open((j.dir / "hotstart.nc").string());
  for (int v = 0; v < f.nvars(); ++v) {
    std::size_t n = 1;
    for (const auto s : f.var_shape(v)) n *= s;
    std::vector<double>& d = out[f.inq_var(v).name];
    d.resize(n);
    f.get_var(v, d.data());
  }
  return out;
}

struct Fronts {
  double bottom = 0, surface = 0;  // x of the two fronts [m]
};

// The cross-channel mean temperature of the lowest and the top layer in every column of cells,
// and where each crosses the mean of the two waters: the heavy water's nose (bottom, furthest
// towards the light side) and the light water's nose (surface, furthest towards the heavy side).
[[maybe_unused]] Fronts fronts(const Grid& g, const std::vector<double>& tr_el, int ncol, double dx) {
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

struct LockCase {
  GridSpec spec;
  Grid grid;
  ParamFile param;
  std::map<std::string, std::string> files;
};

// The channel with nx by ny cells of dx metres and nv levels, run over `steps` steps with
// outputs and restart files every `every` steps.
LockCase lock_case(int nx, int ny, double dx, int nv, int steps, int every) {
  LockCase c;
  GridSpec& s = c.spec;
  s.nx = nx, s.ny = ny;
  s.dx = s.dy = dx;
  s.kind = ElemKind::triangles;
  s.open_sides = 0;
  s.depth = [](double, double) { return depth; };
  c.grid = korvel::fixtures::make_grid(s);
  const Grid& g = c.grid;
  ParamFile& p = c.param;
  p = ParamFile().steps(steps, dt);
  p.set("ibcc", 0).set("itransport", 1).set("itr_met", 2).set("nramp", 0).set("nrampbc", 0);
  p.set("ieos_type", 1).set("eos_a", -1.0).set("eos_b", rho_light + drho).set("rho0", 1000.0);
  p.set("itur", 0).set("dfv0", 1.0e-6).set("dfh0", 1.0e-6).set("ihorcon", 0);
  // The element-wise node velocities of the backtracking carry grid-scale noise at the fronts;
  // unfiltered it holds both noses back to 0.85 of their speed on any grid.
  p.set("ishapiro", 1).set("shapiro", 0.5);
  p.set("ncor", 0).set("coriolis", 0.0);
  p.set("nspool", every).set("ihfskip", every);
  p.set("hotout", 1).set("hotout_write", every);
  c.files = korvel::fixtures::case_files(p, s);
  korvel::fixtures::VgridSigma v;
  v.nvrt = nv;
  c.files["vgrid.in"] = korvel::fixtures::vgrid_sigma_text(g, v);
  const std::vector<double> zero(g.x.size(), 0.0);
  c.files["drag.gr3"] = korvel::fixtures::gr3_text(g, zero);
  const double gate = 0.5 * nx * dx;
  std::vector<double> temp(g.x.size()), salt(g.x.size(), 0.0);
  for (std::size_t i = 0; i < temp.size(); ++i)
    temp[i] = g.x[i] < gate ? t_heavy : g.x[i] > gate ? t_light : 0.5 * (t_heavy + t_light);
  c.files["temp.ic"] = korvel::fixtures::gr3_text(g, temp, "temp.ic");
  c.files["salt.ic"] = korvel::fixtures::gr3_text(g, salt, "salt.ic");
  c.files["tvd.prop"] = korvel::fixtures::prop_text(g, std::vector<double>(g.i34.size(), 1.0));
  return c;
}

// Every variable of the joined restart file of step `it` on 2, 3 and 4 processes has the
// bits of the one-process run's.
void expect_same_state_on_two_to_four(LockCase& c, int it,
                                      const std::map<std::string, std::vector<double>>& first) {
  c.param.steps(it, dt);
  c.files["param.in"] = c.param.text();
  for (int np = 2; np <= 4; ++np) {
    const RunResult r = run_korvel(c.files, np, {}, true, {}, 900);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto state = joined_state(r, it);
    for (const auto& [name, x] : first) {
      ASSERT_TRUE(state.count(name)) << name;
      const auto& y = state.at(name);
      ASSERT_EQ(x.size(), y.size()) << name;
      std::size_t differ = 0;
      for (std::size_t i = 0; i < x.size(); ++i) differ += std::memcmp(&x[i], &y[i], sizeof(double)) != 0;
      EXPECT_EQ(differ, 0u) << name << " on " << np << " processes";
    }
  }
}

#ifdef KORVEL_CHECKED
// The checked build is far too slow for hours of the full channel: a coarse channel of 1 km
// cells and 6 levels over 20 steps checks the same bits on 1 to 4 processes.
TEST(LockExchange, CoarseChannelSameStateOnOneToFourProcesses) {
  LockCase c = lock_case(32, 2, 1000.0, 6, 20, 20);
  const RunResult r1 = run_korvel(c.files, 1, {}, true, {}, 900);
  ASSERT_EQ(r1.status, 0) << r1.out;
  const auto first = joined_state(r1, 20);
  ASSERT_TRUE(first.count("tr_el"));
  expect_same_state_on_two_to_four(c, 20, first);
}
#else
TEST(LockExchange, FrontsAtHalfTheLongWaveSpeedAndSameStateOnOneToFourProcesses) {
  LockCase c = lock_case(128, 4, 250.0, nvrt, steps_6h, steps_2h);
  const double speed = 0.5 * std::sqrt(9.81 * drho / 1000.0 * depth);
  const RunResult r1 = run_korvel(c.files, 1, {}, true, {}, 900);
  ASSERT_EQ(r1.status, 0) << r1.out;
  const auto first = joined_state(r1, steps_2h);
  const auto end = joined_state(r1, steps_6h);
  ASSERT_TRUE(first.count("tr_el") && end.count("tr_el"));
  const Fronts a = fronts(c.grid, first.at("tr_el"), c.spec.nx, c.spec.dx);
  const Fronts b = fronts(c.grid, end.at("tr_el"), c.spec.nx, c.spec.dx);
  const double span = (steps_6h - steps_2h) * dt;
  const double ub = (b.bottom - a.bottom) / span, us = (a.surface - b.surface) / span;
  // On this grid the bottom front runs at 0.91 of the ideal speed and the surface front at 0.98.
  EXPECT_NEAR(ub, speed, 0.1 * speed) << "bottom front at " << a.bottom << " and " << b.bottom;
  EXPECT_NEAR(us, speed, 0.1 * speed) << "surface front at " << a.surface << " and " << b.surface;
  expect_same_state_on_two_to_four(c, steps_2h, first);
}
#endif

}  // namespace
