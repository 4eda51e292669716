// Bulk turbulent air-sea fluxes of one node: a Monin-Obukhov similarity iteration (Zeng, Zhao
// and Dickinson 1998) with wind at 10 m and temperature and humidity at 2 m, roughness lengths
// from the friction velocity, a first guess of the stability from a bulk Richardson number and
// ten passes (fewer when the stable cap is reached) updating the friction velocity, the
// temperature and humidity scales, the Obukhov length and a convective gust speed.
#pragma once

namespace korvel {

// Saturation vapour pressure over water [Pa] at x [degC], x floored at -85 (a polynomial in
// Horner form with single-precision coefficients).
double vapour_pressure_polynomial(double x);
// The same for a temperature in kelvin: e(max(-85, t - 273.16)).
double saturation_vapor_pressure(double t_kelvin);

// Stability functions for zeta < 0: momentum (with its pi/2) and heat.
double psi_m_unstable(double zeta);
double psi_h_unstable(double zeta);

// The profile functions of a pass: kappa U / u* for momentum at 10 m and kappa / c_h for heat
// at 2 m, from the stability zeta, the Obukhov length L [m] and the roughness length [m].
double momentum_profile(double zeta_u, double obukhov, double z0m);
double heat_profile(double zeta_t, double obukhov, double z0h);

// Air and surface-water state of one node.
struct BulkInputs {
  double u_air = 0.0, v_air = 0.0;      // wind [m s-1]
  double p = 101325.0;                  // air pressure [Pa]
  double t_air = 0.0;                   // air temperature [degC]
  double q_air = 0.0;                   // specific humidity [kg kg-1]
  double t_sea = 0.0;                   // surface water temperature [degC]
  double s_sea = 0.0;                   // surface salinity [psu]
  double u_water = 0.0, v_water = 0.0;  // surface water velocity [m s-1]
};

struct BulkFluxes {
  double sensible = 0.0;  // sensible heat flux, positive upward [W m-2]
  double latent = 0.0;    // latent heat flux, positive upward [W m-2]
  double tau_x = 0.0;     // wind stress, x component [N m-2]
  double tau_y = 0.0;     // wind stress, y component [N m-2]
};

// The fluxes of one node (no speed checks).
BulkFluxes bulk_node_fluxes(const BulkInputs& in);

// The speed checks of node k (local index): air above 100 m/s or water above 20 m/s (or a
// speed that is not finite) stops the run; above 50 or 5 writes a warning.
void check_bulk_speeds(int k, double u_air, double v_air, double u_water, double v_water);

}  // namespace korvel
