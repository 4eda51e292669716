#include "transport/weno_advection.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/msgp_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "state/weno_state.hpp"
#include "transport/transport_common.hpp"
#include "transport/weno_stencils.hpp"

namespace korvel {

double weno_quadratic_indicator(const double* a, const double* mom, double area, double* b) {
  const double a1 = a[0], a2 = a[1], a3 = a[2], a4 = a[3], a5 = a[4];
  b[0] = a1 * a1 + a2 * a2 + (4 * a1 * a3 + 2 * a2 * a4) * mom[0] + (2 * a1 * a4 + 4 * a2 * a5) * mom[1];
  b[1] = (4 * a3 * a3 + a4 * a4) * mom[2] + 4 * a4 * (a3 + a5) * mom[3] +
         (a4 * a4 + 4 * a5 * a5) * mom[4];
  b[2] = (4 * a3 * a3 + a4 * a4 + 4 * a5 * a5) * area;
  return b[0] + b[1] + b[2];
}

double weno_quadratic_weight(const double* a, const double* moments, double area,
                             double epsilon2) {
  double b[3];
  const double beta = weno_quadratic_indicator(a, moments, area, b);
  // A NaN indicator stops as well: it would otherwise turn every tracer into NaN unreported.
  if ((beta < 0.0 && std::fabs(beta) > 1.0e-50) || std::isnan(beta))
    abort_ff("b4<0", b[0], b[1], b[2], beta);
  const double s = beta + epsilon2;
  return 1.0 / (s * s);
}

namespace {

// Stencil set of one element for the reconstruction: order 1 or 2, or 0 for the copy.
int element_scheme(int ie) {
  const int code = weno_order_code(ie);
  return code == 3 ? 2 : (code == 2 ? 1 : 0);
}

}  // namespace

void weno_side_values(int ntracers, const Array2<double>& side_flux, Array3<double>& trsd) {
  const int nvrt = vgrid.nvrt, nquad = param.nquad;
  const Array3<double>& tr = fld.tr_el;
  const std::size_t mnw = static_cast<std::size_t>(std::max(weno.mnweno1, weno.mnweno2));
  std::vector<double> wm(mnw), val(6 * mnw);  // weights and member values of the element
  for (int ie = 1; ie <= dom.ne; ++ie) {
    const int n34 = dom.i34(ie), kb = lev.elem_bottom(ie);
    auto writes = [&](int l, int k) {
      return dom.ssign(l, ie) * side_flux(k, dom.elside(l, ie)) >= 0.0;
    };
    const int order = element_scheme(ie);
    if (order == 0) {
      for (int k = kb + 1; k <= nvrt; ++k)
        for (int l = 1; l <= n34; ++l)
          if (writes(l, k))
            for (int m = 1; m <= ntracers; ++m) trsd(m, k, dom.elside(l, ie)) = tr(m, k, ie);
      continue;
    }
    const int n = order == 1 ? weno.newno1(ie) : weno.newno2(ie);
    const int np = order == 1 ? 3 : 6;
    // Stencil tables of ie, contiguous: members (np, mn), weights (np, np - 1, mn) and, per
    // side and point, value weights (np, mn).
    const int* members = order == 1 ? weno.isten1.ptr(1, 1, ie) : weno.isten2.ptr(1, 1, ie);
    const double* wts = order == 1 ? weno.wts1.ptr(1, 1, 1, ie) : weno.wts2.ptr(1, 1, 1, ie);
    auto wmat = [&](int q, int l) {
      return order == 1 ? weno.wmat1.ptr(1, 1, q, l, ie) : weno.wmat2.ptr(1, 1, q, l, ie);
    };
    const int nv = n * np;
    for (int m = 1; m <= ntracers; ++m)
      for (int k = kb + 1; k <= nvrt; ++k) {
        // The stencils act on the members' differences from the element's own value (member 1
        // of every stencil). The point weights sum to 1 and the coefficient weights to 0 only
        // to rounding, and a nearly degenerate stencil carries weights of 100 and more, so on
        // the values themselves a constant comes back some ulps off, and where the weights are
        // all alike (indicators below epsilon) the scheme amplifies that noise; on the
        // differences a constant has exactly zero coefficients and its own value on each side.
        const double t0 = tr(m, k, ie);
        for (int v = 0; v < nv; ++v) val[static_cast<std::size_t>(v)] = tr(m, k, members[v]) - t0;
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
          const double* t = val.data() + i * np;
          const double* wi = wts + i * np * (np - 1);
          double w;
          if (order == 1) {
            const double gx = wi[1] * t[1] + wi[2] * t[2];
            const double gy = wi[4] * t[1] + wi[5] * t[2];
            w = weno_linear_weight(gx, gy, param.epsilon1);
            if (std::isnan(w))
              abort_ff("wm(i)=nan", wi[0], wi[1], wi[2], wi[3], wi[4], wi[5], tr(m, k, members[i * np]),
                       tr(m, k, members[i * np + 1]), tr(m, k, members[i * np + 2]));
          } else {
            double a[5] = {0, 0, 0, 0, 0};
            for (int c = 0; c < 5; ++c)
              for (int p = 1; p < 6; ++p) a[c] += wi[c * 6 + p] * t[p];
            w = weno_quadratic_weight(a, weno.moments2.ptr(1, ie), dom.area(ie), param.epsilon2);
          }
          wm[static_cast<std::size_t>(i)] = w;
          sum += w;
        }
        for (int i = 0; i < n; ++i) wm[static_cast<std::size_t>(i)] /= sum;
        for (int l = 1; l <= n34; ++l) {
          if (!writes(l, k)) continue;
          double v = 0.0;
          for (int q = 1; q <= nquad; ++q) {
            const double* wq = wmat(q, l);
            double vq = 0.0;
            for (int i = 0; i < n; ++i) {
              double s = 0.0;
              for (int p = 1; p < np; ++p) s += wq[i * np + p] * val[static_cast<std::size_t>(i * np + p)];
              vq += wm[static_cast<std::size_t>(i)] * s;
            }
            v += t0 + vq;
          }
          trsd(m, k, dom.elside(l, ie)) = v / nquad;
        }
      }
  }
}

namespace {

// The Courant sub-step of the call: the smallest courant_weno share of a layer volume over
// its inflow, over every wet resident layer, agreed by all processes.
double weno_sub_step(int it, const Array2<double>& side_flux) {
  const int nvrt = vgrid.nvrt;
  const double margin = param.courant_weno * double(0.999999f);
  SubStepLimit lim;
  for (int ie = 1; ie <= dom.ne; ++ie) {
    if (lev.idry_e(ie) == 1) continue;
    for (int k = lev.elem_bottom(ie) + 1; k <= nvrt; ++k) {
      double inflow = 0.0;
      for (int l = 1; l <= dom.i34(ie); ++l) {
        const int j = dom.elside(l, ie), ie2 = dom.ic3(l, ie);
        if (lev.side_bottom(j) >= k || dom.ssign(l, ie) * side_flux(k, j) >= 0.0) continue;
        if ((ie2 != 0 && lev.idry_e(ie2) != 1) || (ie2 == 0 && bnd.isbs(j) >= 1))
          inflow += std::fabs(side_flux(k, j));
      }
      if (inflow == 0.0) continue;
      const double vol = layer_volume(ie, k);
      lim.offer(margin * vol / inflow, ie, k, vol);
    }
  }
  return agree_sub_step(it, lim, "TRANS_IMP (WENO):");
}

}  // namespace

void trans_imp_weno(int it, int ntracers, const Array2<double>& side_flux,
                    const Array1<double>& upwind_elem, Array3<double>& tr_el_old,
                    Array3<double>* own_time) {
  const int nvrt = vgrid.nvrt, ne = dom.ne, nea = dom.nea, ns = dom.ns;
  const int nstage = param.ntd_weno;
  // Kept between calls, reshaped when the sizes change: the values at the start of the
  // sub-step (stages 2 and 3), the side values and those received from the neighbours.
  static Array3<double> tr_el_old0, trsd_tmp, trsd_tmp0, own_time0;
  if (nstage >= 2) shape_scratch_array(tr_el_old0, ntracers, nvrt, Dim(0, nea));
  if (nstage >= 2 && own_time) shape_scratch_array(own_time0, ntracers, nvrt, ne);
  if (trsd_tmp.extent(1) != ntracers || trsd_tmp.extent(2) != nvrt || trsd_tmp.extent(3) != ns)
    alloc_or_abort("failed in alloc. trsd_tmp and trsd_tmp0", [&] {
      trsd_tmp.resize(ntracers, nvrt, ns);
      trsd_tmp0.resize(ntracers, nvrt, ns);
    });
  weno.rk_coef[0] = 1.0;
  if (nstage == 3) {
    weno.rk_coef[1] = 0.25;
    weno.rk_coef[2] = 2.0 / 3.0;
  }
  Array3<double>& tr_el = fld.tr_el;
  static std::vector<double> tr_new, tr_out;
  alloc_or_abort("Transport: fail to allocate", [&] {
    tr_new.assign(static_cast<std::size_t>(ntracers) + 1, 0.0);
    tr_out.assign(static_cast<std::size_t>(ntracers) + 1, 0.0);
  });

  double time_left = param.dt, dt_sub = 0.0;
  int nsub = 0;
  do {
    ++nsub;
    if (nsub == 1) dt_sub = weno_sub_step(it, side_flux);
    dt_sub = std::min(dt_sub, time_left);
    time_left -= dt_sub;
    if (nstage >= 2) copy_element_tracers(ntracers, tr_el_old0);
    if (nstage >= 2 && own_time) own_time0.storage() = own_time->storage();
    for (int s = 1; s <= nstage; ++s) {
      const double c = weno.rk_coef[s - 1];
      copy_element_tracers(ntracers, tr_el_old);
      trsd_tmp.fill(0.0);
      weno_side_values(ntracers, side_flux, trsd_tmp);
      if (par.nproc > 1) {
        trsd_tmp0.storage() = trsd_tmp.storage();
        exchange_s3d_tr3(trsd_tmp0, trsd_tmp);
        for (int t = 1; t <= static_cast<int>(msgp.iside_table.size()); ++t) {
          const int j = msgp.iside_table(t);
          for (int k = 1; k <= nvrt; ++k)
            for (int m = 1; m <= ntracers; ++m) trsd_tmp(m, k, j) += trsd_tmp0(m, k, j);
        }
      }
      for (int ie = 1; ie <= ne; ++ie) {
        if (lev.idry_e(ie) == 1) continue;
        const int kb = lev.elem_bottom(ie);
        for (int k = kb + 1; k <= nvrt; ++k) {
          const double vol = layer_volume(ie, k);
          const double r = dt_sub / vol;
          for (int m = 1; m <= ntracers; ++m)
            tr_new[static_cast<std::size_t>(m)] =
                nstage == 1 || s == 1 ? tr_el_old(m, k, ie)
                                      : (1.0 - c) * tr_el_old0(m, k, ie) + c * tr_el_old(m, k, ie);
          for (int l = 1; l <= dom.i34(ie); ++l) {
            const int j = dom.elside(l, ie), ie2 = dom.ic3(l, ie);
            const double f = side_flux(k, j), sf = dom.ssign(l, ie) * f;
            const bool wet_side = lev.side_bottom(j) < k;
            bool upwind = true;
            if (ie2 != 0) {
              if (lev.idry_e(ie2) == 1) continue;
              for (int m = 1; m <= ntracers; ++m) tr_out[static_cast<std::size_t>(m)] = tr_el_old(m, k, ie2);
              upwind = upwind_elem(ie) + upwind_elem(ie2) > 0.0;
            } else {
              if (bnd.isbs(j) <= 0 || !wet_side || sf >= 0.0) continue;
              open_boundary_side_tracer(ie, j, k, tr_el_old.ptr(1, k, ie), tr_out.data() + 1);
            }
            if (!wet_side) continue;
            if (upwind) {
              if (sf < 0.0)
                for (int m = 1; m <= ntracers; ++m)
                  tr_new[static_cast<std::size_t>(m)] +=
                      c * r * std::fabs(f) * (tr_out[static_cast<std::size_t>(m)] - tr_el_old(m, k, ie));
            } else {
              for (int m = 1; m <= ntracers; ++m)
                tr_new[static_cast<std::size_t>(m)] +=
                    c * r * sf * (tr_el_old(m, k, ie) - trsd_tmp(m, k, j));
            }
          }
          for (int m = 1; m <= ntracers; ++m) tr_el(m, k, ie) = tr_new[static_cast<std::size_t>(m)];
          // The stages weigh the layer's own value as they weigh its concentration.
          if (own_time)
            for (int m = 1; m <= ntracers; ++m) {
              double& o = (*own_time)(m, k, ie);
              const double step = o + dt_sub * tr_el_old(m, k, ie);
              o = nstage == 1 || s == 1 ? step : (1.0 - c) * own_time0(m, k, ie) + c * step;
            }
        }
        for (int k = 1; k <= kb; ++k)
          for (int m = 1; m <= ntracers; ++m) tr_el(m, k, ie) = tr_el(m, kb + 1, ie);
      }
      exchange_e3d_2t_tr(tr_el);
    }
  } while (!(time_left < double(1.0e-8f)));
  write_substep_count(it, nsub);
}

}  // namespace korvel
