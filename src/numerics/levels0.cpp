// Wet/dry state and levels without the inundation algorithm: an element is wet when all its
// nodes are wet by depth.
#include <vector>

#include "numerics/levels.hpp"
#include "numerics/levels_common.hpp"
#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

// Working flags of one call, kept from call to call (1 dry, 0 wet).
struct Levels0Scratch {
  Array1<int> node, elem, side;
};
Levels0Scratch scratch0;

const LevelsMessages messages0{false,
                               "level0: Element-node inconsistency (0):",
                               "Weird element (2):",
                               "Side-node inconsistency (1):",
                               "Weird side (2):",
                               "Weird side (3):"};

// Newly wet resident sides take, at every level, the means of su2, sv2 over the previously
// wet sides of their two elements. Returns true when a ghost side has just become wet.
bool newly_wet_sides(const Array1<int>& sw) {
  const Subdomain& d = dom;
  const LevelsState& L = lev;
  ModelFields& F = fld;
  const int nvrt = vgrid.nvrt;
  // The wet sides of a side's elements: room for all their sides from the first call on.
  static std::vector<int> wet_sides;
  if (wet_sides.capacity() < 8) wet_sides.reserve(8);
  for (int j = 1; j <= d.ns; ++j) {
    if (L.idry_s(j) != 1 || sw(j) != 0) continue;
    wet_sides.clear();
    for (int l = 1; l <= 2; ++l) {
      const int e = d.isdel(l, j);
      if (e == 0) continue;
      if (e < 0) parallel_abort("levels0: ghost element");
      for (int m = 1; m <= d.i34(e); ++m) {
        const int s = d.elside(m, e);
        if (L.idry_s(s) == 0) wet_sides.push_back(s);
      }
    }
    if (wet_sides.empty()) continue;
    const double cnt = static_cast<double>(wet_sides.size());
    for (int k = 1; k <= nvrt; ++k) {
      double su = 0.0, sv = 0.0;
      for (const int s : wet_sides) {
        su += F.su2(k, s);
        sv += F.sv2(k, s);
      }
      F.su2(k, j) = su / cnt;
      F.sv2(k, j) = sv / cnt;
    }
  }
  for (int j = d.ns + 1; j <= d.nsa; ++j)
    if (L.idry_s(j) == 1 && sw(j) == 0) return true;
  return false;
}

}  // namespace

void levels0(int iths, int it) {
  const Subdomain& d = dom;
  LevelsState& L = lev;
  const Array1<double>& eta2 = fld.eta2;
  const VgridState& vg = vgrid;
  const double h0 = param.h0;
  const bool initial = iths == it;
  Levels0Scratch& w = scratch0;
  levels_scratch(w.node, d.npa, "levels0");
  levels_scratch(w.elem, d.nea, "levels0");
  levels_scratch(w.side, d.nsa, "levels0");

  // 1. Depth test and the levels of every node wet by depth.
  for (int i = 1; i <= d.npa; ++i) {
    if (h0 >= eta2(i) + d.dp(i)) {
      w.node(i) = 1;
      if (vg.ivcor == 2) {
        if (d.dp(i) >= vg.h_s) abort_ff("Deep depth dry:", d.iplg(i));
        L.node_bottom(i) = 0;
      }
    } else {
      w.node(i) = 0;
      zcoor(0, i, L.node_bottom(i), L.zcor.ptr(1, i));
    }
  }

  // 2. An element is wet when all its nodes are.
  for (int e = 1; e <= d.nea; ++e) {
    int dry = 0;
    for (int j = 1; j <= d.i34(e); ++j) dry |= w.node(d.elnode(j, e));
    w.elem(e) = dry;
  }

  // 3. A node is wet when an element of its ball is; 6. a side is wet when one of its elements
  // is. Both follow from the element flags alone, so the ghosts take their owners' node and
  // side flags in one exchange.
  node_flags_from_elements(w.elem, w.node, false);
  for (int j = 1; j <= d.nsa; ++j) w.side(j) = 1;
  for (int j = 1; j <= d.ns; ++j) {
    for (int l = 1; l <= 2; ++l) {
      const int e = d.isdel(l, j);
      if (e > 0 && w.elem(e) == 0) w.side(j) = 0;
    }
  }
  exchange_p2di_s2di(w.node, w.side);

  // 4. Element levels.
  element_levels(w.elem, w.node, messages0);

  // 5. Newly wet nodes.
  bool ghost_nodes = false, ghost_sides = false;
  if (!initial) ghost_nodes = newly_wet_nodes(w.node);

  // 7. Side levels.
  side_levels(w.side, w.elem, w.node, it, messages0);

  // 8-10. Newly wet sides, and the ghost copies of newly wet items.
  if (!initial) ghost_sides = newly_wet_sides(w.side);
  exchange_newly_wet(ghost_nodes, ghost_sides, "levels0: allreduce prwt_xchng_gb",
                     "levels0: allreduce srwt_xchng_gb");

  // 11. The flags of this call.
  for (int i = 1; i <= d.npa; ++i) L.idry(i) = w.node(i);
  for (int j = 1; j <= d.nsa; ++j) L.idry_s(j) = w.side(j);
  for (int e = 1; e <= d.nea; ++e) L.idry_e(e) = w.elem(e);
}

}  // namespace korvel
