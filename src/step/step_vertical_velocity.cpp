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
#include "runtime/exchange.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/nudging_state.hpp"
#include "state/parallel_state.hpp"
#include "state/boundary_state.hpp"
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
struct NodeRing {
  struct Part {
    int elem = 0;
    bool active = false;
    int side[2] = {0, 0};     // sides at the node: towards the previous and the next part
    double sign[2] = {0.0, 0.0};  // sign of each side in the element (outflow = sign * flux)
    double need = 0.0;        // flow the part must take through those sides beyond half the
                              // layers' fluxes [m3 s-1]
  };
  std::vector<Part> parts;
  std::vector<double> prefix;
  std::vector<int> chain;
};

bool free_end(int s) { return s > 0 && bnd.isbs(s) > 0 && lev.idry_s(s) == 0 && dom.isdel(2, s) == 0; }

double column_flux(int s) {
  if (lev.idry_s(s) == 1) return 0.0;
  double f = 0.0;
  for (int k = 1; k < vgrid.nvrt; ++k) f += side_flux(k, s);
  return f;
}

// The correction of the flows of one chain of parts (r.chain), closed round the node or not.
void chain_flows(NodeRing& r, bool cycle, Array1<double>& fix) {
  const std::vector<int>& c = r.chain;
  const std::size_t L = c.size();
  const NodeRing::Part& first = r.parts[static_cast<std::size_t>(c.front())];
  const NodeRing::Part& last = r.parts[static_cast<std::size_t>(c.back())];
  const bool in_free = !cycle && free_end(first.side[0]);
  const bool out_free = !cycle && free_end(last.side[1]);
  std::vector<double>& S = r.prefix;
  S.assign(L + 1, 0.0);
  for (std::size_t l = 0; l < L; ++l) S[l + 1] = S[l] + r.parts[static_cast<std::size_t>(c[l])].need;
  if (!in_free && !out_free && S[L] != 0.0) {
    // What the chain cannot pass on stays in its parts, in proportion to their areas.
    double area = 0.0;
    for (const int p : c) area += dom.area(r.parts[static_cast<std::size_t>(p)].elem);
    const double rest = S[L];
    for (std::size_t l = 0; l < L; ++l)
      S[l + 1] = S[l] + (r.parts[static_cast<std::size_t>(c[l])].need -
                         rest * dom.area(r.parts[static_cast<std::size_t>(c[l])].elem) / area);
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
  if (in_free) fix(first.side[0]) -= first.sign[0] * x0;
  for (std::size_t l = 1; l <= L; ++l) {
    const NodeRing::Part& p = r.parts[static_cast<std::size_t>(c[l - 1])];
    if (l == L && !cycle && !out_free) break;
    fix(p.side[1]) += p.sign[1] * (l == L && cycle ? x0 : x0 - S[l]);
  }
}

void node_ring_flows(int i, NodeRing& r, bool structures, Array1<double>& fix) {
  const int m = dom.nne(i);
  r.parts.assign(static_cast<std::size_t>(m), NodeRing::Part{});
  // Sides of each part at the node.
  std::vector<NodeRing::Part>& P = r.parts;
  int at[4][2];
  for (int jb = 1; jb <= m; ++jb) {
    NodeRing::Part& p = P[static_cast<std::size_t>(jb - 1)];
    p.elem = dom.indel(jb, i);
    const int e = p.elem;
    p.active = lev.idry_e(e) == 0 && !(structures && hyd.ht_elem_flag(e) > 0);
    int found = 0;
    for (int j = 1; j <= dom.i34(e) && found < 2; ++j) {
      const int sd = dom.elside(j, e);
      if (dom.isidenode(1, sd) == i || dom.isidenode(2, sd) == i) {
        at[found][0] = sd;
        at[found][1] = static_cast<int>(dom.ssign(j, e));
        ++found;
      }
    }
    if (found != 2) parallel_abort("Impossible side at node");
    p.side[0] = at[0][0], p.sign[0] = at[0][1];
    p.side[1] = at[1][0], p.sign[1] = at[1][1];
  }
  // Order each part's sides: the one it shares with the next part second, else the one it
  // shares with the previous part first. A ball of fewer than three elements is a fan.
  auto shares = [&](int q, int s) {
    const NodeRing::Part& a = P[static_cast<std::size_t>(q)];
    return a.side[0] == s || a.side[1] == s;
  };
  for (int q = 0; q < m; ++q) {
    NodeRing::Part& p = P[static_cast<std::size_t>(q)];
    const int nxt = q + 1 < m ? q + 1 : (m >= 3 ? 0 : -1);
    const int prv = q > 0 ? q - 1 : (m >= 3 ? m - 1 : -1);
    bool swap = false;
    if (nxt >= 0 && shares(nxt, p.side[0]))
      swap = true;
    else if (!(nxt >= 0 && shares(nxt, p.side[1])) && prv >= 0 && shares(prv, p.side[1]))
      swap = true;
    if (swap) {
      std::swap(p.side[0], p.side[1]);
      std::swap(p.sign[0], p.sign[1]);
    }
  }
  for (NodeRing::Part& p : P) {
    p.need = stp.part_inflow(static_cast<int>(&p - P.data()) + 1, i);
    for (int k = 0; k < 2; ++k) p.need += 0.5 * p.sign[k] * column_flux(p.side[k]);
  }
  // Parts q and q + 1 pass water on when both are active and share a wet side.
  auto link = [&](int q) {
    const NodeRing::Part& a = P[static_cast<std::size_t>(q)];
    const NodeRing::Part& b = P[static_cast<std::size_t>((q + 1) % m)];
    if (q + 1 == m && m < 3) return false;
    return a.active && b.active && a.side[1] == b.side[0] && lev.idry_s(a.side[1]) == 0;
  };
  int start = -1;
  for (int q = 0; q < m && start < 0; ++q)
    if (!link((q + m - 1) % m)) start = q;
  if (start < 0) {
    r.chain.clear();
    for (int q = 0; q < m; ++q) r.chain.push_back(q);
    chain_flows(r, true, fix);
    return;
  }
  for (int n = 0; n < m;) {
    const int q = (start + n) % m;
    if (!P[static_cast<std::size_t>(q)].active) {
      ++n;
      continue;
    }
    r.chain.clear();
    r.chain.push_back(q);
    ++n;
    while (n < m && link((start + n - 1) % m)) {
      r.chain.push_back((start + n) % m);
      ++n;
    }
    chain_flows(r, false, fix);
  }
}

void side_flux_corrections() {
  Array1<double>& fix = stp.side_flux_fix;
  fix.fill(0.0);
  if (!stp.part_inflow_made || fix.size() < dom.nsa) return;
  const bool structures = structures_active();
  static NodeRing ring;
  for (int i = 1; i <= dom.np; ++i) node_ring_flows(i, ring, structures, fix);
  exchange_s2d(fix);
  const int nvrt = vgrid.nvrt;
  for (int s = 1; s <= dom.nsa; ++s) {
    if (lev.idry_s(s) == 1 || fix(s) == 0.0) continue;
    const int ks = lev.side_bottom(s);
    const double h = lev.zcor_side(nvrt, s) - lev.zcor_side(ks, s);
    if (!(h > 0.0)) continue;
    for (int k = 1; k < nvrt; ++k) {
      const double dz = lev.zcor_side(std::max(ks, k + 1), s) - lev.zcor_side(std::max(ks, k), s);
      side_flux(k, s) += fix(s) * (dz / h);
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
  side_flux_corrections();
  const bool sources = param.if_source == 1;
  for (int ie = 1; ie <= dom.nea; ++ie)
    if (lev.idry_e(ie) != 1) element_column(ie, sources ? stp.source_layer_flow(ie) : 0.0, w);
  if (par.myrank == 0) mirror_ff("done solving w");
}

}  // namespace korvel
