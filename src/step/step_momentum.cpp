// The momentum phase: side gradients of the surface fields, one implicit column per side for
// vertical viscosity and bottom friction (both components solved together), the bottom rule,
// the open-boundary and land velocities, and the Shapiro filter.
#include <algorithm>
#include <cmath>
#include <vector>

#include "numerics/elem_index.hpp"
#include "numerics/tridag.hpp"
#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/air_state.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/momentum_state.hpp"
#include "state/nudging_state.hpp"
#include "state/obc_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/structure_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/momentum.hpp"
#include "step/hydraulics_step.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

constexpr double grav = 9.81;
// The tidal-potential force factor, 0.69 held in single precision, times gravity.
const double tide_factor = static_cast<double>(0.69f) * grav;

// Side averages over the adjacent elements of the gradients that drive the momentum, x and y
// per side: elevation at the start of the solve [nondim], new elevation (over elements wet at
// the new elevation) [nondim], air pressure [Pa m-1] and tidal potential (over elements deep
// enough for it) [nondim]. One (9, nsa) table holds the four pairs, rows eta1 .. eta1 + 1 and so
// on (row 9 unused), so that one exchange moves them.
struct SideGradients {
  static constexpr int eta1 = 1, eta2 = 3, pa = 5, tpot = 7;  // first row of each pair
  Array2<double> t;
};

// The gradient over element e of the node field f into g(row, e), g(row + 1, e).
void element_gradient(const Array1<double>& f, int e, Array2<double>& g, int row) {
  double gx = 0.0, gy = 0.0;
  for (int i = 1; i <= dom.i34(e); ++i) {
    const double v = f(dom.elnode(i, e));
    gx += v * geo.shape_deriv_e(i, 1, e);
    gy += v * geo.shape_deriv_e(i, 2, e);
  }
  g(row, e) = gx;
  g(row + 1, e) = gy;
}

// The element gradients the sides average, each computed once per element (rows as in the
// side table), and which of them an element gives: bit 1 the new elevation (every node wet
// at it), bit 2 the start elevation and the air pressure (a wet element), bit 4 the tidal
// potential (a wet element deep enough for it).
struct ElementGradients {
  Array2<double> g;   // (8, nea)
  Array1<int> gives;  // (nea)
};
ElementGradients element_grads;

void element_gradients() {
  using G = SideGradients;
  ElementGradients& eg = element_grads;
  const int nea = dom.nea;
  if (eg.gives.extent(1) != nea)
    alloc_or_abort("MAIN: fail to allocate swild99", [&] {
      eg.g.resize(8, nea);
      eg.gives.resize(nea);
    });
  for (int e = 1; e <= nea; ++e) {
    bool wet_now = true;
    for (int i = 1; i <= dom.i34(e); ++i) {
      const int n = dom.elnode(i, e);
      if (param.h0 >= fld.eta2(n) + dom.dp(n)) wet_now = false;
    }
    int gives = 0;
    if (wet_now) {
      element_gradient(fld.eta2, e, eg.g, G::eta2);
      gives |= 1;
    }
    if (lev.idry_e(e) == 0) {
      element_gradient(fld.eta1, e, eg.g, G::eta1);
      element_gradient(air.air_pressure, e, eg.g, G::pa);
      gives |= 2;
      if (dom.dpe(e) >= obc.tpot_min_depth) {
        element_gradient(stp.tide_potential, e, eg.g, G::tpot);
        gives |= 4;
      }
    }
    eg.gives(e) = gives;
  }
}

// Adds the pair of element gradients at `row` of element e to acc(row, j), acc(row + 1, j).
void add_gradient(int e, Array2<double>& acc, int row, int j) {
  acc(row, j) += element_grads.g(row, e);
  acc(row + 1, j) += element_grads.g(row + 1, e);
}

void divide_pair(Array2<double>& a, int row, int j, int count) {
  if (count == 0) return;
  a(row, j) /= count;
  a(row + 1, j) /= count;
}

// Column work vectors of the side loop, sized once for nvrt levels.
struct ColumnWork {
  std::vector<double> dzz, nu, wsav, sub, diag, super, rhs, sol, gam;
  explicit ColumnWork(int nvrt)
      : dzz(nvrt + 1), nu(nvrt + 1), wsav(nvrt + 1), sub(nvrt), diag(nvrt), super(nvrt),
        rhs(2 * nvrt), sol(2 * nvrt), gam(nvrt) {}
};

double clip(double v, double bound) { return std::max(-bound, std::min(bound, v)); }

// Open-boundary and land velocities of level k of wet side j.
void boundary_velocity(int j, int k) {
  const int seg = bnd.isbs(j);
  const int na = dom.isidenode(1, j), nb = dom.isidenode(2, j);
  const double nx = geo.side_nx(j), ny = geo.side_ny(j);
  if (seg > 0 && obc.ifltype(seg) != 0) {
    const int type = obc.ifltype(seg);
    if (type != -2 && (obc.u_bc_side(k, j) < -98.0 || obc.v_bc_side(k, j) < -98.0))
      abort_ff("Wrong vel. input:", obc.u_bc_side(k, j), obc.v_bc_side(k, j), na, nb);
    if (type == -1) {
      if (obc.flather_eta_mean(na) < -98.0 || obc.flather_eta_mean(nb) < -98.0)
        abort_ff("Flather bnd elevation not assigned:", seg);
      if (dom.dps(j) <= 0.0) abort_ff("Flather bnd has negative depth:", seg, dom.dps(j));
      const double un = obc.u_bc_side(k, j) * nx + obc.v_bc_side(k, j) * ny +
                        0.5 * std::sqrt(grav / dom.dps(j)) *
                            ((fld.eta2(na) - obc.flather_eta_mean(na)) +
                             (fld.eta2(nb) - obc.flather_eta_mean(nb)));
      fld.su2(k, j) = un * nx;
      fld.sv2(k, j) = un * ny;
    } else if (type == -2) {
      const double e = 0.5 * (fld.eta1(na) + fld.eta1(nb));
      const Array1<double>& c = obc.discharge_rating_coef;
      const double f = (c(1) + c(2) * e + c(3) * e * e + c(4) * e * e * e) /
                       obc.bnd_seg_length(seg);
      const double ebar = 0.5 * (fld.eta2(na) + fld.eta2(nb));
      const double h = dom.dps(j) + ebar;
      if (h <= 0.0) abort_ff("Discharge bc depth<=0:", seg, h);
      const double un = f * ebar / h;
      fld.su2(k, j) = un * nx;
      fld.sv2(k, j) = un * ny;
    } else if (type == -4 || type == -5) {
      const double un = fld.su2(k, j) * nx + fld.sv2(k, j) * ny;
      const double r = un <= 0.0 ? obc.vel_obc_nudge_in(seg) : obc.vel_obc_nudge_out(seg);
      fld.su2(k, j) = (1.0 - r) * fld.su2(k, j) + r * obc.u_bc_side(k, j);
      fld.sv2(k, j) = (1.0 - r) * fld.sv2(k, j) + r * obc.v_bc_side(k, j);
    } else {
      fld.su2(k, j) = obc.u_bc_side(k, j);
      fld.sv2(k, j) = obc.v_bc_side(k, j);
    }
  }
  if (seg == -1) {
    const double ut = fld.sv2(k, j) * nx - fld.su2(k, j) * ny;
    fld.su2(k, j) = -ny * ut;
    fld.sv2(k, j) = nx * ut;
  }
}

// Layer factors of the vegetation drag (1 outside the canopy) for layers kbs..nvrt-1.
void vegetation_factors(int j, int kbs, const Array3<double>& vel_prev, ColumnWork& w) {
  const int nvrt = vgrid.nvrt;
  for (int m = kbs; m < nvrt; ++m) w.wsav[m] = 1.0;
  if (param.isav != 1) return;
  const int na = dom.isidenode(1, j), nb = dom.isidenode(2, j);
  const double zt =
      lev.zcor_side(kbs, j) + 0.5 * (nud.sav_height(na) + nud.sav_height(nb));
  const double alpha = 0.5 * (nud.sav_drag_factor(na) + nud.sav_drag_factor(nb));
  for (int m = kbs; m < nvrt; ++m) {
    const double z0 = lev.zcor_side(m, j), z1 = lev.zcor_side(m + 1, j);
    if (zt <= z0) continue;
    const double r = (std::min(zt, z1) - z0) / w.dzz[m];
    const double ut = (1.0 - r) * vel_prev(1, m, j) + r * vel_prev(1, m + 1, j);
    const double vt = (1.0 - r) * vel_prev(2, m, j) + r * vel_prev(2, m + 1, j);
    const double sm = std::hypot(vel_prev(1, m, j), vel_prev(2, m, j));
    w.wsav[m] = 1.0 + 0.5 * param.dt * alpha * (sm + std::hypot(ut, vt));
  }
}

// Pressure-type acceleration of side j (x and y) and the surface stress.
struct SideForcing {
  double gx, gy, taux, tauy;
};

SideForcing side_forcing(const SideGradients& g, int j) {
  const double th = param.thetai;
  const int na = dom.isidenode(1, j), nb = dom.isidenode(2, j);
  SideForcing s{};
  const Array2<double>& t = g.t;
  using G = SideGradients;
  s.gx = t(G::pa, j) / param.rho0 - tide_factor * t(G::tpot, j) +
         grav * (th * t(G::eta2, j) + (1.0 - th) * t(G::eta1, j));
  s.gy = t(G::pa + 1, j) / param.rho0 - tide_factor * t(G::tpot + 1, j) +
         grav * (th * t(G::eta2 + 1, j) + (1.0 - th) * t(G::eta1 + 1, j));
  s.taux = 0.5 * (air.wind_stress(1, na) + air.wind_stress(1, nb));
  s.tauy = 0.5 * (air.wind_stress(2, na) + air.wind_stress(2, nb));
  return s;
}

// One-layer side: the depth-averaged formula, the same value at every level.
void one_layer_side(int j, int kbs, const SideForcing& s) {
  const int nvrt = vgrid.nvrt;
  const double h = lev.zcor_side(nvrt, j) - lev.zcor_side(kbs, j);
  const double hh = stp.hhat(j);
  if (hh <= 0.0 || h <= 0.0)
    abort_ff("Impossible dry 55:", hh, dom.iplg(dom.isidenode(1, j)),
             dom.iplg(dom.isidenode(2, j)));
  const double dt = param.dt, f = mom.coriolis_side(j);
  const double un =
      hh / h *
      (mom.btrack_side(1, nvrt, j) +
       dt * (mom.hvis_side(1, nvrt, j) - s.gx + f * fld.sv2(nvrt, j) +
             mom.side_grad_prep(1, kbs, j) + s.taux / h));
  const double vn =
      hh / h *
      (mom.btrack_side(2, nvrt, j) +
       dt * (mom.hvis_side(2, nvrt, j) - s.gy - f * fld.su2(nvrt, j) +
             mom.side_grad_prep(2, kbs, j) + s.tauy / h));
  const double uc = clip(un, param.vel_limit1), vc = clip(vn, param.vel_limit2);
  for (int k = 1; k <= nvrt; ++k) {
    fld.su2(k, j) = uc;
    fld.sv2(k, j) = vc;
  }
}

// Several layers: rows for levels kbs+1..nvrt (row i = k - kbs), both components at once.
void multi_layer_side(int j, int kbs, const SideForcing& s, const Array3<double>& vel_prev,
                      ColumnWork& w) {
  const int nvrt = vgrid.nvrt;
  const int na = dom.isidenode(1, j), nb = dom.isidenode(2, j);
  const double dt = param.dt, f = mom.coriolis_side(j);
  for (int k = kbs; k < nvrt; ++k) {
    w.dzz[k] = lev.zcor_side(k + 1, j) - lev.zcor_side(k, j);
    if (w.dzz[k] <= 0.0) parallel_abort("MAIN: dzz=0 in momentum");
    w.nu[k] = 0.25 * (mix.dfv(k, na) + mix.dfv(k + 1, na) + mix.dfv(k, nb) + mix.dfv(k + 1, nb));
  }
  vegetation_factors(j, kbs, vel_prev, w);

  const Array3<double>& bt = mom.btrack_side;
  const Array3<double>& hv = mom.hvis_side;
  const Array3<double>& bc = mom.side_grad_prep;
  const Array2<double>& u = fld.su2;
  const Array2<double>& v = fld.sv2;
  const bool baroc = param.ibcc == 0;
  const int n = nvrt - kbs;
  for (int k = kbs + 1; k <= nvrt; ++k) {
    const int i = k - kbs - 1;  // 0-based row
    double a = 0.0, b = 0.0, c = 0.0, rx = 0.0, ry = 0.0;
    if (k < nvrt) {
      const double dz = w.dzz[k], vis = dt * w.nu[k] / dz;
      c += w.wsav[k] * dz / 6.0 - vis;
      b += w.wsav[k] * dz / 3.0 + vis;
      rx += -0.5 * dt * dz * s.gx;
      ry += -0.5 * dt * dz * s.gy;
      rx += dz / 6.0 *
            (2.0 * bt(1, k, j) + bt(1, k + 1, j) +
             dt * (2.0 * hv(1, k, j) + hv(1, k + 1, j) + f * (2.0 * v(k, j) + v(k + 1, j))));
      ry += dz / 6.0 *
            (2.0 * bt(2, k, j) + bt(2, k + 1, j) +
             dt * (2.0 * hv(2, k, j) + hv(2, k + 1, j) - f * (2.0 * u(k, j) + u(k + 1, j))));
      if (baroc) {
        rx += dt * dz / 6.0 * (2.0 * bc(1, k, j) + bc(1, k + 1, j));
        ry += dt * dz / 6.0 * (2.0 * bc(2, k, j) + bc(2, k + 1, j));
      }
    } else {
      rx += dt * s.taux;
      ry += dt * s.tauy;
    }
    if (k > kbs + 1) {
      const double dz = w.dzz[k - 1], vis = dt * w.nu[k - 1] / dz;
      a += w.wsav[k - 1] * dz / 6.0 - vis;
      b += w.wsav[k - 1] * dz / 3.0 + vis;
      rx += -0.5 * dt * dz * s.gx;
      ry += -0.5 * dt * dz * s.gy;
      rx += dz / 6.0 *
            (2.0 * bt(1, k, j) + bt(1, k - 1, j) +
             dt * (2.0 * hv(1, k, j) + hv(1, k - 1, j) + f * (2.0 * v(k, j) + v(k - 1, j))));
      ry += dz / 6.0 *
            (2.0 * bt(2, k, j) + bt(2, k - 1, j) +
             dt * (2.0 * hv(2, k, j) + hv(2, k - 1, j) - f * (2.0 * u(k, j) + u(k - 1, j))));
      if (baroc) {
        rx += dt * dz / 6.0 * (2.0 * bc(1, k, j) + bc(1, k - 1, j));
        ry += dt * dz / 6.0 * (2.0 * bc(2, k, j) + bc(2, k - 1, j));
      }
    } else {
      b += dt * stp.cdu_side(j);
    }
    w.sub[i] = a;
    w.diag[i] = b;
    w.super[i] = c;
    w.rhs[2 * i] = rx;
    w.rhs[2 * i + 1] = ry;
  }
  tridag(nvrt, 2, n, 2, w.sub.data(), w.diag.data(), w.super.data(), w.rhs.data(), w.sol.data(),
         w.gam.data());
  for (int k = kbs + 1; k <= nvrt; ++k) {
    const int i = k - kbs - 1;
    fld.su2(k, j) = clip(w.sol[2 * i], param.vel_limit1);
    fld.sv2(k, j) = clip(w.sol[2 * i + 1], param.vel_limit2);
  }
}

// Bottom level and the levels below it.
void bottom_levels(int j, int kbs) {
  const int nvrt = vgrid.nvrt;
  if (param.imm == 2) {
    double depth = 0.0, vel[3] = {0.0, 0.0, 0.0};
    bed_deform_formula(run.time, dom.xcj(j), dom.ycj(j), depth, vel);
    fld.su2(kbs, j) = vel[0];
    fld.sv2(kbs, j) = vel[1];
  } else if (mix.bottom_drag_coef_side(j) == 0.0) {
    fld.su2(kbs, j) = fld.su2(kbs + 1, j);
    fld.sv2(kbs, j) = fld.sv2(kbs + 1, j);
  } else if (kbs + 1 < nvrt) {
    fld.su2(kbs, j) = 0.0;
    fld.sv2(kbs, j) = 0.0;
  }
  for (int k = 1; k < kbs; ++k) {
    fld.su2(k, j) = 0.0;
    fld.sv2(k, j) = 0.0;
  }
}

// Gradients of the resident wet sides, then exchanged so that ghost sides hold their owners'
// values.
void momentum_side_gradients(SideGradients& g) {
  using G = SideGradients;
  const int nsa = dom.nsa;
  Array2<double>& t = g.t;
  if (t.extent(1) != 9 || t.extent(2) != nsa)
    alloc_or_abort("MAIN: fail to allocate swild99", [&] { t.resize(9, nsa); });
  element_gradients();
  const Array1<int>& gives = element_grads.gives;
  // Every side's gradients start at zero, set in the pass that sums them (a dry side keeps
  // them); the ghost sides' zeros are overwritten by the exchange where their owners send.
  const int rows = static_cast<int>(t.extent(1));
  for (int j = dom.ns + 1; j <= nsa; ++j)
    for (int r = 1; r <= rows; ++r) t(r, j) = 0.0;
  for (int j = 1; j <= dom.ns; ++j) {
    for (int r = 1; r <= rows; ++r) t(r, j) = 0.0;
    if (lev.idry_s(j) != 0) continue;
    int c1 = 0, c2 = 0, c3 = 0;
    for (int l = 1; l <= 2; ++l) {
      const int e = dom.isdel(l, j);
      if (e <= 0) continue;
      if (gives(e) & 1) {
        add_gradient(e, t, G::eta2, j);
        ++c2;
      }
      if (gives(e) & 2) {
        add_gradient(e, t, G::eta1, j);
        add_gradient(e, t, G::pa, j);
        ++c1;
        if (gives(e) & 4) {
          add_gradient(e, t, G::tpot, j);
          ++c3;
        }
      }
    }
    divide_pair(t, G::eta1, j, c1);
    divide_pair(t, G::pa, j, c1);
    divide_pair(t, G::tpot, j, c3);
    divide_pair(t, G::eta2, j, c2);
  }
  exchange_s2d_9(t);
}

// New su2, sv2 of every side 1..nsa, ghosts included: dry sides 0; one layer by the
// depth-averaged formula, several by one tridiagonal solve; then the bottom levels and the
// open-boundary and land velocities. vel_prev holds the velocity the phase started with.
void momentum_sides(const SideGradients& g, const Array3<double>& vel_prev) {
  const int nvrt = vgrid.nvrt;
  const bool structures = structures_active();
  static ColumnWork w(0);
  if (w.gam.size() != static_cast<std::size_t>(nvrt))
    alloc_or_abort("MAIN: fail to allocate momentum columns", [&] { w = ColumnWork(nvrt); });
  for (int j = 1; j <= dom.nsa; ++j) {
    if (lev.idry_s(j) == 1) {
      for (int k = 1; k <= nvrt; ++k) {
        fld.su2(k, j) = 0.0;
        fld.sv2(k, j) = 0.0;
      }
      continue;
    }
    const int kbs = lev.side_bottom(j);
    const SideForcing s = side_forcing(g, j);
    if (kbs + 1 == nvrt)
      one_layer_side(j, kbs, s);
    else
      multi_layer_side(j, kbs, s, vel_prev, w);
    bottom_levels(j, kbs);
    if (bnd.isbs(j) != 0)
      for (int k = kbs; k <= nvrt; ++k) boundary_velocity(j, k);
    if (structures) structure_side_velocity(j, kbs, vel_prev);
  }
}

}  // namespace

void shapiro_filter() {
  const int nvrt = vgrid.nvrt;
  Array3<double>& filt = mom.side_grad_prep;
  filt.fill(0.0);
  // Structure sides are not filtered, but act as neighbours with their velocity.
  const bool structures = structures_active();
  auto filtered = [&](int j) {
    return dom.isdel(2, j) != 0 && lev.idry_s(j) != 1 &&
           !(structures && hyd.ht_side_mark(1, j) != 0.0);
  };
  for (int j = 1; j <= dom.ns; ++j) {
    if (!filtered(j)) continue;
    const double s = mom.shapiro_side(j);
    for (int k = lev.side_bottom(j) + 1; k <= nvrt; ++k) {
      double su = 0.0, sv = 0.0;
      for (int m = 1; m <= 4; ++m) {
        const int n = geo.side_nbr(m, j);
        const int kn = lev.idry_s(n) == 1 ? k : std::max(k, lev.side_bottom(n) + 1);
        su += fld.su2(kn, n);
        sv += fld.sv2(kn, n);
      }
      filt(1, k, j) = fld.su2(k, j) + 0.25 * s * (su - 4.0 * fld.su2(k, j));
      filt(2, k, j) = fld.sv2(k, j) + 0.25 * s * (sv - 4.0 * fld.sv2(k, j));
    }
  }
  for (int j = 1; j <= dom.ns; ++j) {
    if (!filtered(j)) continue;
    const int kbs = lev.side_bottom(j);
    for (int k = kbs + 1; k <= nvrt; ++k) {
      fld.su2(k, j) = filt(1, k, j);
      fld.sv2(k, j) = filt(2, k, j);
    }
    if (kbs + 1 == nvrt) {
      fld.su2(kbs, j) = fld.su2(nvrt, j);
      fld.sv2(kbs, j) = fld.sv2(nvrt, j);
    }
    for (int k = 1; k < kbs; ++k) {
      fld.su2(k, j) = 0.0;
      fld.sv2(k, j) = 0.0;
    }
  }
  exchange_s3dw(fld.su2, fld.sv2);
}

void step_momentum() {
  static SideGradients grads;
  momentum_side_gradients(grads);

  const int nvrt = vgrid.nvrt, nsa = dom.nsa;
  // The velocity the phase started with: read only by the vegetation drag and the structures.
  static Array3<double> vel_prev;
  if (param.isav == 1 || structures_active()) {
    if (vel_prev.extent(2) != nvrt || vel_prev.extent(3) != nsa)
      alloc_or_abort("MAIN: fail to allocate vel_prev", [&] { vel_prev.resize(2, nvrt, nsa); });
    for (int j = 1; j <= nsa; ++j)
      for (int k = 1; k <= nvrt; ++k) {
        vel_prev(1, k, j) = fld.su2(k, j);
        vel_prev(2, k, j) = fld.sv2(k, j);
      }
  }
  momentum_sides(grads, vel_prev);
  if (param.ishapiro != 0) shapiro_filter();
  if (par.myrank == 0) mirror_ff("done solving momentum eq...");
}

}  // namespace korvel
