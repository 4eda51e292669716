// The turbulence channels shared by the end-to-end and the validation runs: a steady channel
// flow fed by a discharge under log-law drag, and a stratified closed channel mixed from the
// surface by a uniform wind (Kato-Phillips); what the tests read back from their outputs.
#pragma once

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "run_outputs.hpp"

namespace korvel::test::turbulence {

using korvel::fixtures::ParamFile;

// A real value as text, all its digits.
inline std::string num(double v) {
  std::ostringstream o;
  o.precision(17);
  o << v;
  return o.str();
}

// The node of grid g at (x, y) (0 if none).
inline int node_at(const korvel::fixtures::Grid& g, double x, double y) {
  for (int n = 0; n < g.np(); ++n) {
    const auto i = static_cast<std::size_t>(n);
    if (std::abs(g.x[i] - x) < 1.0 && std::abs(g.y[i] - y) < 1.0) return n + 1;
  }
  return 0;
}

// A 10 km x 500 m channel of 500 m by 250 m cells, 5 m deep, 20 sigma levels, fed by a
// discharge of kq m3/s at the west end (ramped in over 0.05 days) and held at elevation 0 at the
// east end, log-law drag over a roughness of 1 mm, the two-equation closure met with "KC", no
// Coriolis force, no horizontal viscosity; `steps` steps of 150 s from rest.
constexpr double kq = 1000.0;

inline korvel::fixtures::GridSpec channel_spec() {
  korvel::fixtures::GridSpec gs;
  gs.nx = 20, gs.ny = 2, gs.dx = 500.0, gs.dy = 250.0;
  gs.depth = [](double, double) { return 5.0; };
  gs.open_sides = korvel::fixtures::west | korvel::fixtures::east;
  return gs;
}

inline std::map<std::string, std::string> channel_case(const char* met, int steps) {
  const korvel::fixtures::GridSpec gs = channel_spec();
  ParamFile p = ParamFile().steps(steps, 150.0).set("itur", 3).set("turb_met", met)
                    .set("turb_stab", "KC").set("xlsc0", 1.0).set("bfric", 1).set("dzb_min", 0.01)
                    .set("nramp", 1).set("dramp", 0.05).set("ncor", 0).set("coriolis", 0.0)
                    .set("nspool", steps).set("ihfskip", steps).set("vdff", 1)
                    .set("bdrc", 1).set("hotout", 1).set("hotout_write", steps);
  auto files = korvel::fixtures::case_files(p, gs);
  const korvel::fixtures::Grid g = korvel::fixtures::make_grid(gs);
  const auto np = static_cast<std::size_t>(g.np());
  files["rough.gr3"] = korvel::fixtures::gr3_text(g, std::vector<double>(np, 1e-3));
  files["diffmin.gr3"] = korvel::fixtures::gr3_text(g, std::vector<double>(np, 1e-6));
  files["diffmax.gr3"] = korvel::fixtures::gr3_text(g, std::vector<double>(np, 1.0));
  files["vgrid.in"] = korvel::fixtures::vgrid_sigma_text(g, {20, {}});
  // Segment 1 is the east end (elevation 0), segment 2 the west end (inflow: the discharge is
  // negative along the outward normal).
  files["bctides.in"] = "channel\n0 40. ntpot, tpot_min_depth\n0 nbfreq\n2 nope\n" +
                        std::to_string(g.open_bnd.at(0).nodes.size()) + " 2 0 0 0\n0.0\n" +
                        std::to_string(g.open_bnd.at(1).nodes.size()) + " 0 2 0 0\n" +
                        num(-kq) + "\n";
  return files;
}

// A closed channel `length` by `width` of quadrilaterals of `dx` by `width`, `depth` deep, with
// `nv` sigma levels, at rest, stratified with N = 0.01 s-1 through a linear equation of state in
// temperature (rho = 1000 - T, T = 10 C at the bed), under a uniform wind of 8.27 m/s along
// it (u* = 0.01 m/s), without bottom drag, under the two-equation closure met with stab; `steps`
// steps of dt, temperatures and wind stress written every `every` steps.
struct KatoCase {
  korvel::fixtures::Grid grid;
  std::map<std::string, std::string> files;
};

constexpr double kato_n = 0.01, kato_wind = 8.27;

inline KatoCase kato_case(const char* met, const char* stab, double length, double width,
                          double dx, double depth, int nv, int steps, double dt, int every) {
  korvel::fixtures::GridSpec gs;
  gs.nx = static_cast<int>(std::lround(length / dx)), gs.ny = 1, gs.dx = dx, gs.dy = width;
  gs.kind = korvel::fixtures::ElemKind::quads;
  gs.open_sides = 0;
  gs.depth = [depth](double, double) { return depth; };
  KatoCase c;
  c.grid = korvel::fixtures::make_grid(gs);
  const korvel::fixtures::Grid& g = c.grid;
  ParamFile p = ParamFile().steps(steps, dt);
  p.set("ibcc", 0).set("itransport", 1).set("itr_met", 2).set("nramp", 0).set("nrampbc", 0);
  p.set("ieos_type", 1).set("eos_a", -1.0).set("eos_b", 1000.0).set("rho0", 1000.0);
  p.set("ic_TEM", 2).set("ic_SAL", 2).set("ihorcon", 0).set("ncor", 0).set("coriolis", 0.0);
  p.set("itur", 3).set("turb_met", met).set("turb_stab", stab).set("xlsc0", 1.0);
  p.set("nws", 1).set("wtiminc", steps * dt).set("nrampwind", 0).set("bfric", 0);
  p.set("nspool", every).set("ihfskip", steps).set("temp", 1).set("wist", 1).set("hvel", 0)
      .set("dahv", 0).set("hotout", 1).set("hotout_write", steps);
  c.files = korvel::fixtures::case_files(p, gs);
  c.files["vgrid.in"] = korvel::fixtures::vgrid_sigma_text(g, {nv, {}});
  const std::vector<double> zero(g.x.size(), 0.0);
  c.files["drag.gr3"] = korvel::fixtures::gr3_text(g, zero);
  c.files["tvd.prop"] = korvel::fixtures::prop_text(g, std::vector<double>(g.i34.size(), 1.0));
  c.files["diffmin.gr3"] = korvel::fixtures::gr3_text(g, std::vector<double>(g.x.size(), 1e-6));
  c.files["diffmax.gr3"] = korvel::fixtures::gr3_text(g, std::vector<double>(g.x.size(), 1.0));
  // dT/dz = N^2 rho0 / g, over points reaching beyond the bed and the surface so that the
  // spline's end conditions stay outside the water.
  const double dtdz = kato_n * kato_n * 1000.0 / 9.81;
  std::string ts = "12\n";
  for (int k = 0; k < 12; ++k) {
    const double z = -depth - 10.0 + k * (depth + 20.0) / 11.0;
    ts += std::to_string(k + 1) + " " + num(z) + " " + num(10.0 + dtdz * (z + depth)) + " 0.0\n";
  }
  c.files["ts.ic"] = ts;
  const std::string w = num(kato_wind);
  c.files["wind.th"] = "0 " + w + " 0\n" + num(steps * dt) + " " + w + " 0\n" +
                       num(2 * steps * dt) + " " + w + " 0\n";
  return c;
}

// Depth below the surface of the largest temperature gradient at `node` in record `rec` of the
// merged outputs: the peak of the parabola through the largest layer gradient (at the middle
// of its layer) and those of the layers below and above it.
inline double gradient_depth(const korvel::test::Merged& m, int rec, int node) {
  const auto& t = m.at("temp").at(1).at(rec).at(node);
  const auto& z = m.at("zcor").at(1).at(rec).at(node);
  const std::size_t nv = z.size();
  std::vector<double> grad(nv), zm(nv);
  std::size_t at = 1;
  for (std::size_t k = 1; k < nv; ++k) {
    grad[k] = (double(t[k]) - double(t[k - 1])) / (double(z[k]) - double(z[k - 1]));
    zm[k] = 0.5 * (double(z[k]) + double(z[k - 1]));
    if (grad[k] > grad[at]) at = k;
  }
  double peak = zm[at];
  if (at > 1 && at + 1 < nv) {
    const double curv = grad[at - 1] - 2.0 * grad[at] + grad[at + 1];
    if (curv < 0.0) peak += 0.5 * (grad[at - 1] - grad[at + 1]) / curv * 0.5 * (zm[at + 1] - zm[at - 1]);
  }
  return double(z[nv - 1]) - peak;
}

// u* from the wind stress of record rec at node n.
inline double wind_ustar(const korvel::test::Merged& m, int rec, int n) {
  const auto& ws = m.at("wind_stress").at(1).at(rec).at(n);
  return std::sqrt(std::hypot(double(ws[0]), double(ws[1])));
}

}  // namespace korvel::test::turbulence
