// Horizontal viscosity of the side velocities: a Laplacian over the sides of the one or two
// elements of each side, at the height of each level (ihorcon 1), or that Laplacian applied
// twice (ihorcon 2).
#include "numerics/elem_index.hpp"
#include "numerics/vinter.hpp"
#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/momentum_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"
#include "state/structure_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/hydraulics_step.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

// A side-level velocity field as the Laplacian reads it: two components, each a (nc, nvrt, nsa)
// table whose column of side s starts at base + offset(s).
struct SideField {
  const double* u;  // component 1 at (1, 1, 1)
  const double* v;  // component 2 at (1, 1, 1); unused when both sit in one table (nc = 2)
  int nc;           // values per level: 1 (separate components) or 2 (interleaved)
  double at(int c, int k, int s) const {
    const long i = (static_cast<long>(s - 1) * vgrid.nvrt + (k - 1)) * nc;
    return nc == 2 ? u[i + c - 1] : (c == 1 ? u : v)[i];
  }
  // Both components of side s interpolated to the height zt, with level k as the guess.
  void interpolate(int s, int k, double zt, double out[2]) const {
    const int kb = lev.side_bottom(s), nvrt = vgrid.nvrt;
    const double* zr = &lev.zcor_side(1, s);
    const long col = static_cast<long>(s - 1) * nvrt * nc;
    int below = 0;
    if (nc == 2) {
      vinter(2, nvrt, 2, zt, kb, nvrt, k, zr, u + col, out, below);
    } else {
      vinter(1, nvrt, 1, zt, kb, nvrt, k, zr, u + col, &out[0], below);
      vinter(1, nvrt, 1, zt, kb, nvrt, k, zr, v + col, &out[1], below);
    }
  }
};

// L(f) of level k of resident side i: the sum of the pairs of the sides just before and after
// side i in each wet element, minus their count times side i's own pair.
void laplacian(const SideField& f, int i, int k, const char* missing, double out[2]) {
  const double zt = lev.zcor_side(k, i);
  int count = 0;
  double su = 0.0, sv = 0.0;
  for (int l = 1; l <= 2; ++l) {
    const int e = dom.isdel(l, i);
    if (e < 1 || lev.idry_e(e) == 1) continue;
    const int n = dom.i34(e);
    double pairs[4][2];
    for (int p = 1; p <= n; ++p) {
      const int s = dom.elside(p, e);
      if (s == i) {
        pairs[p - 1][0] = f.at(1, k, i);
        pairs[p - 1][1] = f.at(2, k, i);
      } else {
        f.interpolate(s, k, zt, pairs[p - 1]);
      }
    }
    const int pi = lindex_side_in_elem(dom, i, e);
    if (pi == 0) parallel_abort(missing);
    count += 2;
    for (const int q : {pos.cycle_next(1, pi, n), pos.cycle_next(n - 1, pi, n)}) {
      su += pairs[q - 1][0];
      sv += pairs[q - 1][1];
    }
  }
  out[0] = su - count * f.at(1, k, i);
  out[1] = sv - count * f.at(2, k, i);
}

}  // namespace

void step_horizontal_viscosity() {
  Array3<double>& hv = mom.hvis_side;
  hv.fill(0.0);
  if (param.ihorcon != 0) {
    const int nvrt = vgrid.nvrt, nsa = dom.nsa;
    // The Laplacians, kept between steps and cleared as a new array would be (the second pass
    // reads entries the first does not write).
    static Array3<double> swild98;
    if (swild98.extent(2) != nvrt || swild98.extent(3) != nsa)
      alloc_or_abort("MAIN: fail to allocate swild98 (3)", [&] { swild98.resize(2, nvrt, nsa); });
    else
      swild98.fill(0.0);
    const SideField vel{fld.su2.data(), fld.sv2.data(), 1};
    // Sides on a hydraulic structure keep a zero tendency (the structure sets their velocity).
    const bool structures = structures_active();
    auto skipped = [&](int i) {
      return lev.idry_s(i) == 1 || (structures && hyd.ht_side_mark(1, i) != 0.0);
    };
    double l[2];
    for (int i = 1; i <= dom.ns; ++i) {
      if (skipped(i)) continue;
      for (int k = lev.side_bottom(i) + 1; k <= nvrt; ++k) {
        laplacian(vel, i, k, "STEP: Cannot find a side", l);
        hv(1, k, i) = param.hvis_coef0 * l[0] / param.dt;
        hv(2, k, i) = param.hvis_coef0 * l[1] / param.dt;
        swild98(1, k, i) = l[0];
        swild98(2, k, i) = l[1];
      }
    }
    // The first form needs the ghost tendencies; the second replaces them by the Laplacian
    // of the Laplacians and needs only the ghost Laplacians.
    if (param.ihorcon != 2) {
      exchange_s3d_2(hv);
    } else {
      exchange_s3d_2(swild98);
      hv.fill(0.0);
      const SideField lap{swild98.data(), nullptr, 2};
      for (int i = 1; i <= dom.ns; ++i) {
        if (skipped(i)) continue;
        for (int k = lev.side_bottom(i) + 1; k <= nvrt; ++k) {
          laplacian(lap, i, k, "STEP: Cannot find a side(2)", l);
          hv(1, k, i) = param.hvis_coef0 * l[0] / -param.dt;
          hv(2, k, i) = param.hvis_coef0 * l[1] / -param.dt;
        }
      }
      exchange_s3d_2(hv);
    }
  }
  if (par.myrank == 0) mirror_ff("done hvis... ");
}

}  // namespace korvel
