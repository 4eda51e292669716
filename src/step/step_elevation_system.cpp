// Second preparation, assembly and solve of the node elevation system: the explicit element
// vectors ghat1, one row per resident node (mass and gravity-wave terms of the finite-element
// continuity equation, the explicit fluxes, bed motion, sources and open-boundary fluxes),
// the conjugate-gradient solve and the grid-wide sum of |eta|.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "numerics/elem_index.hpp"
#include "numerics/jcg.hpp"
#include "numerics/quad_shape.hpp"
#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/repro_sum.hpp"
#include "runtime/units.hpp"
#include "state/air_state.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/maxima_state.hpp"
#include "state/momentum_state.hpp"
#include "state/nudging_state.hpp"
#include "state/obc_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/structure_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/elevation_system.hpp"
#include "step/hydraulics_step.hpp"
#include "step/state_checks.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

constexpr double g = 9.81;
// The factor of the tidal potential force, 0.69 g with 0.69 a single-precision value.
constexpr double tide_force = static_cast<double>(0.69f) * 9.81;
constexpr double c099 = static_cast<double>(0.99f);

double sav_height_at(int n) { return nud.sav_height.size() > 0 ? nud.sav_height(n) : 0.0; }

// Weights, depths and bottom velocity of one side of a wet element.
struct SideWeights {
  double a = 0.0, b = 0.0, c = 0.0;  // weights of the full column, the drag and the canopy
  double h = 0.0, hv = 0.0;          // total depth and vegetation height
};

SideWeights side_weights(int isd) {
  SideWeights w;
  const int na = dom.isidenode(1, isd), nb = dom.isidenode(2, isd);
  const int kb = lev.side_bottom(isd);
  w.h = dom.dps(isd) + 0.5 * (fld.eta2(na) + fld.eta2(nb));
  w.hv = 0.5 * (sav_height_at(na) + sav_height_at(nb));
  if (kb + 1 == vgrid.nvrt) {
    w.a = stp.hhat(isd) / w.h;
  } else if (param.isav == 1 && c099 * w.h > w.hv) {
    const double alpha = stp.sav_drag_side(isd), beta = stp.sav_fac_side(isd);
    w.a = 1.0;
    w.c = alpha / (1.0 + alpha);
    w.b = 1.0 + beta * w.c;
  } else if (param.isav == 1) {
    w.a = w.b = 1.0 / (1.0 + stp.sav_drag_side(isd));
  } else {
    w.a = w.b = 1.0;
    // Over the step the bottom drag takes dt * drag * u from the column's flux h * u, as the
    // effective depth h - dt * drag says. Where that depth would be negative and ihhat 1 holds
    // it at zero, the explicit flux is held alike: the drag takes the column's own flux and no
    // more, so the flux stops instead of running against the flow (in a fast, shallow column
    // that carried water out of a node it did not hold, below its bed).
    const double taken = param.dt * stp.drag_side(isd);
    if (param.ihhat == 1 && taken > w.h) w.b = w.h / taken;
  }
  return w;
}

// The values of one side that every element of the side reads: its weights and depths, and
// its term of the elements' ghat1 (the same for both elements). Each side's values are made
// once per assembly, at the first element that reads them.
struct SideTerms {
  Array1<SideWeights> w;  // (nsa)
  Array2<double> gh;      // (2, nsa) [m2 s-1]
  Array1<int> made;       // (nsa) 1 once the side's values are made in this assembly
};
SideTerms side_terms;

void make_side_terms(int isd) {
  const int nvrt = vgrid.nvrt;
  const double dt = param.dt;
  const int na = dom.isidenode(1, isd), nb = dom.isidenode(2, isd);
  const int kb = lev.side_bottom(isd);
  const SideWeights w = side_weights(isd);
  const double drag = stp.drag_side(isd);
  const double ztop = lev.zcor_side(kb, isd) + w.hv;
  const double f = mom.coriolis_side(isd);
  double U[2] = {0.0, 0.0}, Uc[2] = {0.0, 0.0};
  double K[2] = {f * stp.uv_int_side(2, isd), -f * stp.uv_int_side(1, isd)};
  double Kc[2] = {0.0, 0.0};
  for (int k = kb + 1; k <= nvrt; ++k) {
    const double z0 = lev.zcor_side(k - 1, isd), z1 = lev.zcor_side(k, isd), dz = z1 - z0;
    for (int d = 0; d < 2; ++d) {
      const double ubar = kb + 1 == nvrt
                              ? mom.btrack_side(d + 1, nvrt, isd)
                              : 0.5 * (mom.btrack_side(d + 1, k, isd) + mom.btrack_side(d + 1, k - 1, isd));
      const double visc = 0.5 * (mom.hvis_side(d + 1, k, isd) + mom.hvis_side(d + 1, k - 1, isd));
      U[d] += dz * ubar;
      K[d] += dz * visc;
      if (param.isav == 1 && z0 < ztop) {
        const double frac = std::min(1.0, (ztop - z0) / dz);
        const double vel = d == 0 ? 0.5 * (fld.sv2(k, isd) + fld.sv2(k - 1, isd))
                                  : -0.5 * (fld.su2(k, isd) + fld.su2(k - 1, isd));
        Uc[d] += frac * dz * ubar;
        Kc[d] += frac * dz * (f * vel + visc);
      }
    }
  }
  const double E[2] = {f * fld.sv2(kb + 1, isd) + mom.hvis_side(1, kb, isd),
                       -f * fld.su2(kb + 1, isd) + mom.hvis_side(2, kb, isd)};
  for (int d = 0; d < 2; ++d) {
    const double tau = 0.5 * (air.wind_stress(d + 1, na) + air.wind_stress(d + 1, nb));
    side_terms.gh(d + 1, isd) = w.a * U[d] - w.c * Uc[d] +
                                dt * (w.a * tau - w.b * drag * mom.btrack_side(d + 1, kb + 1, isd)) +
                                dt * (w.a * K[d] - w.b * dt * drag * E[d] - w.c * Kc[d]);
  }
  side_terms.w(isd) = w;
  side_terms.made(isd) = 1;
}

// The values of side isd for this assembly.
const SideWeights& side_values(int isd) {
  if (side_terms.made(isd) == 0) make_side_terms(isd);
  return side_terms.w(isd);
}

// ghat1 of one wet element.
void element_vector(int ie) {
  const int n = dom.i34(ie), nvrt = vgrid.nvrt;
  const double dt = param.dt;
  double gp[2] = {0.0, 0.0}, gpsi[2] = {0.0, 0.0};
  const bool tide = dom.dpe(ie) >= obc.tpot_min_depth;
  for (int j = 1; j <= n; ++j) {
    const int nd = dom.elnode(j, ie);
    for (int d = 0; d < 2; ++d) {
      const double s = geo.shape_deriv_e(j, d + 1, ie);
      gp[d] += s * air.air_pressure(nd);
      if (tide) gpsi[d] += s * stp.tide_potential(nd);
    }
  }

  double gh[2] = {0.0, 0.0};
  double A = 0.0, B = 0.0, C = 0.0;
  for (int j = 1; j <= n; ++j) {
    const int isd = dom.elside(j, ie);
    const SideWeights& w = side_values(isd);
    A += w.a / n;
    B += w.b / n;
    C += w.c / n;
    for (int d = 0; d < 2; ++d) gh[d] += side_terms.gh(d + 1, isd);
  }
  for (double& v : gh) v /= n;

  const double F[2] = {tide_force * gpsi[0] - gp[0] / param.rho0,
                       tide_force * gpsi[1] - gp[1] / param.rho0};
  double sum[2] = {0.0, 0.0};
  for (int j = 1; j <= n; ++j) {
    const int isd = dom.elside(j, ie);
    const SideWeights& w = side_terms.w(isd);
    const double fac = A * w.h - C * std::min(w.h, w.hv) - dt * B * stp.drag_side(isd);
    for (int d = 0; d < 2; ++d) sum[d] += F[d] * fac;
  }
  for (int d = 0; d < 2; ++d) gh[d] += dt / n * sum[d];

  if (param.ibcc == 0) {
    for (int j = 1; j <= 3; ++j)
      if (fld.water_density(1, dom.elnode(j, ie)) < -98.0) parallel_abort("Impossible dry 5");
    // The side means that only the baroclinic terms read.
    double D = 0.0, Phi = 0.0;
    for (int j = 1; j <= n; ++j) {
      const int isd = dom.elside(j, ie);
      const SideWeights& w = side_terms.w(isd);
      D += w.b * stp.drag_side(isd) / n;
      Phi += std::min(w.h, w.hv) / w.h / n;
    }
    const int kbe = lev.elem_bottom(ie);
    auto ze = [&](int k) { return lev.zcor_elem(k, ie); };
    for (int d = 0; d < 2; ++d) {
      auto rx = [&](int k) { return stp.bcc_grad(d + 1, k, ie); };
      // I(k) from the surface down to the bottom level; P the column integral.
      double I = 0.0, P = 0.0;
      for (int k = nvrt; k >= kbe + 1; --k) {
        // I holds I(k) here.
        const double dz = ze(k) - ze(k - 1);
        P -= g / param.rho0 * (dz / 2.0) * (2.0 * I + dz * rx(k));
        I += (ze(k) - ze(k - 1)) * rx(k);  // I(k - 1)
      }
      gh[d] += -C * Phi * P + dt * stp.ramp_baroc * (A * P - dt * D * (-g / param.rho0) * I);
    }
  }
  stp.ghat1(1, ie) = gh[0];
  stp.ghat1(2, ie) = gh[1];
}

// The mass of a dry element in the row of its node at position id, lumped: the row sum of the
// element's mass matrix (the integral of the node's shape function), all on the diagonal; the
// right-hand side takes it against the node's own elevation. With the consistent mass the row
// of a dry node beside the shore draws that node down as its wet neighbour rises, so the
// shoreline stalls and the land beyond swings; lumped, a dry node moves only through the
// gravity-wave term of an element with a wet side. The column sums, and so the integral of the
// elevation that the system conserves, are those of the consistent mass. Wet elements keep it.
double quad_row_mass(int ie, int id) {
  double m = 0.0;
  for (int j = 1; j <= 4; ++j) m += quad_int(dom, 1, ie, id, j);
  return m;
}

// Position of node nd in the row of node i: 0 for i itself, else its index in indnd(., i);
// -1 when it is not a neighbour.
int row_position(int i, int nd) {
  if (nd == i) return 0;
  for (int p = 1; p <= dom.nnp(i); ++p)
    if (dom.indnd(p, i) == nd) return p;
  return -1;
}

// The row position of every node of every ball element of the resident nodes.
void build_row_slots() {
  alloc_or_abort("STEP: other allocation failure",
                 [&] { stp.row_slot.resize(4, std::max(grd.mnei, 1), std::max(dom.np, 1)); });
  stp.row_slot.fill(-1);
  for (int i = 1; i <= dom.np; ++i)
    for (int jb = 1; jb <= dom.nne(i); ++jb) {
      const int ie = dom.indel(jb, i);
      if (ie <= 0) continue;
      for (int j = 1; j <= dom.i34(ie); ++j) stp.row_slot(j, jb, i) = row_position(i, dom.elnode(j, ie));
    }
}

// Bed motion at the nodes of element ie over this step from the bed formula (imm 2), the same
// at every node of the element.
[[gnu::noinline]] double bed_motion_formula(int ie) {
  double depth = 0.0, vel[3] = {0.0, 0.0, 0.0};
  bed_deform_formula(run.time, dom.xctr(ie), dom.yctr(ie), depth, vel);
  double gx = 0.0, gy = 0.0;
  for (int k = 1; k <= dom.i34(ie); ++k) {
    gx += geo.shape_deriv_e(k, 1, ie) * dom.dp(dom.elnode(k, ie));
    gy += geo.shape_deriv_e(k, 2, ie) * dom.dp(dom.elnode(k, ie));
  }
  const double wn = (vel[2] + vel[0] * gx + vel[1] * gy) / std::sqrt(1.0 + gx * gx + gy * gy);
  return param.dt * wn;
}

// Bed motion of node position j of element ie over this step.
inline double bed_motion(int ie, int j) {
  if (param.imm == 2) return bed_motion_formula(ie);
  const int nd = dom.elnode(j, ie);
  return fld.bed_deform_now(nd) - fld.bed_deform_old(nd);
}

// The open-boundary terms of the row of node i, for its boundary side isd towards node o at
// row position po.
void boundary_side_terms(int i, int isd, int o, int po) {
  const double th = param.thetai, dt = param.dt;
  const int seg = bnd.isbs(isd);
  if (seg <= 0) return;
  const int flt = obc.ifltype(seg);
  if (flt != 0) {
    if (lev.idry_s(isd) == 1)
      abort_ff("Dry flow bnd:", dom.islg(isd), dom.iplg(dom.isidenode(1, isd)),
               dom.iplg(dom.isidenode(2, isd)));
    const int kb = lev.side_bottom(isd);
    double q = 0.0;
    for (int k = kb; k <= vgrid.nvrt - 1; ++k)
      q += 0.5 * (lev.zcor_side(k + 1, isd) - lev.zcor_side(k, isd)) *
           ((obc.u_bc_side(k, isd) + obc.u_bc_side(k + 1, isd)) * geo.side_nx(isd) +
            (obc.v_bc_side(k, isd) + obc.v_bc_side(k + 1, isd)) * geo.side_ny(isd));
    q *= 0.5 * dom.distj(isd);
    if (flt == -1) {
      if (obc.flather_eta_mean(i) < -98.0 || obc.flather_eta_mean(o) < -98.0)
        parallel_abort("Mismatch 1");
      if (dom.dps(isd) <= 0.0) abort_ff("Negative depth at Flather bnd:", dom.iplg(i), dom.dps(isd));
      const double x = std::sqrt(g * dom.dps(isd)) * dom.distj(isd) / 6.0;
      mom.wcont_matrix(0, i) += 2.0 * th * dt * x;
      mom.wcont_matrix(po, i) += th * dt * x;
      q -= x * (2.0 * obc.flather_eta_mean(i) + obc.flather_eta_mean(o));
    } else if (flt == -2) {
      const double es = 0.5 * (fld.eta2(i) + fld.eta2(o));
      double fbar = 0.0, pw = 1.0;
      for (int m = 0; m <= 3; ++m) {
        fbar += obc.discharge_rating_coef(m + 1) * pw;
        pw *= es;
      }
      fbar /= obc.bnd_seg_length(seg);
      if (fbar < 0.0) abort_ff("bar{f}<0 at discharge bnd:", dom.iplg(i), dom.dps(isd), fbar, es);
      const double x = th * dt * fbar * dom.distj(isd) / 6.0;
      mom.wcont_matrix(0, i) += 2.0 * x;
      mom.wcont_matrix(po, i) += x;
      q = 0.0;
    }
    stp.elev_rhs(i) -= th * dt * q;
  }
  if (lev.idry_s(isd) == 0)
    stp.elev_rhs(i) -= (1.0 - th) * dt * 0.5 * dom.distj(isd) *
                       (stp.uv_int_side(1, isd) * geo.side_nx(isd) +
                        stp.uv_int_side(2, isd) * geo.side_ny(isd));
}

// The boundary side of node i in ball element ie (position id): towards the next node of the
// element (first element of the ball, next = true) or the previous one (last element).
void open_boundary_side(int i, int ie, int id, bool next) {
  const int n = dom.i34(ie);
  const int po = next ? 1 : dom.nnp(i);
  const int o = dom.elnode(pos.cycle_next(next ? 1 : n - 1, id, n), ie);
  // Side j joins positions j + 1 and j + 2: the side from id to the next position is the side
  // of the position before id, the side from the previous position to id the one before that.
  const int isd = dom.elside(pos.cycle_next(next ? n - 1 : n - 2, id, n), ie);
  const int a = dom.isidenode(1, isd), b = dom.isidenode(2, isd);
  if (!((a == i && b == o) || (a == o && b == i)) || dom.indnd(po, i) != o)
    parallel_abort("Impossible 79");
  boundary_side_terms(i, isd, o, po);
}

// Element values that the rows of the element's nodes share, computed once per element and
// step: the mean effective depth of its sides, the sums of its sides' depth-integrated
// velocities and (triangles) the elevation gradient.
struct ElementRowTerms {
  Array1<double> hhat;  // (nea) [m]
  Array2<double> uv;    // (2, nea) [m2 s-1]
  Array2<double> grad;  // (2, nea) [nondim]
};
ElementRowTerms row_terms;

void element_row_terms() {
  ElementRowTerms& t = row_terms;
  const int nea = dom.nea;
  if (t.hhat.extent(1) != nea)
    alloc_or_abort("STEP: other allocation failure", [&] {
      t.hhat.resize(nea);
      t.uv.resize(2, nea);
      t.grad.resize(2, nea);
    });
  for (int ie = 1; ie <= nea; ++ie) {
    const int n = dom.i34(ie);
    double hhat = 0.0, su = 0.0, sv = 0.0;
    for (int j = 1; j <= n; ++j) {
      const int isd = dom.elside(j, ie);
      hhat += stp.hhat(isd);
      su += stp.uv_int_side(1, isd);
      sv += stp.uv_int_side(2, isd);
    }
    t.hhat(ie) = hhat / n;
    t.uv(1, ie) = su;
    t.uv(2, ie) = sv;
    if (n != 3) continue;
    double gx = 0.0, gy = 0.0;
    for (int j = 1; j <= 3; ++j) {
      const int nd = dom.elnode(j, ie);
      gx += fld.eta2(nd) * geo.shape_deriv_e(j, 1, ie);
      gy += fld.eta2(nd) * geo.shape_deriv_e(j, 2, ie);
    }
    t.grad(1, ie) = gx;
    t.grad(2, ie) = gy;
  }
}

// The part of ball element jb of resident node i in the node's row: its matrix entries added
// into mat at the row positions of its nodes, its right-hand side into rhs. eta_old is the
// elevation at the start of the step, which the mass and explicit gravity terms read.
[[gnu::always_inline]] inline void element_row_part(int i, int jb, const Array1<double>& eta_old,
                                                    double* mat, double& rhs) {
  const ElementRowTerms& t = row_terms;
  const double th = param.thetai, dt = param.dt;
  const double stiff = g * th * th * dt * dt;
  const double expl = (1.0 - th) * g * th * dt * dt;
  const int ie = dom.indel(jb, i), id = dom.iself(jb, i);
  const int n = dom.i34(ie);
  const double hhat = t.hhat(ie);
  if (hhat < 0.0 && param.ihhat == 1) abort_ff("Impossible hhat:", hhat);
  const double area = dom.area(ie);
  const bool wet = lev.idry_e(ie) == 0;

  if (n == 4) {
    for (int j = 1; j <= 4; ++j) {
      const int p = stp.row_slot(j, jb, i);
      if (p < 0) parallel_abort("STEP: failed (9.1)");
      const double m = wet ? quad_int(dom, 1, ie, id, j) : j == id ? quad_row_mass(ie, id) : 0.0;
      mat[p] += m + stiff * hhat * quad_int(dom, 2, ie, id, j);
    }
  } else {
    // Edge opposite position k, counter-clockwise, at [k - 1].
    double ex[3], ey[3];
    for (int k = 1; k <= 3; ++k) {
      ex[k - 1] = dom.xel(pos.nx(k, 2), ie) - dom.xel(pos.nx(k, 1), ie);
      ey[k - 1] = dom.yel(pos.nx(k, 2), ie) - dom.yel(pos.nx(k, 1), ie);
    }
    // The mass of the node's own entry and of the others', and the gravity-wave factor.
    const double m_own = wet ? area / 6.0 : area / 3.0, m_other = wet ? area / 12.0 : 0.0;
    const double wave = g / 4.0 * th * th * dt * dt * hhat;
    for (int j = 1; j <= 3; ++j) {
      const int p = stp.row_slot(j, jb, i);
      if (p < 0) parallel_abort("STEP: failed to find (9)");
      const double m = j == id ? m_own : m_other;
      mat[p] += m + wave * (ex[id - 1] * ex[j - 1] + ey[id - 1] * ey[j - 1]) / area;
    }
  }

  const double su = t.uv(1, ie), sv = t.uv(2, ie);
  const double dx = geo.shape_deriv_e(id, 1, ie), dy = geo.shape_deriv_e(id, 2, ie);
  rhs += area * dt *
         (th * (dx * stp.ghat1(1, ie) + dy * stp.ghat1(2, ie)) + (1.0 - th) * (dx * su + dy * sv) / n);

  // The mass term of a dry element in the lumped form of its matrix entries.
  if (!wet) rhs += (eta_old(i) + bed_motion(ie, id)) * (n == 4 ? quad_row_mass(ie, id) : area / 3.0);
  if (n == 4) {
    for (int j = 1; j <= 4; ++j) {
      const int nd = dom.elnode(j, ie);
      if (wet) rhs += (eta_old(nd) + bed_motion(ie, j)) * quad_int(dom, 1, ie, id, j);
      // The explicit gravity term only for a wet element, as for triangles.
      if (wet) rhs -= hhat * expl * quad_int(dom, 2, ie, id, j) * eta_old(nd);
    }
  } else {
    for (int j = 1; j <= 3; ++j) {
      const int nd = dom.elnode(j, ie);
      if (wet) rhs += (eta_old(nd) + bed_motion(ie, j)) * area / 12.0 * (nd == i ? 2.0 : 1.0);
    }
    if (wet) rhs -= hhat * expl * area * (t.grad(1, ie) * dx + t.grad(2, ie) * dy);
  }
  rhs += dt * stp.vsource_elem(ie) / n;
}

void node_row(int i) {
  for (int p = 0; p <= dom.nnp(i); ++p) mom.wcont_matrix(p, i) = 0.0;
  double& rhs = stp.elev_rhs(i);
  rhs = 0.0;
  double* mat = mom.wcont_matrix.ptr(0, i);
  const bool structures = structures_active();
  for (int jb = 1; jb <= dom.nne(i); ++jb) {
    // The elements of a structure take no part: its faces carry the structure's flow.
    if (structures && hyd.ht_elem_flag(dom.indel(jb, i)) > 0) continue;
    element_row_part(i, jb, fld.eta2, mat, rhs);
  }

  if (bnd.isbnd(1, i) > 0) {
    const int nb = dom.nne(i);
    open_boundary_side(i, dom.indel(1, i), dom.iself(1, i), true);
    open_boundary_side(i, dom.indel(nb, i), dom.iself(nb, i), false);
  }
  if (structures && hyd.ht_node_mark(1, i) > 0) rhs += structure_rhs(i);
}

}  // namespace

void assemble_element_vectors() {
  SideTerms& t = side_terms;
  if (t.made.extent(1) != dom.nsa)
    alloc_or_abort("STEP: other allocation failure", [&] {
      t.w.resize(dom.nsa);
      t.gh.resize(2, dom.nsa);
      t.made.resize(dom.nsa);
    });
  t.made.fill(0);
  stp.ghat1.fill(0.0);
  const bool structures = structures_active();
  for (int ie = 1; ie <= dom.nea; ++ie)
    if (lev.idry_e(ie) != 1 && !(structures && hyd.ht_elem_flag(ie) > 0)) element_vector(ie);
}

namespace {

// The solver's links and scratch, kept from step to step (the links depend only on the grid and
// its partition); made again, with the row positions, when the step's state is new.
struct ElevationSolver {
  SolverLinks links;
  JcgScratch scratch;
};

ElevationSolver& elevation_solver() {
  static ElevationSolver s;
  if (!stp.elevation_tables_built) {
    s.links = jcg_links();
    build_row_slots();
    stp.elevation_tables_built = true;
  }
  return s;
}

}  // namespace

void assemble_elevation_rows() {
  elevation_solver();
  if (structures_active()) structure_face_fluxes();
  element_row_terms();
  for (int i = 1; i <= dom.np; ++i) node_row(i);
}

namespace {

// Rows of the system again, from the elevation at the start of the solve (eta1), which the
// rows read (back in eta2).
void assemble_rows_again() {
  for (int i = 1; i <= dom.npa; ++i) fld.eta2(i) = fld.eta1(i);
  element_row_terms();
  for (int i = 1; i <= dom.np; ++i) node_row(i);
}

// Solves the rows into eta2, from the elevation at the start of the solve (eta2 holds it), and
// makes the ghost and interface copies equal.
void solve_rows() {
  Array1<double>& eta = fld.eta2;
  ElevationSolver& solver = elevation_solver();
  jcg_solve(solver.links, solver.scratch, grd.mnei_p, dom.np, dom.npa, run.it,
            param.slvr_output_spool, param.mxitn, param.tolerance, mom.wcont_matrix, eta,
            stp.elev_rhs, stp.eta_bnd, obc.elev_bc_flag);
  exchange_p2d(eta.data());
}

// A structure whose flow would leave a node of its giving face with less than h0 of water
// takes only what leaves that node with h0: the system is solved again without the flows of
// such structures, the part of each flow that the solution allows is taken from the two
// solutions (the elevation is linear in the flows), and the system is solved with those parts.
// The structures' flows and face velocities are scaled alike, so the momentum carries them.
void limit_structure_overdraw() {
  static std::vector<int> over;
  static std::vector<double> scale, flux;
  static Array1<double> full;
  if (!structures_overdrawn(fld.eta2, over)) return;
  const int n = hyd.nhtblocks;
  alloc_or_abort("MAIN: structure overdraw allocation failure", [&] {
    if (full.size() != dom.npa) full.resize(dom.npa);
    flux.resize(static_cast<std::size_t>(n));
  });
  for (int i = 1; i <= dom.npa; ++i) full(i) = fld.eta2(i);
  for (int i = 1; i <= n; ++i) {
    flux[static_cast<std::size_t>(i - 1)] = hyd.block_face_flux(i);
    if (over[static_cast<std::size_t>(i - 1)]) hyd.block_face_flux(i) = 0.0;
  }
  assemble_rows_again();
  solve_rows();
  for (int i = 1; i <= n; ++i) hyd.block_face_flux(i) = flux[static_cast<std::size_t>(i - 1)];
  structure_overdraw_scales(full, fld.eta2, over, scale);
  scale_structure_flows(scale);
  assemble_rows_again();
  solve_rows();
}

}  // namespace

double solve_elevation() {
  Array1<double>& eta = fld.eta2;
  for (int i = 1; i <= dom.npa; ++i) fld.eta1(i) = eta(i);
  solve_rows();
  if (structures_active()) limit_structure_overdraw();
  for (int i = 1; i <= dom.np; ++i) maxima.elev_max(i) = std::max(maxima.elev_max(i), eta(i));
  // The counted rows of the solve are the nodes this process counts.
  const std::vector<int>& rows = elevation_solver().scratch.rows;
  ReproSum s;
  s.add_n(static_cast<std::int64_t>(rows.size()),
          [&](std::int64_t k) { return std::abs(eta(rows[static_cast<std::size_t>(k)] + 1)); });
  return reproducible_sum(s);
}

namespace {

// The flow into the part of element ie around its node at position id through the element's
// two sides at that node, as the node's solved row implies it: the part's volume change over
// the step less what the row's terms inside the element bring it (its flux terms and its share
// of the element's point source), for the whole row balances the node's volume with its
// ball's terms. A triangle's terms are those of its mean depth-integrated flow over the step,
// so its three parts take one expression; a quadrilateral's come from its part of the row.
void element_part_inflows() {
  if (stp.part_inflow.extent(2) < dom.nea) return;
  const ElementRowTerms& t = row_terms;
  const double dt = param.dt, th = param.thetai;
  const bool structures = structures_active();
  const int width = std::max(grd.mnei_p, 1) + 1;
  static std::vector<double> row;
  if (static_cast<int>(row.size()) < width) row.assign(static_cast<std::size_t>(width), 0.0);
  for (int ie = 1; ie <= dom.nea; ++ie) {
    const int n = dom.i34(ie);
    if ((structures && hyd.ht_elem_flag(ie) > 0) || lev.idry_e(ie) != 0) {
      for (int j = 1; j <= 4; ++j) stp.part_inflow(j, ie) = 0.0;
      continue;
    }
    const double source = stp.vsource_elem(ie) / n;
    if (n == 4) {
      for (int id = 1; id <= 4; ++id) {
        const int i = dom.elnode(id, ie);
        stp.part_inflow(id, ie) = 0.0;
        if (i > dom.np) continue;
        int jb = 1;
        while (jb < dom.nne(i) && dom.indel(jb, i) != ie) ++jb;
        for (int j = 1; j <= 4; ++j) row[static_cast<std::size_t>(stp.row_slot(j, jb, i))] = 0.0;
        double rhs = 0.0;
        element_row_part(i, jb, fld.eta1, row.data(), rhs);
        double lhs = 0.0;
        for (int j = 1; j <= 4; ++j)
          lhs += row[static_cast<std::size_t>(stp.row_slot(j, jb, i))] * fld.eta2(dom.elnode(j, ie));
        stp.part_inflow(id, ie) = (lhs - rhs) / dt + source;
      }
      continue;
    }
    // The element's mean depth-integrated flow over the step, as the rows take it.
    const double area = dom.area(ie), hhat = t.hhat(ie);
    double gx = 0.0, gy = 0.0, change[3];
    for (int j = 1; j <= 3; ++j) {
      const int nd = dom.elnode(j, ie);
      gx += fld.eta2(nd) * geo.shape_deriv_e(j, 1, ie);
      gy += fld.eta2(nd) * geo.shape_deriv_e(j, 2, ie);
      change[j - 1] = fld.eta2(nd) - fld.eta1(nd) - bed_motion(ie, j);
    }
    const double wave = g * th * dt * hhat;
    double flow[2];
    for (int d = 0; d < 2; ++d) {
      const double grad_new = d == 0 ? gx : gy, grad_old = t.grad(d + 1, ie);
      flow[d] = th * stp.ghat1(d + 1, ie) - wave * (th * grad_new + (1.0 - th) * grad_old) +
                (1.0 - th) * t.uv(d + 1, ie) / 3.0;
    }
    const double sum = change[0] + change[1] + change[2];
    for (int j = 1; j <= 3; ++j) {
      const double mass = area / 12.0 * (sum + change[j - 1]);
      const double in = area * (geo.shape_deriv_e(j, 1, ie) * flow[0] + geo.shape_deriv_e(j, 2, ie) * flow[1]);
      stp.part_inflow(j, ie) = mass / dt - in;
    }
  }
  stp.part_inflow_made = true;
}

}  // namespace

void step_second_preparation() {
  assemble_element_vectors();
  if (par.myrank == 0) mirror_ff("done 2nd preparation");
}

void step_elevation_solve() {
  assemble_elevation_rows();
  const double etatot = solve_elevation();
  // What the rows imply for the element parts serves the tracers' budget.
  if (tracers_transported()) element_part_inflows();
  if (par.myrank == 0)
    mirror_ff("done solver; ", "etatot=", etatot, "; average |eta|=", etatot / grd.np_global);
  check_elevation_range(etatot);
}

}  // namespace korvel

