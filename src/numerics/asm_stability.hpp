// Stability functions of the two-equation turbulence closure: the vertical viscosity and
// diffusivities at one node level from the mixing length, q2 and the density stratification.
#pragma once

#include <string_view>

namespace korvel {

// The four stability coefficients of one level.
struct StabilityCoefficients {
  double cm = 0.0;    // of the viscosity [nondim]
  double ch = 0.0;    // of the tracer diffusivity [nondim]
  double cq = 0.0;    // of the diffusivity of q2 [nondim]
  double cpsi = 0.0;  // of the diffusivity of the length-scale variable [nondim]
};

// Bounds of the stratification parameter Gh [nondim].
inline constexpr double gh_min = -0.28;
inline constexpr double gh_max = 0.0233;

// Gh = xl^2 0.5 / q2 (9.81 / rho drho_dz), clamped to [gh_min, gh_max]. xl mixing length [m],
// q2 [m2 s-2], rho density [kg m-3], drho_dz vertical density gradient [kg m-4].
double stability_gh(double xl, double q2, double rho, double drho_dz);

// Coefficients at a clamped gh for the stability functions turb_stab: "GA" (Galperin) or "KC"
// (Kantha and Clayson, whose cq and cpsi divide cm by the Schmidt numbers sigma_k and
// sigma_psi). Any other value stops the run with "Unknown ASM:" and the value.
StabilityCoefficients stability_functions(std::string_view turb_stab, double gh, double sigma_k,
                                          double sigma_psi);

// asm_stability at level k (kb..nvrt, not checked) of one column: heights z [m] and densities rho
// [kg m-3] indexed from level 1 (z[k - 1] is level k), q2 and xl the values at level k.
void asm_stability_level(int k, int kb, int nvrt, const double* z, const double* rho, double q2,
                         double xl, std::string_view turb_stab, double sigma_k,
                         double sigma_psi, double& vd, double& td, double& qd1, double& qd2);

// At node j and level k, from node_bottom, zcor, water_density, q2, xl, turb_stab and the
// closure's Schmidt numbers: vd viscosity, td tracer diffusivity, qd1 diffusivity of q2, qd2
// diffusivity of the length-scale variable [m2 s-1]. The density gradient is 0 at the bottom
// and the surface level, a centred difference elsewhere. A level below node_bottom(j) or above
// nvrt stops the run with "Wrong input level:" and k.
void asm_stability(int j, int k, double& vd, double& td, double& qd1, double& qd2);

}  // namespace korvel
