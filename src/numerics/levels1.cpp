// Wet/dry state with the inundation algorithm: the element flags of the previous step are
// kept and the wet/dry front moves element by element, drying the elements around nodes that
// fell dry and wetting dry elements across the front whose far node is wet; a last pass
// raises dry nodes that receive inflow. The water that drying, wetting and raising make or
// lose goes back to the wet nodes, so the water volume changes only by what the elevation
// solve brought. Triangles only.
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "numerics/levels.hpp"
#include "numerics/levels_common.hpp"
#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "runtime/parallel.hpp"
#include "runtime/repro_sum.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/obc_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

constexpr int unit_fort7 = 7;  // "fort.7": iterations of each call (process 0)
constexpr int max_passes = 100;

// Scratch of one call, kept from call to call (flags 1 dry, 0 wet).
struct Levels1Scratch {
  Array1<int> elem;      // (nea) working element flags
  Array1<int> elem_new;  // (nea) element flags from the node flags
  Array1<int> node;      // (npa) node flags
  Array1<int> done;      // (npa) node handled by the final pass
  Array1<int> front;     // (nsa) front-side flags
  Array1<int> count;     // (nsa) velocities added into each side
  Array1<int> side;      // (nsa) side flags
  std::vector<int> list; // front sides by global side number
  Array1<double> eta_in; // (npa) elevation on entry, as the solve and nudging left it [m]
};
Levels1Scratch scratch1;

const LevelsMessages messages1{true,
                               "level1: Element-node inconsistency (0):",
                               "Weird element (1):",
                               "Side-node inconsistency:",
                               "Weird side (0):",
                               "Weird side (1):"};

enum class Mode { moving, settled, final };

bool wet_by_depth(int i) { return param.h0 < fld.eta2(i) + dom.dp(i); }

bool has_node_dry_by_depth(int e) {
  for (int j = 1; j <= dom.i34(e); ++j)
    if (!wet_by_depth(dom.elnode(j, e))) return true;
  return false;
}

int allreduce_int(int v, MPI_Op op, const char* what) {
  if (par.nproc == 1) return v;
  int out = 0;
  const int code = MPI_Allreduce(&v, &out, 1, MPI_INT, op, par.comm);
  if (code != MPI_SUCCESS) parallel_abort(what, code);
  return out;
}

// Gives side m the velocities of side f (first contribution) or adds them.
void contribute(int m, int f, Array1<int>& count) {
  ModelFields& F = fld;
  const int nvrt = vgrid.nvrt;
  double* u = F.su2.ptr(1, m);
  double* v = F.sv2.ptr(1, m);
  const double* uf = F.su2.ptr(1, f);
  const double* vf = F.sv2.ptr(1, f);
  if (count(m) == 0) {
    for (int k = 0; k < nvrt; ++k) u[k] = uf[k], v[k] = vf[k];
  } else {
    for (int k = 0; k < nvrt; ++k) u[k] += uf[k], v[k] += vf[k];
  }
  ++count(m);
}

// Resident sides that received velocities take their means. True when there was one.
bool average_contributions(Array1<int>& count) {
  ModelFields& F = fld;
  const int nvrt = vgrid.nvrt;
  bool any = false;
  for (int j = 1; j <= dom.ns; ++j) {
    if (count(j) <= 0) continue;
    any = true;
    const double c = count(j);
    for (int k = 1; k <= nvrt; ++k) {
      F.su2(k, j) /= c;
      F.sv2(k, j) /= c;
    }
  }
  return any;
}

// Ghost copies of the side velocities, both components in one exchange (no scratch copy, so
// nothing to allocate within the step).
void exchange_side_velocities() { exchange_s3dw(fld.su2, fld.sv2); }

// Position (1..3) of side f in element e, 0 when it is not one of its sides.
int side_position(int e, int f) {
  for (int j = 1; j <= 3; ++j)
    if (dom.elside(j, e) == f) return j;
  return 0;
}

// The front pass cannot name the node of a dry element across a front side: the state of the
// front goes to the warning file before the stop.
[[noreturn]] void frontier_stop(Levels1Scratch& w, int p, int dnode, int f, int pass, int it,
                                int iths) {
  const Subdomain& d = dom;
  const LevelsState& L = lev;
  warn_line("LEVELS1: fatal error message");
  for (int j = 1; j <= d.ns; ++j) {
    if (w.front(j) == 0) continue;
    warn_line(ff(j, d.iplg(d.isidenode(1, j)), d.iplg(d.isidenode(2, j))));
    std::string s = ff(j);
    for (int l = 1; l <= 2; ++l) {
      const int e = d.isdel(l, j);
      s += ff(e > 0 ? d.ielg(e) : -e);
    }
    for (int l = 1; l <= 2; ++l) {
      const int e = d.isdel(l, j);
      s += e > 0 ? ff(w.elem(e), L.idry_e(e)) : ff(-1, -1);
    }
    warn_line(s);
  }
  for (int e = 1; e <= d.nea; ++e) warn_line(ff(e, w.elem(e), L.idry_e(e)));
  const int gd = dnode >= 1 && dnode <= d.npa ? d.iplg(dnode) : dnode;
  abort_ff("Frontier node outside, or on the interface:", p, gd, d.iplg(d.isidenode(1, f)),
           d.iplg(d.isidenode(2, f)), pass, it, iths);
}

// Steps of the front pass: dry the balls of listed front nodes that are dry by depth, then wet
// dry elements across the front whose far node is wet. Returns true when an element was wetted.
bool front_pass(Levels1Scratch& w, Mode& mode, int pass, int it, int iths) {
  const Subdomain& d = dom;
  mode = Mode::settled;
  for (const int f : w.list) {
    for (int l = 1; l <= 2; ++l) {
      const int n = d.isidenode(l, f);
      if (wet_by_depth(n)) continue;
      mode = Mode::moving;
      for (int j = 1; j <= d.nne(n); ++j) {
        const int e = d.indel(j, n);
        if (e > 0) w.elem(e) = 1;
      }
    }
  }
  exchange_e2di(w.elem.data());
  for (int j = 1; j <= d.nsa; ++j) w.count(j) = 0;
  bool changed = false;

  for (const int f : w.list) {
    const int e1 = d.isdel(1, f), e2 = d.isdel(2, f);
    if (e1 < 0 || e2 < 0) continue;
    const int n1 = d.isidenode(1, f), n2 = d.isidenode(2, f);
    if (e1 == 0 || e2 == 0) abort_ff("LEVELS1: bnd side:", e1, e2, d.iplg(n1), d.iplg(n2));
    if (w.elem(e1) + w.elem(e2) != 1) continue;
    const int e = w.elem(e1) == 1 ? e1 : e2;
    const int dn = d.elnode(1, e) + d.elnode(2, e) + d.elnode(3, e) - n1 - n2;
    int p = 0;
    for (int j = 1; j <= 3; ++j)
      if (d.elnode(j, e) == dn) p = j;
    if (p == 0 || dn == n1 || dn == n2) frontier_stop(w, p, dn, f, pass, it, iths);
    if (!wet_by_depth(dn)) continue;
    for (int j = 1; j <= 3; ++j) {
      const int n = d.elnode(j, e);
      if (!wet_by_depth(n))
        abort_ff("Failed to wet element (13):", d.ielg(e), d.iplg(n), d.iplg(dn));
    }
    w.elem(e) = 0;
    changed = true;
    mode = Mode::moving;
    for (int q = 1; q <= 2; ++q) {
      const int m = d.elside(pos.nx(p, q), e);
      if (w.front(m) == 0) contribute(m, f, w.count);
    }
  }
  average_contributions(w.count);
  return changed;
}

// The final pass: a dry node across the front that receives surface inflow is raised to a
// total depth of 2 h0 and the front elements around it are wetted. Returns true when a
// resident side received velocities.
bool final_pass(Levels1Scratch& w) {
  const Subdomain& d = dom;
  ModelFields& F = fld;
  const StartupGeometry& G = geo;
  const int nvrt = vgrid.nvrt;
  const double h0 = param.h0;
  if (par.myrank == 0) mirror_line("doing final extrapolation in levels1...");
  for (int i = 1; i <= d.npa; ++i) w.done(i) = 0;
  for (int j = 1; j <= d.nsa; ++j) w.count(j) = 0;

  for (const int f : w.list) {
    const int e1 = d.isdel(1, f), e2 = d.isdel(2, f);
    if (e1 < 0 || e2 < 0) continue;
    if (e1 == 0 || e2 == 0)
      abort_ff("LEVELS1: bnd side (2):", e1, e2, d.iplg(d.isidenode(1, f)),
               d.iplg(d.isidenode(2, f)));
    if (w.elem(e1) + w.elem(e2) != 1) continue;
    const int e = w.elem(e1) == 1 ? e1 : e2;
    const int dn = d.elnode(side_position(e, f), e);
    if (w.done(dn) != 0) continue;
    w.done(dn) = 1;
    if (dn > d.np) continue;

    bool trigger = false;
    for (int j = 1; j <= d.nne(dn) && !trigger; ++j) {
      const int g = d.indel(j, dn);
      if (g <= 0) continue;
      const int p = d.iself(j, dn);
      const int s = d.elside(p, g);
      if (w.front(s) == 0) continue;
      const double flow = d.ssign(p, g) * (F.su2(nvrt, s) * G.side_nx(s) + F.sv2(nvrt, s) * G.side_ny(s));
      if (!(flow < 0)) continue;
      const double top = std::max(F.eta2(d.isidenode(1, s)), F.eta2(d.isidenode(2, s)));
      trigger = top + d.dp(dn) > h0;
    }
    if (!trigger) continue;

    F.eta2(dn) = std::max(F.eta2(dn), 2 * h0 - d.dp(dn));
    for (int j = 1; j <= d.nne(dn); ++j) {
      const int g = d.indel(j, dn);
      if (g <= 0) continue;
      const int p = d.iself(j, dn);
      const int s = d.elside(p, g);
      if (w.front(s) == 0) continue;
      for (int l = 1; l <= 3; ++l) {
        const int n = d.elnode(l, g);
        if (!wet_by_depth(n)) abort_ff("LEVELS1: Failed to wet element:", d.ielg(g), d.iplg(n));
      }
      w.elem(g) = 0;
      for (int q = 1; q <= 2; ++q) contribute(d.elside(pos.nx(p, q), g), s, w.count);
    }
  }
  exchange_e2di(w.elem.data());
  exchange_p2d(F.eta2.data());
  return average_contributions(w.count);
}

// Resident sides that were dry under the working flags and touch a wet element under the new
// flags take the means of the velocities of the sides of their elements that were wet.
// Returns true when a side took new velocities.
bool refill_rewetted_sides(const Levels1Scratch& w) {
  const Subdomain& d = dom;
  ModelFields& F = fld;
  const int nvrt = vgrid.nvrt;
  auto wet_in = [&](const Array1<int>& flags, int e) { return e > 0 && flags(e) == 0; };
  static std::vector<int> wet_sides;
  bool any = false;
  for (int j = 1; j <= d.ns; ++j) {
    const int e1 = d.isdel(1, j), e2 = d.isdel(2, j);
    const bool was_dry = !wet_in(w.elem, e1) && !wet_in(w.elem, e2);
    if (!was_dry || (!wet_in(w.elem_new, e1) && !wet_in(w.elem_new, e2))) continue;
    wet_sides.clear();
    for (const int e : {e1, e2}) {
      if (e <= 0) continue;
      for (int l = 1; l <= 3; ++l) {
        const int m = d.elside(l, e);
        if (wet_in(w.elem, d.isdel(1, m)) || wet_in(w.elem, d.isdel(2, m))) wet_sides.push_back(m);
      }
    }
    if (wet_sides.empty()) continue;
    any = true;
    const double cnt = static_cast<double>(wet_sides.size());
    for (int k = 1; k <= nvrt; ++k) {
      double su = 0.0, sv = 0.0;
      for (const int m : wet_sides) su += F.su2(k, m), sv += F.sv2(k, m);
      F.su2(k, j) = su / cnt;
      F.sv2(k, j) = sv / cnt;
    }
  }
  return any;
}

// The moving front: passes until no front side is left or the final pass has run. Returns
// the number of passes.
int move_front(Levels1Scratch& w, int iths, int it) {
  const Subdomain& d = dom;
  Mode mode = Mode::moving;
  int pass = 0;
  for (;;) {
    if (++pass > max_passes) parallel_abort("LEVELS1: Too many iterations in wet/dry");

    for (int j = 1; j <= d.nsa; ++j) w.front(j) = 0;
    for (int j = 1; j <= d.ns; ++j) {
      const int e1 = d.isdel(1, j), e2 = d.isdel(2, j);
      if (e1 > 0 && e2 > 0 && w.elem(e1) + w.elem(e2) == 1) w.front(j) = 1;
    }
    exchange_s2di(w.front.data());
    w.list.clear();
    for (int j = 1; j <= d.nsa; ++j)
      if (w.front(j) != 0) w.list.push_back(j);
    std::sort(w.list.begin(), w.list.end(), [&](int a, int b) { return d.islg(a) < d.islg(b); });

    const int nfront = allreduce_int(static_cast<int>(w.list.size()), MPI_SUM,
                                     "levels1: allreduce front count");
    if (nfront == 0) break;
    const int settled = allreduce_int(mode == Mode::settled ? 1 : 0, MPI_LAND,
                                      "levels1: allreduce settled mode");
    bool changed = false;
    if (settled != 0) {
      changed = final_pass(w);
      mode = Mode::final;
    } else {
      changed = front_pass(w, mode, pass, it, iths);
    }

    if (allreduce_int(changed ? 1 : 0, MPI_LOR, "levels1: allreduce changed flags") != 0) {
      exchange_e2di(w.elem.data());
      exchange_side_velocities();
    }

    // Elements follow their nodes again.
    node_flags_from_elements(w.elem, w.node);
    for (int e = 1; e <= d.nea; ++e) {
      int dry = 0;
      for (int j = 1; j <= d.i34(e); ++j) dry |= w.node(d.elnode(j, e));
      w.elem_new(e) = dry;
    }
    const bool refilled = refill_rewetted_sides(w);
    for (int e = 1; e <= d.nea; ++e) w.elem(e) = w.elem_new(e);
    if (allreduce_int(refilled ? 1 : 0, MPI_LOR, "levels1: allreduce side velocity flags") != 0)
      exchange_side_velocities();

    parallel_barrier();
    if (mode == Mode::final) break;
  }
  return pass;
}

// The water the wet/dry update itself makes or loses goes back to the wet nodes.
//
// The elevation system keeps the integral of eta over the whole grid, dry elements included,
// so what it takes from or gives to a dry node (the implicit gradient of the dry elements along
// the front reaches dry nodes) is no water; a node that falls dry loses whatever depth the
// solve left it (a film up to h0, or less than nothing when the solve drew more than the node
// held), a node raised by the final pass gains water, and one that wets starts from no water
// whatever its elevation was. With the water depth of a node d = eta + dp when it is wet and 0
// when it is dry, the excess of the step is
//   X = sum over nodes of M_i [(d_new - d_old) - (eta_in - eta_old)]
// (M_i a third of the area of the node's ball; eta_old the elevation before the solve, eta_in
// on entry). Lifting the surface of the wet nodes that can take it by -X / (their M) keeps the
// water volume sum M_i d_i equal to what the solve and the boundaries gave, to round-off.
//
// The nodes that take part are the wet ones deeper than h0 + m whose elevation is not imposed
// by an open boundary, with m = 2 h0 (so a node raised to 2 h0 by the final pass is not one)
// or, when the lift would take more than m from them, the least m = 2 h0 10^k for which it
// does not; past the last one the lift is cut to what keeps them wet. The sums are exact, so
// the lift has the same bits on any number of processes.
void return_water(const Array1<int>& old_flags, const Array1<int>& nf, const Array1<double>& eta_in) {
  const Subdomain& d = dom;
  ModelFields& F = fld;
  const double h0 = param.h0;
  const Array1<int>& imposed = obc.elev_bc_flag;
  const bool any_imposed = imposed.size() >= d.npa;
  constexpr int last_margin = 6;
  auto margin = [h0](int k) { return 2.0 * h0 * std::pow(10.0, k); };
  auto takes_part = [&](int i, double m) {
    return nf(i) == 0 && F.eta2(i) + d.dp(i) > h0 + m && !(any_imposed && imposed(i) != 0);
  };
  // Depth gained by node i over the update beyond what the solve gave it [m].
  auto excess = [&](int i) {
    const double dpi = d.dp(i);
    const bool was_wet = old_flags(i) == 0, is_wet = nf(i) == 0;
    if (was_wet && is_wet) return F.eta2(i) - eta_in(i);
    if (was_wet) return -(eta_in(i) + dpi);
    if (is_wet) return (F.eta2(i) + dpi) - (eta_in(i) - F.eta1(i));
    return -(eta_in(i) - F.eta1(i));
  };
  // The area of the nodes that take part with margin m [m2].
  auto part_area = [&](double m, ReproSum& w) {
    for (int e = 1; e <= d.ne; ++e) {
      int n = 0;
      for (int j = 1; j <= 3; ++j) n += takes_part(d.elnode(j, e), m) ? 1 : 0;
      if (n > 0) w.add(d.area(e) / 3.0 * n);
    }
  };

  std::array<ReproSum, 2> parts;
  for (int e = 1; e <= d.ne; ++e) {
    const double x = excess(d.elnode(1, e)) + excess(d.elnode(2, e)) + excess(d.elnode(3, e));
    if (x != 0.0) parts[0].add(d.area(e) / 3.0 * x);
  }
  part_area(margin(0), parts[1]);
  std::array<double, 2> sums{};
  reproducible_sums(parts, sums);
  const double water = sums[0];
  if (water == 0.0) return;
  int k = 0;
  double area = sums[1], lift = area > 0.0 ? -water / area : 0.0;
  while (lift < -margin(k) && k < last_margin) {
    ++k;
    ReproSum w;
    part_area(margin(k), w);
    area = reproducible_sum(w);
    lift = area > 0.0 ? -water / area : 0.0;
  }
  lift = std::max(lift, -margin(k));
  if (!(area > 0.0)) return;
  for (int i = 1; i <= d.npa; ++i)
    if (takes_part(i, margin(k))) F.eta2(i) += lift;
}

}  // namespace

void levels1(int iths, int it, bool stored_flags) {
  const Subdomain& d = dom;
  LevelsState& L = lev;
  ModelFields& F = fld;
  const VgridState& vg = vgrid;
  const double h0 = param.h0;
  const int nvrt = vg.nvrt;
  const bool initial = iths == it;
  Levels1Scratch& w = scratch1;
  for (Array1<int>* a : {&w.elem, &w.elem_new}) levels_scratch(*a, d.nea, "levels1");
  for (Array1<int>* a : {&w.node, &w.done}) levels_scratch(*a, d.npa, "levels1");
  for (Array1<int>* a : {&w.front, &w.count, &w.side}) levels_scratch(*a, d.nsa, "levels1");
  if (w.eta_in.extent(1) < d.npa)
    alloc_or_abort("levels1: scratch allocation failure", [&] { w.eta_in.resize(d.npa); });
  for (int i = 1; i <= d.npa; ++i) w.eta_in(i) = F.eta2(i);

  if (initial) {
    if (!stored_flags)
      for (int e = 1; e <= d.nea; ++e) L.idry_e(e) = has_node_dry_by_depth(e) ? 1 : 0;
    for (int e = 1; e <= d.nea; ++e) w.elem(e) = L.idry_e(e);
  } else {
    for (int e = 1; e <= d.nea; ++e) w.elem(e) = L.idry_e(e);
    for (int e = 1; e <= d.ne; ++e)
      if (has_node_dry_by_depth(e)) w.elem(e) = 1;
    exchange_e2di(w.elem.data());
    const int passes = move_front(w, iths, it);
    if (par.myrank == 0) {
      mirror_line("see fort.7 for # of iterations used in LEVELS1...");
      if (!unit_is_open(unit_fort7)) open_unit_or_abort(unit_fort7, "fort.7", OpenStatus::replace);
      unit_write_line(unit_fort7, ff(it, passes));
    }
  }

  // Final state: elements with a node dry by depth are dry; nodes and sides follow them.
  for (int e = 1; e <= d.ne; ++e)
    if (has_node_dry_by_depth(e)) w.elem(e) = 1;
  exchange_e2di(w.elem.data());
  // The node and side flags follow from the element flags alone: one exchange for both.
  node_flags_from_elements(w.elem, w.node, false);
  for (int j = 1; j <= d.nsa; ++j) w.side(j) = 1;
  for (int j = 1; j <= d.ns; ++j)
    for (int l = 1; l <= 2; ++l) {
      const int e = d.isdel(l, j);
      if (e > 0 && w.elem(e) == 0) w.side(j) = 0;
    }
  exchange_p2di_s2di(w.node, w.side);

  for (int j = 1; j <= d.nsa; ++j) {
    if (w.side(j) == 0) continue;
    for (int k = 1; k <= nvrt; ++k) F.su2(k, j) = 0.0, F.sv2(k, j) = 0.0;
  }
  for (int i = 1; i <= d.npa; ++i)
    if (w.node(i) != 0) F.eta2(i) = std::min(F.eta2(i), -d.dp(i));
  if (!initial) return_water(L.idry, w.node, w.eta_in);

  for (int i = 1; i <= d.npa; ++i) {
    if (vg.ivcor == 2 && F.eta2(i) <= h0 - vg.h_s) abort_ff("Deep depth dry:", d.iplg(i));
    if (w.node(i) != 0) {
      if (vg.ivcor != 1) L.node_bottom(i) = 0;
    } else {
      zcoor(1, i, L.node_bottom(i), L.zcor.ptr(1, i));
    }
  }

  element_levels(w.elem, w.node, messages1);
  side_levels(w.side, w.elem, w.node, it, messages1);

  bool ghost_nodes = false;
  if (!initial) ghost_nodes = newly_wet_nodes(w.node);
  exchange_newly_wet(ghost_nodes, false, "levels1: allreduce prwt_xchng_gb", nullptr);

  for (int i = 1; i <= d.npa; ++i) L.idry(i) = w.node(i);
  for (int j = 1; j <= d.nsa; ++j) L.idry_s(j) = w.side(j);
  for (int e = 1; e <= d.nea; ++e) L.idry_e(e) = w.elem(e);
}

}  // namespace korvel
