/*
 * Turns the air and water state of one node into heat fluxes and wind stress by a fixed-point
 * iteration. bulk_node_fluxes guesses a friction velocity and a stability length; each pass then
 * rebuilds the roughness lengths, takes the transfer coefficients from momentum_profile and
 * heat_profile, and derives the next length and wind speed from the resulting scales. Nothing is
 * kept between nodes. bulk_node_fluxes does not call check_bulk_speeds, so a caller that wants the
 * speed limits enforced has to call it as well.
 */
#include "forcing/bulk_fluxes.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/abort.hpp"
#include "runtime/units.hpp"

namespace korvel {

namespace {

// Constants; those given in single precision are widened as stored.
constexpr double kappa = double(0.4f);          // von Karman constant
// The next three constants are products with this value, so they must change together with it.
constexpr double grav = double(9.81f);          // [m s-2]
constexpr double g_zu = 98.10000419616699;      // g z_u
constexpr double kappa_g = 3.9240002263188387;  // kappa g
constexpr double g_zi = 9810.0004196167;        // g z_i, z_i = 1000 m
constexpr double cp_air = 1004.0;               // [J kg-1 K-1]
constexpr double latent_vap = 2501000.0;        // [J kg-1]
constexpr double r_dry = 287.0;                 // [J kg-1 K-1]
constexpr double eps_r = double(0.622f);
constexpr double one_minus_eps = double(1.0f - 0.622f);  // 0.37800002098083496
constexpr double virt = double(0.608f);
constexpr double kelvin = double(273.15f);
constexpr double theta_offset = 273.16959389671683;  // 273.15 (s) + 0.0196 (s)
constexpr double sal_reduction = double(0.000537f);
constexpr double a_c = double(0.013f);
constexpr double a_s_nu = 1.6060000147551763e-6;  // 0.11 (s) * 1.46e-5 (s)
constexpr double nu_air = double(1.46e-5f);
constexpr double c_267 = double(2.67f), c_257 = double(2.57f);
// Below these stabilities the profiles switch to their strongly unstable forms. The folded
// constants further down are evaluated here, with x_m = (1 + 16 * 1.574)^(1/4), about 2.262, so
// changing either value without recomputing them makes the profile jump at the switch.
constexpr double zeta_m = double(-1.574f), zeta_h = double(-0.465f);
constexpr double c_114 = double(1.14f), c_08 = double(0.8f);
constexpr double third = double(0.33333334f);
constexpr double p0_guess = 12.666924380804671;  // ln(10/z0m) for u* = 0.06 (s)
// Folded stability constants at zeta_m and zeta_h.
constexpr double atan_xm2 = 2.3091131249513692;   // 2 atan(x_m)
constexpr double zm_third = 1.1632370991994783;   // (-zeta_m)^(1/3)
constexpr double ln_xm = 0.48921950581733104;     // ln((1 + x_m)/2)
constexpr double ln_xm2 = 1.1179295678588932;     // ln((1 + x_m^2)/2)
constexpr double zh_third = 1.290770460352911;    // (-zeta_h)^(-1/3)
constexpr double ln_xh2 = 0.669153577253827;      // ln((1 + x_h^2)/2)
constexpr double half_pi = 1.5707963267948966;

// 2 ln((1 + x)/2) + ln((1 + x^2)/2) - 2 atan(x): psi_m without its pi/2.
double psi_m_part(double x) {
  return 2.0 * std::log((1.0 + x) / 2.0) + std::log((1.0 + x * x) / 2.0) - 2.0 * std::atan(x);
}

// The first term grows with the wind and the second takes over in weak wind, so ustar must be
// above zero. For ustar = 0.06 the terms are about 4.8e-6 and 2.68e-5 m, which gives the 12.667 of
// p0_guess.
double z0m_of(double ustar) { return a_c * ustar * ustar / grav + a_s_nu / ustar; }

}  // namespace

double vapour_pressure_polynomial(double x) {
  constexpr double c[9] = {double(611.5837f),     double(44.46069f),     double(1.4317715f),
                           double(0.026422432f),  double(0.00029929107f), double(2.0315417e-6f),
                           double(7.026207e-9f),  double(3.795343e-12f), double(-3.215824e-14f)};
  x = std::max(-85.0, x);
  return c[0] + x * (c[1] + x * (c[2] + x * (c[3] + x * (c[4] + x * (c[5] + x * (c[6] +
         x * (c[7] + x * c[8])))))));
}

double saturation_vapor_pressure(double t_kelvin) {
  return vapour_pressure_polynomial(t_kelvin - double(273.16f));
}

double psi_m_unstable(double zeta) {
  const double x = std::pow(1.0 - 16.0 * zeta, 0.25);
  // Adding pi/2 makes the function zero at zeta = 0, where x = 1 and the part alone gives -pi/2.
  // momentum_profile takes differences of two parts, so it can leave the constant out.
  return psi_m_part(x) + half_pi;
}

double psi_h_unstable(double zeta) {
  const double x = std::pow(1.0 - 16.0 * zeta, 0.25);
  return 2.0 * std::log((1.0 + x * x) / 2.0);
}

double momentum_profile(double zeta_u, double obukhov, double z0m) {
  const double l = obukhov;
  // Here l is negative, so zeta_m * l is a positive height: l = -5 gives zeta_u = -2 and a height
  // of 7.87 m. The logarithm runs up to that height and the cube-root term covers the rest up to
  // 10 m; that term vanishes at zeta_u = zeta_m, where the two unstable forms meet.
  if (zeta_u < zeta_m) {
    const double y = std::pow(1.0 - 16.0 * z0m / l, 0.25);
    return std::log(-zeta_m * (-l) / z0m) + atan_xm2 +
           c_114 * (std::pow(-zeta_u, third) - zm_third) - 2.0 * ln_xm - ln_xm2 + psi_m_part(y);
  }
  if (zeta_u < 0.0) {
    const double x = std::pow(1.0 - 16.0 * zeta_u, 0.25);
    const double y = std::pow(1.0 - 16.0 * z0m / l, 0.25);
    return std::log(10.0 / z0m) - psi_m_part(x) + psi_m_part(y);
  }
  // Zero stability lands here too, and with an infinite l only the logarithm is left. At zeta_u =
  // 1, where l = 10, this form and the next both give ln(10/z0m) + 5 - 5 z0m/l, so the profile is
  // continuous.
  if (zeta_u <= 1.0) return std::log(10.0 / z0m) + 5.0 * zeta_u - 5.0 * z0m / l;
  return std::log(l / z0m) + 5.0 * std::log(zeta_u) + zeta_u + 4.0 - 5.0 * z0m / l;
}

double heat_profile(double zeta_t, double obukhov, double z0h) {
  const double l = obukhov;
  if (zeta_t < 0.0) {
    const double yh = std::pow(1.0 - 16.0 * z0h / l, 0.25);
    const double tail = 2.0 * std::log((1.0 + yh * yh) / 2.0);
    // Same construction as for momentum, with the switch at zeta_h: l = -2 gives zeta_t = -1 and a
    // switch height of 0.93 m, below the 2 m level.
    if (zeta_t < zeta_h)
      return std::log(-zeta_h * (-l) / z0h) + c_08 * (zh_third - std::pow(-zeta_t, -third)) -
             2.0 * ln_xh2 + tail;
    const double x = std::pow(1.0 - 16.0 * zeta_t, 0.25);
    return std::log(2.0 / z0h) - 2.0 * std::log((1.0 + x * x) / 2.0) + tail;
  }
  if (zeta_t < 1.0) return std::log(2.0 / z0h) + 5.0 * zeta_t - 5.0 * z0h / l;
  return std::log(l / z0h) + 5.0 * std::log(zeta_t) + zeta_t + 4.0 - 5.0 * z0h / l;
}

BulkFluxes bulk_node_fluxes(const BulkInputs& in) {
  // Thermodynamics.
  const double x = std::max(-85.0, in.t_sea - 0.010009765625);
  // The offset in x is the difference of the single-precision 273.15 and 273.16, so a Celsius
  // temperature fits the polynomial as in saturation_vapor_pressure. Salt lowers the pressure: 35
  // psu takes off about 1.9 percent.
  const double e_s = vapour_pressure_polynomial(x) * (1.0 - sal_reduction * in.s_sea);
  const double g_v = 1.0 + virt * in.q_air / (1.0 - in.q_air);
  const double q_s = eps_r * e_s / (in.p - one_minus_eps * e_s);
  const double dq = in.q_air - q_s;
  const double theta = in.t_air + theta_offset;
  // With equal air and water temperatures this is still about 0.0196, the part of theta_offset
  // above 273.15.
  const double dtheta = (theta - kelvin) - in.t_sea;
  const double theta_v = theta * g_v;
  const double dtheta_v = dtheta * g_v + dq * (theta * virt);
  const double rho = in.p / ((in.t_air + kelvin) * r_dry * g_v);

  // Relative wind and the starting speed.
  const double du = in.u_air - in.u_water, dv = in.v_air - in.v_water;
  const double u_r = std::sqrt(du * du + dv * dv);
  // The sign is fixed once for all passes. Later tv_star equals c_h * dtheta_v, so with a positive
  // c_h it keeps this sign and l stays on the same side of zero.
  const bool stable = dtheta_v >= 0.0;
  // Both starts stay above zero in calm air, at 0.1 or 0.5 m/s, because u is a divisor in the
  // Richardson number and ustar a divisor in the roughness.
  double u = stable ? std::max(u_r, 0.1) : std::sqrt(du * du + 0.25 + dv * dv);

  // First guesses of the friction velocity and of the stability.
  double p = p0_guess;
  double ustar = 0.0;
  // Friction velocity and roughness depend on each other, so the neutral logarithmic law is
  // repeated four times, starting from p0_guess.
  for (int n = 0; n < 4; ++n) {
    ustar = kappa * u / p;
    p = std::log(10.0 / z0m_of(ustar));
  }
  ustar = kappa * u / p;
  const double ri_b = g_zu * dtheta_v / (theta_v * u * u);
  double zeta = p * ri_b;
  if (ri_b >= 0.0) zeta = zeta / (1.0 - 0.5 * std::min(ri_b, 0.19));
  double l = 10.0 / zeta;

  double theta_star = 0.0, q_star = 0.0;
  for (int n = 1; n <= 10; ++n) {
    const double z0m = z0m_of(ustar);
    // The exponent rises with the roughness Reynolds number ustar * z0m / nu_air. At a value of 1
    // it is 0.1, so z0h is about 0.9 z0m.
    const double z0h = z0m / std::exp(c_267 * std::pow(ustar * z0m / nu_air, 0.25) - c_257);
    double zeta_t = 2.0 / l, zeta_u = 10.0 / l;
    bool last = false;
    // Stability is capped at 2.5 for the 2 m level, which means l = 2 / 2.5 = 0.8 and zeta_u = 10
    // / 0.8 = 12.5. The pass is completed with these values and then ends the loop.
    if (zeta_t > 2.5) {
      zeta_t = 2.5;
      l = 0.8;
      zeta_u = 12.5;
      last = true;
    }
    ustar = kappa * u / momentum_profile(zeta_u, l, z0m);
    const double c_h = kappa / heat_profile(zeta_t, l, z0h);
    theta_star = c_h * dtheta;
    q_star = c_h * dq;
    const double tv_star = g_v * theta_star + (theta * virt) * q_star;
    const double l_new = theta_v * ustar * ustar / (kappa_g * tv_star);
    if (stable) {
      u = std::max(u_r, 0.1);
    } else {
      // The convective gust: ustar = 0.2, tv_star = -0.1 and theta_v = 300 give about 0.87 m/s.
      // The base is positive only because tv_star is negative in this branch; a negative base with
      // a fractional exponent would give NaN.
      const double w_star = std::pow(g_zi * ustar * tv_star / (-theta_v), third);
      u = std::sqrt(w_star * w_star + du * du + dv * dv);
    }
    if (last || n == 10) break;
    l = l_new;
  }

  BulkFluxes f;
  // The minus signs make the fluxes positive upward: water warmer than the air gives a negative
  // theta_star and so a positive sensible flux.
  f.sensible = -cp_air * rho * ustar * theta_star;
  f.latent = -latent_vap * rho * ustar * q_star;
  // Without relative wind there is no direction to divide by, so the stress keeps its default of
  // zero. Otherwise u_r / u removes the share of the speed that comes from the gust or the floor,
  // and a positive du gives a negative tau_x.
  if (u_r > 0.0) {
    const double tau = rho * ustar * ustar * u_r / u;
    f.tau_x = -tau * du / u_r;
    f.tau_y = -tau * dv / u_r;
  }
  return f;
}

void check_bulk_speeds(int k, double u_air, double v_air, double u_water, double v_water) {
  const double speed_air = std::sqrt(u_air * u_air + v_air * v_air);
  // Written as a negated comparison because NaN fails every ordering test; speed_air > 100.0 would
  // let it through.
  if (!(speed_air <= 100.0)) abort_ff("speed_air exceeds ", 100.0);
  if (speed_air > 50.0) {
    warn_line("");
    warn_line(ff("speed_air exceeds ", 50.0));
  }
  const double speed_water = std::sqrt(u_water * u_water + v_water * v_water);
  if (!(speed_water <= 20.0)) abort_ff("speed_water exceeds ", 20.0, k, u_water, v_water);
  if (speed_water > 5.0) {
    warn_line("");
    warn_line(ff("speed_water exceeds ", 5.0, k));
  }
}

}  // namespace korvel
