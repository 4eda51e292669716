// Relaxation of elevation and velocity, and the vertical velocity of every wet element column
// from continuity over the layers between the level surfaces, with the vertical volume fluxes
// that the transport reads. In runs with tracers those fluxes, and the transport's side fluxes,
// also take the corrections of the sides that make every column gain the volume its levels
// show (side_flux_fix, below).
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
#include "runtime/exchange.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/nudging_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/structure_state.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/hydraulics_step.hpp"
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
Array1<double> column_flux;  // (nsa) their sum over the layers

// With sums, also their sum over each side's layers (column_flux).
void side_fluxes(bool sums) {
  const int nvrt = vgrid.nvrt;
  if (side_flux.extent(1) != std::max(nvrt - 1, 1) || side_flux.extent(2) != dom.nsa)
    alloc_or_abort("STEP: other allocation failure",
                   [&] { side_flux.resize(std::max(nvrt - 1, 1), dom.nsa); });
  if (sums && column_flux.size() != dom.nsa)
    alloc_or_abort("STEP: other allocation failure", [&] { column_flux.resize(dom.nsa); });
  for (int s = 1; s <= dom.nsa; ++s) {
    if (sums) column_flux(s) = 0.0;
    if (lev.idry_s(s) == 1) continue;
    const int ks = lev.side_bottom(s);
    double sum = 0.0;
    for (int k = 1; k < nvrt; ++k) {
      const double dz = lev.zcor_side(std::max(ks, k + 1), s) - lev.zcor_side(std::max(ks, k), s);
      side_flux(k, s) = 0.5 * dz * dom.distj(s) *
                        ((fld.su2(k, s) + fld.su2(k + 1, s)) * geo.side_nx(s) +
                         (fld.sv2(k, s) + fld.sv2(k + 1, s)) * geo.side_ny(s));
      sum += side_flux(k, s);
    }
    if (sums) column_flux(s) = sum;
  }
}

// The side fluxes that make every element column gain the volume its levels show.
//
// The elevation system balances the volume of each node: its row adds, over the node's ball,
// the volume change of each element's part around the node and the flows the element's terms
// move inside it. The rest of each part's change must come through the element's two sides at
// the node, and around a node those flows follow from one another, part by part. So around
// every node the flows through the halves of its sides are fixed up to one circulation, which
// is taken closest to the layers' own fluxes. A side's correction is the sum of its two
// halves' flows, less the layers' flux. Water then crosses each side as the elevation moves
// it, and an element's column no longer gains or loses water that its sides did not bring.
//
// The parts around a node form chains between sides that carry nothing (land, a dry side, an
// element that is dry or holds a structure) or an open-boundary side, which takes what its
// chain leaves over; a chain closed at both ends, or round the whole node, that does not sum
// to zero (the solver's tolerance, a drying element beside it) keeps the rest in its parts in
// proportion to their areas, where the surface carries it as before.

// The sides at each resident node of its ball elements, in ball order (grid tables).
void build_ring_tables() {
  const int mnei = std::max(grd.mnei, 1);
  alloc_or_abort("STEP: other allocation failure", [&] {
    stp.ring_side.resize(2, mnei, std::max(dom.np, 1));
    stp.ring_link.resize(mnei, std::max(dom.np, 1));
  });
  stp.ring_side.fill(0);
  stp.ring_link.fill(0);
  for (int i = 1; i <= dom.np; ++i) {
    const int m = dom.nne(i);
    for (int jb = 1; jb <= m; ++jb) {
      const int e = dom.indel(jb, i);
      int found = 0;
      for (int j = 1; j <= dom.i34(e) && found < 2; ++j) {
        const int sd = dom.elside(j, e);
        if (dom.isidenode(1, sd) == i || dom.isidenode(2, sd) == i)
          stp.ring_side(++found, jb, i) = dom.ssign(j, e) > 0.0 ? sd : -sd;
      }
      if (found != 2) parallel_abort("STEP: a ball element without two sides at its node");
    }
    // Each element's side shared with the next element second, else the one shared with the
    // previous element first; a ball of fewer than three elements is a fan.
    auto shares = [&](int jb, int sd) {
      return std::abs(stp.ring_side(1, jb, i)) == sd || std::abs(stp.ring_side(2, jb, i)) == sd;
    };
    for (int jb = 1; jb <= m; ++jb) {
      const int nxt = jb < m ? jb + 1 : (m >= 3 ? 1 : 0);
      const int prv = jb > 1 ? jb - 1 : (m >= 3 ? m : 0);
      const int s0 = std::abs(stp.ring_side(1, jb, i)), s1 = std::abs(stp.ring_side(2, jb, i));
      if ((nxt > 0 && shares(nxt, s0)) || (!(nxt > 0 && shares(nxt, s1)) && prv > 0 && shares(prv, s1)))
        std::swap(stp.ring_side(1, jb, i), stp.ring_side(2, jb, i));
    }
    for (int jb = 1; jb <= m; ++jb) {
      const int nxt = jb < m ? jb + 1 : (m >= 3 ? 1 : 0);
      stp.ring_link(jb, i) =
          nxt > 0 && std::abs(stp.ring_side(2, jb, i)) == std::abs(stp.ring_side(1, nxt, i)) ? 1 : 0;
    }
  }
  stp.ring_tables_built = true;
}

bool free_end(int s) { return bnd.isbs(s) > 0 && lev.idry_s(s) == 0 && dom.isdel(2, s) == 0; }

struct RingWork {
  std::vector<double> need, prefix, area;
  std::vector<int> chain;
  std::vector<char> active, link;
};

// The correction of the flows of one chain of parts (w.chain, ball positions from 0) of node i,
// closed round the node or not.
void chain_flows(int i, RingWork& w, bool cycle, Array1<double>& fix) {
  const std::vector<int>& c = w.chain;
  const std::size_t L = c.size();
  const int first_side = stp.ring_side(1, c.front() + 1, i), last_side = stp.ring_side(2, c.back() + 1, i);
  const bool in_free = !cycle && free_end(std::abs(first_side));
  const bool out_free = !cycle && free_end(std::abs(last_side));
  std::vector<double>& S = w.prefix;
  S[0] = 0.0;
  for (std::size_t l = 0; l < L; ++l) S[l + 1] = S[l] + w.need[static_cast<std::size_t>(c[l])];
  if (!in_free && !out_free && S[L] != 0.0) {
    // What the chain cannot pass on stays in its parts, in proportion to their areas.
    double area = 0.0;
    for (const int p : c) area += w.area[static_cast<std::size_t>(p)];
    const double rest = S[L];
    for (std::size_t l = 0; l < L; ++l) {
      const auto p = static_cast<std::size_t>(c[l]);
      S[l + 1] = S[l] + (w.need[p] - rest * w.area[p] / area);
    }
  }
  // x0 flows into the first part through its first side; x0 - S[l] leaves part l (from 1)
  // through its second side.
  double x0 = 0.0;
  if (cycle) {
    for (std::size_t l = 1; l <= L; ++l) x0 += S[l];
    x0 /= static_cast<double>(L);
  } else if (in_free && out_free) {
    for (std::size_t l = 0; l <= L; ++l) x0 += S[l];
    x0 /= static_cast<double>(L + 1);
  } else if (in_free) {
    x0 = S[L];
  }
  const auto add = [&fix](int signed_side, double out) {
    fix(std::abs(signed_side)) += signed_side > 0 ? out : -out;
  };
  if (in_free) add(first_side, -x0);
  for (std::size_t l = 1; l <= L; ++l) {
    if (l == L && !cycle && !out_free) break;
    add(stp.ring_side(2, c[l - 1] + 1, i), l == L && cycle ? x0 : x0 - S[l]);
  }
}

void node_ring_flows(int i, RingWork& w, bool structures, Array1<double>& fix) {
  const int m = dom.nne(i);
  const double node_source = param.if_source == 1 ? source_node_flow(i) : 0.0;
  for (int q = 0; q < m; ++q) {
    const int jb = q + 1, e = dom.indel(jb, i);
    const auto p = static_cast<std::size_t>(q);
    w.active[p] = lev.idry_e(e) == 0 && !(structures && hyd.ht_elem_flag(e) > 0);
    w.area[p] = dom.area(e);
    double need = stp.part_inflow(dom.iself(jb, i), e) - w.area[p] * node_source;
    for (int k = 1; k <= 2; ++k) {
      const int sd = stp.ring_side(k, jb, i);
      const double f = column_flux(std::abs(sd));
      need += 0.5 * (sd > 0 ? f : -f);
    }
    w.need[p] = need;
  }
  // Parts q and q + 1 pass water on when both are active and share a wet side.
  for (int q = 0; q < m; ++q) {
    const int jb = q + 1;
    w.link[static_cast<std::size_t>(q)] = stp.ring_link(jb, i) == 1 && w.active[static_cast<std::size_t>(q)] &&
                                          w.active[static_cast<std::size_t>((q + 1) % m)] &&
                                          lev.idry_s(std::abs(stp.ring_side(2, jb, i))) == 0;
  }
  int start = -1;
  for (int q = 0; q < m && start < 0; ++q)
    if (!w.link[static_cast<std::size_t>((q + m - 1) % m)]) start = q;
  if (start < 0) {
    w.chain.clear();
    for (int q = 0; q < m; ++q) w.chain.push_back(q);
    chain_flows(i, w, true, fix);
    return;
  }
  for (int n = 0; n < m;) {
    const int q = (start + n) % m;
    ++n;
    if (!w.active[static_cast<std::size_t>(q)]) continue;
    w.chain.clear();
    w.chain.push_back(q);
    while (n < m && w.link[static_cast<std::size_t>((start + n - 1) % m)]) {
      w.chain.push_back((start + n) % m);
      ++n;
    }
    chain_flows(i, w, false, fix);
  }
}

// The corrections of every side, shared over its layers by their thicknesses
// (side_flux_fix, ghosts from their owners, and side_flux_fixed), when this step's rows left
// the parts' flows.
void side_flux_corrections() {
  static Array1<double> fix;  // (nsa) depth-integrated
  Array2<double>& layers = stp.side_flux_fix;
  const int nvrt = vgrid.nvrt;
  if (layers.extent(1) != nvrt || layers.extent(2) < dom.nsa || !stp.part_inflow_made) return;
  if (fix.size() != dom.nsa) alloc_or_abort("STEP: other allocation failure", [&] { fix.resize(dom.nsa); });
  fix.fill(0.0);
  if (!stp.ring_tables_built) build_ring_tables();
  const bool structures = structures_active();
  static RingWork w;
  const auto mnei = static_cast<std::size_t>(std::max(grd.mnei, 1));
  if (w.need.size() != mnei) {
    for (auto* v : {&w.need, &w.area}) v->assign(mnei, 0.0);
    w.prefix.assign(mnei + 1, 0.0);
    w.active.assign(mnei, 0);
    w.link.assign(mnei, 0);
    w.chain.reserve(mnei);
  }
  for (int i = 1; i <= dom.np; ++i) node_ring_flows(i, w, structures, fix);
  exchange_s2d(fix);
  layers.fill(0.0);
  for (int s = 1; s <= dom.nsa; ++s) {
    if (fix(s) == 0.0 || lev.idry_s(s) == 1) continue;
    const int ks = lev.side_bottom(s);
    const double h = lev.zcor_side(nvrt, s) - lev.zcor_side(ks, s);
    if (!(h > 0.0)) continue;
    for (int k = ks + 1; k <= nvrt; ++k)
      layers(k, s) = fix(s) * ((lev.zcor_side(k, s) - lev.zcor_side(k - 1, s)) / h);
  }
  stp.side_flux_fixed = true;
}

// Column work of one element, sized once for nvrt levels.
struct ElementWork {
  std::vector<double> area, normal;  // level_area(k) at [k], level_normal(:, k) at [3k..3k+2]
  explicit ElementWork(int nvrt) : area(nvrt + 1), normal(3 * (nvrt + 1)) {}
};

// The vertical velocity of element column ie from its layers' side fluxes, and the vertical
// volume fluxes the transport reads; with fix, those take the sides' corrections in addition
// (the vertical velocity does not).
void element_column(int ie, double source, ElementWork& w, const Array2<double>* fix) {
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
  double below = 0.0;  // the corrections' outflow through the sides of the layers below
  for (int k = kb; k < nvrt; ++k) {
    double flux = 0.0, extra = 0.0;
    for (int j = 1; j <= n; ++j) {
      const int sd = dom.elside(j, ie);
      flux += dom.ssign(j, ie) * side_flux(k, sd);
      if (fix != nullptr) extra += dom.ssign(j, ie) * (*fix)(k + 1, sd);
    }
    const double ubar1 = side_mean(fld.su2, k + 1), vbar1 = side_mean(fld.sv2, k + 1);
    const double* nk = &w.normal[3 * k];
    const double* nk1 = &w.normal[3 * (k + 1)];
    if (k != kb) q = fld.we(k, ie) * nk[2] + ubar * nk[0] + vbar * nk[1];
    // The bottom layer also takes the element's point source.
    const double in = k == kb ? source : 0.0;
    fld.we(k + 1, ie) =
        (-flux - (ubar1 * nk1[0] + vbar1 * nk1[1]) * w.area[k + 1] + q * w.area[k] + in) /
        nk1[2] / w.area[k + 1];
    for (int t = 1; t <= ntr; ++t) fld.vface_flux(k, t, ie) = q * w.area[k] - below;
    below += extra;
    if (k == nvrt - 1) {
      const double top =
          (fld.we(nvrt, ie) * nk1[2] + ubar1 * nk1[0] + vbar1 * nk1[1]) * w.area[nvrt] - below;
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
  // The corrections serve the tracers' budget; the vertical velocity keeps the layers' fluxes.
  const bool tracers = tracers_transported();
  side_fluxes(tracers);
  if (tracers) side_flux_corrections();
  const Array2<double>* fix = stp.side_flux_fixed ? &stp.side_flux_fix : nullptr;
  const bool sources = param.if_source == 1;
  for (int ie = 1; ie <= dom.nea; ++ie)
    if (lev.idry_e(ie) != 1) element_column(ie, sources ? stp.source_layer_flow(ie) : 0.0, w, fix);
  if (par.myrank == 0) mirror_ff("done solving w");
}

}  // namespace korvel
