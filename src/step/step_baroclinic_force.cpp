// Baroclinic force (ibcc = 0): the horizontal gradient of the density anomaly in every element
// layer, from the anomaly profiles of the element and its neighbours (for the elevation
// system), and the force at every level of every side, from the anomaly pressures of the
// columns on either side of it (for the momentum).
//
// Spline storage: stp.baroc_grad_e(k, ie, 1) holds the anomaly of layer k of element ie at the
// layer mid-height, stp.baroc_grad_e(k, ie, 2) the second derivative of the clamped spline
// through these values, k = elem_bottom + 1..nvrt; a single-layer element keeps only its value
// at nvrt. Each spline is built once per step and read by every neighbour.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

#include "numerics/frames.hpp"
#include "numerics/splines.hpp"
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
// The outward normal of side j of element ie, as long as the side, in the element's frame.
void side_normal(const BaroclinicView& v, int ie, int j, int n34, double& nx, double& ny) {
  const int a = v.d.elnode(v.ps.cycle_next(1, j, n34), ie);
  const int b = v.d.elnode(v.ps.cycle_next(2, j, n34), ie);
  double xa = 0.0, ya = 0.0, xb = 0.0, yb = 0.0;
  node_xy(v, ie, a, xa, ya);
  node_xy(v, ie, b, xb, yb);
  nx = yb - ya, ny = xa - xb;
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
      side_normal(v, ie, j, n34, dx[j - 1], dy[j - 1]);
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

// The side forces in pressure form. The anomaly pressure of a column at its level k is the
// integral of the anomaly over its own layers from that level to its surface; between two
// columns the difference at a common height, the mean of their level-k heights, follows from
// the two pressures and the anomaly at level k times the difference of the heights (the form
// of the pressure gradient along terrain-following levels). Divided by the mean depth of that
// height below the surface it is the mean horizontal density gradient of the water above it,
// which is carried to the side and multiplied there by the side's own depth below its surface,
// so that a density linear in x and y gives the exact force at every side level.
//
// The force at a side level is thus built from the columns whose layers the side's fluxes
// connect, and the work of the force is what the transport of the stratification along the
// levels takes from, or gives to, the potential energy. Interpolating the neighbours' profiles
// to the heights of one column (the gradients of `bcc_grad`, which the elevation system
// integrates) does not have that property: where neighbouring levels lie several layers apart,
// as over steep slopes, it lets a basin at rest grow short internal waves; and the mean of two
// element gradients at a side spans two elements on either hand of it, which lets a short wave
// grow on triangles even over a flat bottom and leaves a density alternating from element to
// element without force.
struct PressureWork {
  Array2<double> p;     // (nvrt, nea) anomaly pressure over gravity at the levels [kg m-2]
  Array2<double> a;     // (nvrt, nea) anomaly at the levels [kg m-3]
  Array3<double> grad;  // (2, nvrt, nea) mean density gradient above the levels [kg m-4]
  void resize(int nvrt, int nea) {
    if (p.extent(1) != nvrt || p.extent(2) != nea) {
      p.resize(nvrt, nea);
      a.resize(nvrt, nea);
      grad.resize(2, nvrt, nea);
    }
  }
};

// Anomaly pressure and anomaly at the levels elem_bottom..nvrt of every wet element 1..nea.
// The anomaly at a level is interpolated linearly in height between the layers above and
// below it, and extrapolated from the two nearest layers at the bottom and the surface (a
// single layer gives its value), so that for an anomaly linear in height the pressure
// differences at a common height vanish whatever the levels.
void level_pressures(const BaroclinicView& v, PressureWork& pw) {
  const int nvrt = v.nvrt;
  for (int e = 1; e <= v.d.nea; ++e) {
    if (v.lv.idry_e(e) == 1) continue;
    const int kb = v.lv.elem_bottom(e);
    const double* z = v.lv.zcor_elem.ptr(1, e);  // level k at [k - 1]
    const double* r = v.spline.ptr(1, e, 1);     // layer k at [k - 1]
    double* p = pw.p.ptr(1, e);
    double* a = pw.a.ptr(1, e);
    p[nvrt - 1] = 0.0;
    for (int k = nvrt - 1; k >= kb; --k) p[k - 1] = p[k] + r[k] * (z[k] - z[k - 1]);
    if (kb + 1 == nvrt) {
      a[kb - 1] = a[nvrt - 1] = r[nvrt - 1];
      continue;
    }
    // Between the mid-heights of layers l and l + 1 (l = kb + 1..nvrt - 1) at height zk.
    auto line = [&](int l, double zk) {
      const double lo = 0.5 * (z[l - 1] + z[l - 2]), hi = 0.5 * (z[l] + z[l - 1]);
      return r[l - 1] + (r[l] - r[l - 1]) * (zk - lo) / (hi - lo);
    };
    a[kb - 1] = line(kb + 1, z[kb - 1]);
    for (int k = kb + 1; k < nvrt; ++k) a[k - 1] = line(k, z[k - 1]);
    a[nvrt - 1] = line(nvrt - 1, z[nvrt - 1]);
  }
}

// The mean density gradient, along the line from the centre of column e to that of column e2,
// of the water above the mean height of level k of e and level k2 of e2 (k, k2 < nvrt), times
// the distance of the centres: their difference of anomaly pressure at that height, counted
// from the surface (the part that the difference of the surface heights adds belongs to the
// barotropic gradient), over its mean depth below the surface.
double pressure_difference(const BaroclinicView& v, const PressureWork& pw, int e, int k, int e2,
                           int k2) {
  const int nvrt = v.nvrt;
  const Array2<double>& z = v.lv.zcor_elem;
  const double dp = pw.p(k2, e2) - pw.p(k, e) +
                    0.5 * (pw.a(k, e) + pw.a(k2, e2)) * (z(k2, e2) - z(k, e)) -
                    0.5 * (pw.a(nvrt, e) + pw.a(nvrt, e2)) * (z(nvrt, e2) - z(nvrt, e));
  return dp / (0.5 * ((z(nvrt, e) - z(k, e)) + (z(nvrt, e2) - z(k2, e2))));
}

// The mean density gradient above the levels elem_bottom..nvrt - 1 of resident wet element ie
// (0 at nvrt), from the pairs of side vectors that are not nearly parallel, as the layer
// gradient is found: a wet neighbour gives its centre and its pressure difference (at its
// bottom level where that lies above the level), any other side its outward normal and 0.
void element_pressure_gradient(const BaroclinicView& v, PressureWork& pw, int ie) {
  const Subdomain& d = v.d;
  const int nvrt = v.nvrt, kb = v.lv.elem_bottom(ie), n34 = d.i34(ie);
  double cx[4], cy[4], wx[4], wy[4];
  int e2s[4];
  double ox = 0.0, oy = 0.0;
  centre_xy(v, ie, ie, ox, oy);
  for (int j = 1; j <= n34; ++j) {
    const int e2 = d.ic3(j, ie);
    e2s[j - 1] = e2 > 0 && v.lv.idry_e(e2) != 1 ? e2 : 0;
    side_normal(v, ie, j, n34, wx[j - 1], wy[j - 1]);
    if (e2s[j - 1] > 0) {
      double ex = 0.0, ey = 0.0;
      centre_xy(v, ie, e2, ex, ey);
      cx[j - 1] = ex - ox, cy[j - 1] = ey - oy;
    }
  }
  pw.grad(1, nvrt, ie) = pw.grad(2, nvrt, ie) = 0.0;
  for (int k = kb; k < nvrt; ++k) {
    double dx[4], dy[4], f[4];
    for (int j = 0; j < n34; ++j) {
      const int e2 = e2s[j];
      dx[j] = e2 > 0 ? cx[j] : wx[j];
      dy[j] = e2 > 0 ? cy[j] : wy[j];
      f[j] = e2 > 0 ? pressure_difference(v, pw, ie, k, e2, std::max(k, v.lv.elem_bottom(e2)))
                    : 0.0;
    }
    double gx = 0.0, gy = 0.0;
    int count = 0;
    for (int j = 1; j <= n34; ++j) {
      const int i = j - 1, i2 = v.ps.cycle_next(1, j, n34) - 1;
      const double len = std::hypot(dx[i], dy[i]), len2 = std::hypot(dx[i2], dy[i2]);
      if (len == 0.0 || len2 == 0.0) abort_ff("MAIN: baroc. failure (2):", d.ielg(ie), j, k);
      const double det = dx[i] * dy[i2] - dy[i] * dx[i2];
      if (!(std::abs(det) / (len * len2) > parallel_limit)) continue;
      gx += (f[i] * dy[i2] - dy[i] * f[i2]) / det;
      gy += (dx[i] * f[i2] - f[i] * dx[i2]) / det;
      ++count;
    }
    if (count == 0) abort_ff("MAIN: baroc. failure (3):", d.ielg(ie), k);
    pw.grad(1, k, ie) = gx / count;
    pw.grad(2, k, ie) = gy / count;
  }
}

// The force at every level of resident wet side j, 0 at the surface: minus ramp_baroc g / rho0
// times the side's depth below its surface times the mean density gradient above the level,
// the mean of its wet elements' (an element whose bottom lies above the level gives the value
// of its bottom level); across a side between two wet elements, the component along the line
// of their centres is their own pressure difference over the distance of the centres.
void side_force(const BaroclinicView& v, const PressureWork& pw, int j) {
  const int nvrt = v.nvrt, kb = v.lv.side_bottom(j);
  int es[2] = {0, 0}, count = 0;
  for (int l = 1; l <= 2; ++l) {
    const int ie = v.d.isdel(l, j);
    if (ie > 0 && v.lv.idry_e(ie) != 1) es[count++] = ie;
  }
  if (count == 0) parallel_abort("MAIN: impossible 101");
  double ex = 0.0, ey = 0.0, len = 0.0;
  if (count == 2) {
    double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0;
    centre_xy(v, es[0], es[0], x1, y1);
    centre_xy(v, es[0], es[1], x2, y2);
    len = std::hypot(x2 - x1, y2 - y1);
    assert(len > 0.0 && "side_force: element centres apart");
    ex = (x2 - x1) / len, ey = (y2 - y1) / len;
  }
  const double* zs = v.lv.zcor_side.ptr(1, j);  // level k at [k - 1]
  v.side_force(1, nvrt, j) = v.side_force(2, nvrt, j) = 0.0;
  for (int k = kb; k < nvrt; ++k) {
    double gx = 0.0, gy = 0.0;
    int ke[2] = {k, k};
    for (int i = 0; i < count; ++i) {
      ke[i] = std::max(k, v.lv.elem_bottom(es[i]));
      gx += pw.grad(1, ke[i], es[i]);
      gy += pw.grad(2, ke[i], es[i]);
    }
    gx /= count;
    gy /= count;
    if (count == 2) {
      const double c =
          pressure_difference(v, pw, es[0], ke[0], es[1], ke[1]) / len - (gx * ex + gy * ey);
      gx += c * ex;
      gy += c * ey;
    }
    const double depth = zs[nvrt - 1] - zs[k - 1];
    v.side_force(1, k, j) = -v.force_factor * depth * gx;
    v.side_force(2, k, j) = -v.force_factor * depth * gy;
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
  static PressureWork pw;
  alloc_or_abort("MAIN: baroclinic force allocation failure", [&] {
    const auto n = static_cast<std::size_t>(nvrt);
    zm.assign(n, 0.0), zm2.assign(n, 0.0), nb.assign(4 * n, 0.0);
    acc.assign(2 * n, 0.0);
    pw.resize(nvrt, dom.nea);
  });
  v.spline.fill(0.0);
  v.grad.fill(0.0);
  build_profiles(v, zm);
  for (int ie = 1; ie <= dom.ne; ++ie)
    if (lev.idry_e(ie) != 1) element_gradient(v, ie, zm, zm2, nb, acc);
  exchange_e3d_2(stp.bcc_grad);
  level_pressures(v, pw);
  pw.grad.fill(0.0);
  for (int ie = 1; ie <= dom.ne; ++ie)
    if (lev.idry_e(ie) != 1) element_pressure_gradient(v, pw, ie);
  exchange_e3d_2(pw.grad);
  for (int j = 1; j <= dom.ns; ++j)
    if (lev.idry_s(j) != 1) side_force(v, pw, j);
  exchange_s3d_2(mom.side_grad_prep);
}

}  // namespace korvel
