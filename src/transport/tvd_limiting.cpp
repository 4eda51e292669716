/*
 * Limits the tracer fluxes of the explicit scheme in two passes over level faces and sides. The
 * first pass compares, for each face, what flows into its upwind prism with the step across the
 * face, giving a ratio per tracer; ratios beside upwind elements are zeroed and ghost copies
 * exchanged. The second pass turns the ratios into a factor on the volume flux, also reading the
 * ratios of the other faces of a neighbouring prism. It therefore depends on the exchanged results
 * of the first, and both need the vertical fluxes and side fluxes to be complete.
 */
#include "transport/tvd_limiting.hpp"

#include <cmath>

#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "transport/transport_common.hpp"

namespace korvel {

namespace {

// Differences below this count as no step across the face, which avoids dividing by zero in a
// uniform field.
constexpr double tiny_denominator = double(1e-20f);

// Ratios at the interior level faces of wet resident element ie.
void vface_ratios(int ie, const Array2<double>& side_flux, Array3<double>& vface_ratio) {
  const int nvrt = vgrid.nvrt, ntr = static_cast<int>(fld.tr_el.extent(1));
  const Array3<double>& c = fld.tr_el;
  const Array3<double>& vf = fld.vface_flux;
  const int kb = lev.elem_bottom(ie);
  // Set first, so the bottom and surface faces and those with a vanishing denominator keep -1, for
  // which the limiter gives 0.
  fill_slab(vface_ratio, ie, -1.0);
  for (int k = kb + 1; k <= nvrt - 1; ++k) {
    const double f = vf(k, 1, ie);
    if (f < flux_unset_test) abort_ff("Transport: Left out vertical flux (3):", ie, k);
    // Level k is the top of prism k, so an upward flux leaves k and enters k + 1. A zero flux
    // takes the other branch but has a zero denominator, so its ratio stays -1.
    const int u = f > 0.0 ? k : k + 1, d = f > 0.0 ? k + 1 : k;
    const bool top_in = u != nvrt && vf(u, 1, ie) < 0.0;
    const bool bot_in = u != kb + 1 && vf(u - 1, 1, ie) > 0.0;
    for (int itr = 1; itr <= ntr; ++itr) {
      const double cu = c(itr, u, ie);
      double num = 0.0;
      // With upward fluxes of 2 through both faces and values 10, 8 and 5 from below upwards, the
      // sum is 2 * (10 - 8) = 4, the denominator 2 * (8 - 5) = 6 and the ratio 0.67. A local
      // extremum in the upwind prism makes it negative.
      if (top_in) num += std::fabs(vf(u, 1, ie)) * (c(itr, u + 1, ie) - cu);
      if (bot_in) num += std::fabs(vf(u - 1, 1, ie)) * (c(itr, u - 1, ie) - cu);
      for (int n = 1; n <= dom.i34(ie); ++n) {
        const int nb = dom.ic3(n, ie), s = dom.elside(n, ie);
        if (nb <= 0 || lev.idry_e(nb) != 0 || lev.side_bottom(s) >= u) continue;
        // A negative signed flux enters the element, so just the inflow sides add to the sum.
        if (dom.ssign(n, ie) * side_flux(u, s) < 0.0)
          num += std::fabs(side_flux(u, s)) * (c(itr, u, nb) - cu);
      }
      const double den = std::fabs(f) * (cu - c(itr, d, ie));
      if (std::fabs(den) > tiny_denominator) vface_ratio(itr, k, ie) = num / den;
    }
  }
}

// Ratios at the layers of resident side j between two wet elements.
void side_ratios(int j, const Array2<double>& side_flux, Array3<double>& side_ratio) {
  const int nvrt = vgrid.nvrt, ntr = static_cast<int>(fld.tr_el.extent(1));
  const Array3<double>& c = fld.tr_el;
  const Array3<double>& vf = fld.vface_flux;
  for (int k = lev.side_bottom(j) + 1; k <= nvrt; ++k) {
    const double f = side_flux(k, j);
    if (f < flux_unset_test) abort_ff("Left out horizontal flux (3):", j, k);
    // The upwind element can be a ghost although the side is resident, which is why its own
    // neighbours may lie in the second tier.
    const int u = f > 0.0 ? dom.isdel(1, j) : dom.isdel(2, j);
    const int d = f > 0.0 ? dom.isdel(2, j) : dom.isdel(1, j);
    if (vf(k, 1, u) < flux_unset_test || vf(k - 1, 1, u) < flux_unset_test)
      abort_ff("Left out vertical flux (6):", u, k, vf(k, 1, u), vf(k - 1, 1, u));
    const bool top_in = k != nvrt && vf(k, 1, u) < 0.0;
    const bool bot_in = lev.elem_bottom(u) + 1 < k && vf(k - 1, 1, u) > 0.0;
    // The inflow neighbours are the same for all tracers, so they are found once per layer; 0
    // marks a side that brings nothing in.
    int nbs[4] = {0, 0, 0, 0};
    for (int n = 1; n <= dom.i34(u); ++n) {
      int nb = dom.ic3(n, u);
      // A negative entry is a negated global number and has to become a local index before it can
      // address the tracer and dryness arrays.
      if (nb < 0) nb = second_tier_element(-nb);
      const int s = dom.elside(n, u);
      const bool in = nb != 0 && lev.idry_e_2t(nb) == 0 && lev.side_bottom(s) < k &&
                      dom.ssign(n, u) * side_flux(k, s) < 0.0;
      nbs[n - 1] = in ? nb : 0;
    }
    for (int itr = 1; itr <= ntr; ++itr) {
      const double cu = c(itr, k, u);
      double num = 0.0;
      if (top_in) num += std::fabs(vf(k, 1, u)) * (c(itr, k + 1, u) - cu);
      if (bot_in) num += std::fabs(vf(k - 1, 1, u)) * (c(itr, k - 1, u) - cu);
      for (int n = 1; n <= dom.i34(u); ++n) {
        const int nb = nbs[n - 1];
        if (nb != 0) num += std::fabs(side_flux(k, dom.elside(n, u))) * (c(itr, k, nb) - cu);
      }
      const double den = std::fabs(f) * (cu - c(itr, k, d));
      if (std::fabs(den) > tiny_denominator) side_ratio(itr, k, j) = num / den;
    }
  }
}

// phi(r)/(2r) of one outflow face under the rule; `same_kind` when the face is of the kind
// of the limited face (the upwind-prism rule compares with 1e-5 in single precision there).
double outflow_term(double r, TvdCoefficientRule rule, bool same_kind) {
  // The term is 1 for r up to 0.5, 0.5 at r = 1 and 0.25 at r = 4, so one face adds at most 1. The
  // test on r prevents 0 / 0.
  if (rule == TvdCoefficientRule::downwind_prism) return r > 0.0 ? superbee_limiter(r) / (2.0 * r) : 0.0;
  const double cut = same_kind ? double(1e-5f) : 1e-5;
  return std::fabs(r) > cut ? superbee_limiter(r) / (2.0 * r) : 0.0;
}

}  // namespace

void tvd_ratios(const Array2<double>& side_flux, const Array1<double>& upwind_elem,
                Array3<double>& vface_ratio, Array3<double>& side_ratio) {
  side_ratio.fill(flux_unset);
  vface_ratio.fill(flux_unset);
  for (int ie = 1; ie <= dom.ne; ++ie)
    if (lev.idry_e(ie) != 1) vface_ratios(ie, side_flux, vface_ratio);
  for (int j = 1; j <= dom.ns; ++j) {
    if (lev.idry_s(j) == 1) continue;
    fill_slab(side_ratio, j, -1.0);
    const int e1 = dom.isdel(1, j), e2 = dom.isdel(2, j);
    // A side without a second element, or beside a dry one, keeps -1.
    if (e2 != 0 && lev.idry_e(e1) == 0 && lev.idry_e(e2) == 0) side_ratios(j, side_flux, side_ratio);
  }
  // Fallback: no correction reaches or leaves an upwind element.
  for (int j = 1; j <= dom.ns; ++j) {
    // Done before the exchange, so that ghost copies of these sides receive the zeros too.
    const int e1 = dom.isdel(1, j), e2 = dom.isdel(2, j);
    if ((e1 > 0 && upwind_elem(e1) == 1.0) || (e2 > 0 && upwind_elem(e2) == 1.0))
      fill_slab(side_ratio, j, 0.0);
  }
  exchange_s3d_tr2(side_ratio);
  exchange_e3d_tr2(vface_ratio);
  // Done after the exchange and over ghosts as well: the flags are known there, so no further
  // exchange is needed.
  for (int ie = 1; ie <= dom.nea; ++ie)
    if (upwind_elem(ie) == 1.0) fill_slab(vface_ratio, ie, 0.0);
}

void tvd_limited_fluxes(const Array2<double>& side_flux, const Array3<double>& vface_ratio,
                        const Array3<double>& side_ratio, TvdCoefficientRule rule,
                        Array3<double>& vface_tr_flux, Array3<double>& side_tr_flux) {
  const int nvrt = vgrid.nvrt, ntr = static_cast<int>(fld.tr_el.extent(1));
  const Array3<double>& vf = fld.vface_flux;
  const bool downwind = rule == TvdCoefficientRule::downwind_prism;
  for (int ie = 1; ie <= dom.ne; ++ie) {
    if (lev.idry_e(ie) == 1) continue;
    for (int k = lev.elem_bottom(ie) + 1; k <= nvrt - 1; ++k) {
      const double f = vf(k, 1, ie);
      // For an upward flux the downwind rule takes k + 1 and the upwind rule k; for a downward
      // flux it is the reverse.
      const int p = (f > 0.0) == downwind ? k + 1 : k;  // the prism whose outflows count
      const bool top_out = vf(p, 1, ie) > 0.0, bot_out = vf(p - 1, 1, ie) < 0.0;
      int outs[4], nout = 0;  // outflow sides of the prism
      for (int n = 1; n <= dom.i34(ie); ++n) {
        const int js = dom.elside(n, ie);
        // Under the downwind rule the limited face is an inflow of the chosen prism and so never
        // enters its own sum.
        if (lev.side_bottom(js) < p && dom.ssign(n, ie) * side_flux(p, js) > 0.0) outs[nout++] = js;
      }
      for (int itr = 1; itr <= ntr; ++itr) {
        double s = 0.0;
        if (top_out) s += outflow_term(vface_ratio(itr, p, ie), rule, true);
        if (bot_out) s += outflow_term(vface_ratio(itr, p - 1, ie), rule, true);
        for (int n = 0; n < nout; ++n) s += outflow_term(side_ratio(itr, p, outs[n]), rule, false);
        // With f = 3, a face ratio of 1 and one outflow face of ratio 1, this is 3 * (1 - 0.5 +
        // 0.5) = 3. The limiter lies between 0 and 2 and s is not negative, so the result cannot
        // reverse the sign of f.
        vface_tr_flux(itr, k, ie) = f * (1.0 - superbee_limiter(vface_ratio(itr, k, ie)) / 2.0 + s);
      }
    }
  }
  for (int j = 1; j <= dom.ns; ++j) {
    const int e1 = dom.isdel(1, j), e2 = dom.isdel(2, j);
    // e2 is tested for 0 before it is used as an index into the dryness flags.
    if (lev.idry_s(j) == 1 || e2 == 0 || lev.idry_e(e1) != 0 || lev.idry_e(e2) != 0) continue;
    for (int k = lev.side_bottom(j) + 1; k <= nvrt; ++k) {
      const double f = side_flux(k, j);
      // This prism may be a ghost element, whose ratios are valid here thanks to the exchanges in
      // tvd_ratios.
      const int p = (f > 0.0) == downwind ? e2 : e1;
      const bool top_out = vf(k, 1, p) > 0.0, bot_out = vf(k - 1, 1, p) < 0.0;
      int outs[4], nout = 0;  // outflow sides of the prism
      for (int n = 1; n <= dom.i34(p); ++n) {
        const int js = dom.elside(n, p);
        if (lev.side_bottom(js) < k && dom.ssign(n, p) * side_flux(k, js) > 0.0) outs[nout++] = js;
      }
      for (int itr = 1; itr <= ntr; ++itr) {
        double s = 0.0;
        // The limited face is now a side, so the level faces are the other kind and the sides the
        // same kind.
        if (top_out) s += outflow_term(vface_ratio(itr, k, p), rule, false);
        if (bot_out) s += outflow_term(vface_ratio(itr, k - 1, p), rule, false);
        for (int n = 0; n < nout; ++n) s += outflow_term(side_ratio(itr, k, outs[n]), rule, true);
        side_tr_flux(itr, k, j) = f * (1.0 - superbee_limiter(side_ratio(itr, k, j)) / 2.0 + s);
      }
    }
  }
}

}  // namespace korvel
