// Turbulence closure of the step (phase 13): with itur = 2 the Pacanowski-Philander closure
// sets the vertical viscosity and diffusivity of every augmented node from the Richardson
// number of its column. No exchange follows: every copy of a node has the same inputs.
#include <algorithm>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"
#include "step/turbulence.hpp"

namespace korvel {

PpLimits pp_limits(double d, double h1, double h2, const PpLimits& at_h1, const PpLimits& at_h2) {
  if (d <= h1) return at_h1;
  if (d >= h2) return at_h2;
  const double f = (d - h1) / (h2 - h1);
  PpLimits l;
  l.vmax = at_h1.vmax + (at_h2.vmax - at_h1.vmax) * f;
  l.vmin = at_h1.vmin + (at_h2.vmin - at_h1.vmin) * f;
  l.tmin = at_h1.tmin + (at_h2.tmin - at_h1.tmin) * f;
  return l;
}

void pp_column(int kb, int nvrt, const double* rho, const double* z, const double* u,
               const double* v, double rho0, const PpLimits& lim, double* dfv, double* dfh) {
  // 9.81 / 1500^2, the compressibility part of N^2.
  const double n2_sound = 4.360000000000001e-6;
  for (int k = kb; k <= nvrt; ++k) {
    double grad = 0.0;
    if (k != kb && k != nvrt) grad = (rho[k] - rho[k - 2]) / (z[k] - z[k - 2]);
    const double n2 = -9.81 * (grad / rho0 + n2_sound);
    const int ku = std::min(k + 1, nvrt), kl = std::max(k - 1, kb);
    if (ku == kl) parallel_abort("STEP: k1=k2");
    const double dz = z[ku - 1] - z[kl - 1];
    const double du = (u[ku - 1] - u[kl - 1]) / dz;
    const double dv = (v[ku - 1] - v[kl - 1]) / dz;
    const double ri = n2 / std::max(du * du + dv * dv, 1e-10);
    const double r = 1.0 + 5.0 * std::max(ri, 0.0);
    dfv[k - 1] = lim.vmin + lim.vmax / (r * r);
    dfh[k - 1] = lim.tmin + dfv[k - 1] / r;
  }
}

namespace {

void pp_closure() {
  const Settings& p = param;
  const int nvrt = vgrid.nvrt;
  mix.dfv.fill(0.0);
  mix.dfh.fill(0.0);
  const PpLimits at1{p.vdmax_pp1, p.vdmin_pp1, p.tdmin_pp1};
  const PpLimits at2{p.vdmax_pp2, p.vdmin_pp2, p.tdmin_pp2};
  for (int j = 1; j <= dom.npa; ++j) {
    if (lev.idry(j) == 1) continue;
    if (fld.water_density(1, j) < -98.0) parallel_abort("Impossible dry 1");
    const PpLimits lim = pp_limits(dom.dp(j), p.h1_pp, p.h2_pp, at1, at2);
    pp_column(lev.node_bottom(j), nvrt, &fld.water_density(1, j), &lev.zcor(1, j),
              &fld.uu_node(1, j), &fld.vv_node(1, j), p.rho0, lim, &mix.dfv(1, j),
              &mix.dfh(1, j));
  }
  if (par.myrank == 0) mirror_line(ff("done turbulence closure (PP)..."));
}

}  // namespace

void step_turbulence() {
  if (param.itur == 2) pp_closure();
}

}  // namespace korvel
