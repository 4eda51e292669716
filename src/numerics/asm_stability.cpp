/*
 * Computes viscosity and diffusivities at one level of a water column from the local turbulence
 * and stratification. asm_stability checks the level and hands the node's columns of the shared
 * state to asm_stability_level, which forms the density gradient, gets the clamped Gh, turns it
 * into four factors and scales each by xl sqrt(q2). Nothing in the shared state is changed.
 */
#include "numerics/asm_stability.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/abort.hpp"
#include "state/closure_state.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

double stability_gh(double xl, double q2, double rho, double drho_dz) {
  // q2 must be above 0. Density falling upwards gives a negative Gh.
  const double gh = xl * xl * 0.5 / q2 * (9.81 / rho * drho_dz);
  return std::min(std::max(gh, gh_min), gh_max);
}

StabilityCoefficients stability_functions(std::string_view turb_stab, double gh, double sigma_k,
                                          double sigma_psi) {
  const double sqrt2 = std::sqrt(2.0);
  StabilityCoefficients c;
  if (turb_stab == "GA") {
    // The clamp on gh keeps the denominators positive: at gh = 0.0233 this one is about 0.192, and
    // the one of "KC" about 0.297.
    const double d = 1.0 - double(34.676f) * gh;
    const double sh = double(0.49393f) / d;
    const double sm = (double(0.39327f) - double(3.0858f) * gh) / d / (1.0 - double(6.1272f) * gh);
    c.cm = sqrt2 * sm;
    c.ch = sqrt2 * sh;
    c.cq = sqrt2 * double(0.2f);
    c.cpsi = c.cq;
  } else if (turb_stab == "KC") {
    const double sh = double(0.4939f) / (1.0 - double(30.19f) * gh);
    c.cm = sqrt2 * (double(0.392f) + double(17.07f) * sh * gh) / (1.0 - double(6.127f) * gh);
    c.ch = sqrt2 * sh;
    c.cq = c.cm / sigma_k;
    c.cpsi = c.cm / sigma_psi;
  } else {
    abort_ff("Unknown ASM:", turb_stab);
  }
  return c;
}

void asm_stability_level(int k, int kb, int nvrt, const double* z, const double* rho, double q2,
                         double xl, std::string_view turb_stab, double sigma_k,
                         double sigma_psi, double& vd, double& td, double& qd1, double& qd2) {
  double drho_dz = 0.0;
  // Level k is entry k - 1, so this spans the levels above and below k; at either end level one of
  // them would lie outside the water column.
  if (k != kb && k != nvrt) drho_dz = (rho[k] - rho[k - 2]) / (z[k] - z[k - 2]);
  const double gh = stability_gh(xl, q2, rho[k - 1], drho_dz);
  const StabilityCoefficients c = stability_functions(turb_stab, gh, sigma_k, sigma_psi);
  const double s = xl * std::sqrt(q2);
  vd = c.cm * s;
  td = c.ch * s;
  qd1 = c.cq * s;
  qd2 = c.cpsi * s;
}

void asm_stability(int j, int k, double& vd, double& td, double& qd1, double& qd2) {
  const int nvrt = vgrid.nvrt;
  const int kb = lev.node_bottom(j);
  if (k < kb || k > nvrt) abort_ff("Wrong input level:", k);
  asm_stability_level(k, kb, nvrt, &lev.zcor(1, j), &fld.water_density(1, j), mix.q2(k, j),
                      mix.xl(k, j), param.turb_stab, gls.sigma_k, gls.sigma_psi, vd, td, qd1,
                      qd2);
}

}  // namespace korvel
