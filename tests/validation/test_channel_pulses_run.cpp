// Translating pulses: a frictionless channel 70 km x 2 km x 10 m of 250 m cells (8 across),
// open at both ends with the elevation held at 0, hot-started with u = 0.5 m/s, carries a
// Gaussian (sigma 2 km, tracer 1) and a 10 km square pulse (tracer 2), both from 10 to 20, for
// 50 km, on triangles and on quadrilaterals, with every scheme and the generator's WENO
// settings. Against the exact translated profiles: TVD (itr_met 2 and 3) keeps both pulses
// within [10, 20]; WENO overshoots by at most 5 % of the jump on the square and 1 % on the
// Gaussian, and its L1 error on the Gaussian is the smallest of all schemes. Measured (L1 of
// the Gaussian, upwind / TVD / TVD with implicit vertical / WENO): triangles 0.10 / 0.10 /
// 0.10 / 0.027, quadrilaterals 0.23 / 0.17 / 0.17 / 0.057; WENO's square spans 9.78 to 20.26
// on triangles and 9.84 to 20.16 on quadrilaterals. On a 100 km channel at steps of 100 s,
// one WENO stage (the generator's former default) spanned the square from -9 to 40 on
// triangles; three stages with the rows along the walls first order and epsilon1 1e-3 gave
// the Gaussian an L1 error of 0.17, above TVD's 0.11, and spanned the square 8.9 to 21.0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "fixtures/hotstart_file.hpp"
#include "run_outputs.hpp"
#include "test_support.hpp"

namespace fx = korvel::fixtures;
using namespace korvel::test;

namespace {

constexpr double length = 70000.0, width = 2000.0, dx = 250.0, u0 = 0.5, dt = 400.0;
constexpr double travel = 50000.0, start = 12000.0;
constexpr int nvrt = 2;  // one layer: the flow is the same at every level

// Tracer 1 the Gaussian, tracer 2 the square pulse, at x.
double pulse(int t, double x) {
  const double d = x - start;
  if (t == 1) return 10.0 + 10.0 * std::exp(-d * d / (2.0 * 2000.0 * 2000.0));
  return std::fabs(d) < 5000.0 ? 20.0 : 10.0;
}

struct Result {
  double lo[2], hi[2];  // range of each tracer over the wet layers
  double l1[2];         // L1 error over the L1 norm of the exact pulse above 10
};

Result run_channel(fx::ElemKind kind, int itr_met) {
  fx::GridSpec s;
  s.nx = static_cast<int>(length / dx), s.ny = static_cast<int>(width / dx), s.dx = s.dy = dx;
  s.kind = kind;
  s.open_sides = fx::west | fx::east;
  s.depth = [](double, double) { return 10.0; };
  const fx::Grid g = fx::make_grid(s);
  const int steps = static_cast<int>(travel / u0 / dt + 0.5);
  // A barotropic run with transport; the WENO settings are the generator's.
  fx::ParamFile p = fx::ParamFile().steps(steps, dt);
  p.set("ihot", 2).set("ibcc", 1).set("itransport", 1).set("itr_met", itr_met).set("h_tvd", 0.1);
  p.set("nramp", 0).set("nrampbc", 0).set("itur", 0).set("dfv0", 1.0e-6).set("dfh0", 1.0e-6);
  p.set("ihorcon", 0).set("ncor", 0).set("coriolis", 0.0).set("nspool", steps).set("ihfskip", steps);
  p.set("hotout", 1).set("hotout_write", steps);
  // The flow is uniform: one backtracking sub-step per step is exact.
  p.set("dtb_min", dt).set("dtb_max", dt);
  auto files = fx::case_files(p, s);
  const double zero = 0.0;
  files["bctides.in"] = fx::bctides_text(g, &zero);
  files["drag.gr3"] = fx::gr3_text(g, std::vector<double>(g.x.size(), 0.0));
  fx::VgridSigma v;
  v.nvrt = nvrt;
  files["vgrid.in"] = fx::vgrid_sigma_text(g, v);
  files["tvd.prop"] = fx::prop_text(g, std::vector<double>(g.i34.size(), 1.0));
  HotstartData h = hotstart_from(g, nvrt, 2);
  std::vector<double> xc(static_cast<std::size_t>(g.ne()));
  for (int e = 1; e <= g.ne(); ++e) {
    const int n = g.i34[static_cast<std::size_t>(e - 1)];
    for (int q = 1; q <= n; ++q) xc[static_cast<std::size_t>(e - 1)] += g.x[static_cast<std::size_t>(g.node(e, q) - 1)] / n;
  }
  // Fields: item slowest, then level, then tracer.
  auto at = [](int item, int k, int t) { return (static_cast<std::size_t>(item - 1) * nvrt + (k - 1)) * 2 + (t - 1); };
  for (int k = 1; k <= nvrt; ++k)
    for (int t = 1; t <= 2; ++t) {
      for (int e = 1; e <= g.ne(); ++e) h.real["tr_el"][at(e, k, t)] = pulse(t, xc[static_cast<std::size_t>(e - 1)]);
      for (int i = 1; i <= g.np(); ++i)
        h.real["tr_nd"][at(i, k, t)] = h.real["tr_nd0"][at(i, k, t)] = pulse(t, g.x[static_cast<std::size_t>(i - 1)]);
    }
  for (double& u : h.real["su2"]) u = u0;
  for (const char* n : {"dfv", "dfh"})
    for (double& x : h.real[n]) x = 1.0e-6;
  TempDir tmp(false);
  const std::string path = (tmp.path() / "hotstart.nc").string();
  write_hotstart(path, h);
  files["hotstart.nc"] = read_file(path);

  const RunResult r = run_korvel(files, 4, {}, true, {}, 900);
  Result res{};
  EXPECT_EQ(r.status, 0) << r.out;
  if (r.status != 0) return res;
  const auto end = joined_restart(r, steps);
  const std::vector<double>& tr = end.at("tr_el");
  double den = 0.0;
  for (int t = 0; t < 2; ++t) res.lo[t] = 1e30, res.hi[t] = -1e30;
  for (int e = 1; e <= g.ne(); ++e)
    for (int t = 1; t <= 2; ++t) {
      const double exact = pulse(t, xc[static_cast<std::size_t>(e - 1)] - travel);
      if (t == 1) den += std::fabs(exact - 10.0);
      for (int k = 2; k <= nvrt; ++k) {
        const double c = tr[at(e, k, t)];
        res.lo[t - 1] = std::min(res.lo[t - 1], c);
        res.hi[t - 1] = std::max(res.hi[t - 1], c);
        res.l1[t - 1] += std::fabs(c - exact) / (nvrt - 1);
      }
    }
  for (double& l : res.l1) l /= den;  // equal element areas
  return res;
}

}  // namespace

TEST(ChannelPulses, TvdKeepsTheBoundsAndWenoIsTheMostAccurate) {
  for (const fx::ElemKind kind : {fx::ElemKind::triangles, fx::ElemKind::quads}) {
    const char* name = kind == fx::ElemKind::quads ? "quadrilaterals" : "triangles";
    Result r[5];
    for (int m = 1; m <= 4; ++m) {
      r[m] = run_channel(kind, m);
      std::printf("%s, itr_met %d: Gaussian [%.6f, %.6f] L1 %.4f; square [%.6f, %.6f] L1 %.4f\n", name, m,
                  r[m].lo[0], r[m].hi[0], r[m].l1[0], r[m].lo[1], r[m].hi[1], r[m].l1[1]);
    }
    for (int m : {2, 3})
      for (int t = 0; t < 2; ++t) {
        EXPECT_GE(r[m].lo[t], 10.0 - 1e-12) << name << " itr_met " << m << " tracer " << t + 1;
        EXPECT_LE(r[m].hi[t], 20.0 + 1e-12) << name << " itr_met " << m << " tracer " << t + 1;
      }
    // WENO: overshoot against the jump of 10, then the L1 error of the Gaussian.
    EXPECT_LE(std::max(10.0 - r[4].lo[1], r[4].hi[1] - 20.0), 0.5) << name << " square";
    EXPECT_LE(std::max(10.0 - r[4].lo[0], r[4].hi[0] - 20.0), 0.1) << name << " Gaussian";
    for (int m = 1; m <= 3; ++m) EXPECT_LT(r[4].l1[0], r[m].l1[0]) << name << " WENO against itr_met " << m;
  }
}
