/*
 * Turns temperature, salinity and, on request, height into water density, by a law linear in
 * temperature or by the EOS80 polynomials. eqstate takes its options and validity limits from the
 * shared state, then rejects, clamps and evaluates, in that order, with the single-precision
 * coefficients. EqstateMemo wraps it to save a repeated evaluation, and ts_profile_to_elem calls
 * it for the levels of wet elements after interpolating the initial profile.
 */
#include "numerics/eqstate.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <vector>

#include "numerics/splines.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/tsic_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

// A polynomial in t with n coefficients, lowest power first, by Horner's rule.
template <int N>
double poly(const double (&c)[N], double t) {
  // Works from the highest power down: three coefficients give c[0] + t (c[1] + t c[2]).
  double v = c[N - 1];
  for (int i = N - 2; i >= 0; --i) v = c[i] + t * v;
  return v;
}

// The same coefficients each rounded to single precision and widened back.
template <int N>
constexpr void to_single(const double (&in)[N], double (&out)[N]) {
  for (int i = 0; i < N; ++i) out[i] = static_cast<double>(static_cast<float>(in[i]));
}
constexpr double to_single(double v) { return static_cast<double>(static_cast<float>(v)); }

// Members are converted one by one, so a coefficient added to the struct needs its own line here,
// or it stays 0 in the single-precision set.
constexpr Eos80Coefficients single_of(const Eos80Coefficients& c) {
  Eos80Coefficients r{};
  to_single(c.rho_w, r.rho_w);
  to_single(c.rho_s, r.rho_s);
  to_single(c.rho_s15, r.rho_s15);
  r.rho_s2 = to_single(c.rho_s2);
  to_single(c.k_w, r.k_w);
  to_single(c.k_s, r.k_s);
  to_single(c.k_s15, r.k_s15);
  to_single(c.a_w, r.a_w);
  to_single(c.a_s, r.a_s);
  r.a_s15 = to_single(c.a_s15);
  to_single(c.b_w, r.b_w);
  to_single(c.b_s, r.b_s);
  return r;
}

constexpr Eos80Coefficients published{
    {999.842594, 6.793952e-2, -9.095290e-3, 1.001685e-4, -1.120083e-6, 6.536332e-9},
    {0.824493, -4.0899e-3, 7.6438e-5, -8.2467e-7, 5.3875e-9},
    {-5.72466e-3, 1.0227e-4, -1.6546e-6},
    4.8314e-4,
    {19652.21, 148.4206, -2.327105, 1.360477e-2, -5.155288e-5},
    {54.6746, -0.603459, 1.09987e-2, -6.1670e-5},
    {7.944e-2, 1.6483e-2, -5.3009e-4},
    {3.239908, 1.43713e-3, 1.16092e-4, -5.77905e-7},
    {2.2838e-3, -1.0981e-5, -1.6078e-6},
    1.91075e-4,
    {8.50935e-5, -6.12293e-6, 5.2787e-8},
    {-9.9348e-7, 2.0816e-8, 9.1697e-10}};

}  // namespace

// Both sets come from constant expressions, so they hold their values before any initialisation at
// run time.
const Eos80Coefficients eos80_published = published;
const Eos80Coefficients eos80_single = single_of(published);

double eos80_density_1atm(const Eos80Coefficients& c, double s, double t) {
  // s to the power 1.5; a negative s would make the result not a number.
  const double s15 = s * std::sqrt(s);
  return poly(c.rho_w, t) + s * poly(c.rho_s, t) + s15 * poly(c.rho_s15, t) + c.rho_s2 * s * s;
}

double eos80_secant_bulk_modulus(const Eos80Coefficients& c, double s, double t, double p) {
  const double s15 = s * std::sqrt(s);
  const double k0 = poly(c.k_w, t) + s * poly(c.k_s, t) + s15 * poly(c.k_s15, t);
  const double a = poly(c.a_w, t) + s * poly(c.a_s, t) + c.a_s15 * s15;
  const double b = poly(c.b_w, t) + s * poly(c.b_s, t);
  return k0 + p * (a + b * p);
}

double eos80_density(const Eos80Coefficients& c, double s, double t, double p) {
  const double rho = eos80_density_1atm(c, s, t);
  // The quotient below would give rho here as well, so the bulk modulus need not be formed.
  if (p == 0.0) return rho;
  return rho / (1.0 - p / eos80_secant_bulk_modulus(c, s, t, p));
}

double eqstate(int itag, int id, double t, double s, double z) {
  // Has to come before the clamp, which would lift such values to the lower limits and hide them.
  if (t < -98.0 || s < -98.0) abort_ff("EQSTATE: Impossible dry (7):", t, s, itag, id);
  // Not a number lies outside the ranges too; it is clamped to the upper limit.
  if (!(t >= fld.valid_tmin && t <= fld.valid_tmax && s >= fld.valid_smin &&
        s <= fld.valid_smax)) {
    warn_line(ff("Invalid temp. or salinity for density:", t, s, itag, id));
    // The order of the arguments matters: std::min returns its first one when the second is not a
    // number, which is how such a value ends at the upper limit.
    t = std::max(fld.valid_tmin, std::min(fld.valid_tmax, t));
    s = std::max(fld.valid_smin, std::min(fld.valid_smax, s));
  }
  // Uses the clamped t; s and z have no effect on this law.
  if (param.ieos_type == 1) return param.eos_a * t + param.eos_b;
  if (param.ieos_type != 0) abort_ff("EQSTATE: unknown ieos_type", param.ieos_type);
  const double rho = eos80_density_1atm(eos80_single, s, t);
  // Cannot fire inside the validity limits (the lowest value there is about 992.2).
  if (rho < 980.0) abort_ff("Weird density:", rho, t, s, itag, id);
  if (param.ieos_pres == 0) return rho;
  // Gauge pressure [bar] from the reference density; 9.81 and 1e-5 as single-precision values.
  const double p = param.rho0 * to_single(9.81) * std::fabs(z) * to_single(1.0e-5);
  // With rho0 = 1000 and z = -10, p is about 0.981.
  return rho / (1.0 - p / eos80_secant_bulk_modulus(eos80_single, s, t, p));
}

double EqstateMemo::operator()(int itag, int id, double t, double s, double z) {
  auto same = [](double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  };
  if (have_ && same(t, t_) && same(s, s_) && (param.ieos_pres == 0 || same(z, z_))) return rho_;
  const double rho = eqstate(itag, id, t, s, z);
  // Inputs outside the limits are not kept, so repeating them goes through eqstate again and
  // repeats its warning. An entry held from before stays usable.
  if (t >= fld.valid_tmin && t <= fld.valid_tmax && s >= fld.valid_smin && s <= fld.valid_smax) {
    have_ = true;
    t_ = t, s_ = s, z_ = z, rho_ = rho;
  }
  return rho;
}

// Interpolates the initial profile to the mid-height of each layer and stores the density found
// there. Dry elements keep the fill value -99.
void ts_profile_to_elem() {
  const int nvrt = vgrid.nvrt;
  const int nz = tsic.nz_r;
  fld.density_mean_elem.fill(-99.0);
  std::vector<double> zm, temp, salt;
  alloc_or_abort("ts_profile_to_elem: allocation failure", [&] {
    // One entry more than there are levels, so that a level number can serve as the index; entry 0
    // is unused.
    const auto n = static_cast<std::size_t>(nvrt + 1);
    zm.assign(n, 0.0), temp.assign(n, 0.0), salt.assign(n, 0.0);
  });
  for (int e = 1; e <= dom.nea; ++e) {
    if (lev.idry_e(e) == 1) continue;
    const int kb = lev.elem_bottom(e);
    assert(kb >= 1 && kb < nvrt && "ts_profile_to_elem: a wet element has a layer");
    // The profile must reach down to the element's bottom level, or the lowest layers would have
    // no data to interpolate from.
    if (tsic.tsic_z(1) > lev.zcor_elem(kb, e))
      parallel_abort("MISC: 2.ele. depth too big for ts.ic");
    // Entry k of zm, temp, salt belongs to level k (k = kb+1..nvrt).
    for (int k = kb + 1; k <= nvrt; ++k)
      zm[k] = (lev.zcor_elem(k - 1, e) + lev.zcor_elem(k, e)) / 2;
    // One value for each layer: kb = 3 and nvrt = 6 give 3 points, in entries 4 to 6.
    const int nm = nvrt - kb;
    eval_cubic(nz, tsic.tsic_z.ptr(1), tsic.tsic_temp.ptr(1), tsic.tsic_spline2.ptr(1, 1), nm,
               &zm[kb + 1], 0, tsic.tsic_z(1), tsic.tsic_z(nz), &temp[kb + 1]);
    eval_cubic(nz, tsic.tsic_z.ptr(1), tsic.tsic_salt.ptr(1), tsic.tsic_spline2.ptr(1, 2), nm,
               &zm[kb + 1], 0, tsic.tsic_z(1), tsic.tsic_z(nz), &salt[kb + 1]);
    // Levels up to kb have no layer below them and take the values of the lowest one: with kb = 3,
    // levels 1 to 4 all use entry 4.
    for (int k = 1; k <= nvrt; ++k) {
      const int kk = std::max(k, kb + 1);
      fld.density_mean_elem(k, e) = eqstate(5, dom.ielg(e), temp[kk], salt[kk], zm[kk]);
    }
  }
}

}  // namespace korvel
