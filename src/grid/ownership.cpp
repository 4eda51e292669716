/*
 * Works out which processes hold each global element, node and side, and under what local index on
 * each. The elements are walked in global order; each goes to its mapped rank, which also claims
 * the element's nodes and sides, so a shared item collects a chain with one entry per rank. Two
 * further passes bring this process's entry to the head and order the rest by rank. The local
 * numbering relies on that head position.
 */
#include "grid/ownership.hpp"

#include <algorithm>
#include <vector>

#include "grid/hgrid.hpp"
#include "runtime/abort.hpp"
#include "state/parallel_state.hpp"

namespace korvel {

void release_global_map(OwnershipChains& list) { list.release(); }

void own_rank_to_list_head(OwnershipChains& list, int myrank) {
  for (int i = 1; i <= list.size(); ++i) {
    llist_type& h = list(i);
    if (h.rank == myrank) continue;
    for (llist_type* e = list.next(h); e != nullptr; e = list.next(*e)) {
      if (e->rank != myrank) continue;
      // Only the (rank, id) pairs move, the links stay. With myrank 2, the chain (0,5) (1,7) (2,3)
      // becomes (2,3) (1,7) (0,5).
      std::swap(h.rank, e->rank);
      std::swap(h.id, e->id);
      break;
    }
  }
}

void sort_list_tail_by_rank(OwnershipChains& list) {
  // Scratch sized to the longest list met so far.
  std::vector<std::pair<int, int>> tail;
  for (int i = 1; i <= list.size(); ++i) {
    llist_type& h = list(i);
    llist_type* first = list.next(h);
    if (first == nullptr || first->next == 0) continue;
    tail.clear();
    for (llist_type* e = first; e != nullptr; e = list.next(*e)) tail.emplace_back(e->rank, e->id);
    std::stable_sort(tail.begin(), tail.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The sorted pairs go back into the same entries in chain order, so no link has to change.
    std::size_t k = 0;
    for (llist_type* e = first; e != nullptr; e = list.next(*e), ++k) {
      e->rank = tail[k].first;
      e->id = tail[k].second;
    }
  }
}

namespace {

// Claims item `it` of `list` for rank r: a first claim makes the head (r, count), a later
// claim by a new rank links (r, count) behind the last entry.
inline void claim(OwnershipChains& list, int it, int r, std::vector<int>& count) {
  llist_type& h = list(it);
  if (h.id == 0) {
    h.rank = r;
    // The counter is raised before use, so local indices start at 1 and an id of 0 can stand for
    // an unclaimed item.
    h.id = ++count[static_cast<std::size_t>(r)];
    return;
  }
  for (const llist_type* e = &h; e != nullptr; e = list.next(*e))
    if (e->rank == r) return;
  list.append(it, r, ++count[static_cast<std::size_t>(r)]);
}

}  // namespace

void build_ownership(Subdomain& d, const GridState& g, int myrank, int nproc) {
  const WholeGridTables& gb = g.gb;
  const int ne_global = g.ne_global, np_global = g.np_global, ns_global = g.ns_global;
  d.myrank = myrank;
  d.nproc = nproc;

  // One process owns everything, whether or not the map was filled.
  if (nproc < 2 && d.iegrpv.extent(1) != ne_global) d.iegrpv.resize(ne_global);
  if (d.iegrpv.extent(1) != ne_global)
    abort_ff("AQUIRE_HGRID: element-to-process map has", d.iegrpv.extent(1),
             "entries for ne_global =", ne_global);
  // The ranks index the per-process counters directly, so a value outside 0 to nproc - 1 has to
  // stop the run here.
  if (nproc > 1)
    for (int ie = 1; ie <= ne_global; ++ie)
      if (d.iegrpv(ie) < 0 || d.iegrpv(ie) >= nproc)
        abort_ff("AQUIRE_HGRID: element", ie, "is mapped to rank", d.iegrpv(ie), "of", nproc,
                 "processes");

  std::vector<int> neproc, npproc, nsproc;
  hgrid_alloc("neproc", [&] { neproc.assign(static_cast<std::size_t>(nproc), 0); });
  hgrid_alloc("npproc", [&] { npproc.assign(static_cast<std::size_t>(nproc), 0); });
  hgrid_alloc("iegl", [&] { d.iegl.create(ne_global); });
  hgrid_alloc("ipgl", [&] { d.ipgl.create(np_global); });
  hgrid_alloc("nsproc", [&] { nsproc.assign(static_cast<std::size_t>(nproc), 0); });
  hgrid_alloc("isgl", [&] { d.isgl.create(ns_global); });
  hgrid_alloc("iegl2", [&] { d.iegl2.resize(2, ne_global); });

  if (nproc < 2) {
    for (int i = 1; i <= ne_global; ++i) d.iegl(i) = llist_type{0, i, 0};
    for (int i = 1; i <= np_global; ++i) d.ipgl(i) = llist_type{0, i, 0};
    for (int i = 1; i <= ns_global; ++i) d.isgl(i) = llist_type{0, i, 0};
    neproc[0] = ne_global;
    npproc[0] = np_global;
    nsproc[0] = ns_global;
  } else {
    for (int ie = 1; ie <= ne_global; ++ie) {
      const int r = d.iegrpv(ie);
      d.iegl(ie) = llist_type{r, ++neproc[static_cast<std::size_t>(r)], 0};
      for (int j = 1; j <= gb.i34gb(ie); ++j) {
        hgrid_alloc("node", [&] { claim(d.ipgl, gb.nmgb(j, ie), r, npproc); });
        hgrid_alloc("side", [&] { claim(d.isgl, gb.jsgb(j, ie), r, nsproc); });
      }
    }
    // The swap must precede the sort, because it can leave the old head's pair out of order in the
    // tail: (1,7) (0,5) still has to become (0,5) (1,7).
    own_rank_to_list_head(d.ipgl, myrank);
    own_rank_to_list_head(d.isgl, myrank);
    sort_list_tail_by_rank(d.ipgl);
    sort_list_tail_by_rank(d.isgl);
  }

  // The counters were filled for all ranks; myrank picks out this process's totals and must
  // therefore lie below nproc.
  const auto me = static_cast<std::size_t>(myrank);
  d.ne = neproc[me];
  d.np = npproc[me];
  d.ns = nsproc[me];
}

void hgrid_build_ownership() { build_ownership(dom, grd, par.myrank, par.nproc); }

}  // namespace korvel
