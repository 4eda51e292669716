// Horizontal TVD advection of the implicit-vertical transport (itr_met 3): explicit sub-steps of
// first-order upwind inflow through the sides plus an anti-diffusive correction through every
// side weighted by the superbee limiter of its ratio, under a Courant limit common to all
// processes. Vertical fluxes take no part: the vertical phase carries them.
//
// At side j with flux F in layer k the upwind element U is isdel(1, j) when F > 0, else
// isdel(2, j); D is the other one. The ratio of j compares the inflow differences of U with
// |F| (C_U - C_D). The limited flux that bounds the sub-step is F times 1 - phi(r_j)/2 plus
// phi(r)/(2r) summed over the outflow sides of D (every r > 0): D's update is then a convex
// combination of old values under the sub-step limit. That factor is 0 for r_j >= 2 when no
// outflow side of D has a positive ratio, so inflow is judged by the sign of the volume flux
// (the limited flux has that sign or is 0).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "transport/trans_imp.hpp"
#include "transport/transport_common.hpp"

namespace korvel {

namespace {

constexpr double tiny_denominator = double(1e-20f);
constexpr double tiny_ratio = double(1e-5f);
constexpr double courant_margin = double(0.999999f);
constexpr double done_below = double(1e-8f);
constexpr double tvd_off_depth = 1e5;  // h_tvd at or above this turns the limiter off [m]

// Per-tracer work of one side or layer: numerator of a ratio, sum of limited inflow fluxes.
std::vector<double> g_ratio_num, g_inflow_sum;

bool wet(int ie) { return lev.idry_e(ie) != 1; }

// Ratios of the layers of wet resident side j between two wet TVD elements.
void side_ratios(int j, int ntr, const TransImpWork& w, Array3<double>& side_ratio) {
  const int nvrt = vgrid.nvrt;
  const Array3<double>& c = fld.tr_el;
  const Array2<double>& sf = w.side_flux;
  double* rn = g_ratio_num.data();
  for (int k = lev.side_bottom(j) + 1; k <= nvrt; ++k) {
    const double f = sf(k, j);
    if (f < flux_unset_test) abort_ff("Left out horizontal flux (3):", j, k);
    const int u = f > 0.0 ? dom.isdel(1, j) : dom.isdel(2, j);
    const int d = f > 0.0 ? dom.isdel(2, j) : dom.isdel(1, j);
    for (int m = 0; m < ntr; ++m) rn[m] = 0.0;
    for (int l = 1; l <= dom.i34(u); ++l) {
      int nb = dom.ic3(l, u);
      if (nb < 0) nb = second_tier_element(-nb, false);
      const int s = dom.elside(l, u);
      if (nb == 0 || lev.idry_e_2t(nb) != 0 || lev.side_bottom(s) >= k) continue;
      if (dom.ssign(l, u) * sf(k, s) >= 0.0) continue;
      const double af = std::fabs(sf(k, s));
      for (int m = 1; m <= ntr; ++m) rn[m - 1] += af * (c(m, k, nb) - c(m, k, u));
    }
    for (int m = 1; m <= ntr; ++m) {
      const double den = std::fabs(f) * (c(m, k, u) - c(m, k, d));
      if (std::fabs(den) > tiny_denominator) side_ratio(m, k, j) = rn[m - 1] / den;
    }
  }
}

void form_ratios(int ntr, TransImpWork& w) {
  w.side_ratio.fill(flux_unset);
  for (int j = 1; j <= dom.ns; ++j) {
    if (lev.idry_s(j) == 1) continue;
    fill_slab(w.side_ratio, j, 0.0);
    const int e1 = dom.isdel(1, j), e2 = dom.isdel(2, j);
    if (e2 == 0 || !wet(e1) || !wet(e2)) continue;
    if (w.upwind_elem(e1) != 0.0 || w.upwind_elem(e2) != 0.0) continue;
    side_ratios(j, ntr, w, w.side_ratio);
  }
  exchange_s3d_tr2(w.side_ratio);
}

void limited_fluxes(int ntr, TransImpWork& w, TvdCoefficientRule rule) {
  const int nvrt = vgrid.nvrt;
  const Array2<double>& sf = w.side_flux;
  const Array3<double>& r = w.side_ratio;
  const bool downwind = rule == TvdCoefficientRule::downwind_prism;
  for (int j = 1; j <= dom.ns; ++j) {
    const int e1 = dom.isdel(1, j), e2 = dom.isdel(2, j);
    if (lev.idry_s(j) == 1 || e2 == 0 || !wet(e1) || !wet(e2)) continue;
    if (w.upwind_elem(e1) != 0.0 && w.upwind_elem(e2) != 0.0) continue;
    for (int k = lev.side_bottom(j) + 1; k <= nvrt; ++k) {
      const double f = sf(k, j);
      const int u = f > 0.0 ? e1 : e2;
      const int p = downwind ? (u == e1 ? e2 : e1) : u;  // the prism whose outflows count
      int outs[4], nout = 0;
      for (int l = 1; l <= dom.i34(p); ++l) {
        const int s = dom.elside(l, p);
        if (lev.side_bottom(s) < k && dom.ssign(l, p) * sf(k, s) > 0.0) outs[nout++] = s;
      }
      for (int m = 1; m <= ntr; ++m) {
        double ro[4];
        for (int n = 0; n < nout; ++n) ro[n] = r(m, k, outs[n]);
        w.side_tr_flux(m, k, j) = limited_side_factor(r(m, k, j), ro, nout, rule) * f;
      }
    }
  }
}

// Sides of element i that carry water in the horizontal update: a wet neighbour or an open
// boundary.
bool side_counts(int l, int i) {
  const int nb = dom.ic3(l, i);
  return nb != 0 ? wet(nb) : bnd.isbs(dom.elside(l, i)) >= 1;
}

// Largest sub-step of this process (the prism that sets it): volume over the sum of the
// limited inflow fluxes, with the safety factor. A wet layer without positive finite volume
// is offered as it is, so that the common check stops the run.
SubStepLimit local_sub_step_limit(int ntr, double time_left, TransImpWork& w) {
  const int nvrt = vgrid.nvrt;
  SubStepLimit lim;
  if (dom.ne >= 1) lim.offer(time_left, 0, 0, 0.0);
  double* inflow = g_inflow_sum.data();
  for (int i = 1; i <= dom.ne; ++i) {
    if (!wet(i)) continue;
    for (int k = lev.elem_bottom(i) + 1; k <= nvrt; ++k) {
      const double vol = layer_volume(i, k);
      for (int m = 0; m < ntr; ++m) inflow[m] = 0.0;
      for (int l = 1; l <= dom.i34(i); ++l) {
        const int s = dom.elside(l, i);
        if (lev.side_bottom(s) >= k || !side_counts(l, i)) continue;
        if (dom.ssign(l, i) * w.side_flux(k, s) >= 0.0) continue;
        for (int m = 1; m <= ntr; ++m) inflow[m - 1] += std::fabs(w.side_tr_flux(m, k, s));
      }
      if (!(vol > 0.0 && vol < DBL_MAX)) {
        lim.offer(vol, i, k, vol);
        continue;
      }
      for (int m = 0; m < ntr; ++m) {
        if (inflow[m] == 0.0) continue;
        lim.offer(vol / inflow[m] * courant_margin, i, k, vol);
      }
    }
  }
  return lim;
}

// One sub-step of the update of wet resident element i.
void update_element(int i, int ntr, bool tvd, double dt_sub, TransImpWork& w) {
  const int nvrt = vgrid.nvrt, kb = lev.elem_bottom(i);
  const Array3<double>& old = w.tr_el_old;
  double* tr_new = w.tr_new.data();
  double* tr_out = w.tr_out.data();
  double* inflow = g_inflow_sum.data();
  for (int k = kb + 1; k <= nvrt; ++k) {
    const double vol = layer_volume(i, k);
    const double c = dt_sub / vol;
    const double* ci = old.ptr(1, k, i);
    for (int m = 0; m < ntr; ++m) {
      inflow[m] = 0.0;
      tr_new[m] = ci[m];
    }
    for (int l = 1; l <= dom.i34(i); ++l) {
      const int nb = dom.ic3(l, i), s = dom.elside(l, i);
      if (nb != 0 && !wet(nb)) continue;
      if (lev.side_bottom(s) >= k) continue;  // the side does not reach the layer
      const double fo = dom.ssign(l, i) * w.side_flux(k, s);
      if (nb == 0) {
        if (bnd.isbs(s) < 1 || fo >= 0.0) continue;
        open_boundary_side_tracer(i, s, k, ci, tr_out);
      } else {
        const double* cn = old.ptr(1, k, nb);
        for (int m = 0; m < ntr; ++m) tr_out[m] = cn[m];
      }
      const double af = std::fabs(w.side_flux(k, s));
      if (fo < 0.0) {
        for (int m = 1; m <= ntr; ++m) {
          inflow[m - 1] += std::fabs(w.side_tr_flux(m, k, s));
          tr_new[m - 1] += c * af * (tr_out[m - 1] - ci[m - 1]);
        }
      }
      if (tvd) {
        const double* r = w.side_ratio.ptr(1, k, s);
        for (int m = 0; m < ntr; ++m) tr_new[m] += superbee_limiter(r[m]) * 0.5 * c * af * (ci[m] - tr_out[m]);
      }
    }
    for (int m = 1; m <= ntr; ++m) {
      const double left = 1.0 - c * inflow[m - 1];
      if (left < 0.0) abort_ff("Courant # condition violated:", dom.ielg(i), k, left, m, dt_sub, vol);
    }
    double* out = fld.tr_el.ptr(1, k, i);
    double* own = w.own_time.ptr(1, k, i);
    for (int m = 0; m < ntr; ++m) {
      out[m] = tr_new[m];
      own[m] += dt_sub * ci[m];
    }
  }
  for (int k = 1; k <= kb; ++k)
    for (int m = 1; m <= ntr; ++m) fld.tr_el(m, k, i) = fld.tr_el(m, kb + 1, i);
}

}  // namespace

double limited_side_factor(double r_j, const double* r_out, int n_out, TvdCoefficientRule rule) {
  double sum = 0.0;
  for (int n = 0; n < n_out; ++n) {
    const double r = r_out[n];
    const bool counts = rule == TvdCoefficientRule::downwind_prism ? r > 0.0 : std::fabs(r) > tiny_ratio;
    if (counts) sum += superbee_limiter(r) / (2.0 * r);
  }
  return 1.0 - 0.5 * superbee_limiter(r_j) + sum;
}

void trans_imp_tvd_horizontal(int it, int ntracers, TransImpWork& w) {
  const int ntr = ntracers, nvrt = vgrid.nvrt;
  for (int j = 1; j <= dom.ns; ++j)
    for (int k = 1; k <= nvrt; ++k)
      for (int m = 1; m <= ntr; ++m) w.side_tr_flux(m, k, j) = w.side_flux(k, j);
  alloc_or_abort("Transport: fail to allocate", [&] {
    g_ratio_num.assign(static_cast<std::size_t>(ntr), 0.0);
    g_inflow_sum.assign(static_cast<std::size_t>(ntr), 0.0);
  });
  const bool tvd = param.h_tvd < tvd_off_depth;
  double time_left = param.dt, dt_sub = 0.0;
  int nsub = 0;
  do {
    ++nsub;
    if (tvd) {
      form_ratios(ntr, w);
      limited_fluxes(ntr, w, trans_imp_options.tvd_rule);
    }
    if (tvd || nsub == 1) dt_sub = agree_sub_step(it, local_sub_step_limit(ntr, time_left, w), "TRANS_IMP:");
    dt_sub = std::min(dt_sub, time_left);
    time_left -= dt_sub;
    copy_element_tracers(ntr, w.tr_el_old);
    for (int i = 1; i <= dom.ne; ++i)
      if (wet(i)) update_element(i, ntr, tvd, dt_sub, w);
    exchange_e3d_2t_tr(fld.tr_el);
  } while (time_left >= done_below);
  w.own_time_set = true;
  write_substep_count(it, nsub);
}

}  // namespace korvel
