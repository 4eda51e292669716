// Baroclinic force (ibcc = 0): the horizontal gradient of the density anomaly in every element
// layer, from the anomaly profiles of the element and its neighbours, and the side forces, the
// vertical integral of that gradient from the surface down.
//
// Spline storage: stp.baroc_grad_e(k, ie, 1) holds the anomaly of layer k of element ie at the
// layer mid-height, stp.baroc_grad_e(k, ie, 2) the second derivative of the clamped spline
// through these values, k = elem_bottom + 1..nvrt; a single-layer element keeps only its value
// at nvrt. Each spline is built once per step and read by every neighbour.
#include <algorithm>
#include <cmath>
#include <vector>

#include "numerics/frames.hpp"
#include "numerics/splines.hpp"
#include "numerics/vinter.hpp"
#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/momentum_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

// sin(1 degree): a pair of side vectors closer to parallel than this gives no candidate.
constexpr double parallel_limit = 0.01745240643728351;

// What the stage reads and writes, bound to the process-wide state by the phase routine.
struct BaroclinicView {
  const Subdomain& d;
  const LevelsState& lv;
  const PositionTables& ps;
  const Array2<double>& density;       // (nvrt, nea) density at element levels [kg m-3]
  const Array2<double>& density_mean;  // (nvrt, nea) mean profile at element levels [kg m-3]
  int nvrt, ics;
  double force_factor;                 // ramp_baroc * 9.81 / rho0 [m4 kg-1 s-2]
  Array3<double>& spline;              // (nvrt, nea, 2) anomaly profiles and their splines
  Array3<double>& grad;                // (2, nvrt, nea) element gradients [kg m-4]
  Array3<double>& side_force;          // (2, nvrt, nsa) side forces [m s-2]
};

// Layer mid-heights of element ie into zm[k - 1], k = elem_bottom + 1..nvrt.
void mid_heights(const BaroclinicView& v, int ie, double* zm) {
  for (int k = v.lv.elem_bottom(ie) + 1; k <= v.nvrt; ++k)
    zm[k - 1] = 0.5 * (v.lv.zcor_elem(k, ie) + v.lv.zcor_elem(k - 1, ie));
}

// The anomaly profile and its spline of every wet element 1..nea, ghosts included.
void build_profiles(const BaroclinicView& v, std::vector<double>& zm, std::vector<double>& yp) {
  const int nvrt = v.nvrt;
  for (int ie = 1; ie <= v.d.nea; ++ie) {
    if (v.lv.idry_e(ie) == 1) continue;
    const int kb = v.lv.elem_bottom(ie), n = nvrt - kb;
    for (int k = kb + 1; k <= nvrt; ++k)
      v.spline(k, ie, 1) = v.density(k, ie) - v.density_mean(k, ie);
    if (n == 1) continue;
    mid_heights(v, ie, zm.data());
    cubic_sp(n, &zm[kb], v.spline.ptr(kb + 1, ie, 1), 0.0, 0.0, v.spline.ptr(kb + 1, ie, 2),
             yp.data());
  }
}

// The anomaly of wet neighbour e2 at the mid-heights zm of element ie, into out[k - 1]: the
// neighbour's spline within the window where both columns have mid-heights (above it the
// window top; below the neighbour's lowest mid-height, or with no window, its lowest value).
void neighbour_profile(const BaroclinicView& v, int ie, int e2, const double* zm, double* zm2,
                       double* out) {
  const int nvrt = v.nvrt, kb = v.lv.elem_bottom(ie), kb2 = v.lv.elem_bottom(e2);
  const int n = nvrt - kb, n2 = nvrt - kb2;
  if (n2 == 1) {
    for (int k = kb + 1; k <= nvrt; ++k) out[k - 1] = v.spline(nvrt, e2, 1);
    return;
  }
  mid_heights(v, e2, zm2);
  const double zmin = std::max(zm[kb], zm2[kb2]);
  const double zmax = std::min(zm[nvrt - 1], zm2[nvrt - 1]);
  eval_cubic(n2, &zm2[kb2], v.spline.ptr(kb2 + 1, e2, 1), v.spline.ptr(kb2 + 1, e2, 2), n,
             &zm[kb], 1, zmin, zmax, &out[kb]);
}

// A point in the horizontal coordinates of element ie: plane coordinates (ics = 1) or the
// local frame of the element (ics = 2, from the global Cartesian point (x, y, z)).
void local_xy(const BaroclinicView& v, int ie, double x, double y, double z, double& xo,
              double& yo) {
  const double origin[3] = {v.d.xctr(ie), v.d.yctr(ie), v.d.zctr(ie)};
  double zo = 0.0;
  project_pt("g2l", x, y, z, origin, v.d.eframe.ptr(1, 1, ie), xo, yo, zo);
}
void node_xy(const BaroclinicView& v, int ie, int node, double& xo, double& yo) {
  if (v.ics == 1) {
    xo = v.d.x(node), yo = v.d.y(node);
  } else {
    local_xy(v, ie, v.d.x(node), v.d.y(node), v.d.z(node), xo, yo);
  }
}
void centre_xy(const BaroclinicView& v, int ie, int e, double& xo, double& yo) {
  if (v.ics == 1) {
    xo = v.d.xctr(e), yo = v.d.yctr(e);
  } else {
    local_xy(v, ie, v.d.xctr(e), v.d.yctr(e), v.d.zctr(e), xo, yo);
  }
}

// The gradient of every layer of resident wet element ie: the mean of the solutions of the
// pairs of neighbouring side vectors that are not nearly parallel.
void element_gradient(const BaroclinicView& v, int ie, std::vector<double>& zm,
                      std::vector<double>& zm2, std::vector<double>& nb) {
  const Subdomain& d = v.d;
  const int nvrt = v.nvrt, kb = v.lv.elem_bottom(ie), n34 = d.i34(ie);
  mid_heights(v, ie, zm.data());
  double dx[4], dy[4];
  bool inner[4];
  double cx = 0.0, cy = 0.0;
  centre_xy(v, ie, ie, cx, cy);
  for (int j = 1; j <= n34; ++j) {
    const int e2 = d.ic3(j, ie);
    if (e2 < 0) parallel_abort("MAIN: bcc neighbor outside");
    inner[j - 1] = e2 > 0 && v.lv.idry_e(e2) != 1;
    if (inner[j - 1]) {
      double ex = 0.0, ey = 0.0;
      centre_xy(v, ie, e2, ex, ey);
      dx[j - 1] = ex - cx, dy[j - 1] = ey - cy;
      neighbour_profile(v, ie, e2, zm.data(), zm2.data(), &nb[static_cast<std::size_t>(j - 1) * nvrt]);
    } else {
      const int a = d.elnode(v.ps.cycle_next(1, j, n34), ie);
      const int b = d.elnode(v.ps.cycle_next(2, j, n34), ie);
      double xa = 0.0, ya = 0.0, xb = 0.0, yb = 0.0;
      node_xy(v, ie, a, xa, ya);
      node_xy(v, ie, b, xb, yb);
      dx[j - 1] = yb - ya, dy[j - 1] = xa - xb;
    }
  }
  // The pairs of side vectors (j, j') that give a candidate, with their determinants; the
  // vectors do not change with the layer, so neither does the choice.
  double det[4];
  bool counts[4];
  int count = 0;
  for (int j = 1; j <= n34; ++j) {
    const int i = j - 1, i2 = v.ps.cycle_next(1, j, n34) - 1;
    const double len = std::hypot(dx[i], dy[i]), len2 = std::hypot(dx[i2], dy[i2]);
    if (len == 0.0 || len2 == 0.0) abort_ff("MAIN: baroc. failure (2):", d.ielg(ie), j, kb + 1);
    det[i] = dx[i] * dy[i2] - dy[i] * dx[i2];
    counts[i] = std::abs(det[i]) / (len * len2) > parallel_limit;
    count += counts[i] ? 1 : 0;
  }
  if (count == 0) abort_ff("MAIN: baroc. failure (3):", d.ielg(ie), kb + 1);
  for (int k = kb + 1; k <= nvrt; ++k) {
    double f[4];
    for (int j = 1; j <= n34; ++j)
      f[j - 1] = inner[j - 1]
                     ? nb[static_cast<std::size_t>(j - 1) * nvrt + (k - 1)] - v.spline(k, ie, 1)
                     : 0.0;
    double gx = 0.0, gy = 0.0;
    for (int j = 1; j <= n34; ++j) {
      const int i = j - 1, i2 = v.ps.cycle_next(1, j, n34) - 1;
      if (!counts[i]) continue;
      gx += (f[i] * dy[i2] - dy[i] * f[i2]) / det[i];
      gy += (dx[i] * f[i2] - f[i] * dx[i2]) / det[i];
    }
    v.grad(1, k, ie) = gx / count;
    v.grad(2, k, ie) = gy / count;
  }
}

// The force at every level of resident wet side j: the gradient of its wet elements at the
// side's layer mid-heights, integrated from the surface down.
void side_force(const BaroclinicView& v, int j, std::vector<double>& zm, std::vector<double>& g) {
  const int nvrt = v.nvrt, kb = v.lv.side_bottom(j);
  auto zs = [&](int k) { return v.lv.zcor_side(k, j); };
  for (int k = kb + 1; k <= nvrt; ++k) g[2 * (k - 1)] = g[2 * (k - 1) + 1] = 0.0;
  int count = 0;
  for (int l = 1; l <= 2; ++l) {
    const int ie = v.d.isdel(l, j);
    if (ie <= 0 || v.lv.idry_e(ie) == 1) continue;
    ++count;
    mid_heights(v, ie, zm.data());
    const int kbe = v.lv.elem_bottom(ie);
    for (int k = kb + 1; k <= nvrt; ++k) {
      double out[2];
      int below = 0;
      vinter(2, nvrt, 2, 0.5 * (zs(k) + zs(k - 1)), kbe + 1, nvrt, k, zm.data(),
             v.grad.ptr(1, 1, ie), out, below);
      g[2 * (k - 1)] += out[0];
      g[2 * (k - 1) + 1] += out[1];
    }
  }
  if (count == 0) parallel_abort("MAIN: impossible 101");
  v.side_force(1, nvrt, j) = 0.0;
  v.side_force(2, nvrt, j) = 0.0;
  for (int k = nvrt - 1; k >= kb; --k) {
    const double dz = zs(k + 1) - zs(k);
    for (int c = 1; c <= 2; ++c)
      v.side_force(c, k, j) =
          v.side_force(c, k + 1, j) - v.force_factor * dz * (g[2 * k + c - 1] / count);
  }
}

}  // namespace

void step_baroclinic_force() {
  const int nvrt = vgrid.nvrt;
  const BaroclinicView v{dom, lev, pos, fld.density_elem, fld.density_mean_elem, nvrt,
                         param.ics, stp.ramp_baroc * (9.81 / param.rho0), stp.baroc_grad_e,
                         stp.bcc_grad, mom.side_grad_prep};
  std::vector<double> zm, zm2, yp, nb, g;
  alloc_or_abort("MAIN: baroclinic force allocation failure", [&] {
    const auto n = static_cast<std::size_t>(nvrt);
    zm.assign(n, 0.0), zm2.assign(n, 0.0), yp.assign(n, 0.0), nb.assign(4 * n, 0.0);
    g.assign(2 * n, 0.0);
  });
  v.spline.fill(0.0);
  v.grad.fill(0.0);
  build_profiles(v, zm, yp);
  for (int ie = 1; ie <= dom.ne; ++ie)
    if (lev.idry_e(ie) != 1) element_gradient(v, ie, zm, zm2, nb);
  exchange_e3d_2(stp.bcc_grad);
  for (int j = 1; j <= dom.ns; ++j)
    if (lev.idry_s(j) != 1) side_force(v, j, zm, g);
  exchange_s3d_2(mom.side_grad_prep);
}

}  // namespace korvel
