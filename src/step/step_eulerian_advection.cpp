// Eulerian momentum advection (iupwind_mom not 0): the advected velocity of each side level is
// its velocity carried one step by the horizontal advection (explicit, upwind over the side's
// own control volume) and then by the vertical advection w du/dz of its column (implicit,
// upwind). No progress line, no ELAD.
//
// Both terms are upwind differences of the advective form, so that the advected velocity is a
// weighted mean of the velocities the flow brings to the side level, with weights that add up
// to 1 whatever the step, and a velocity that is uniform along the flow is carried unchanged
// whatever the grid, the levels or the vertical velocity the continuity gives the column.
//
// The centred differences of momentum flux from which this phase started both grow without
// bound, at a rate that a smaller step does not reduce:
// - vertical: the derivative of u w through a spline of each side's profile. Where w points down
//   towards a level whose value is held (the bottom level, which the drag sets to 0) the level
//   above obeys du/dt = |w| u / dz; an S level a few millimetres above a Z level makes that
//   0.01 s-1 for a current of centimetres per second;
// - horizontal: the divergence of u (u.n) over each node's dual cell at the height of the side
//   level, averaged over the side's two nodes. Each node's term holds the side's own velocity
//   once on an outflow face and once on an inflow face, divided by the two nodes' cell areas,
//   which cancel only where the two cells are equal: where the downstream cell is the smaller
//   (at the grid boundary, on an irregular grid) the side's velocity feeds itself. A uniform
//   current of 1 m/s through 250 m cells grew from round-off at 1.6e-3 s-1 from its outflow
//   corner (where that feedback is 1.1e-3 s-1), for steps of 10 s as for 50 s.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

#include "numerics/elem_index.hpp"
#include "numerics/tridag.hpp"
#include "numerics/vinter.hpp"
#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/momentum_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

// Velocity of side s at height z: linear between its levels, the bottom or surface value
// outside them.
void side_velocity_at(int s, double z, double& u, double& v) {
  const int nvrt = vgrid.nvrt, kb = lev.side_bottom(s);
  const double* zs = lev.zcor_side.ptr(1, s);
  if (z <= zs[kb - 1]) {
    u = fld.su2(kb, s), v = fld.sv2(kb, s);
    return;
  }
  if (z >= zs[nvrt - 1]) {
    u = fld.su2(nvrt, s), v = fld.sv2(nvrt, s);
    return;
  }
  int ibelow = 0;
  vinter(1, nvrt, 1, z, kb, nvrt, kb, zs, fld.su2.ptr(1, s), &u, ibelow);
  vinter(1, nvrt, 1, z, kb, nvrt, kb, zs, fld.sv2.ptr(1, s), &v, ibelow);
}

// One face of a side's control volume: the segment from one of the side's nodes to the centre
// of one of its elements, with the side s of that element that shares it.
struct Face {
  int s;
  double nx, ny;  // outward normal times the segment's length [m]
};

// The wet part of side j's control volume (the triangles that join its two nodes to the
// centres of its wet elements): its area and its faces (two per wet element).
double control_volume(int j, Face* faces, int& nfaces) {
  nfaces = 0;
  double area = 0.0;
  for (int l = 1; l <= 2; ++l) {
    const int ie = dom.isdel(l, j);
    if (ie <= 0 || lev.idry_e(ie) == 1) continue;
    const int n = dom.i34(ie), p = lindex_side_in_elem(dom, j, ie);
    assert(p != 0 && "step_eulerian_advection: a side not in its element");
    // The side joins positions q1 and q2; the side before it in the element meets it at q1,
    // the side after it at q2.
    const int q[2] = {pos.cycle_next(1, p, n), pos.cycle_next(2, p, n)};
    const int nbr[2] = {dom.elside(pos.cycle_next(n - 1, p, n), ie),
                        dom.elside(pos.cycle_next(1, p, n), ie)};
    double x[2], y[2], xc, yc;
    if (param.ics == 1) {
      for (int m = 0; m < 2; ++m) {
        const int node = dom.elnode(q[m], ie);
        x[m] = dom.x(node), y[m] = dom.y(node);
      }
      xc = dom.xctr(ie), yc = dom.yctr(ie);
    } else {
      for (int m = 0; m < 2; ++m) x[m] = dom.xel(q[m], ie), y[m] = dom.yel(q[m], ie);
      xc = 0.0, yc = 0.0;
    }
    area += 0.5 * std::abs((x[1] - x[0]) * (yc - y[0]) - (y[1] - y[0]) * (xc - x[0]));
    for (int m = 0; m < 2; ++m) {
      // The segment from node m to the centre; its normal points away from the other node.
      double nx = yc - y[m], ny = x[m] - xc;
      if (nx * (x[1 - m] - x[m]) + ny * (y[1 - m] - y[m]) > 0.0) nx = -nx, ny = -ny;
      faces[nfaces++] = Face{nbr[m], nx, ny};
    }
  }
  return area;
}

// Side j's velocity (u, v) at height z carried one step by the horizontal advection: the flow
// through each face of its control volume (of area `area`) brings the velocity of the side on
// the other side of the face, so that
//   u* = u + dt / area * sum over inflow faces of |q| (u_face_side - u),
// q the volume flux through the face at the mean velocity of the two sides. A face's side is
// taken at height z. Where dt / area * sum |q| exceeds 1 the weights are scaled down to add up to
// 1, which keeps u* a mean of the velocities the flow brings (and the step bounded) at any
// Courant number. Outflow faces bring nothing, nor does the grid boundary, open or land: a side
// on an open boundary where the flow comes in keeps its velocity (which the boundary condition
// may then impose).
void horizontal_advection(double area, const Face* faces, int nfaces, double z, double& u,
                          double& v) {
  if (area <= 0.0) return;
  double qin = 0.0, su = 0.0, sv = 0.0;
  for (int f = 0; f < nfaces; ++f) {
    double uf = 0.0, vf = 0.0;
    side_velocity_at(faces[f].s, z, uf, vf);
    const double q = 0.5 * ((u + uf) * faces[f].nx + (v + vf) * faces[f].ny);
    if (q >= 0.0) continue;
    qin -= q;
    su -= q * (uf - u);
    sv -= q * (vf - v);
  }
  const double c = param.dt / area, courant = c * qin;
  const double w = courant > 1.0 ? c / courant : c;
  u += w * su;
  v += w * sv;
}

// Vertical advection w du/dz of side j's column over one step. On entry (u, v) of level k at
// [2(k - kbs)] and [2(k - kbs) + 1] hold the velocity after the horizontal advection; on return
// they hold it advected in the vertical by the vertical velocity ws (level k at [k-1]). Each
// level takes its difference from the upwind neighbour in the column, the one below where
// w > 0 and the one above where w < 0, at the end of the step: with
// a = dt w+ / (z(k) - z(k-1)) and b = dt (-w-) / (z(k+1) - z(k)),
//   u*(k) - u(k) + a (u*(k) - u*(k-1)) + b (u*(k) - u*(k+1)) = 0,
// solved for the increment d = u* - u so that a profile uniform in the vertical gets exactly 0.
// A level whose upwind neighbour lies outside the column (w > 0 at the bottom, w < 0 at the
// surface) or at its own height has no vertical term.
void vertical_advection(int j, int kbs, const double* ws, double* uv, double* sub, double* diag,
                        double* sup, double* rhs, double* inc, double* gam) {
  const int nvrt = vgrid.nvrt, n = nvrt - kbs + 1;
  const double dt = param.dt;
  const double* z = lev.zcor_side.ptr(1, j);
  for (int k = kbs; k <= nvrt; ++k) {
    const std::size_t r = static_cast<std::size_t>(k - kbs);
    const double w = ws[k - 1];
    double a = 0.0, b = 0.0, ru = 0.0, rv = 0.0;
    if (w > 0.0 && k > kbs && z[k - 1] > z[k - 2]) {
      a = dt * w / (z[k - 1] - z[k - 2]);
      ru -= a * (uv[2 * r] - uv[2 * r - 2]);
      rv -= a * (uv[2 * r + 1] - uv[2 * r - 1]);
    } else if (w < 0.0 && k < nvrt && z[k] > z[k - 1]) {
      b = -dt * w / (z[k] - z[k - 1]);
      ru -= b * (uv[2 * r] - uv[2 * r + 2]);
      rv -= b * (uv[2 * r + 1] - uv[2 * r + 3]);
    }
    sub[r] = -a;
    diag[r] = 1.0 + a + b;
    sup[r] = -b;
    rhs[2 * r] = ru;
    rhs[2 * r + 1] = rv;
  }
  tridag(n, 2, n, 2, sub, diag, sup, rhs, inc, gam);
  for (int i = 0; i < 2 * n; ++i) uv[i] += inc[i];
}

}  // namespace

void step_eulerian_advection() {
  const int nvrt = vgrid.nvrt;
  mom.btrack_side.fill(0.0);
  const std::size_t nz = static_cast<std::size_t>(std::max(4, nvrt));
  // The column rows, kept between steps and cleared as new ones were (assigning them to their
  // size again allocates nothing).
  static std::vector<double> ws, uv, sub, diag, sup, gam, rhs, inc;
  alloc_or_abort("STEP: other allocation failure", [&] {
    for (auto* r : {&ws, &sub, &diag, &sup, &gam}) r->assign(nz, 0.0);
    for (auto* r : {&uv, &rhs, &inc}) r->assign(2 * nz, 0.0);
  });
  Face faces[4];
  for (int j = 1; j <= dom.ns; ++j) {
    if (lev.idry_s(j) == 1) continue;
    const int kbs = lev.side_bottom(j);
    std::fill(ws.begin(), ws.end(), 0.0);
    int icount = 0;
    for (int l = 1; l <= 2; ++l) {
      const int ie = dom.isdel(l, j);
      if (ie < 1) continue;
      ++icount;
      for (int k = 1; k <= nvrt; ++k) ws[static_cast<std::size_t>(k - 1)] += fld.we(k, ie);
    }
    if (icount == 0) parallel_abort("STEP: icount (9)");
    for (int k = 1; k <= nvrt; ++k) ws[static_cast<std::size_t>(k - 1)] /= icount;
    int nfaces = 0;
    const double area = control_volume(j, faces, nfaces);
    for (int k = kbs; k <= nvrt; ++k) {
      const std::size_t r = static_cast<std::size_t>(k - kbs);
      double u = fld.su2(k, j), v = fld.sv2(k, j);
      horizontal_advection(area, faces, nfaces, lev.zcor_side(k, j), u, v);
      uv[2 * r] = u;
      uv[2 * r + 1] = v;
    }
    vertical_advection(j, kbs, ws.data(), uv.data(), sub.data(), diag.data(), sup.data(),
                       rhs.data(), inc.data(), gam.data());
    for (int k = kbs; k <= nvrt; ++k) {
      const std::size_t r = static_cast<std::size_t>(k - kbs);
      mom.btrack_side(1, k, j) = uv[2 * r];
      mom.btrack_side(2, k, j) = uv[2 * r + 1];
    }
  }
  exchange_s3d_4(mom.btrack_side);
}

}  // namespace korvel
