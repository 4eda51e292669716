/*
 * Supplies analytic test states and a wave-current boundary-layer solution. init_zonal_flow
 * overwrites the shared flow fields from the mesh coordinates, node frames and level count, which
 * must be set before it runs, and uses rotate_vector_frames to express side velocities in a node
 * frame. bump_function and wbl depend on their arguments alone.
 */
#include "numerics/zonal_flow.hpp"

#include <cmath>

#include "runtime/abort.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

void rotate_vector_frames(double u, double v, const double* a, const double* b, double& ur,
                          double& vr) {
  auto dot = [](const double* p, const double* q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; };
  const double* a1 = a;
  const double* a2 = a + 3;
  const double* b1 = b;
  const double* b2 = b + 3;
  // Each result is a projection on one axis of b; a part of the vector along b's third axis is
  // dropped.
  ur = dot(a1, b1) * u + dot(a2, b1) * v;
  vr = dot(a1, b2) * u + dot(a2, b2) * v;
}

void init_zonal_flow() {
  const double u0 = 20.0;
  const double gh0 = 58467.6;
  const double a = param.rearth_pole;
  const int nvrt = vgrid.nvrt;
  for (int s = 1; s <= dom.nsa; ++s) {
    const double x = dom.xcj(s), y = dom.ycj(s), z = dom.zcj(s);
    const double r = std::sqrt(x * x + y * y + z * z);
    if (r == 0.0 || std::fabs(z) > r) abort_ff("COMPUTE_LL: rad=0:", x, y, z, r);
    const double lat = std::asin(z / r);
    const int n1 = dom.isidenode(1, s), n2 = dom.isidenode(2, s);
    // Only the first two axes are averaged, since rotate_vector_frames does not read the third.
    double avg[9] = {};
    for (int k = 1; k <= 2; ++k)
      for (int c = 1; c <= 3; ++c)
        avg[(k - 1) * 3 + c - 1] = 0.5 * (geo.pframe(c, k, n1) + geo.pframe(c, k, n2));
    double u = 0.0, v = 0.0;
    rotate_vector_frames(u0 * std::cos(lat), 0.0, avg, &geo.pframe(1, 1, n1), u, v);
    for (int k = 1; k <= nvrt; ++k) {
      fld.su2(k, s) = u;
      fld.sv2(k, s) = v;
    }
  }
  for (int n = 1; n <= dom.npa; ++n) {
    const double phi = dom.ylat(n);
    const double sn = std::sin(phi);
    // At the equator this is 58467.6 / 9.81 = 5960 m, falling with the squared sine toward the
    // poles. The coefficients do not follow u0, so changing u0 alone upsets the balance.
    fld.eta2(n) = (gh0 - (a * 0.0014584 + 200.0) * sn * sn) / 9.81;
    for (int k = 1; k <= nvrt; ++k) {
      fld.uu_node(k, n) = u0 * std::cos(phi);
      fld.vv_node(k, n) = 0.0;
    }
  }
  fld.vertical_velocity.fill(0.0);
  fld.we.fill(0.0);
}

double bump_function(double phi, double amp) {
  const double pi = 3.141592653589793;
  const double t = double(0.3f);
  const double x = t * (phi + pi / 6.0) / (2.0 * pi / 3.0);
  const double f1 = x > 0.0 ? std::exp(-1.0 / x) : 0.0;
  const double f2 = (t - x) > 0.0 ? std::exp(-1.0 / (t - x)) : 0.0;
  // The factor is exp(4 / t) for t rounded to single precision: at phi = pi/6, x = t / 2 and f1 *
  // f2 = exp(-4 / t), which leaves amp. A new t needs a new factor.
  return amp * f1 * f2 * 617437.2997820063;
}

void wbl(double taux, double tauy, double z0, double ub, double omega, double wdir, double& z0a,
         double& fw, double& delta, int& iterations, int& error) {
  // The constants are rounded to single precision before widening; plain double literals would
  // shift the results slightly.
  const double c561 = double(5.61f), c109 = double(0.109f), c73 = double(7.3f);
  const double vk = double(0.4f), c296 = double(2.96f), c071 = double(0.071f);
  const double c145 = double(1.45f), tol = double(0.01f), small = double(1e-4f);
  const double ubmin = double(1e-3f);
  const double pi = 3.141592653589793;
  if (z0 < 0.0 || ub < 0.0 || omega <= 0.0) abort_ff("WBL: check inputs:", z0, ub, omega);
  iterations = 0;
  delta = -1.0;
  z0a = z0;
  if (omega < small || ub < ubmin) {
    fw = -1.0;
    error = 1;
    return;
  }
  error = 0;
  const double phic = std::atan2(tauy, taux);
  const double kb = 30.0 * z0;
  const double e0 = kb != 0.0 ? c561 * std::pow(omega * kb / ub, c109) - c73 : -c73;
  if (e0 > 500.0) {
    fw = -1.0;
    abort_ff("WBL: exponent too large (1):", e0, kb, omega, 1, ub);
  }
  fw = std::exp(e0);
  const double tauc = std::sqrt(taux * taux + tauy * tauy);
  double tauw = fw * ub * ub / 2.0;
  // Waves too weak against the current: fw keeps its wave-only value, delta stays -1 and z0a stays
  // z0.
  if (small * tauc >= tauw) {
    error = 1;
    return;
  }
  double cr = 1.0, mu = 0.0;
  if (tauc > small * tauw && kb > 0.0) {
    const double costh = std::cos(phic + wdir * pi / 180.0 + pi / 2.0);
    // Fixed-point search for mu, the ratio of current to wave stress: mu gives cr, cr gives the
    // friction factor, and that gives a new wave stress and mu.
    mu = 0.01;
    double mu_prev = 0.0;
    for (;;) {
      ++iterations;
      // Pass 101 only sets the error; thickness and roughness are still computed from the values
      // of pass 100.
      if (iterations > 100) {
        error = 2;
        break;
      }
      const double crn = std::sqrt(1.0 + 2.0 * mu * std::fabs(costh) + mu * mu);
      const double e1 = c561 * std::pow(omega * kb / (crn * ub), c109) - c73;
      if (e1 > 500.0) abort_ff("WBL: exponent too large (2):", e1, kb, omega, crn, ub, mu, mu_prev);
      const double fwn = crn * std::exp(e1);
      const double tauwn = fwn * ub * ub / 2.0;
      if (tauwn == 0.0) parallel_abort("WBL: tau_wm=0");
      cr = crn;
      fw = fwn;
      tauw = tauwn;
      const double mun = tauc / tauw;
      if (std::fabs(std::fabs(mu / mun) - 1.0) <= tol) break;
      mu_prev = mu;
      mu = mun;
    }
  }
  const double ustar = std::sqrt(cr * tauw);
  if (kb != 0.0) {
    delta = vk * ustar * std::exp(c296 * std::pow(kb * omega / (cr * ub), c071) - c145) / omega;
    // delta = 0.1, z0 = 0.001 and mu / cr = 0.25 give 0.1 * 100^-0.5 = 0.01; with mu = 0, z0a
    // equals delta.
    z0a = delta * std::pow(delta / z0, -std::sqrt(mu / cr));
  } else {
    // Limit of the thickness formula above for kb = 0, where the number is vk * exp(-c145); delta
    // / z0 would divide by zero here.
    delta = 0.09382811328512597 * ustar / omega;
    z0a = delta;
  }
}

}  // namespace korvel
