/*
 * Turns element wet/dry flags into node flags, builds the level heights of wet elements and sides
 * as means over their nodes, and gives newly wet nodes starting values from neighbours. Node flags
 * come first, because both height routines stop the run when a wet element or side has a dry node;
 * they also read node_bottom and zcor, which must already be set. Heights go into the shared lev
 * state, velocities and tracers into fld. Filling newly wet nodes reads the stored idry as the
 * previous state, so it has to run before idry is overwritten; the ghost exchange follows it.
 */
#include "numerics/levels_common.hpp"

#include <mpi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

void levels_scratch(Array1<int>& a, int n, const char* who) {
  if (a.extent(1) >= n) return;
  alloc_or_abort(std::string(who) + ": scratch allocation failure", [&] { a.resize(n); });
}

void node_flags_from_elements(const Array1<int>& ew, Array1<int>& nf, bool exchange) {
  const Subdomain& d = dom;
  // Covers the ghosts too, but only residents are evaluated below, so without the exchange each
  // ghost stays marked dry.
  for (int i = 1; i <= d.npa; ++i) nf(i) = 1;
  for (int i = 1; i <= d.np; ++i) {
    for (int j = 1; j <= d.nne(i); ++j) {
      const int e = d.indel(j, i);
      if (e > 0 && ew(e) == 0) {
        nf(i) = 0;
        break;
      }
    }
  }
  if (exchange) exchange_p2di(nf.data());
}

namespace {

// Global number of an element entry (local, minus global outside the domain, 0 for none).
int glob_elem(int e) { return e > 0 ? dom.ielg(e) : -e; }

[[noreturn]] void element_node_stop(int e, const Array1<int>& ew, const Array1<int>& nf,
                                    const LevelsMessages& m) {
  const Subdomain& d = dom;
  const LevelsState& L = lev;
  std::string s = ff(m.elem_node, d.ielg(e), m.inundation ? L.idry_e(e) : ew(e));
  const int n = d.i34(e);
  for (int j = 1; j <= n; ++j) s += ff(d.iplg(d.elnode(j, e)));
  for (int j = 1; j <= n; ++j) s += ff(nf(d.elnode(j, e)));
  if (!m.inundation)
    for (int j = 1; j <= n; ++j) s += ff(L.idry(d.elnode(j, e)));
  abort_ff(std::string_view(s).substr(1));
}

}  // namespace

void element_levels(const Array1<int>& ew, const Array1<int>& nf, const LevelsMessages& m) {
  const Subdomain& d = dom;
  LevelsState& L = lev;
  const int nvrt = vgrid.nvrt;
  for (int e = 1; e <= d.nea; ++e) {
    // Zero stays as the mark of a dry element, whose zcor_elem column is left as it was.
    L.elem_bottom(e) = 0;
    if (ew(e) != 0) continue;
    const int n = d.i34(e);
    const double* col[4];
    int kbn[4];
    int kb = nvrt + 1, kbmax = 0;
    for (int j = 0; j < n; ++j) {
      const int nd = d.elnode(j + 1, e);
      if (nf(nd) != 0) element_node_stop(e, ew, nf, m);
      kbn[j] = L.node_bottom(nd);
      col[j] = L.zcor.ptr(1, nd) - 1;  // level k at col[j][k]
      kb = std::min(kb, kbn[j]);
      kbmax = std::max(kbmax, kbn[j]);
    }
    L.elem_bottom(e) = kb;
    double* z = L.zcor_elem.ptr(1, e) - 1;
    // Below the deepest node bottom some nodes repeat their bottom height; above it every
    // node contributes its own level.
    for (int k = kb; k < kbmax; ++k) {
      // std::max holds a node at its own bottom. With node bottoms 2, 3 and 5, level 3 averages
      // heights 3, 3 and 5 of the three columns, and from level 5 on no repeat is needed.
      double s = col[0][std::max(k, kbn[0])];
      for (int j = 1; j < n; ++j) s += col[j][std::max(k, kbn[j])];
      z[k] = s / n;
    }
    // The heights must increase upwards; the test is folded into the writes and the level
    // that fails is looked for only when one does.
    bool bad = false;
    for (int k = kb + 1; k < kbmax; ++k) bad |= z[k] - z[k - 1] <= 0;
    // Carries the last height of the lower loop across the join, so level kbmax is checked against
    // it. The 0.0 is not compared with anything: when kbmax equals kb, the k > kb test skips that
    // first level.
    double below = kbmax > kb ? z[kbmax - 1] : 0.0;
    if (n == 3) {
      for (int k = kbmax; k <= nvrt; ++k) {
        const double zk = (col[0][k] + col[1][k] + col[2][k]) / 3;
        z[k] = zk;
        bad |= k > kb && zk - below <= 0;
        below = zk;
      }
    } else {
      for (int k = kbmax; k <= nvrt; ++k) {
        const double zk = (col[0][k] + col[1][k] + col[2][k] + col[3][k]) / 4;
        z[k] = zk;
        bad |= k > kb && zk - below <= 0;
        below = zk;
      }
    }
    if (bad)
      for (int k = kb + 1; k <= nvrt; ++k)
        if (z[k] - z[k - 1] <= 0) abort_ff(m.weird_elem, k, e, z[k], z[k - 1]);
  }
}

namespace {

[[noreturn]] void side_node_stop(int j, const Array1<int>& ew, const Array1<int>& nf, int it,
                                 const LevelsMessages& m) {
  const Subdomain& d = dom;
  const int na = d.isidenode(1, j), nb = d.isidenode(2, j);
  std::string s = ff(m.side_node, it, d.islg(j), "node:", d.iplg(na), d.iplg(nb),
                     fld.eta2(na), fld.eta2(nb), nf(na), nf(nb), ";element:");
  for (int l = 1; l <= 2; ++l) {
    const int e = d.isdel(l, j);
    // An element outside the domain (or none) has no flag here: -1.
    s += ff(e, glob_elem(e), e > 0 ? ew(e) : -1);
  }
  abort_ff(std::string_view(s).substr(1));
}

}  // namespace

void side_levels(const Array1<int>& sw, const Array1<int>& ew, const Array1<int>& nf, int it,
                 const LevelsMessages& m) {
  const Subdomain& d = dom;
  LevelsState& L = lev;
  const Array1<double>& eta2 = fld.eta2;
  const int nvrt = vgrid.nvrt;
  const double h0 = param.h0;
  for (int j = 1; j <= d.nsa; ++j) {
    L.side_bottom(j) = 0;
    if (sw(j) != 0) continue;
    const int na = d.isidenode(1, j), nb = d.isidenode(2, j);
    if (nf(na) != 0 || nf(nb) != 0) side_node_stop(j, ew, nf, it, m);
    // Mean elevation plus side depth must exceed h0, and equality stops too. Elevations 0.5 and
    // 0.3 with dps -0.4 give a total depth of 0, which stops for an h0 of 0.01.
    if (h0 >= (eta2(na) + eta2(nb)) / 2 + d.dps(j))
      abort_ff(m.side_depth, d.islg(j), d.iplg(na), d.iplg(nb), eta2(na), eta2(nb));
    const int ka = L.node_bottom(na), kb = L.node_bottom(nb);
    const int k0 = std::min(ka, kb), k1 = std::max(ka, kb);
    L.side_bottom(j) = k0;
    const double* za = L.zcor.ptr(1, na) - 1;
    const double* zb = L.zcor.ptr(1, nb) - 1;
    double* z = L.zcor_side.ptr(1, j) - 1;
    bool bad = false;
    double below = 0.0;
    // Below k1 one end node repeats its bottom height: with bottoms 2 and 4, levels 2 and 3 pair
    // za[2] and za[3] with zb[4]. The loop is empty when both bottoms agree.
    for (int k = k0; k < k1; ++k) {
      const double zk = (za[std::max(k, ka)] + zb[std::max(k, kb)]) / 2;
      z[k] = zk;
      bad |= k > k0 && zk - below <= 0;
      below = zk;
    }
    for (int k = k1; k <= nvrt; ++k) {
      const double zk = (za[k] + zb[k]) / 2;
      z[k] = zk;
      bad |= k > k0 && zk - below <= 0;
      below = zk;
    }
    if (!bad) continue;
    // Reached only after a failure; it finds the lowest bad level and reports the node heights
    // averaged there and one level below.
    for (int k = k0 + 1; k <= nvrt; ++k) {
      if (z[k] - z[k - 1] <= 0)
        abort_ff(m.weird_side, k, d.iplg(na), d.iplg(nb), za[std::max(k, ka)],
                 zb[std::max(k, kb)], za[std::max(k - 1, ka)], zb[std::max(k - 1, kb)]);
    }
  }
}

// Updating in place does not depend on node order: values are read only from nodes stored as wet
// and written only to nodes stored as dry, so no fresh mean feeds another. Neighbours may be
// ghosts, whose values must be current on entry.
bool newly_wet_nodes(const Array1<int>& nf) {
  const Subdomain& d = dom;
  const LevelsState& L = lev;
  ModelFields& F = fld;
  const int nvrt = vgrid.nvrt;
  // Previously wet neighbours of a node in ball order; room for a whole row from the first
  // call on, so that no later call allocates.
  static std::vector<int> wet_nbrs;
  const auto row = static_cast<std::size_t>(d.indnd.extent(1));
  if (wet_nbrs.capacity() < row) wet_nbrs.reserve(row);
  for (int i = 1; i <= d.np; ++i) {
    if (L.idry(i) != 1 || nf(i) != 0) continue;
    wet_nbrs.clear();
    for (int j = 1; j <= d.nnp(i); ++j) {
      const int n = d.indnd(j, i);
      if (n > 0 && L.idry(n) == 0) wet_nbrs.push_back(n);
    }
    // With no previously wet neighbour the node keeps the values it has, which also avoids a
    // division by zero.
    if (wet_nbrs.empty()) continue;
    const double cnt = static_cast<double>(wet_nbrs.size());
    for (int k = 1; k <= nvrt; ++k) {
      double su = 0.0, sv = 0.0, st = 0.0, ss = 0.0;
      for (const int n : wet_nbrs) {
        su += F.uu_node(k, n);
        sv += F.vv_node(k, n);
        st += F.tr_nd(1, k, n);
        ss += F.tr_nd(2, k, n);
      }
      F.uu_node(k, i) = su / cnt;
      F.vv_node(k, i) = sv / cnt;
      F.tr_nd(1, k, i) = st / cnt;
      F.tr_nd(2, k, i) = ss / cnt;
    }
  }
  for (int i = d.np + 1; i <= d.npa; ++i)
    if (L.idry(i) == 1 && nf(i) == 0) return true;
  return false;
}

void exchange_newly_wet(bool ghost_nodes, bool ghost_sides, const char* node_msg,
                        const char* side_msg) {
  if (par.nproc == 1) return;
  const Subdomain& d = dom;
  ModelFields& F = fld;
  const int nvrt = vgrid.nvrt;
  // Both flags in one all-reduce (a failure is named by the node flag's message).
  const int mine[2] = {ghost_nodes ? 1 : 0, ghost_sides ? 1 : 0};
  int any[2] = {0, 0};
  // Collective, so every process has to make the same choice of null or non-null side_msg, which
  // sets the count. With a count of 1, any[1] keeps its 0 and the side branch is skipped.
  const int code = MPI_Allreduce(mine, any, side_msg ? 2 : 1, MPI_INT, MPI_LOR, par.comm);
  if (code != MPI_SUCCESS) parallel_abort(node_msg, code);
  const bool prwt = any[0] != 0, srwt = any[1] != 0;
  // The reduced flags are equal on every process, so all of them leave here or enter the same
  // exchanges together; testing the local flags instead could leave some waiting.
  if (!prwt && !srwt) return;
  // Four values per level and side; a grid has no more nodes than sides, so it holds the
  // node values too.
  static Array3<double> swild;  // kept between calls
  if (swild.extent(2) != nvrt || swild.extent(3) != std::max(d.nsa, d.npa))
    alloc_or_abort("Levels0: fail to allocate swild",
                   [&] { swild.resize(4, nvrt, std::max(d.nsa, d.npa)); });
  if (prwt) {
    for (int i = 1; i <= d.npa; ++i)
      for (int k = 1; k <= nvrt; ++k) {
        swild(1, k, i) = F.uu_node(k, i);
        swild(2, k, i) = F.vv_node(k, i);
        swild(3, k, i) = F.tr_nd(1, k, i);
        swild(4, k, i) = F.tr_nd(2, k, i);
      }
    exchange_p3d_4(swild);
    for (int i = 1; i <= d.npa; ++i)
      for (int k = 1; k <= nvrt; ++k) {
        F.uu_node(k, i) = swild(1, k, i);
        F.vv_node(k, i) = swild(2, k, i);
        F.tr_nd(1, k, i) = swild(3, k, i);
        F.tr_nd(2, k, i) = swild(4, k, i);
      }
  }
  if (srwt) {
    for (int j = 1; j <= d.nsa; ++j)
      for (int k = 1; k <= nvrt; ++k) {
        swild(1, k, j) = F.su2(k, j);
        swild(2, k, j) = F.sv2(k, j);
        // Sides have two values here, but the exchange moves four per level; the spare slots are
        // zeroed and not copied back.
        swild(3, k, j) = 0.0;
        swild(4, k, j) = 0.0;
      }
    exchange_s3d_4(swild);
    for (int j = 1; j <= d.nsa; ++j)
      for (int k = 1; k <= nvrt; ++k) {
        F.su2(k, j) = swild(1, k, j);
        F.sv2(k, j) = swild(2, k, j);
      }
  }
}

}  // namespace korvel
