// Constants of the two-equation turbulence closure (generic length scale family), set by the
// turbulence set-up when itur = 3 and read by the stability functions and the time step.
//
//   struct ClosureConstants, instance `gls`:
//     c_mu0, gls_p, gls_m, rnub, c_psi1, c_psi2, sigma_k, sigma_psi, q2min, psi_min,
//     dissipation_min
//
// The generic length scale is psi = c_mu0^gls_p * q2^gls_m * xl^rnub. Every value is 0 until
// the set-up runs; "MY" leaves sigma_k and sigma_psi at 0. The non-integer entries of the
// closure table are single-precision constants widened to double.
#pragma once

namespace korvel {

struct ClosureConstants {
  double c_mu0 = 0.0;            // stability constant, sqrt(0.3) [nondim]
  double gls_p = 0.0;            // exponent of c_mu0 in psi [nondim]
  double gls_m = 0.0;            // exponent of q2 in psi [nondim]
  double rnub = 0.0;             // exponent of xl in psi [nondim]
  double c_psi1 = 0.0;           // production coefficient of the psi equation [nondim]
  double c_psi2 = 0.0;           // dissipation coefficient of the psi equation [nondim]
  double sigma_k = 0.0;          // Schmidt number of q2 [nondim]
  double sigma_psi = 0.0;        // Schmidt number of psi [nondim]
  double q2min = 0.0;            // smallest q2 [m2 s-2]
  double psi_min = 0.0;          // smallest psi [units of psi]
  double dissipation_min = 0.0;  // smallest dissipation rate [m2 s-3]
};

extern ClosureConstants gls;

}  // namespace korvel
