// The lock-exchange channel shared by the end-to-end and the validation runs: a channel of
// triangles 20 m deep, without friction, with water 5 kg m-3 heavier behind a gate at mid-channel
// (linear equation of state in temperature), TVD transport, small constant mixing and the
// Shapiro filter, released at rest; the joined restart state of a run and its comparison across
// process counts.
#pragma once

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

namespace korvel::test::lock_exchange {

using korvel::NcFile;
using korvel::fixtures::ElemKind;
using korvel::fixtures::Grid;
using korvel::fixtures::GridSpec;
using korvel::fixtures::ParamFile;

constexpr double length = 32000.0, depth = 20.0, drho = 5.0, rho_light = 1000.0;
constexpr double dt = 60.0;
constexpr int nvrt = 20, steps_2h = 120, steps_6h = 360;
constexpr double t_heavy = 0.0, t_light = 5.0;  // temperatures: rho = 1005 - T

// Every variable of the joined restart files of step `it`, by name, as doubles.
inline std::map<std::string, std::vector<double>> joined_state(const RunResult& r, int it) {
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

struct LockCase {
  GridSpec spec;
  Grid grid;
  ParamFile param;
  std::map<std::string, std::string> files;
};

// The channel with nx by ny cells of dx metres and nv levels, run over `steps` steps with
// outputs and restart files every `every` steps.
inline LockCase lock_case(int nx, int ny, double dx, int nv, int steps, int every) {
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
inline void expect_same_state_on_two_to_four(LockCase& c, int it,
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

}  // namespace korvel::test::lock_exchange
