// The parabolic bowl with a moving shoreline (Thacker's radially symmetric oscillation): a
// square of triangles over the bowl depth D0 (1 - r^2 / L^2), frictionless, without Coriolis,
// one layer, released at rest from the analytic elevation; the analytic elevation at any time,
// the error of a model state against it and the state's water volume.
//
//   ThackerCase c = thacker_case(50, 288, 1);   // 50 cells a side, one period in 288 steps
//   RunResult r = run_korvel(c.files, 4);
//   auto s = joined_restart(r, 288);
//   double err = thacker_l2(c.grid, s.at("eta2"), 288 * c.dt);
//   double vol = water_volume(c.grid, s.at("eta2"), s.at("idry"));
//
// Exact solution, with w = sqrt(8 g D0) / L, A = ((D0 + eta0)^2 - D0^2) / ((D0 + eta0)^2 + D0^2)
// and c = 1 - A cos(w t):
//   eta(r, t) = D0 (sqrt(1 - A^2) / c - 1 - r^2 / L^2 ((1 - A^2) / c^2 - 1)),
// wet where eta + D0 (1 - r^2 / L^2) > 0; the radial velocity w r A sin(w t) / (2 c). The
// shoreline swings between about 422 km and 439 km from the centre, in the square of 951.6 km.
// The time stepping is centred (thetai 0.5), which damps the oscillation least.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "grid_measures.hpp"

namespace korvel::test::thacker {

using korvel::fixtures::ElemKind;
using korvel::fixtures::Grid;
using korvel::fixtures::GridSpec;
using korvel::fixtures::ParamFile;

constexpr double g = 9.81;
constexpr double D0 = 50.0;          // depth at the centre [m]
constexpr double L = 430620.0;       // radius of the bowl at the datum [m]
constexpr double eta0 = 2.0;         // initial elevation at the centre [m]
constexpr double side = 951646.0;    // side of the square domain [m]
constexpr double h0 = 0.01;          // least depth of a wet node [m]

inline double omega() { return std::sqrt(8.0 * g * D0) / L; }
inline double period() { return 2.0 * M_PI / omega(); }  // 43,193 s
inline double amplitude_a() {
  const double a = (D0 + eta0) * (D0 + eta0), b = D0 * D0;
  return (a - b) / (a + b);
}

// Depth of the bowl below the datum [m] (negative outside the bowl: dry land).
inline double depth(double r) { return D0 * (1.0 - r * r / (L * L)); }

// The analytic elevation at distance r from the centre and time t, where it is wet; below the
// bed (dry) it is the bed, -depth(r).
inline double eta_exact(double r, double t) {
  const double A = amplitude_a(), c = 1.0 - A * std::cos(omega() * t);
  const double eta =
      D0 * (std::sqrt(1.0 - A * A) / c - 1.0 - r * r / (L * L) * ((1.0 - A * A) / (c * c) - 1.0));
  return std::max(eta, -depth(r));
}

inline double radius(const Grid& grd, std::size_t i) { return std::hypot(grd.x[i], grd.y[i]); }

// The node flags (1 dry, 0 wet) of the initial state: an element is wet when all its nodes
// are deeper than h0, a node when one of its elements is.
inline std::vector<double> initial_dry(const Grid& grd) {
  std::vector<double> dry(grd.x.size(), 1.0);
  for (int e = 1; e <= grd.ne(); ++e) {
    bool wet = true;
    for (int p = 1; p <= 3; ++p) {
      const auto i = static_cast<std::size_t>(grd.node(e, p) - 1);
      wet = wet && eta_exact(radius(grd, i), 0.0) + grd.dp[i] > h0;
    }
    if (wet)
      for (int p = 1; p <= 3; ++p) dry[static_cast<std::size_t>(grd.node(e, p) - 1)] = 0.0;
  }
  return dry;
}

// The analytic initial elevation at the nodes.
inline std::vector<double> initial_eta(const Grid& grd) {
  std::vector<double> eta(grd.x.size());
  for (std::size_t i = 0; i < eta.size(); ++i) eta[i] = eta_exact(radius(grd, i), 0.0);
  return eta;
}

struct ThackerCase {
  GridSpec spec;
  Grid grid;
  ParamFile param;
  std::map<std::string, std::string> files;
  double dt = 0.0;
  int steps_per_period = 0;
};

// The bowl on n by n cells of two triangles, centred on the origin, run with `inunfl` over
// `periods` periods of `steps_per_period` steps; an output record and a restart file are
// written at the end of every period, the budget file "total.dat" every step.
inline ThackerCase thacker_case(int n, int steps_per_period, int inunfl, int periods = 1) {
  ThackerCase c;
  GridSpec& s = c.spec;
  s.nx = s.ny = n;
  s.dx = s.dy = side / n;
  s.x0 = s.y0 = -0.5 * side;
  s.kind = ElemKind::triangles;
  s.open_sides = 0;
  s.depth = [](double x, double y) { return depth(std::hypot(x, y)); };
  c.grid = korvel::fixtures::make_grid(s);
  c.steps_per_period = steps_per_period;
  c.dt = period() / steps_per_period;
  const int steps = periods * steps_per_period;
  ParamFile& p = c.param;
  p = ParamFile().steps(steps, c.dt);
  p.set("nramp", 0).set("ibcc", 1).set("itransport", 0).set("ic_elev", 1);
  p.set("ncor", 0).set("coriolis", 0.0).set("h0", h0).set("inunfl", inunfl).set("thetai", 0.5);
  p.set("nspool", steps_per_period).set("ihfskip", steps_per_period).set("consv_check", 1);
  p.set("hotout", 1).set("hotout_write", steps_per_period);
  c.files = korvel::fixtures::case_files(p, s);
  const Grid& grd = c.grid;
  c.files["vgrid.in"] = sigma_levels(grd, 2);
  const std::vector<double> zero(grd.x.size(), 0.0);
  c.files["drag.gr3"] = korvel::fixtures::gr3_text(grd, zero);
  c.files["elev.ic"] = korvel::fixtures::gr3_text(grd, initial_eta(grd), "elev.ic");
  // The budget needs flux regions: one region, so no side is counted.
  c.files["fluxflag.prop"] = korvel::fixtures::prop_text(grd, std::vector<double>(grd.i34.size(), 1.0));
  return c;
}

// The L2 norm of the elevation error over the wet region divided by the side of the domain
// [m]: sqrt(sum of the node areas (a third of each element's area) times (zeta - zeta_exact)^2)
// / side, over the nodes where the model or the exact solution is wet, with zeta the surface
// max(eta, -depth) (the bed where dry).
inline double thacker_l2(const Grid& grd, const std::vector<double>& eta, double t) {
  const std::vector<double> w = shape_integrals(grd);
  double s = 0.0;
  for (std::size_t i = 0; i < eta.size(); ++i) {
    const double r = radius(grd, i), h = grd.dp[i];
    const double ze = eta_exact(r, t), zm = std::max(eta[i], -h);
    if (zm + h <= h0 && ze + h <= h0) continue;
    s += w[i] * (zm - ze) * (zm - ze);
  }
  return std::sqrt(s) / side;
}

// The integral of the elevation over the grid [m3]: the sum over the elements of the area times
// the mean elevation of the nodes, dry or wet.
inline double eta_integral(const Grid& grd, const std::vector<double>& eta) {
  const std::vector<double> a = element_areas(grd);
  double v = 0.0;
  for (int e = 1; e <= grd.ne(); ++e)
    v += a[static_cast<std::size_t>(e - 1)] * element_mean(grd, e, eta);
  return v;
}

// The water volume of a state [m3]: the sum over the elements of the area times the mean water
// depth of the nodes, a dry node (flag 1) holding none.
inline double water_volume(const Grid& grd, const std::vector<double>& eta,
                           const std::vector<double>& idry) {
  const std::vector<double> a = element_areas(grd);
  double v = 0.0;
  for (int e = 1; e <= grd.ne(); ++e) {
    double d = 0.0;
    for (int p = 1; p <= 3; ++p) {
      const auto i = static_cast<std::size_t>(grd.node(e, p) - 1);
      if (idry[i] == 0.0) d += eta[i] + grd.dp[i];
    }
    v += a[static_cast<std::size_t>(e - 1)] * d / 3.0;
  }
  return v;
}

}  // namespace korvel::test::thacker
