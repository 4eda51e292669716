#include "transport/transport.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "numerics/tridag.hpp"
#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "transport/transport_common.hpp"

namespace korvel {

TransportOptions transport_options;

namespace {

// Scratch of the explicit transport, kept between calls and reshaped when the sizes change.
struct ExplicitScratch {
  Array2<double> side_flux;      // (nvrt, nsa) volume flux through each side layer [m3 s-1]
  Array3<double> side_tr_flux;   // (ntracers, nvrt, ns) per-tracer (limited) side flux [m3 s-1]
  Array3<double> vface_tr_flux;  // (ntracers, nvrt, ne) per-tracer (limited) face flux [m3 s-1]
  Array3<double> vface_ratio;    // (ntracers, nvrt, nea) TVD ratio at level faces [nondim]
  Array3<double> side_ratio;     // (ntracers, nvrt, nsa) TVD ratio at sides [nondim]
  Array3<double> tr_el_old;      // (ntracers, nvrt, nea) tr_el at the start of the sub-step
  Array1<double> upwind_elem;    // (nea) 1 where the element is treated upwind [nondim]
  // One element's system: diagonals, work, right-hand sides and solution (ntracers, nvrt).
  std::vector<double> lower, diag, upper, gam, rhs, sol;
  std::vector<double> across, row;  // (ntracers) value across a side, the row being built
};
ExplicitScratch g_scr;

void shape_scratch(int ntr) {
  const int nvrt = vgrid.nvrt;
  ExplicitScratch& s = g_scr;
  shape_scratch_array(s.side_flux, nvrt, dom.nsa);
  shape_scratch_array(s.side_tr_flux, ntr, nvrt, dom.ns);
  shape_scratch_array(s.vface_tr_flux, ntr, nvrt, dom.ne);
  shape_scratch_array(s.vface_ratio, ntr, nvrt, dom.nea);
  shape_scratch_array(s.side_ratio, ntr, nvrt, dom.nsa);
  shape_scratch_array(s.tr_el_old, ntr, nvrt, dom.nea);
  shape_scratch_array(s.upwind_elem, dom.nea);
  alloc_or_abort("Transport: fail to allocate", [&] {
    const auto n = static_cast<std::size_t>(nvrt), t = static_cast<std::size_t>(ntr);
    s.lower.assign(n, 0.0);
    s.diag.assign(n, 0.0);
    s.upper.assign(n, 0.0);
    s.gam.assign(n, 0.0);
    s.rhs.assign(n * t, 0.0);
    s.sol.assign(n * t, 0.0);
    s.across.assign(t, 0.0);
    s.row.assign(t, 0.0);
  });
}

// Sub-step limit of this process: for each wet resident prism the volume over the sum of the
// per-tracer fluxes into it. A prism treated upwind also loses its horizontal outflow
// explicitly, so its bound takes the larger of the horizontal inflow and outflow sums.
SubStepLimit local_sub_step_limit(bool use_tvd, double time_left, int ntr) {
  const int nvrt = vgrid.nvrt;
  const ExplicitScratch& s = g_scr;
  constexpr double margin = double(0.999999f);
  SubStepLimit lim;
  if (dom.ne >= 1) lim.offer(time_left, 0, 0, 0.0);
  for (int ie = 1; ie <= dom.ne; ++ie) {
    if (lev.idry_e(ie) == 1) continue;
    const int kb = lev.elem_bottom(ie);
    const bool implicit = !use_tvd || s.upwind_elem(ie) == 1.0;
    for (int l = kb + 1; l <= nvrt; ++l) {
      const double vol = layer_volume(ie, l);
      for (int itr = 1; itr <= ntr; ++itr) {
        double in = 0.0, out = 0.0;
        if (!implicit) {
          if (l != nvrt && s.vface_tr_flux(1, l, ie) < 0.0) in += std::fabs(s.vface_tr_flux(itr, l, ie));
          if (l != kb + 1 && s.vface_tr_flux(1, l - 1, ie) > 0.0)
            in += std::fabs(s.vface_tr_flux(itr, l - 1, ie));
        }
        for (int n = 1; n <= dom.i34(ie); ++n) {
          const int js = dom.elside(n, ie), nb = dom.ic3(n, ie);
          if (lev.side_bottom(js) >= l) continue;
          if (nb == 0 ? bnd.isbs(js) <= 0 : lev.idry_e(nb) != 0) continue;
          const double fo = dom.ssign(n, ie) * s.side_tr_flux(1, l, js);
          if (fo < 0.0) in += std::fabs(s.side_tr_flux(itr, l, js));
          if (fo > 0.0) out += std::fabs(s.side_tr_flux(itr, l, js));
        }
        const double sum = implicit ? std::max(in, out) : in;
        if (sum != 0.0 || !(vol > 0.0 && vol < DBL_MAX)) {
          lim.offer(sum != 0.0 ? vol / sum * margin : vol, ie, l, vol);
        }
      }
    }
  }
  return lim;
}

// One side of the element being updated, looked up once per element.
struct SideView {
  int js = 0;                      // local side
  int nb = 0;                      // element across, 0 on the boundary
  bool open = false;               // open-boundary side (nb = 0)
  int bottom = 0;                  // side_bottom
  double sg = 0.0;                 // ssign
  const double* flux = nullptr;    // side_flux(1, js)
  const double* ratio = nullptr;   // side_ratio(1, 1, js)
  const double* across = nullptr;  // tr_el_old(1, 1, nb) of a wet neighbour
};

// Assembles and solves the vertical system of wet resident element ie over one sub-step.
void update_element(int ie, bool use_tvd, double dt_sub, int ntr, double& diff_number) {
  ExplicitScratch& s = g_scr;
  const int nvrt = vgrid.nvrt, kb = lev.elem_bottom(ie), nn = dom.i34(ie);
  const double* c = s.tr_el_old.ptr(1, 1, ie);          // C(itr, l) at c[(l-1) ntr + itr-1]
  const double* vf = fld.vface_flux.ptr(1, 1, ie);      // first tracer's column: vf[l-1]
  const double* vr = use_tvd ? s.vface_ratio.ptr(1, 1, ie) : nullptr;
  const double* z = lev.zcor_elem.ptr(1, ie);
  const double* src = fld.tr_body_source.ptr(1, 1, ie);
  const bool implicit = !use_tvd || s.upwind_elem(ie) == 1.0;
  const double area = dom.area(ie);
  // What the free surface takes of each tracer.
  double* top = stp.tr_top_export.size() >= static_cast<std::int64_t>(ntr) * dom.ne
                    ? stp.tr_top_export.ptr(1, ie)
                    : nullptr;
  const double* dfh[4];
  for (int j = 0; j < nn; ++j) dfh[j] = mix.dfh.ptr(1, dom.elnode(j + 1, ie));
  SideView sv[4];
  int nsv = 0;
  for (int n = 1; n <= nn; ++n) {
    SideView v;
    v.js = dom.elside(n, ie);
    v.nb = dom.ic3(n, ie);
    if (v.nb != 0 ? lev.idry_e(v.nb) != 0 : bnd.isbs(v.js) <= 0) continue;
    v.open = v.nb == 0;
    v.bottom = lev.side_bottom(v.js);
    v.sg = dom.ssign(n, ie);
    v.flux = s.side_flux.ptr(1, v.js);
    if (use_tvd) v.ratio = s.side_ratio.ptr(1, 1, v.js);
    if (!v.open) v.across = s.tr_el_old.ptr(1, 1, v.nb);
    sv[nsv++] = v;
  }
  const auto at = [ntr](int l) { return static_cast<std::ptrdiff_t>(l - 1) * ntr; };
  double* row = s.row.data();
  double* obc_val = s.across.data();
  for (int l = kb + 1; l <= nvrt; ++l) {
    const int r = l - kb - 1;  // row, from 0
    const double a = dt_sub / ((z[l - 1] - z[l - 2]) * area);
    const double* cl = c + at(l);
    double k_up = 0.0, k_dn = 0.0;
    for (int j = 0; j < nn; ++j) {
      k_up += dfh[j][l - 1];
      k_dn += dfh[j][l - 2];
    }
    k_up /= nn;
    k_dn /= nn;
    double lo = 0.0, di = 1.0, up = 0.0;
    if (l < nvrt) {
      up = -a * area * k_up / ((z[l] - z[l - 2]) * 0.5);
      di = 1.0 - up;
    }
    if (l > kb + 1) {
      lo = -a * area * k_dn / ((z[l - 1] - z[l - 3]) * 0.5);
      di -= lo;
    }
    for (int t = 0; t < ntr; ++t) row[t] = cl[t];

    // Vertical advection through the top face (the surface carries the layer's own value).
    const double f = vf[l - 1];
    if (implicit) {
      if (f < 0.0 && l != nvrt)
        up += a * f;
      else
        di += a * f;
    } else {
      const double* cf = f < 0.0 ? c + at(std::min(l + 1, nvrt)) : cl;
      for (int t = 0; t < ntr; ++t) row[t] -= a * f * cf[t];
      if (l == nvrt && top != nullptr)
        for (int t = 0; t < ntr; ++t) top[t] += dt_sub * f * cf[t];
    }
    // Through the bottom face, above the bottom layer.
    if (l > kb + 1) {
      const double g = vf[l - 2];
      if (implicit) {
        if (g > 0.0)
          lo -= a * g;
        else
          di -= a * g;
      } else {
        const double* cg = g > 0.0 ? c + at(l - 1) : cl;
        for (int t = 0; t < ntr; ++t) row[t] += a * g * cg[t];
      }
    }
    if (use_tvd) {
      if (l != nvrt) {
        const double w = a * 0.5 * std::fabs(f);
        const double* ca = c + at(l + 1);
        for (int t = 0; t < ntr; ++t) row[t] += w * superbee_limiter(vr[at(l) + t]) * (cl[t] - ca[t]);
      }
      if (l - 1 != kb) {
        const double w = a * 0.5 * std::fabs(vf[l - 2]);
        const double* cb = c + at(l - 1);
        for (int t = 0; t < ntr; ++t) row[t] += w * superbee_limiter(vr[at(l - 1) + t]) * (cl[t] - cb[t]);
      }
    }

    // Horizontal advection: inflow brings the value across, outflow (an open boundary
    // included) takes the prism's own.
    for (int n = 0; n < nsv; ++n) {
      const SideView& v = sv[n];
      if (v.bottom >= l) continue;
      const double fo = v.sg * v.flux[l - 1];
      const double* across = v.open ? obc_val : v.across + at(l);
      if (v.open && fo < 0.0) open_boundary_side_tracer(ie, v.js, l, cl, obc_val);
      const double w = a * fo;
      if (fo < 0.0) {
        for (int t = 0; t < ntr; ++t) row[t] -= w * across[t];
      } else {
        for (int t = 0; t < ntr; ++t) row[t] -= w * cl[t];
      }
      if (use_tvd && !v.open) {
        const double wt = a * 0.5 * std::fabs(v.flux[l - 1]);
        const double* rt = v.ratio + at(l);
        for (int t = 0; t < ntr; ++t) row[t] += wt * superbee_limiter(rt[t]) * (cl[t] - across[t]);
      }
    }

    double* rhs = s.rhs.data() + static_cast<std::ptrdiff_t>(r) * ntr;
    for (int t = 0; t < ntr; ++t) rhs[t] = row[t] + dt_sub * src[at(l) + t];

    if (param.ihdif != 0) {
      for (int n = 0; n < nsv; ++n) {
        const SideView& v = sv[n];
        if (v.open || v.bottom >= l) continue;
        const int p = dom.isidenode(1, v.js), q = dom.isidenode(2, v.js);
        const double kh = 0.25 * (mix.hdif(l, p) + mix.hdif(l - 1, p) + mix.hdif(l, q) + mix.hdif(l - 1, q));
        const double h = lev.zcor_side(l, v.js) - lev.zcor_side(l - 1, v.js);
        if (h <= 0.0) parallel_abort("TRANSPORT: Height<=0");
        const double dn = kh * a / geo.side_elem_dist(v.js) * dom.distj(v.js) * h;
        diff_number = std::max(diff_number, dn);
        const double* cn = v.across + at(l);
        for (int t = 0; t < ntr; ++t) rhs[t] += dn * (cn[t] - cl[t]);
      }
    }
    if (l == nvrt)
      for (int t = 0; t < ntr; ++t) rhs[t] += a * area * fld.tr_surface_flux(t + 1, ie);
    if (l == kb + 1)
      for (int t = 0; t < ntr; ++t) rhs[t] -= a * area * fld.tr_bottom_flux(t + 1, ie);
    s.lower[static_cast<std::size_t>(r)] = lo;
    s.diag[static_cast<std::size_t>(r)] = di;
    s.upper[static_cast<std::size_t>(r)] = up;
  }

  const int nlay = nvrt - kb;
  tridag(nvrt, ntr, nlay, ntr, s.lower.data(), s.diag.data(), s.upper.data(), s.rhs.data(),
         s.sol.data(), s.gam.data());
  for (int l = kb + 1; l <= nvrt; ++l) {
    const double* x = s.sol.data() + static_cast<std::ptrdiff_t>(l - kb - 1) * ntr;
    for (int itr = 1; itr <= ntr; ++itr) fld.tr_el(itr, l, ie) = x[itr - 1];
  }
  // The surface's water left or entered at the top layer's new value.
  if (implicit && top != nullptr) {
    const double* x = s.sol.data() + static_cast<std::ptrdiff_t>(nvrt - kb - 1) * ntr;
    for (int t = 0; t < ntr; ++t) top[t] += dt_sub * vf[nvrt - 1] * x[t];
  }
  clip_column_and_fill_below(ie, kb, ntr);
}

}  // namespace

void transport(const int& it, const bool& use_tvd, const int& ntracers, double& diff_number) {
  const int ntr = ntracers, nvrt = vgrid.nvrt;
  ExplicitScratch& s = g_scr;
  shape_scratch(ntr);

  if (use_tvd) {
    for (int ie = 1; ie <= dom.ne; ++ie) lev.idry_e_2t(ie) = lev.idry_e(ie);
    exchange_e2di_2t(lev.idry_e_2t);
    exchange_e3d_2t_tr(fld.tr_el);
  }
  transport_side_fluxes(s.side_flux);
  if (use_tvd) set_upwind_elements(s.upwind_elem);
  else s.upwind_elem.fill(0.0);
  for (int j = 1; j <= dom.ns; ++j)
    for (int k = 1; k <= nvrt; ++k)
      for (int itr = 1; itr <= ntr; ++itr) s.side_tr_flux(itr, k, j) = s.side_flux(k, j);
  for (int ie = 1; ie <= dom.ne; ++ie)
    for (int k = 1; k <= nvrt; ++k)
      for (int itr = 1; itr <= ntr; ++itr) s.vface_tr_flux(itr, k, ie) = fld.vface_flux(k, itr, ie);

  diff_number = 0.0;
  int nsub = 0;
  double time_left = param.dt, allowed = 0.0;
  constexpr double done_below = double(1e-8f);
  for (;;) {
    ++nsub;
    if (use_tvd) {
      tvd_ratios(s.side_flux, s.upwind_elem, s.vface_ratio, s.side_ratio);
      tvd_limited_fluxes(s.side_flux, s.vface_ratio, s.side_ratio, transport_options.tvd_rule,
                         s.vface_tr_flux, s.side_tr_flux);
    }
    if (use_tvd || nsub == 1)
      allowed = agree_sub_step(it, local_sub_step_limit(use_tvd, time_left, ntr), "Transport:");
    const double dt_sub = std::min(allowed, time_left);
    time_left -= dt_sub;
    std::copy(fld.tr_el.data(), fld.tr_el.data() + s.tr_el_old.size(), s.tr_el_old.data());

    for (int ie = 1; ie <= dom.ne; ++ie)
      if (lev.idry_e(ie) != 1) update_element(ie, use_tvd, dt_sub, ntr, diff_number);

    if (use_tvd)
      exchange_e3d_2t_tr(fld.tr_el);
    else
      exchange_e3d_tr2(fld.tr_el);
    if (time_left < done_below) break;
  }
  if (diff_number > 0.5) warn_line(ff("Transport: diffusion # exceeds 0.5:", it, diff_number));
  write_substep_count(it, nsub);
}

}  // namespace korvel
