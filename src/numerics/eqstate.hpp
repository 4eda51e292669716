// Equation of state of sea water and the mean density profile at element levels.
#pragma once

namespace korvel {

// Coefficients of the UNESCO 1981 equation of state of sea water (EOS-80), each polynomial in
// temperature lowest power first.
struct Eos80Coefficients {
  double rho_w[6];   // density of standard mean ocean water [kg m-3]
  double rho_s[5];   // S term of the one-atmosphere density
  double rho_s15[3]; // S^1.5 term
  double rho_s2;     // S^2 term
  double k_w[5];     // secant bulk modulus of pure water [bar]
  double k_s[4];     // S term of K(S, T, 0)
  double k_s15[3];   // S^1.5 term of K(S, T, 0)
  double a_w[4];     // pure-water part of the p coefficient of K
  double a_s[3];     // S term of the p coefficient
  double a_s15;      // S^1.5 term of the p coefficient
  double b_w[3];     // pure-water part of the p^2 coefficient of K
  double b_s[3];     // S term of the p^2 coefficient
};

// The published coefficients, and the same held in single precision as the model uses them.
extern const Eos80Coefficients eos80_published;
extern const Eos80Coefficients eos80_single;

// One-atmosphere density rho(s, t, 0) [kg m-3] at salinity s [psu] and temperature t [degC],
// and the secant bulk modulus K(s, t, p) [bar] at gauge pressure p [bar].
double eos80_density_1atm(const Eos80Coefficients& c, double s, double t);
double eos80_secant_bulk_modulus(const Eos80Coefficients& c, double s, double t, double p);
// Density [kg m-3]: rho(s, t, 0) / (1 - p/K(s, t, p)); p = 0 gives rho(s, t, 0) exactly.
double eos80_density(const Eos80Coefficients& c, double s, double t, double p);
// The model's density: the single-precision coefficients.
inline double eos80_density(double s, double t, double p) {
  return eos80_density(eos80_single, s, t, p);
}

// Density [kg m-3] at temperature t [degC], salinity s [psu] and height z [m, negative below
// the datum] by the run's equation of state (ieos_type, ieos_pres, eos_a, eos_b, rho0).
// itag (call site) and id (global item number) only label the messages. A t or s below -98
// stops the run; values outside the validity limits are written to the warning file and
// clamped into them.
double eqstate(int itag, int id, double t, double s, double z);

// eqstate with its last valid input remembered, for a sweep over the levels of many items in
// one call of a phase (the settings do not change during it): the same bits of t and s (and
// of z when the pressure enters) give the remembered density without a new evaluation. Only
// inputs inside the validity limits are remembered, so every invalid one still goes through
// eqstate with its warning.
class EqstateMemo {
 public:
  double operator()(int itag, int id, double t, double s, double z);

 private:
  bool have_ = false;
  double t_ = 0.0, s_ = 0.0, z_ = 0.0, rho_ = 0.0;
};

// density_mean_elem (nvrt, nea) from the mean "ts.ic" profile: -99 on dry elements; on a wet
// element the profile is evaluated at the layer middles above the bottom level, and the levels
// at and below the bottom repeat the first layer above it. Every density goes through eqstate
// (tag 5, the global element number).
void ts_profile_to_elem();

}  // namespace korvel
