// Turbulence closure of the step: with itur = 2 the Pacanowski-Philander closure
// sets the vertical viscosity and diffusivity of every augmented node from the Richardson
// number of its column; with itur = 3 the two-equation closure (Mellor-Yamada-Galperin and the
// generic length scale family) advances q2 and the mixing length of every column by one
// implicit linear finite-element step and sets the four mixing coefficients from the
// stability functions. No exchange follows: every copy of a node has the same inputs.
#include <algorithm>
#include <cmath>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "numerics/asm_stability.hpp"
#include "numerics/tridag.hpp"
#include "state/air_state.hpp"
#include "state/closure_state.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/nudging_state.hpp"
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

// von Karman's constant as the closure holds it in most places, and in double precision where
// it bounds the surface and the boundary mixing lengths.
const double kappa_f = double(0.4f);
const double kappa = 0.4;

// x^e for x > 0, through a product, quotient or square root for the exponents of the
// members (0, +-0.5, +-1, +-1.5, 2, 3), else through pow.
double power(double x, double e) {
  if (e == 1.0) return x;
  if (e == -1.0) return 1.0 / x;
  if (e == 0.0) return 1.0;
  if (e == 0.5) return std::sqrt(x);
  if (e == -0.5) return 1.0 / std::sqrt(x);
  if (e == 1.5) return x * std::sqrt(x);
  if (e == -1.5) return 1.0 / (x * std::sqrt(x));
  if (e == 2.0) return x * x;
  if (e == 3.0) return x * x * x;
  return std::pow(x, e);
}

// Buoyancy coefficient of the length-scale equation in a stable layer, by member; false for a
// member outside the table.
bool stable_c_psi3(std::string_view met, double& c) {
  if (met == "MY") c = double(0.9f);
  else if (met == "KL") c = double(2.53f);
  else if (met == "KE") c = double(-0.52f);
  else if (met == "KW") c = double(-0.58f);
  else if (met == "UB") c = double(0.1f);
  else return false;
  return true;
}

}  // namespace

GlsWork::GlsWork(int n)
    : nvrt(n), dz(static_cast<std::size_t>(n) + 1), buoy(dz.size()), shear2(dz.size()),
      lq2(dz.size()), lxl(dz.size()), veg(dz.size()), c_psi3(dz.size()), c_psi2_wall(dz.size()),
      xl_max(dz.size()), q2_new(dz.size()), eps_k(dz.size()), psi(static_cast<std::size_t>(n)),
      sub(static_cast<std::size_t>(n)), diag(sub.size()), super(sub.size()), rhs(sub.size()),
      sol(sub.size()), gam(sub.size()) {}

void gls_column(int j, int nvrt, const GlsColumn& col, const GlsSettings& s, GlsState& st,
                GlsWork& w) {
  const ClosureConstants& c = s.c;
  const int kb = col.kb;
  const double* z = col.z;
  const double* u = col.u;
  const double* v = col.v;
  const double* rho = col.rho;
  double* q2 = st.q2;
  double* xl = st.xl;
  // 1. Dry and single-layer columns (and, defensively, a column without a layer).
  if (col.dry || nvrt - kb <= 1) {
    for (int k = 0; k < nvrt; ++k) {
      q2[k] = c.q2min;
      xl[k] = col.xl_min;
      st.dfv[k] = st.dfh[k] = st.dfq1[k] = st.dfq2[k] = col.diffmin;
    }
    return;
  }
  // 2.
  if (rho[0] < -98.0) parallel_abort("STEP: Impossible dry 2");

  const bool is_my = s.turb_met == "MY";
  const bool wall_fn = is_my || s.turb_met == "KL";
  double c_psi3_stable = 0.0;
  const bool known = stable_c_psi3(s.turb_met, c_psi3_stable);
  const double cm3 = c.c_mu0 * c.c_mu0 * c.c_mu0;

  // 3. Layer quantities.
  for (int k = kb + 1; k <= nvrt; ++k) {
    const std::size_t L = static_cast<std::size_t>(k);
    const double dz = z[k - 1] - z[k - 2];
    w.dz[L] = dz;
    w.buoy[L] = (rho[k - 1] - rho[k - 2]) * (19.62 / (rho[k - 1] + rho[k - 2])) / dz;
    const double du = (u[k - 1] - u[k - 2]) / dz, dv = (v[k - 1] - v[k - 2]) / dz;
    w.shear2[L] = du * du + dv * dv;
    w.lq2[L] = (q2[k - 1] + q2[k - 2]) / 2.0;
    w.lxl[L] = (xl[k - 1] + xl[k - 2]) / 2.0;
    w.eps_k[L] = cm3 * std::sqrt(w.lq2[L]) / w.lxl[L];
    w.veg[L] = 0.0;
    if (col.veg) {
      const double zs = z[kb - 1] + col.sav_height;
      if (zs > z[k - 2]) {
        const double f = (std::min(zs, z[k - 1]) - z[k - 2]) / dz;
        const double ut = (1.0 - f) * u[k - 2] + f * u[k - 1];
        const double vt = (1.0 - f) * v[k - 2] + f * v[k - 1];
        const double st3 = std::sqrt(ut * ut + vt * vt);
        const double sb3 = std::sqrt(u[k - 2] * u[k - 2] + v[k - 2] * v[k - 2]);
        w.veg[L] = 0.5 * col.sav_drag_factor * (st3 * st3 * st3 + sb3 * sb3 * sb3);
      }
    }
    if (is_my) {
      w.c_psi3[L] = double(0.9f);
    } else if (w.buoy[L] > 0.0) {
      w.c_psi3[L] = 1.0;
    } else {
      if (!known) abort_ff("Unknown closure model:", s.turb_met);
      w.c_psi3[L] = c_psi3_stable;
    }
    if (wall_fn) {
      const double zm = (z[k - 1] + z[k - 2]) / 2.0;
      const double ds = col.eta - zm, db = zm + col.dp;
      if (ds == 0.0 || db == 0.0) abort_ff("Zero in proximity function:", j, k);
      const double rb = w.lxl[L] / kappa_f / db, rs = w.lxl[L] / kappa_f / ds;
      w.c_psi2_wall[L] = c.c_psi2 * (1.0 + double(1.33f) * rb * rb + 0.25 * rs * rs);
    } else {
      w.c_psi2_wall[L] = c.c_psi2;
    }
  }

  // 4. Upper bound of the mixing length.
  for (int k = kb + 1; k <= nvrt; ++k) {
    const double ds = col.eta - z[k - 1], db = z[k - 1] + col.dp;
    double& xm = w.xl_max[static_cast<std::size_t>(k)];
    xm = k < nvrt ? kappa_f * std::min(ds, db)
                  : std::max(kappa * w.dz[static_cast<std::size_t>(nvrt)], col.xl_min);
    if (xm <= 0.0) abort_ff("Dist<0 in MY-G", j, k, col.eta + col.dp, ds, db);
  }

  // 5. Boundary values.
  const double q2_surf =
      std::max(double(3.2536845f) * std::sqrt(col.tau_x * col.tau_x + col.tau_y * col.tau_y),
               c.q2min);
  const double ub = u[kb], vb = v[kb];
  const double q2_bot = std::max(double(3.2536845f) * col.drag_coef * (ub * ub + vb * vb), c.q2min);
  const double dz_bot = w.dz[static_cast<std::size_t>(kb + 1)];
  const double dz_surf = w.dz[static_cast<std::size_t>(nvrt)];
  const double xl_bot = std::max(col.xl_min, kappa * std::min(2.5, s.xlsc0 * dz_bot));
  const double xl_surf = std::max(col.xl_min, kappa * s.xlsc0 * dz_surf);

  const int n = nvrt - kb;
  const double dt = s.dt;
  // One equation over rows i = k - kb (levels kb + 1 .. nvrt), solved: old and kdiff hold the
  // variable's old value and its diffusivity from level 1; psi_eq selects the production,
  // dissipation and boundary fluxes of the psi equation. Each layer L above kb + 1 adds the
  // same diagonal, off-diagonal and production terms to the rows of its two levels.
  auto assemble = [&](const double* old, const double* kdiff, bool psi_eq) {
    std::fill_n(w.sub.begin(), n, 0.0);
    std::fill_n(w.diag.begin(), n, 0.0);
    std::fill_n(w.super.begin(), n, 0.0);
    std::fill_n(w.rhs.begin(), n, 0.0);
    for (int lay = kb + 2; lay <= nvrt; ++lay) {
      const std::size_t L = static_cast<std::size_t>(lay);
      const int lo = lay - 1, up = lay;  // the layer's levels
      const double h = w.dz[L];
      const double d = dt * (kdiff[lo - 1] + kdiff[up - 1]) / 2.0 / h;
      double diag = h / 3.0 + d, off = h / 6.0 - d, prod = 0.0;
      const double vmean = (st.dfv[lo - 1] + st.dfv[up - 1]) / 2.0;
      const double hmean = (st.dfh[lo - 1] + st.dfh[up - 1]) / 2.0;
      const double p = psi_eq ? double(0.16f) * w.veg[L] + c.c_psi1 * vmean * w.shear2[L] +
                                    hmean * w.c_psi3[L] * w.buoy[L]
                              : double(0.07f) * w.veg[L] + vmean * w.shear2[L] + hmean * w.buoy[L];
      if (p >= 0.0) {
        prod = psi_eq ? (old[lo - 1] + old[up - 1]) * p * dt * h / 4.0 / w.lq2[L]
                      : p * dt * h / 2.0;
      } else {
        const double wv = dt * h / 6.0 * p / w.lq2[L];
        diag -= 2.0 * wv;
        off -= wv;
      }
      const double e = (psi_eq ? w.eps_k[L] * w.c_psi2_wall[L] : w.eps_k[L]) * h / 6.0;
      diag += 2.0 * dt * e;
      off += dt * e;
      const std::size_t i = static_cast<std::size_t>(lo - kb - 1);  // row of the lower level
      w.diag[i] += diag;
      w.super[i] += off;
      w.rhs[i] += h / 6.0 * (2.0 * old[lo - 1] + old[up - 1]) + prod;
      w.diag[i + 1] += diag;
      w.sub[i + 1] += off;
      w.rhs[i + 1] += h / 6.0 * (2.0 * old[up - 1] + old[lo - 1]) + prod;
    }
    if (psi_eq)
      for (int k : {kb + 1, nvrt})
        w.diag[static_cast<std::size_t>(k - kb - 1)] +=
            c.rnub * kappa_f * dt * kdiff[k - 1] / xl[k - 1];
    tridag(nvrt, 1, n, 1, w.sub.data(), w.diag.data(), w.super.data(), w.rhs.data(),
           w.sol.data(), w.gam.data());
  };

  // 6. q2 equation.
  assemble(q2, st.dfq1, false);
  w.q2_new[static_cast<std::size_t>(nvrt)] = q2_surf;
  w.q2_new[static_cast<std::size_t>(kb)] = w.q2_new[static_cast<std::size_t>(kb + 1)] = q2_bot;
  for (int k = kb + 2; k <= nvrt - 1; ++k)
    w.q2_new[static_cast<std::size_t>(k)] = std::max(w.sol[static_cast<std::size_t>(k - kb - 1)],
                                                     c.q2min);

  // 7. psi equation from the old q2 and xl.
  const double cp = power(c.c_mu0, c.gls_p);
  for (int k = kb; k <= nvrt; ++k)
    w.psi[static_cast<std::size_t>(k - 1)] = cp * power(q2[k - 1], c.gls_m) * power(xl[k - 1], c.rnub);
  assemble(w.psi.data(), st.dfq2, true);

  // 8. New mixing length and the new state.
  const double cp_inv = power(c.c_mu0, -c.gls_p);
  const double inv_rnub = 1.0 / c.rnub;
  for (int k = kb + 1; k <= nvrt; ++k) {
    const std::size_t L = static_cast<std::size_t>(k);
    const double q2n = w.q2_new[L];
    double xln;
    if (k == nvrt) {
      xln = xl_surf;
    } else if (k == kb + 1) {
      xln = xl_bot;
    } else {
      const double psin = std::max(w.sol[static_cast<std::size_t>(k - kb - 1)], c.psi_min);
      xln = power(psin * cp_inv * power(q2n, -c.gls_m), inv_rnub);
    }
    if (w.buoy[L] < 0.0) xln = std::min(xln, std::sqrt(-double(0.56f) * q2n / w.buoy[L]));
    const double t = c.c_mu0 * std::sqrt(q2n);
    xln = std::max(col.xl_min, std::min(t * t * t / c.dissipation_min, xln));
    xln = std::max(col.xl_min, std::min(xln, w.xl_max[L]));
    q2[k - 1] = q2n;
    xl[k - 1] = xln;
    if (q2[k - 1] < 0.0) abort_ff("Negative q2", q2[k - 1], xl[k - 1]);
  }
  // 9.
  q2[kb - 1] = q2[kb];
  xl[kb - 1] = xl[kb];
  // 10. Mixing coefficients from the new q2 and xl.
  for (int k = kb; k <= nvrt; ++k) {
    double vd, td, qd1, qd2;
    asm_stability_level(k, kb, nvrt, z, rho, q2[k - 1], xl[k - 1], s.turb_stab, c.sigma_k,
                        c.sigma_psi, vd, td, qd1, qd2);
    st.dfv[k - 1] = std::min(col.diffmax, std::max(col.diffmin, vd));
    st.dfh[k - 1] = std::min(col.diffmax, std::max(col.diffmin, td));
    st.dfq1[k - 1] = std::min(col.diffmax, std::max(col.diffmin, qd1));
    st.dfq2[k - 1] = std::min(col.diffmax, std::max(col.diffmin, qd2));
  }
  // 11. Below the bottom.
  for (int k = 1; k < kb; ++k) {
    q2[k - 1] = q2[kb - 1];
    xl[k - 1] = xl[kb - 1];
    st.dfv[k - 1] = st.dfv[kb - 1];
    st.dfh[k - 1] = st.dfh[kb - 1];
    st.dfq1[k - 1] = st.dfq1[kb - 1];
    st.dfq2[k - 1] = st.dfq2[kb - 1];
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
  if (par.myrank == 0) mirror_ff("done turbulence closure (PP)...");
}

void gls_closure() {
  const int nvrt = vgrid.nvrt;
  GlsSettings s;
  s.turb_met = param.turb_met;
  s.turb_stab = param.turb_stab;
  s.dt = param.dt;
  s.xlsc0 = param.xlsc0;
  s.c = gls;
  static GlsWork w(0);  // the column scratch, kept between steps
  if (w.nvrt != nvrt) w = GlsWork(nvrt);
  const bool veg = param.isav == 1;
  for (int j = 1; j <= dom.npa; ++j) {
    GlsColumn col;
    col.dry = lev.idry(j) == 1;
    col.kb = lev.node_bottom(j);
    col.z = &lev.zcor(1, j);
    col.rho = &fld.water_density(1, j);
    col.u = &fld.uu_node(1, j);
    col.v = &fld.vv_node(1, j);
    col.eta = fld.eta2(j);
    col.dp = dom.dp(j);
    col.tau_x = air.wind_stress(1, j);
    col.tau_y = air.wind_stress(2, j);
    col.drag_coef = mix.bottom_drag_coef(j);
    col.xl_min = mix.xl_min_node(j);
    col.diffmin = mix.diffmin(j);
    col.diffmax = mix.diffmax(j);
    col.veg = veg;
    if (veg) {
      col.sav_height = nud.sav_height(j);
      col.sav_drag_factor = nud.sav_drag_factor(j);
    }
    GlsState st{&mix.q2(1, j), &mix.xl(1, j), &mix.dfv(1, j), &mix.dfh(1, j), &mix.dfq1(1, j),
                &mix.dfq2(1, j)};
    gls_column(j, nvrt, col, s, st, w);
  }
  if (par.myrank == 0) mirror_ff("done MYG-UB...");
}

}  // namespace

void step_turbulence() {
  if (param.itur == 2) pp_closure();
  if (param.itur == 3) gls_closure();
}

}  // namespace korvel
