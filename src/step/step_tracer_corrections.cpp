// The point-source terms of the transport, and the corrections of the element tracers after the
// transport call: relaxation toward the initial or the prescribed values, filling below the bed,
// then values at the element level surfaces and area-weighted node values.
//
// A point source is not mixed into its element after the transport: its water already flows
// through the layers (the vertical velocity takes it into the continuity of the bottom layers
// of the elements whose surface it raises), so the transport must carry its tracers too, or the
// fresh water of a river would enter the basin at the salinity of the sea. Each such bottom
// layer takes its part as a body source: inflow at the source's concentration (the layer's own
// for -99), outflow (a sink) at the layer's own concentration, taken at the start of the step,
// so that the tracer mass of the basin changes by exactly what the sources carry.
//
// Every element of the augmented domain is corrected with the same arithmetic as on its owner
// (the inputs of a ghost are exact copies), so ghost elements keep their owners' values
// without an exchange; only the node values are exchanged.
#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "runtime/freefmt.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/nudging_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/tracer_phase.hpp"

namespace korvel {

namespace {

// Layer target of tracer t between level surfaces k - 1 and k of element ie: the mean over the
// nodes of the two surface values, in the precision of the values.
double target_of(const Array3<double>& v, int t, int k, int ie) {
  double s = 0.0;
  for (int j = 1; j <= dom.i34(ie); ++j) {
    const int nd = dom.elnode(j, ie);
    s += v(t, k, nd) + v(t, k - 1, nd);
  }
  return 0.5 * s / dom.i34(ie);
}
double target_of(const Array3<float>& v, int t, int k, int ie) {
  float s = 0.0f;
  for (int j = 1; j <= dom.i34(ie); ++j) {
    const int nd = dom.elnode(j, ie);
    s += v(t, k, nd) + v(t, k - 1, nd);
  }
  return static_cast<double>(0.5f * s / static_cast<float>(dom.i34(ie)));
}

// Relaxes the layers of wet element ie toward the targets of every module that nudges.
void nudge_element(int ie) {
  const int nvrt = vgrid.nvrt, kb = lev.elem_bottom(ie), n = dom.i34(ie);
  for (int m = 1; m <= n_tr_modules; ++m) {
    const int mode = param.inu_tr(m);
    if (param.ntr_module(m) <= 0 || mode == 0) continue;
    double rate = 0.0;
    for (int j = 1; j <= n; ++j) rate += nud.tr_nudge_factor(m, dom.elnode(j, ie));
    const double f = param.dt * (rate / n);
    if (!(f >= 0.0 && f <= 1.0)) abort_ff("Nudging factor out of bound (2):", f);
    for (int k = kb + 1; k <= nvrt; ++k)
      for (int t = param.tr_range(1, m); t <= param.tr_range(2, m); ++t) {
        const double g = mode == 1 ? target_of(fld.tr_nd0, t, k, ie)
                                   : target_of(nud.tr_nudge_target, t, k, ie);
        double& c = fld.tr_el(t, k, ie);
        c = (1.0 - f) * c + f * g;
      }
  }
}

}  // namespace

double point_source_rate(double flow, double valued, double carried, double vol, double c,
                         bool advective) {
  return (advective ? carried : carried + (flow - valued) * c) / vol;
}

void tracer_point_sources() {
  const int ntr = param.ntracers;
  // The explicit transport is in flux form, the implicit-vertical one in advective form.
  const bool advective = param.itr_met >= 3;
  for (int ie = 1; ie <= dom.ne; ++ie) {
    const double q = stp.source_layer_flow(ie);
    if (lev.idry_e(ie) == 1 || q == 0.0) continue;
    const int kb = lev.elem_bottom(ie);
    const double bigv = (lev.zcor_elem(kb + 1, ie) - lev.zcor_elem(kb, ie)) * dom.area(ie);
    if (bigv <= 0.0) parallel_abort("STEP: bigv==0 (3)");
    for (int t = 1; t <= ntr; ++t)
      fld.tr_body_source(t, kb + 1, ie) +=
          point_source_rate(q, stp.source_valued_flow(t, ie), stp.source_tracer_flow(t, ie),
                            bigv, fld.tr_el(t, kb + 1, ie), advective);
  }
}

void tracer_nudging_and_fill() {
  const int ntr = param.ntracers;
  for (int ie = 1; ie <= dom.nea; ++ie) {
    if (lev.idry_e(ie) == 1) continue;
    nudge_element(ie);
    const int kb = lev.elem_bottom(ie);
    for (int k = 1; k <= kb; ++k)
      for (int t = 1; t <= ntr; ++t) fld.tr_el(t, k, ie) = fld.tr_el(t, kb + 1, ie);
  }
}

void tracer_level_values(Array3<double>& tr_lev) {
  const int ntr = param.ntracers, nvrt = vgrid.nvrt;
  for (int ie = 1; ie <= dom.nea; ++ie) {
    if (lev.idry_e(ie) == 1) continue;
    const int kb = lev.elem_bottom(ie);
    for (int k = kb + 1; k <= nvrt - 1; ++k) {
      const double z_up = lev.zcor_elem(k + 1, ie), z = lev.zcor_elem(k, ie);
      const double w = (z_up - z) / (z_up - lev.zcor_elem(k - 1, ie));
      if (!(w > 0.0 && w < 1.0)) abort_ff("Ratio out of bound (2):", ie, k, w);
      for (int t = 1; t <= ntr; ++t)
        tr_lev(t, k, ie) = (1.0 - w) * fld.tr_el(t, k + 1, ie) + w * fld.tr_el(t, k, ie);
    }
    for (int t = 1; t <= ntr; ++t) {
      tr_lev(t, nvrt, ie) = fld.tr_el(t, nvrt, ie);
      tr_lev(t, kb, ie) = fld.tr_el(t, kb + 1, ie);
    }
  }
}

void tracer_node_values(const Array3<double>& tr_lev) {
  const int ntr = param.ntracers, nvrt = vgrid.nvrt;
  for (int i = 1; i <= dom.np; ++i) {
    if (lev.idry(i) == 1) continue;
    double a = 0.0;
    for (int j = 1; j <= dom.nne(i); ++j) {
      const int ie = dom.indel(j, i);
      if (ie > 0 && lev.idry_e(ie) == 0) a += dom.area(ie);
    }
    if (dom.nne(i) == 0 || a == 0.0) abort_ff("Isolated wet node (9):", i, dom.iplg(i));
    for (int k = 1; k <= nvrt; ++k) {
      double* s = fld.tr_nd.ptr(1, k, i);
      for (int t = 0; t < ntr; ++t) s[t] = 0.0;
      for (int j = 1; j <= dom.nne(i); ++j) {
        const int ie = dom.indel(j, i);
        if (ie <= 0 || lev.idry_e(ie) != 0) continue;
        const double ar = dom.area(ie);
        const double* v = tr_lev.ptr(1, std::max(k, lev.elem_bottom(ie)), ie);
        for (int t = 0; t < ntr; ++t) s[t] += ar * v[t];
      }
      for (int t = 0; t < ntr; ++t) s[t] /= a;
    }
  }
}

void tracer_corrections() {
  // Values at the element level surfaces: created once, every value read is written first.
  static Array3<double> tr_lev;
  if (tr_lev.extent(1) != param.ntracers || tr_lev.extent(2) != vgrid.nvrt ||
      tr_lev.extent(3) != dom.nea)
    alloc_or_abort("STEP: fail to alloc (1.1)",
                   [&] { tr_lev.resize(param.ntracers, vgrid.nvrt, dom.nea); });
  tracer_nudging_and_fill();
  tracer_level_values(tr_lev);
  tracer_node_values(tr_lev);
  exchange_p3d_tr(fld.tr_nd);
}

}  // namespace korvel

namespace korvel {

// The transport moves the tracers through element layers whose levels it holds fixed, and
// the water a column gains or loses through its sides leaves or enters through the free
// surface (tr_top_export). When the levels then follow the new elevation, every layer of the
// column stretches or shrinks; keeping each layer's value would count the surface's water at
// the values of all the layers and so make or lose tracer wherever the column is stratified.
// Instead the column gets back what its surface took: the water between the old and the new
// surface holds it, and the profile is shared out over the new layers. A column's total is then
// the one the transport made, and each new value lies within the old values it is made of.
void tracer_level_remap(const Array2<double>& zold, const Array1<int>& dry_old,
                        const Array1<int>& bottom_old) {
  const int nvrt = vgrid.nvrt, ntr = param.ntracers;
  if (ntr < 1) return;
  const auto nt = static_cast<std::size_t>(ntr), nl = static_cast<std::size_t>(nvrt + 2);
  // One column: old and new levels (k at [k]), the new layers' contents (tracer t of layer k
  // at [k * nt + t]), and each tracer's bounds, the value of the water above the old surface
  // and the top layer's correction. The old values are read in place: the new ones are
  // written only after the sweep.
  static std::vector<double> zo, zn, m, width, lo, hi, slab, extra, spill;
  if (zo.size() != nl || m.size() != nl * nt) {
    for (auto* v : {&zo, &zn, &width}) v->assign(nl, 0.0);
    m.assign(nl * nt, 0.0);
    for (auto* v : {&lo, &hi, &slab, &extra, &spill}) v->assign(nt, 0.0);
  }
  for (int ie = 1; ie <= dom.ne; ++ie) {
    if (lev.idry_e(ie) != 0 || dry_old(ie) != 0) continue;
    const int kn = lev.elem_bottom(ie), ko = bottom_old(ie);
    bool same = kn == ko;
    for (int k = kn; k <= nvrt && same; ++k) same = lev.zcor_elem(k, ie) == zold(k, ie);
    if (same) continue;
    for (int k = 0; k <= nvrt; ++k) {
      zo[static_cast<std::size_t>(k)] = k >= ko ? zold(k, ie) : 0.0;
      zn[static_cast<std::size_t>(k)] = k >= kn ? lev.zcor_elem(k, ie) : 0.0;
    }
    const double area = dom.area(ie), top_old = zo[nvrt], top_new = zn[nvrt];
    const double* col = fld.tr_el.ptr(1, 1, ie);  // tracer t of layer k at [(k - 1) nt + t - 1]
    for (std::size_t t = 0; t < nt; ++t) {
      lo[t] = 1e300;
      hi[t] = -1e300;
    }
    const auto old_value = [&](int k, std::size_t t) { return col[static_cast<std::size_t>(k - 1) * nt + t]; };
    for (int k = ko + 1; k <= nvrt; ++k)
      for (std::size_t t = 0; t < nt; ++t) {
        lo[t] = std::min(lo[t], old_value(k, t));
        hi[t] = std::max(hi[t], old_value(k, t));
      }
    for (std::size_t t = 0; t < nt; ++t) {
      const int tr = static_cast<int>(t) + 1;
      // The water above the old surface holds what the surface took: over the step the
      // surface's flux is fixed, so its value is the mean of the top layer's values that the
      // transport let through it (with no flux, the top layer's value).
      const double top = stp.tr_top_export(tr, ie);
      const double flux = param.dt * fld.vface_flux(nvrt, tr, ie);
      slab[t] = flux != 0.0 ? top / flux : old_value(nvrt, t);
      lo[t] = std::min(lo[t], slab[t]);
      hi[t] = std::max(hi[t], slab[t]);
      // A surface that fell takes the water above it; what the transport brought in through
      // the surface was that water, and the new top layer takes any difference.
      extra[t] = 0.0;
      if (top_new < top_old) {
        double cut = 0.0;
        for (int k = ko + 1; k <= nvrt; ++k) {
          const double w = zo[static_cast<std::size_t>(k)] - std::max(zo[static_cast<std::size_t>(k - 1)], top_new);
          if (w > 0.0) cut += w * old_value(k, t);
        }
        extra[t] = cut + top / area;  // top is negative: the tracer that came in
      }
    }
    // One sweep over the old and the new levels: each piece between two consecutive levels of
    // either lies in one old layer k (the bottom one reaching down to the new bottom, layer
    // nvrt + 1 above the old surface) and one new layer l.
    const auto old_top = [&](int k) { return k <= nvrt ? zo[static_cast<std::size_t>(k)] : std::max(top_old, top_new); };
    int k = ko + 1, l = kn + 1;
    double z = std::min(zo[static_cast<std::size_t>(ko)], zn[static_cast<std::size_t>(kn)]);
    while (k <= nvrt + 1 && l <= nvrt) {
      const double up = std::min(old_top(k), zn[static_cast<std::size_t>(l)]);
      const double w = up - std::max(z, zn[static_cast<std::size_t>(l - 1)]);
      if (w > 0.0) {
        width[static_cast<std::size_t>(l)] += w;
        double* ml = &m[static_cast<std::size_t>(l) * nt];
        for (std::size_t t = 0; t < nt; ++t) ml[t] += w * (k <= nvrt ? old_value(k, t) : slab[t]);
      }
      z = std::max(z, up);
      // The layer that ends here is passed (both when they end together, or on a level that is
      // not a number, so that the sweep always moves on).
      const bool old_ends = !(old_top(k) > up), new_ends = !(zn[static_cast<std::size_t>(l)] > up);
      k += old_ends ? 1 : 0;
      l += new_ends ? 1 : 0;
    }
    // The new values, within the column's bounds. The top layer's difference where the surface
    // fell can pass them; what the bounds keep out of it goes to the layers below that have
    // room for it, in proportion to their room.
    for (int q = kn + 1; q <= nvrt; ++q) {
      const double total = width[static_cast<std::size_t>(q)];
      double* mq = &m[static_cast<std::size_t>(q) * nt];
      double* out = fld.tr_el.ptr(1, q, ie);
      for (std::size_t t = 0; t < nt; ++t) {
        if (q == nvrt) spill[t] = 0.0;
        if (!(total > 0.0)) continue;
        const double raw = (mq[t] + (q == nvrt ? extra[t] : 0.0)) / total;
        out[t] = std::clamp(raw, lo[t], hi[t]);
        if (q == nvrt) spill[t] = (raw - out[t]) * total;
      }
    }
    for (std::size_t t = 0; t < nt; ++t) {
      if (spill[t] == 0.0) continue;
      const bool up = spill[t] > 0.0;
      double room = 0.0;
      for (int q = kn + 1; q < nvrt; ++q) {
        const double v = fld.tr_el(static_cast<int>(t) + 1, q, ie);
        room += (up ? hi[t] - v : v - lo[t]) * width[static_cast<std::size_t>(q)];
      }
      if (!(room > 0.0)) continue;
      const double f = std::min(1.0, std::fabs(spill[t]) / room);
      for (int q = kn + 1; q < nvrt; ++q) {
        double& v = fld.tr_el(static_cast<int>(t) + 1, q, ie);
        v += up ? f * (hi[t] - v) : -f * (v - lo[t]);
      }
    }
    // The sums are left at 0 for the next column.
    for (int q = kn + 1; q <= nvrt; ++q) {
      width[static_cast<std::size_t>(q)] = 0.0;
      for (std::size_t t = 0; t < nt; ++t) m[static_cast<std::size_t>(q) * nt + t] = 0.0;
    }
  }
  if (param.itr_met >= 2)
    exchange_e3d_2t_tr(fld.tr_el);
  else
    exchange_e3d_tr2(fld.tr_el);
}

}  // namespace korvel
