// Relaxation of elevation and velocity, and the vertical velocity of every wet element column
// from continuity over the layers between the level surfaces, with the vertical volume fluxes
// that the transport reads.
//
// The point sources enter the continuity of the bottom layers of the elements whose surface
// their water raises (source_layer_flow, inflow positive, a sink negative), where the tracer
// phase puts the tracers they carry: the water a source adds to the elevation then also flows
// through those elements' layers, so that the transport carries the volume the surface gains.
#include <algorithm>
#include <cmath>
#include <vector>

#include "grid/geometry.hpp"
#include "numerics/elem_index.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/nudging_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

constexpr double no_flux = -1.0e34;

// Mean over the nodes of element e of a node field; 0 when the field does not exist.
double node_mean(const Array1<double>& f, int e) {
  if (f.size() < dom.npa) return 0.0;
  double s = 0.0;
  for (int i = 1; i <= dom.i34(e); ++i) s += f(dom.elnode(i, e));
  return s / dom.i34(e);
}

// Area and unit normal of the level surface k of element e.
void level_surface(int e, int k, double& area, double normal[3]) {
  const int n = dom.i34(e);
  double z[4] = {0.0, 0.0, 0.0, 0.0};
  for (int i = 1; i <= n; ++i) {
    const int nd = dom.elnode(i, e);
    z[i - 1] = lev.zcor(std::max(lev.node_bottom(nd), k), nd);
  }
  double nx = 0.0, ny = 0.0, nz = 0.0;
  if (n == 4) {
    cross_product(dom.xel(3, e) - dom.xel(1, e), dom.yel(3, e) - dom.yel(1, e), z[2] - z[0],
                  dom.xel(4, e) - dom.xel(2, e), dom.yel(4, e) - dom.yel(2, e), z[3] - z[1], nx,
                  ny, nz);
  } else if (param.ics == 2) {
    cross_product(dom.xel(2, e) - dom.xel(1, e), dom.yel(2, e) - dom.yel(1, e), z[1] - z[0],
                  dom.xel(3, e) - dom.xel(1, e), dom.yel(3, e) - dom.yel(1, e), z[2] - z[0], nx,
                  ny, nz);
  } else {
    const int n1 = dom.elnode(1, e), n2 = dom.elnode(2, e), n3 = dom.elnode(3, e);
    const double x1 = dom.x(n1), x2 = dom.x(n2), x3 = dom.x(n3);
    const double y1 = dom.y(n1), y2 = dom.y(n2), y3 = dom.y(n3);
    nx = (z[2] - z[0]) * (y2 - y1) - (y3 - y1) * (z[1] - z[0]);
    ny = (x3 - x1) * (z[1] - z[0]) - (x2 - x1) * (z[2] - z[0]);
    nz = 2.0 * dom.area(e);
  }
  area = 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
  if (area == 0.0 || nz <= 0.0) abort_ff("Zero area:", e, k, area, nz);
  normal[0] = 0.5 * nx / area;
  normal[1] = 0.5 * ny / area;
  normal[2] = 0.5 * nz / area;
}

// The horizontal volume flux through the layer between levels k and k + 1 of every wet side,
// out of the side's first element: side_flux(k, s) times the sign of side s in an element
// (+1 or -1, which changes no bit but the sign) is that element's outflow.
Array2<double> side_flux;

void side_fluxes() {
  const int nvrt = vgrid.nvrt;
  if (side_flux.extent(1) != std::max(nvrt - 1, 1) || side_flux.extent(2) != dom.nsa)
    alloc_or_abort("STEP: other allocation failure",
                   [&] { side_flux.resize(std::max(nvrt - 1, 1), dom.nsa); });
  for (int s = 1; s <= dom.nsa; ++s) {
    if (lev.idry_s(s) == 1) continue;
    const int ks = lev.side_bottom(s);
    for (int k = 1; k < nvrt; ++k) {
      const double dz = lev.zcor_side(std::max(ks, k + 1), s) - lev.zcor_side(std::max(ks, k), s);
      side_flux(k, s) = 0.5 * dz * dom.distj(s) *
                        ((fld.su2(k, s) + fld.su2(k + 1, s)) * geo.side_nx(s) +
                         (fld.sv2(k, s) + fld.sv2(k + 1, s)) * geo.side_ny(s));
    }
  }
}

// Column work of one element, sized once for nvrt levels.
struct ElementWork {
  std::vector<double> area, normal;  // level_area(k) at [k], level_normal(:, k) at [3k..3k+2]
  explicit ElementWork(int nvrt) : area(nvrt + 1), normal(3 * (nvrt + 1)) {}
};

void element_column(int ie, double source, ElementWork& w) {
  const int nvrt = vgrid.nvrt, ntr = param.ntracers;
  const int n = dom.i34(ie), kb = lev.elem_bottom(ie);
  const double wbed =
      (node_mean(fld.bed_deform_now, ie) - node_mean(fld.bed_deform_old, ie)) / param.dt;
  if (kb == 0) parallel_abort("Impossible 95");
  for (int k = kb; k <= nvrt; ++k) level_surface(ie, k, w.area[k], &w.normal[3 * k]);

  // Side means of level k of the element's sides.
  auto side_mean = [&](const Array2<double>& f, int k) {
    double s = 0.0;
    for (int j = 1; j <= n; ++j) s += f(k, dom.elside(j, ie));
    return s / n;
  };

  // Bottom condition.
  double q = 0.0;
  if (param.imm == 2) {
    double depth = 0.0, v[3] = {0.0, 0.0, 0.0};
    bed_deform_formula(run.time, dom.xctr(ie), dom.yctr(ie), depth, v);
    const double* nb = &w.normal[3 * kb];
    q = v[0] * nb[0] + v[1] * nb[1] + v[2] * nb[2];
    fld.we(kb, ie) = v[2];
  } else {
    double ub = 0.0, vb = 0.0, gx = 0.0, gy = 0.0;
    for (int j = 1; j <= n; ++j) {
      const int s = dom.elside(j, ie);
      ub += fld.su2(lev.side_bottom(s), s);
      vb += fld.sv2(lev.side_bottom(s), s);
      const int nd = dom.elnode(j, ie);
      gx += dom.dp(nd) * geo.shape_deriv_e(j, 1, ie);
      gy += dom.dp(nd) * geo.shape_deriv_e(j, 2, ie);
    }
    ub /= n;
    vb /= n;
    fld.we(kb, ie) = wbed - ub * gx - vb * gy;
    q = wbed;
  }

  double ubar = side_mean(fld.su2, kb), vbar = side_mean(fld.sv2, kb);
  for (int k = kb; k < nvrt; ++k) {
    double flux = 0.0;
    for (int j = 1; j <= n; ++j) flux += dom.ssign(j, ie) * side_flux(k, dom.elside(j, ie));
    const double ubar1 = side_mean(fld.su2, k + 1), vbar1 = side_mean(fld.sv2, k + 1);
    const double* nk = &w.normal[3 * k];
    const double* nk1 = &w.normal[3 * (k + 1)];
    if (k != kb) q = fld.we(k, ie) * nk[2] + ubar * nk[0] + vbar * nk[1];
    // The bottom layer also takes the element's point source.
    const double in = k == kb ? source : 0.0;
    fld.we(k + 1, ie) =
        (-flux - (ubar1 * nk1[0] + vbar1 * nk1[1]) * w.area[k + 1] + q * w.area[k] + in) /
        nk1[2] / w.area[k + 1];
    for (int t = 1; t <= ntr; ++t) fld.vface_flux(k, t, ie) = q * w.area[k];
    if (k == nvrt - 1) {
      const double top =
          (fld.we(nvrt, ie) * nk1[2] + ubar1 * nk1[0] + vbar1 * nk1[1]) * w.area[nvrt];
      for (int t = 1; t <= ntr; ++t) fld.vface_flux(nvrt, t, ie) = top;
    }
    ubar = ubar1;
    vbar = vbar1;
  }
}

}  // namespace

void step_nudging() {
  const double dt = param.dt;
  if (param.inu_elev == 1)
    for (int i = 1; i <= dom.npa; ++i) fld.eta2(i) *= 1.0 - nud.elev_nudge(i) * dt;
  if (param.inu_uv == 1)
    for (int j = 1; j <= dom.nsa; ++j) {
      const double r =
          0.5 * (nud.uv_nudge(dom.isidenode(1, j)) + nud.uv_nudge(dom.isidenode(2, j))) * dt;
      for (int k = 1; k <= vgrid.nvrt; ++k) {
        fld.su2(k, j) *= 1.0 - r;
        fld.sv2(k, j) *= 1.0 - r;
      }
    }
}

void step_vertical_velocity() {
  fld.we.fill(0.0);
  fld.vface_flux.fill(no_flux);
  static ElementWork w(0);
  if (w.area.size() != static_cast<std::size_t>(vgrid.nvrt + 1)) w = ElementWork(vgrid.nvrt);
  side_fluxes();
  const bool sources = param.if_source == 1;
  for (int ie = 1; ie <= dom.nea; ++ie)
    if (lev.idry_e(ie) != 1) element_column(ie, sources ? stp.source_layer_flow(ie) : 0.0, w);
  if (par.myrank == 0) mirror_ff("done solving w");
}

}  // namespace korvel
