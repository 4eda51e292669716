// The vertical phase of the implicit-vertical transport.
//
// Pass 1, over every wet element of the augmented domain (ghosts too, from their exchanged
// copies, so that pass 2 can read its neighbours without an exchange), tracer by tracer: the
// column is advanced over dt by implicit upwind advection in advective form,
//   s T(k) + sum over the inflow faces of w |F| flux_mod (T(k) - T(beyond)) = s T0(k),
// w = dt / V(k), where flux_mod scales a face's inflow coefficient by its space limiter (the
// superbee limiter of a gradient ratio built from the layers above and below) and s scales the
// layer's own coefficient by the time limiter of its outflow face. Both depend on the solution,
// so the column is solved again from the latest solution until it settles, at most 50 times,
// the 50th solve pure upwind.
//
// Between the passes, after a horizontal phase, the budget closure of the two phases (header
// of trans_imp.hpp) for every wet resident column: each layer takes back what the advective
// forms of the two phases lost on its net horizontal outflow, and the column the rest that
// the limiters of pass 1 leave of its budget, placed where the layers have room for it within
// their own and their neighbours' values (by volume where none has).
//
// Pass 2, over the wet resident elements: one implicit solve per tracer of vertical diffusion
// with settling (positive downward), the surface, bed and body terms and an explicit
// horizontal diffusion from the values after pass 1; the closure is added; then clipping of
// temperature and salinity and the layers below the bed.
#include "transport/trans_imp_vertical.hpp"

#include <algorithm>
#include <cmath>

#include "numerics/tridag.hpp"
#include "runtime/abort.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "transport/trans_imp.hpp"
#include "transport/transport_common.hpp"

namespace korvel {

namespace {

constexpr double tiny_denominator = double(1e-20f);
constexpr double tiny_space_ratio = double(1e-6f);
constexpr double tiny_time_ratio = double(1e-10f);
constexpr double courant_cap = double(1.9998f);
constexpr double v2_unset = double(-1e20f);
constexpr double v2_unset_test = -1e10;
constexpr int max_solves = 50;

}  // namespace

void VerticalColumnWork::size(int nvrt) {
  alloc_or_abort("Transport: fail to allocate", [&] {
    const auto n = static_cast<std::size_t>(std::max(nvrt, 1));
    for (std::vector<double>* v : {&layer_vol, &vratio, &vlimiter, &flux_mod, &tratio, &tlimiter, &flux_mod_v2,
                                   &lower, &diag, &upper, &rhs, &sol, &gam})
      v->assign(n, 0.0);
  });
}

int vertical_advection_column(int kb, int nvrt, double dt, const double* Fp, const double* T0p,
                              double* Tp, bool upwind, double eps1, double eps2,
                              const ColumnTag& tag, VerticalColumnWork& w) {
  // Level-indexed views (k = 1..nvrt at [k-1]).
  const auto F = [Fp](int k) { return Fp[k - 1]; };
  const auto T0 = [T0p](int k) { return T0p[k - 1]; };
  const auto T = [Tp](int k) -> double& { return Tp[k - 1]; };
  const auto at = [](std::vector<double>& v, int k) -> double& { return v[static_cast<std::size_t>(k - 1)]; };
  std::vector<double>&vol = w.layer_vol, &vr = w.vratio, &vl = w.vlimiter, &fm = w.flux_mod, &tr = w.tratio,
  &tl = w.tlimiter, &fm2 = w.flux_mod_v2;
  const auto fill = [nvrt](std::vector<double>& v, double x) { std::fill(v.begin(), v.begin() + nvrt, x); };
  const int n = nvrt - kb;
  // The layer upstream of face k whose flow passes the face (0: none).
  const auto upstream = [&](int k) { return F(k) >= 0.0 ? (k != kb ? k : 0) : (k != nvrt ? k + 1 : 0); };

  int count = 0;
  for (;;) {
    ++count;
    const bool plain = upwind || count == max_solves;
    fill(vr, 0.0);
    fill(vl, 0.0);
    for (int k = kb + 1; k <= nvrt - 1; ++k) {
      const int u = F(k) >= 0.0 ? k : k + 1, d = F(k) >= 0.0 ? k + 1 : k;
      double num = 0.0;
      if (F(u) < 0.0 && u != nvrt) num = std::fabs(F(u)) * (T(u + 1) - T(u));
      if (F(u - 1) > 0.0 && u != kb + 1) num += std::fabs(F(u - 1)) * (T(u - 1) - T(u));
      const double den = std::fabs(F(k)) * (T(u) - T(d));
      if (std::fabs(den) > tiny_denominator) at(vr, k) = num / den;
      at(vl, k) = superbee_limiter(at(vr, k));
    }
    if (plain) fill(vl, 0.0);

    fill(fm, 1.0);
    for (int k = kb + 1; k <= nvrt - 1; ++k) {
      const int dd = F(k) > 0.0 ? k + 1 : k;
      double sum = 0.0;
      if (F(dd) > 0.0 && std::fabs(at(vr, dd)) > tiny_space_ratio) sum = at(vl, dd) / at(vr, dd);
      if (F(dd - 1) < 0.0 && std::fabs(at(vr, dd - 1)) > tiny_space_ratio) sum += at(vl, dd - 1) / at(vr, dd - 1);
      at(fm, k) = 1.0 + 0.5 * (sum - at(vl, k));
      if (at(fm, k) < 0.0) abort_ff("TRANS_IMP: mod. flux<0:", tag.elem_global, k, at(fm, k));
    }

    fill(tr, 0.0);
    fill(tl, 0.0);
    for (int k = kb + 1; k <= nvrt - 1; ++k) {
      const int u = F(k) >= 0.0 ? k : k + 1, d = F(k) >= 0.0 ? k + 1 : k;
      const double out = (F(d) > 0.0 ? std::fabs(F(d)) : 0.0) + (F(d - 1) < 0.0 && d != kb + 1 ? std::fabs(F(d - 1)) : 0.0);
      const double num = out * (T(d) - T0(d));
      const double den = std::fabs(F(k)) * (T(u) - T0(u));
      if (std::fabs(den) > tiny_denominator) at(tr, k) = num / den;
      at(tl, k) = std::max(0.0, std::min(1.0, at(tr, k)));
    }
    for (int k = kb; k <= nvrt; ++k) {
      const int u = upstream(k);
      if (u == 0 || !(F(u) * F(u - 1) > 0.0)) continue;
      if (!(at(tr, k) > 0.0 || k == nvrt || k == kb)) continue;
      const double c = courant_cap * at(vol, u) / dt / std::fabs(F(k));
      if (c <= 0.0) parallel_abort("TRANS_IMP: tmp<=0(1)");
      at(tl, k) = std::min(1.0, c);
    }
    fill(fm2, v2_unset);
    for (int k = kb; k <= nvrt; ++k) {
      const int u = upstream(k);
      if (u == 0 || !(F(u) * F(u - 1) > 0.0)) continue;
      const int e = u == k ? k - 1 : k + 1;
      const double q = std::fabs(at(tr, e)) > tiny_time_ratio ? at(tl, e) / at(tr, e) : 0.0;
      at(fm2, k) = 0.5 * std::fabs(F(k)) * (q - at(tl, k));
    }

    std::fill(w.lower.begin(), w.lower.begin() + nvrt, 0.0);
    std::fill(w.diag.begin(), w.diag.begin() + nvrt, 0.0);
    std::fill(w.upper.begin(), w.upper.begin() + nvrt, 0.0);
    for (int k = kb + 1; k <= nvrt; ++k) {
      const std::size_t m = static_cast<std::size_t>(k - kb - 1);
      const double ww = dt / at(vol, k);
      double s = 1.0;
      if (F(k) * F(k - 1) > 0.0) {
        if (F(k) > 0.0) {
          if (at(fm2, k) < v2_unset_test) abort_ff("TRANS_IMP, flux_mod_v2(1):", tag.it, count, tag.tracer, tag.elem_global);
          s = 1.0 + ww * at(fm2, k);
        }
        if (F(k - 1) < 0.0) {
          if (at(fm2, k - 1) < v2_unset_test)
            abort_ff("TRANS_IMP, flux_mod_v2(2):", tag.it, count, tag.tracer, tag.elem_global);
          s += ww * at(fm2, k - 1);
        }
      }
      if (s <= 0.0) abort_ff("TRANS_IMP, mod.  flux<=0:", tag.it, count, tag.tracer, tag.elem_global, k, s);
      if (plain) s = 1.0;
      w.rhs[m] = s * T0(k);
      w.diag[m] = s;
      if (k != nvrt && F(k) < 0.0) {
        const double a = ww * std::fabs(F(k) * at(fm, k));
        w.diag[m] += a;
        w.upper[m] -= a;
      }
      if (k - 1 != kb && F(k - 1) > 0.0) {
        const double a = ww * std::fabs(F(k - 1) * at(fm, k - 1));
        w.diag[m] += a;
        w.lower[m] -= a;
      }
    }
    tridag(nvrt, 1, n, 1, w.lower.data(), w.diag.data(), w.upper.data(), w.rhs.data(), w.sol.data(), w.gam.data());
    double change = 0.0, size = 0.0;
    for (int k = kb + 1; k <= nvrt; ++k) {
      const double x = w.sol[static_cast<std::size_t>(k - kb - 1)];
      change += (x - T(k)) * (x - T(k));
      size += T(k) * T(k);
      T(k) = x;
    }
    if (count == max_solves || std::sqrt(change) <= eps1 * std::sqrt(size) + eps2) break;
  }
  return count;
}

namespace {

VerticalColumnWork g_col;
Pass1Counts g_counts;
std::vector<double> g_export;  // (ntracers) last_column_export
std::vector<double> g_t0, g_t;  // (nvrt) one tracer of one column, before the pass and current

// Pass 1 on wet element ie of the augmented domain.
void advect_column(int it, int ie, int ntr, const TransImpWork& tw) {
  const int nvrt = vgrid.nvrt, kb = lev.elem_bottom(ie);
  for (int k = kb + 1; k <= nvrt; ++k)
    g_col.layer_vol[static_cast<std::size_t>(k - 1)] = layer_volume(ie, k);
  const bool upwind = tw.upwind_elem(ie) == 1.0;
  for (int j = 1; j <= ntr; ++j) {
    for (int k = 1; k <= nvrt; ++k) {
      g_t0[static_cast<std::size_t>(k - 1)] = tw.tr_el_old(j, k, ie);
      g_t[static_cast<std::size_t>(k - 1)] = fld.tr_el(j, k, ie);
    }
    const ColumnTag tag{it, j, dom.ielg(ie)};
    ++g_counts.columns;
    g_counts.solves += vertical_advection_column(kb, nvrt, param.dt, fld.vface_flux.ptr(1, j, ie), g_t0.data(), g_t.data(), upwind,
                              param.eps1_tvd_imp, param.eps2_tvd_imp, tag, g_col);
    for (int k = kb + 1; k <= nvrt; ++k) fld.tr_el(j, k, ie) = g_t[static_cast<std::size_t>(k - 1)];
    // The column's budget lets the free surface take dt F C** of the top layer.
    if (ie <= dom.ne && stp.tr_top_export.size() >= static_cast<std::int64_t>(ntr) * dom.ne)
      stp.tr_top_export(j, ie) = param.dt * fld.vface_flux(nvrt, j, ie) * g_t[static_cast<std::size_t>(nvrt - 1)];
  }
  for (int k = 1; k <= kb; ++k)
    for (int j = 1; j <= ntr; ++j) fld.tr_el(j, k, ie) = fld.tr_el(j, kb + 1, ie);
}

// The budget closure of wet resident element ie after pass 1 (frame header, trans_imp.hpp):
// tr_el_old holds the values before pass 1, tr_el those after it, own_time the horizontal
// phase's time integral of each layer's own value. Sets closure(:, :, ie) and adds to the
// column export.
void close_column_budget(int ie, int ntr, TransImpWork& tw) {
  const int nvrt = vgrid.nvrt, kb = lev.elem_bottom(ie);
  const double dt = param.dt;
  // Level-indexed work (entry k - 1 for layer k), free after pass 1.
  std::vector<double>& vol = g_col.layer_vol;
  std::vector<double>& div_h = g_col.vratio;  // net outflow through the sides the branches carry
  std::vector<double>& room = g_col.vlimiter;
  double vol_col = 0.0;
  for (int k = kb + 1; k <= nvrt; ++k) {
    const std::size_t i = static_cast<std::size_t>(k - 1);
    vol[i] = layer_volume(ie, k);
    vol_col += vol[i];
    double d = 0.0;
    for (int l = 1; l <= dom.i34(ie); ++l) {
      const int s = dom.elside(l, ie), nb = dom.ic3(l, ie);
      if (lev.side_bottom(s) >= k) continue;
      if (nb != 0 ? lev.idry_e(nb) == 1 : bnd.isbs(s) < 1) continue;
      d += dom.ssign(l, ie) * tw.side_flux(k, s);
    }
    div_h[i] = d;
  }
  for (int j = 1; j <= ntr; ++j) {
    const double* f = fld.vface_flux.ptr(1, j, ie);  // face k at f[k - 1]
    const auto before = [&](int k) { return tw.tr_el_old(j, k, ie); };
    const auto after = [&](int k) { return fld.tr_el(j, k, ie); };
    // Upwind, pass 1 keeps V C plus dt C times the net outflow by the continuity (f(k-1) -
    // f(k), sides beside dry elements included) of every layer, and dt f C of the free surface
    // and the bed at the values of the layers there; its limiters leave a rest.
    double out = dt * (f[nvrt - 1] * after(nvrt) - f[kb - 1] * after(kb + 1));
    double rest = out;
    for (int k = kb + 1; k <= nvrt; ++k) {
      const std::size_t i = static_cast<std::size_t>(k - 1);
      const double t = after(k), div = f[k - 2] - f[k - 1];
      rest += vol[i] * (t - before(k)) + dt * div * t;
      out += dt * (div - div_h[i]) * t;
      tw.closure(j, k, ie) = div_h[i] * (dt * t - tw.own_time(j, k, ie));
    }
    g_export[static_cast<std::size_t>(j - 1)] += out;
    if (rest == 0.0) continue;
    // The rest goes to the layers that have room for it within the values of their own and
    // their neighbouring layers before and after pass 1, in proportion to that room; what no
    // room takes is shared by volume.
    double total = 0.0;
    for (int k = kb + 1; k <= nvrt; ++k) {
      const std::size_t i = static_cast<std::size_t>(k - 1);
      double lo = std::min(before(k), after(k)), hi = std::max(before(k), after(k));
      for (const int n : {k - 1, k + 1}) {
        if (n <= kb || n > nvrt) continue;
        lo = std::min({lo, before(n), after(n)});
        hi = std::max({hi, before(n), after(n)});
      }
      const double t = after(k) + tw.closure(j, k, ie) / vol[i];
      room[i] = std::max(0.0, vol[i] * (rest > 0.0 ? t - lo : hi - t));
      total += room[i];
    }
    const double taken = std::min(std::fabs(rest), total), left = rest - std::copysign(taken, rest);
    for (int k = kb + 1; k <= nvrt; ++k) {
      const std::size_t i = static_cast<std::size_t>(k - 1);
      double& c = tw.closure(j, k, ie);
      if (taken > 0.0) c -= std::copysign(taken * (room[i] / total), rest);
      if (left != 0.0) c -= left * vol[i] / vol_col;
    }
  }
}

// Pass 2 on wet resident element ie; T0 is tr_el_old, the values after pass 1.
void diffuse_column(int ie, int ntr, const TransImpWork& tw, double& diff_number) {
  const int nvrt = vgrid.nvrt, kb = lev.elem_bottom(ie), nn = dom.i34(ie);
  const double area = dom.area(ie), dt = param.dt;
  const auto z = [ie](int k) { return lev.zcor_elem(k, ie); };
  const auto mean_dfh = [&](int k) {
    double s = 0.0;
    for (int q = 1; q <= nn; ++q) s += mix.dfh(k, dom.elnode(q, ie));
    return s / nn;
  };
  VerticalColumnWork& w = g_col;
  const int n = nvrt - kb;
  for (int j = 1; j <= ntr; ++j) {
    std::fill(w.lower.begin(), w.lower.begin() + n, 0.0);
    std::fill(w.upper.begin(), w.upper.begin() + n, 0.0);
    std::fill(w.diag.begin(), w.diag.begin() + n, 1.0);
    for (int k = kb + 1; k <= nvrt; ++k) {
      const std::size_t m = static_cast<std::size_t>(k - kb - 1);
      const double ww = dt / (area * (z(k) - z(k - 1)));
      const double g = ww * area;
      if (k < nvrt) {
        const double a = mean_dfh(k) * g / (0.5 * (z(k + 1) - z(k - 1)));
        const double ws = fld.tr_settling_vel(j, k, ie);
        w.diag[m] += a;
        w.upper[m] -= a;
        if (ws > 0.0) w.upper[m] -= ws * g;
        else w.diag[m] -= ws * g;
      }
      if (k > kb + 1) {
        const double a = mean_dfh(k - 1) * g / (0.5 * (z(k) - z(k - 2)));
        const double ws = fld.tr_settling_vel(j, k - 1, ie);
        w.diag[m] += a;
        w.lower[m] -= a;
        if (ws > 0.0) w.diag[m] += ws * g;
        else w.lower[m] += ws * g;
      }
      if (fld.tr_settling_flag(j) == 1 && k == kb + 1) {
        const double wb = fld.tr_settling_vel(j, kb, ie);
        if (wb < 0.0) abort_ff("TRAN_IMP: wsett<0,", j, k, dom.ielg(ie), wb);
        w.diag[m] += wb * g;
      }
      const double t0 = tw.tr_el_old(j, k, ie);
      double b = t0;
      // The point sources' inflow that carries given values takes the layer's water away at
      // its value after pass 1, the value at which the column's budget brought that water in.
      if (k == kb + 1 && param.if_source == 1 && stp.source_valued_flow.size() > 0)
        b -= dt * stp.source_valued_flow(j, ie) * t0 / (area * (z(k) - z(k - 1)));
      if (k == nvrt) b += ww * fld.tr_surface_flux(j, ie) * area;
      if (k == kb + 1) b -= ww * fld.tr_bottom_flux(j, ie) * area;
      b += dt * fld.tr_body_source(j, k, ie);
      if (param.ihdif != 0) {
        for (int l = 1; l <= nn; ++l) {
          const int e = dom.ic3(l, ie), s = dom.elside(l, ie);
          if (e == 0 || lev.idry_e(e) == 1) continue;
          const int na = dom.isidenode(1, s), nb = dom.isidenode(2, s);
          const double h = 0.25 * (mix.hdif(k, na) + mix.hdif(k - 1, na) + mix.hdif(k, nb) + mix.hdif(k - 1, nb));
          if (lev.side_bottom(s) >= k) continue;
          const double av_h = lev.zcor_side(k, s) - lev.zcor_side(k - 1, s);
          if (av_h <= 0.0) parallel_abort("TRAN_IMP: av_h<=0");
          const double c = h * ww / geo.side_elem_dist(s) * dom.distj(s) * av_h;
          diff_number = std::max(diff_number, c);
          b += c * (tw.tr_el_old(j, k, e) - t0);
        }
      }
      w.rhs[m] = b;
    }
    tridag(nvrt, 1, n, 1, w.lower.data(), w.diag.data(), w.upper.data(), w.rhs.data(), w.sol.data(), w.gam.data());
    for (int k = kb + 1; k <= nvrt; ++k) {
      double& t = fld.tr_el(j, k, ie);
      t = w.sol[static_cast<std::size_t>(k - kb - 1)];
      if (tw.own_time_set) t += tw.closure(j, k, ie) / (area * (z(k) - z(k - 1)));
    }
  }
  clip_column_and_fill_below(ie, kb, ntr);
}

}  // namespace

Pass1Counts last_pass1_counts() { return g_counts; }

const std::vector<double>& last_column_export() { return g_export; }

void trans_imp_vertical(int it, int ntracers, TransImpWork& w, double& diff_number) {
  const int ntr = ntracers, nvrt = vgrid.nvrt;
  g_col.size(nvrt);
  alloc_or_abort("Transport: fail to allocate", [&] {
    g_t0.assign(static_cast<std::size_t>(nvrt), 0.0);
    g_t.assign(static_cast<std::size_t>(nvrt), 0.0);
  });
  copy_element_tracers(ntr, w.tr_el_old);
  g_counts = Pass1Counts();
  for (int ie = 1; ie <= dom.nea; ++ie)
    if (lev.idry_e(ie) != 1) advect_column(it, ie, ntr, w);
  g_export.clear();
  if (w.own_time_set) {
    alloc_or_abort("Transport: fail to allocate", [&] { g_export.assign(static_cast<std::size_t>(ntr), 0.0); });
    for (int ie = 1; ie <= dom.ne; ++ie)
      if (lev.idry_e(ie) != 1) close_column_budget(ie, ntr, w);
  }
  copy_element_tracers(ntr, w.tr_el_old);
  diff_number = 0.0;
  for (int ie = 1; ie <= dom.ne; ++ie)
    if (lev.idry_e(ie) != 1) diffuse_column(ie, ntr, w, diff_number);
}

}  // namespace korvel
