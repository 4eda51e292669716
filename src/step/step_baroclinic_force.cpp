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

// Layer mid-heights of element ie into zm[k - 1], k = elem_bottom + 1..nvrt; true when they
// rise strictly from the bottom layer up.
bool mid_heights(const BaroclinicView& v, int ie, double* zm) {
  const int kb = v.lv.elem_bottom(ie);
  const double* z = v.lv.zcor_elem.ptr(1, ie);
  bool rising = true;
  double below = z[kb - 1];
  for (int k = kb + 1; k <= v.nvrt; ++k) {
    const double above = z[k - 1];
    zm[k - 1] = 0.5 * (above + below);
    below = above;
    if (k > kb + 1) rising = rising && zm[k - 2] < zm[k - 1];
  }
  return rising;
}

// The anomaly profile and its spline of every wet element 1..nea, ghosts included.
void build_profiles(const BaroclinicView& v, std::vector<double>& zm) {
  const int nvrt = v.nvrt;
  for (int ie = 1; ie <= v.d.nea; ++ie) {
    if (v.lv.idry_e(ie) == 1) continue;
    const int kb = v.lv.elem_bottom(ie), n = nvrt - kb;
    for (int k = kb + 1; k <= nvrt; ++k)
      v.spline(k, ie, 1) = v.density(k, ie) - v.density_mean(k, ie);
    if (n == 1) continue;
    mid_heights(v, ie, zm.data());
    cubic_sp(n, &zm[kb], v.spline.ptr(kb + 1, ie, 1), 0.0, 0.0, v.spline.ptr(kb + 1, ie, 2),
             nullptr);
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
                      std::vector<double>& zm2, std::vector<double>& nb,
                      std::vector<double>& acc) {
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
  // Layer by layer the candidates are summed in side order: here each candidate pair adds its
  // solution to every layer at once (the divisor is the pair's, the same for all layers).
  auto f = [&](int j) { return &nb[static_cast<std::size_t>(j) * nvrt]; };
  for (int j = 0; j < n34; ++j) {
    double* fj = f(j);
    if (inner[j]) {
      for (int k = kb + 1; k <= nvrt; ++k) fj[k - 1] -= v.spline(k, ie, 1);
    } else {
      for (int k = kb + 1; k <= nvrt; ++k) fj[k - 1] = 0.0;
    }
  }
  double* gx = acc.data();
  double* gy = gx + nvrt;
  for (int k = kb + 1; k <= nvrt; ++k) gx[k - 1] = gy[k - 1] = 0.0;
  for (int j = 1; j <= n34; ++j) {
    const int i = j - 1, i2 = v.ps.cycle_next(1, j, n34) - 1;
    if (!counts[i]) continue;
    const double* fi = f(i);
    const double* fi2 = f(i2);
    const double dxi = dx[i], dyi = dy[i], dxi2 = dx[i2], dyi2 = dy[i2], deti = det[i];
    for (int k = kb; k < nvrt; ++k) {
      gx[k] += (fi[k] * dyi2 - dyi * fi2[k]) / deti;
      gy[k] += (dxi * fi2[k] - fi[k] * dxi2) / deti;
    }
  }
  for (int k = kb + 1; k <= nvrt; ++k) {
    v.grad(1, k, ie) = gx[k - 1] / count;
    v.grad(2, k, ie) = gy[k - 1] / count;
  }
}

// Work rows of one side column, an entry per level.
struct SideWork {
  std::vector<double> zm, zt, gx, gy;              // element and side mid-heights, sums
  std::vector<double> z, lo, hi, a0, a1, b0, b1;   // bracketed heights, their layer ends
  std::vector<int> at;                             // and their level
  void resize(int nvrt) {
    const auto n = static_cast<std::size_t>(nvrt);
    for (auto* w : {&zm, &zt, &gx, &gy, &z, &lo, &hi, &a0, &a1, &b0, &b1}) w->assign(n, 0.0);
    at.assign(n, 0);
  }
};

// Adds the gradient of wet element ie at the side's mid-heights w.zt of levels kb + 1..nvrt to
// w.gx, w.gy: at every height what vinter(2, nvrt, 2, zt, elem_bottom + 1, nvrt, k, mid-heights,
// gradient, ...) gives. For strictly rising mid-heights zm and a height strictly inside them,
// vinter takes the layer l with zm(l) < zt <= zm(l + 1), or l = k when zt = zm(k): those
// heights are bracketed here with a short walk from the last layer (the side's heights rise
// with k) and interpolated together afterwards; any other height goes to vinter itself.
void add_element_gradient(const BaroclinicView& v, int ie, int kb, SideWork& w) {
  const int nvrt = v.nvrt, k1 = v.lv.elem_bottom(ie) + 1;
  const double* zm = w.zm.data();
  const bool rising = mid_heights(v, ie, w.zm.data());
  const double* g = v.grad.ptr(1, 1, ie);
  int m = 0, l = std::clamp(kb + 1, k1, std::max(k1, nvrt - 1));
  for (int k = kb + 1; k <= nvrt; ++k) {
    const double zt = w.zt[k - 1];
    if (!rising || !(zt > zm[k1 - 1] && zt < zm[nvrt - 1])) {
      double out[2];
      int below = 0;
      vinter(2, nvrt, 2, zt, k1, nvrt, k, zm, g, out, below);
      w.gx[k - 1] += out[0];
      w.gy[k - 1] += out[1];
      continue;
    }
    if (k >= k1 && zt == zm[k - 1]) {
      l = k;
    } else {
      l = std::clamp(l, k1, nvrt - 1);
      while (l > k1 && !(zm[l - 1] < zt)) --l;
      while (!(zt <= zm[l])) ++l;
    }
    w.at[m] = k - 1;
    w.lo[m] = zm[l - 1], w.hi[m] = zm[l];
    w.a0[m] = g[2 * (l - 1)], w.a1[m] = g[2 * (l - 1) + 1];
    w.b0[m] = g[2 * l], w.b1[m] = g[2 * l + 1];
    w.z[m] = zt;
    ++m;
  }
  for (int i = 0; i < m; ++i) {
    const double r = (w.z[i] - w.lo[i]) / (w.hi[i] - w.lo[i]);
    w.a0[i] = w.a0[i] * (1.0 - r) + w.b0[i] * r;
    w.a1[i] = w.a1[i] * (1.0 - r) + w.b1[i] * r;
  }
  for (int i = 0; i < m; ++i) {
    w.gx[w.at[i]] += w.a0[i];
    w.gy[w.at[i]] += w.a1[i];
  }
}

// The force at every level of resident wet side j: the gradient of its wet elements at the
// side's layer mid-heights, integrated from the surface down.
void side_force(const BaroclinicView& v, int j, SideWork& w) {
  const int nvrt = v.nvrt, kb = v.lv.side_bottom(j);
  const double* zs = v.lv.zcor_side.ptr(1, j);  // level k at [k - 1]
  for (int k = kb + 1; k <= nvrt; ++k) {
    w.zt[k - 1] = 0.5 * (zs[k - 1] + zs[k - 2]);
    w.gx[k - 1] = w.gy[k - 1] = 0.0;
  }
  int count = 0;
  for (int l = 1; l <= 2; ++l) {
    const int ie = v.d.isdel(l, j);
    if (ie <= 0 || v.lv.idry_e(ie) == 1) continue;
    ++count;
    add_element_gradient(v, ie, kb, w);
  }
  if (count == 0) parallel_abort("MAIN: impossible 101");
  // The increments of the layers first (independent of each other), then their running sum
  // from the surface down.
  for (int k = kb; k < nvrt; ++k) {
    const double dz = zs[k] - zs[k - 1];
    w.gx[k] = v.force_factor * dz * (w.gx[k] / count);
    w.gy[k] = v.force_factor * dz * (w.gy[k] / count);
  }
  double f1 = 0.0, f2 = 0.0;
  v.side_force(1, nvrt, j) = f1;
  v.side_force(2, nvrt, j) = f2;
  for (int k = nvrt - 1; k >= kb; --k) {
    f1 = f1 - w.gx[k];
    f2 = f2 - w.gy[k];
    v.side_force(1, k, j) = f1;
    v.side_force(2, k, j) = f2;
  }
}

}  // namespace

void step_baroclinic_force() {
  const int nvrt = vgrid.nvrt;
  const BaroclinicView v{dom, lev, pos, fld.density_elem, fld.density_mean_elem, nvrt,
                         param.ics, stp.ramp_baroc * (9.81 / param.rho0), stp.baroc_grad_e,
                         stp.bcc_grad, mom.side_grad_prep};
  // The work rows, kept between steps: assigning them again to their size allocates nothing.
  static std::vector<double> zm, zm2, nb, acc;
  static SideWork w;
  alloc_or_abort("MAIN: baroclinic force allocation failure", [&] {
    const auto n = static_cast<std::size_t>(nvrt);
    zm.assign(n, 0.0), zm2.assign(n, 0.0), nb.assign(4 * n, 0.0);
    acc.assign(2 * n, 0.0);
    w.resize(nvrt);
  });
  v.spline.fill(0.0);
  v.grad.fill(0.0);
  build_profiles(v, zm);
  for (int ie = 1; ie <= dom.ne; ++ie)
    if (lev.idry_e(ie) != 1) element_gradient(v, ie, zm, zm2, nb, acc);
  exchange_e3d_2(stp.bcc_grad);
  for (int j = 1; j <= dom.ns; ++j)
    if (lev.idry_s(j) != 1) side_force(v, j, w);
  exchange_s3d_2(mom.side_grad_prep);
}

}  // namespace korvel
