// Eulerian momentum advection (iupwind_mom not 0): the advected side velocity from the
// divergence of the momentum flux over each node's dual cell (explicit) and the vertical
// advection w du/dz of each side's profile (implicit, upwind). No progress line, no ELAD.
//
// The vertical term is not the explicit derivative of u w through a spline of the profile: that
// centred derivative, stepped explicitly, grows without bound wherever a thin layer carries a
// vertical velocity. Where w points down towards a level whose value is held (the bottom level,
// which the drag sets to 0), the semi-discrete equation of the level above is du/dt = |w| u / dz:
// an exponential growth at the rate |w| / dz whatever the step (a smaller step follows it more
// closely and fails sooner), and an S level that meets a Z level a few millimetres above the
// bed makes that rate 0.01 s-1 for a current of centimetres per second. The upwind difference
// taken implicitly is bounded for any layer and step (each column's matrix is diagonally
// dominant with non-positive off-diagonals), and the advective form w du/dz leaves a profile that
// is uniform in the vertical exactly unchanged, whatever w the continuity gives the column.
#include <algorithm>
#include <vector>

#include "numerics/tridag.hpp"
#include "numerics/vinter.hpp"
#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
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

// Velocity of side s interpolated at height z over its levels (bottom or surface value
// outside them).
void side_velocity_at(int s, double z, std::vector<double>& uv, double& u, double& v) {
  const int nvrt = vgrid.nvrt, kb = lev.side_bottom(s);
  for (int k = 1; k <= nvrt; ++k) {
    uv[static_cast<std::size_t>(2 * (k - 1))] = fld.su2(k, s);
    uv[static_cast<std::size_t>(2 * (k - 1) + 1)] = fld.sv2(k, s);
  }
  double out[2];
  int ibelow = 0;
  if (z <= lev.zcor_side(kb, s)) {
    u = fld.su2(kb, s), v = fld.sv2(kb, s);
    return;
  }
  if (z >= lev.zcor_side(nvrt, s)) {
    u = fld.su2(nvrt, s), v = fld.sv2(nvrt, s);
    return;
  }
  vinter(2, nvrt, 2, z, kb, nvrt, kb, lev.zcor_side.ptr(1, s), uv.data(), out, ibelow);
  u = out[0], v = out[1];
}

// Momentum flux through the half of open-boundary side s that closes a node's dual cell.
void open_flux(int s, double u, double v, double& fx, double& fy) {
  if (bnd.isbs(s) < 1) return;
  const double un = u * geo.side_nx(s) + v * geo.side_ny(s);
  fx += un * u * 0.5 * dom.distj(s);
  fy += un * v * 0.5 * dom.distj(s);
}

// The change over one step of side j's velocity at levels kbs..nvrt (row r = k - kbs, x at
// inc[2r], y at inc[2r + 1]) by the vertical advection w du/dz with the vertical velocity ws
// (level k at [k-1]). Each level takes its difference from the upwind neighbour in the column,
// the one below where w > 0 and the one above where w < 0, at the end of the step: with
// a = dt w+ / (z(k) - z(k-1)) and b = dt (-w-) / (z(k+1) - z(k)),
//   u*(k) - u(k) + a (u*(k) - u*(k-1)) + b (u*(k) - u*(k+1)) = 0,
// solved for the increment d = u* - u so that a profile uniform in the vertical gets exactly 0.
// A level whose upwind neighbour lies outside the column (w > 0 at the bottom, w < 0 at the
// surface) or at its own height has no vertical term.
void vertical_advection(int j, int kbs, const double* ws, double* sub, double* diag, double* sup,
                        double* rhs, double* inc, double* gam) {
  const int nvrt = vgrid.nvrt, n = nvrt - kbs + 1;
  const double dt = param.dt;
  const double* z = lev.zcor_side.ptr(1, j);
  for (int k = kbs; k <= nvrt; ++k) {
    const std::size_t r = static_cast<std::size_t>(k - kbs);
    const double w = ws[k - 1];
    double a = 0.0, b = 0.0, ru = 0.0, rv = 0.0;
    if (w > 0.0 && k > kbs && z[k - 1] > z[k - 2]) {
      a = dt * w / (z[k - 1] - z[k - 2]);
      ru -= a * (fld.su2(k, j) - fld.su2(k - 1, j));
      rv -= a * (fld.sv2(k, j) - fld.sv2(k - 1, j));
    } else if (w < 0.0 && k < nvrt && z[k] > z[k - 1]) {
      b = -dt * w / (z[k] - z[k - 1]);
      ru -= b * (fld.su2(k, j) - fld.su2(k + 1, j));
      rv -= b * (fld.sv2(k, j) - fld.sv2(k + 1, j));
    }
    sub[r] = -a;
    diag[r] = 1.0 + a + b;
    sup[r] = -b;
    rhs[2 * r] = ru;
    rhs[2 * r + 1] = rv;
  }
  tridag(n, 2, n, 2, sub, diag, sup, rhs, inc, gam);
}

}  // namespace

void step_eulerian_advection() {
  const int nvrt = vgrid.nvrt;
  if (stp.adv_node.size() == 0)
    alloc_or_abort("STEP: advection allocation failure", [&] { stp.adv_node.resize(2, nvrt, dom.npa); });
  stp.adv_node.fill(0.0);
  std::vector<double> uv(static_cast<std::size_t>(2 * nvrt));

  for (int i = 1; i <= dom.np; ++i) {
    if (lev.idry(i) == 1) continue;
    const int kbp = lev.node_bottom(i);
    for (int k = kbp; k <= nvrt; ++k) {
      const double z = lev.zcor(k, i);
      double fx = 0.0, fy = 0.0, area = 0.0;
      for (int m = 1; m <= dom.nne(i); ++m) {
        const int ie = dom.indel(m, i);
        if (ie <= 0 || lev.idry_e(ie) == 1) continue;
        const int n = dom.i34(ie), p = dom.iself(m, i);
        area += dom.area(ie) / n;
        double ub = 0.0, vb = 0.0, us[4], vs[4];
        for (int l = 1; l <= n; ++l) {
          side_velocity_at(dom.elside(l, ie), z, uv, us[l - 1], vs[l - 1]);
          ub += us[l - 1] / n;
          vb += vs[l - 1] / n;
        }
        const int la = pos.cycle_next(n - 1, p, n), lb = pos.cycle_next(n - 2, p, n);
        const int sa = dom.elside(la, ie), sb = dom.elside(lb, ie);
        const double ua = us[la - 1], va = vs[la - 1], ubb = us[lb - 1], vbb = vs[lb - 1];
        double xc, yc, xa, ya, xb, yb;
        if (param.ics == 1) {
          xc = dom.xctr(ie), yc = dom.yctr(ie);
          xa = dom.xcj(sa), ya = dom.ycj(sa);
          xb = dom.xcj(sb), yb = dom.ycj(sb);
        } else {
          const int pn = pos.cycle_next(1, p, n), pp = pos.cycle_next(n - 1, p, n);
          xc = 0.0, yc = 0.0;
          xa = 0.5 * (dom.xel(p, ie) + dom.xel(pn, ie)), ya = 0.5 * (dom.yel(p, ie) + dom.yel(pn, ie));
          xb = 0.5 * (dom.xel(p, ie) + dom.xel(pp, ie)), yb = 0.5 * (dom.yel(p, ie) + dom.yel(pp, ie));
        }
        {  // PA -> C
          const double nx = yc - ya, ny = xa - xc;
          const double qc = ub * nx + vb * ny, qa = ua * nx + va * ny;
          fx += 0.5 * (ub * qc + ua * qa);
          fy += 0.5 * (vb * qc + va * qa);
        }
        open_flux(sa, ua, va, fx, fy);
        {  // C -> PB
          const double nx = yb - yc, ny = xc - xb;
          const double qc = ub * nx + vb * ny, qb = ubb * nx + vbb * ny;
          fx += 0.5 * (ub * qc + ubb * qb);
          fy += 0.5 * (vb * qc + vbb * qb);
        }
        open_flux(sb, ubb, vbb, fx, fy);
      }
      if (area != 0.0) {
        stp.adv_node(1, k, i) = fx / area;
        stp.adv_node(2, k, i) = fy / area;
      }
    }
    for (int k = 1; k < kbp; ++k)
      for (int c = 1; c <= 2; ++c) stp.adv_node(c, k, i) = stp.adv_node(c, kbp, i);
  }
  exchange_p3d_2(stp.adv_node);

  mom.btrack_side.fill(0.0);
  const std::size_t nz = static_cast<std::size_t>(std::max(4, nvrt));
  std::vector<double> ws(nz), sub(nz), diag(nz), sup(nz), gam(nz), rhs(2 * nz), inc(2 * nz);
  for (int j = 1; j <= dom.ns; ++j) {
    if (lev.idry_s(j) == 1) continue;
    const int kbs = lev.side_bottom(j), na = dom.isidenode(1, j), nb = dom.isidenode(2, j);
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
    vertical_advection(j, kbs, ws.data(), sub.data(), diag.data(), sup.data(), rhs.data(),
                       inc.data(), gam.data());
    for (int k = kbs; k <= nvrt; ++k) {
      const std::size_t q = static_cast<std::size_t>(k - kbs);
      mom.btrack_side(1, k, j) =
          fld.su2(k, j) + inc[2 * q] -
          param.dt * 0.5 * (stp.adv_node(1, k, na) + stp.adv_node(1, k, nb));
      mom.btrack_side(2, k, j) =
          fld.sv2(k, j) + inc[2 * q + 1] -
          param.dt * 0.5 * (stp.adv_node(2, k, na) + stp.adv_node(2, k, nb));
    }
  }
  exchange_s3d_4(mom.btrack_side);
}

}  // namespace korvel
