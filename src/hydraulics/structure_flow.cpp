#include "hydraulics/structure_flow.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "runtime/abort.hpp"

namespace korvel {

namespace {

constexpr double K = structure_sqrt_2g;
constexpr double two_thirds = 2.0 / 3.0;  // the nearest double, 0.6666666666666666
constexpr double transition_band = 0.13333333333333341;  // 0.8 - 2/3 as one constant
constexpr double sqrt3 = 1.7320508075688772;

// Wetted area of a circular barrel of radius R filled to depth d > 0 [m2].
double culvert_area(double R, double d) {
  if (d >= 2.0 * R) return std::numbers::pi * R * R;
  const double theta = std::acos(1.0 - d / R);
  return R * (R * theta - (R - d) * std::sin(theta));
}

// Weir term of record b: c, f, d as the record's common steps gave them (d > 0, f != 0).
double weir_term(const htblock_type& b, double c, double f, double d, double hd) {
  const double z = b.elev;
  double S = 1.0;
  if (hd > z) {
    const double r = (hd - z) / d;
    S = std::pow(1.0 - r * std::sqrt(r), 0.385);
  }
  return c * (b.width * d) * K * std::sqrt(d) * S * static_cast<double>(b.count) * f;
}

// Culvert term of a weir_culvert, from its child record, with the structure's hu, hd and s.
double culvert_term(const htblock_type& ch, double hu, double hd, double s) {
  const double c = s * std::abs(ch.coef);
  const double f = c > 0.0 ? ch.frac_pos : ch.frac_neg;
  const double d = std::min(ch.height, hu - ch.elev);
  if (d <= 0.0 || f == 0.0) return 0.0;
  return c * culvert_area(ch.width, d) * K * std::sqrt(std::min(hu - ch.elev, hu - hd)) *
         static_cast<double>(ch.count) * f;
}

double radial_flow(const htblock_type& b, double c, double f, double d, double hu, double hd) {
  const double z = b.elev;
  const double n = static_cast<double>(b.count);
  const double a = b.width * d;
  const double r = (hd - z) / (hu - z);
  if (r < two_thirds) return c * K * a * std::sqrt(hu - z) * n * f;
  if (r < 0.8) {
    const double t = (r - two_thirds) / transition_band;
    return c * a * K * std::sqrt(hu - hd) * (t + (1.0 - t) * sqrt3) * n * f;
  }
  return c * a * K * std::sqrt(hu - hd) * n * f;
}

[[noreturn]] void unknown_type(const htblock_type& b) {
  std::string name = b.name;
  name.resize(structure_name_len, ' ');
  abort_ff("Structure type code not recognized for hydraulic structure #", name);
}

}  // namespace

double structure_flow(const htblock_type& b, double e_up, double e_down) {
  const double hu = std::max(e_up, e_down);
  const double hd = std::min(e_up, e_down);
  const double s = e_up - e_down < 0.0 ? -1.0 : 1.0;
  const double z = b.elev;
  const double c = s * std::abs(b.coef);
  // A radial gate with a relative opening flows through its second coefficient even when
  // `coef` is 0, so its direction factor follows the direction of the flow; for every other
  // record c > 0 exactly when s > 0, or the flow is 0 whatever factor is chosen.
  const bool forward = b.type_code == structure_radial_relheight ? s > 0.0 : c > 0.0;
  const double f = forward ? b.frac_pos : b.frac_neg;

  if (b.type_code == structure_transfer) return b.flow;

  const double d = std::min(b.height, hu - z);
  if (d <= 0.0 || f == 0.0) {
    if (b.type_code == structure_weir_culvert && b.child) return culvert_term(*b.child, hu, hd, s);
    return 0.0;
  }

  const double n = static_cast<double>(b.count);
  switch (b.type_code) {
    case structure_orifice:
      return c * (b.width * d) * K * std::sqrt(std::min(hu - z, hu - hd)) * n * f;
    case structure_weir:
      return weir_term(b, c, f, d, hd);
    case structure_culvert:
      return c * culvert_area(b.width, d) * K * std::sqrt(std::min(hu - z, hu - hd)) * n * f;
    case structure_radial:
      return radial_flow(b, c, f, d, hu, hd);
    case structure_radial_relheight:
      return (c + s * std::abs(b.coef2 * std::min(1.0, b.height / (hu - z)))) * (b.width * d) *
             K * std::sqrt(hu - hd) * n * f;
    case structure_weir_culvert: {
      const double weir = weir_term(b, c, f, d, hd);
      return b.child ? weir + culvert_term(*b.child, hu, hd, s) : weir;
    }
    default:
      unknown_type(b);
  }
}

void compute_structure_flow(int i, double e_up, double e_down, double& q) {
  q = structure_flow(hyd.htblocks(i), e_up, e_down);
}

}  // namespace korvel
