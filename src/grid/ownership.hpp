// Ownership chains: for every global element, node and side, the processes that hold it and
// its local index on each of them (the global-to-local maps), and the resident counts.
#pragma once

#include <new>
#include <string>

#include "runtime/abort.hpp"
#include "state/grid_state.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

// Builds d.iegl, d.ipgl, d.isgl (and creates d.iegl2) and the resident counts d.ne, d.np, d.ns
// of process `myrank` among `nproc`, from the whole-grid tables g.gb and the element map
// d.iegrpv. Makes no MPI call, so the tables of every rank can be built in one process.
// The ghost heads are inserted later by build_numbering.
void build_ownership(Subdomain& d, const GridState& g, int myrank, int nproc);

// Releases every entry behind each head and then the list array itself.
void release_global_map(OwnershipChains& list);
// For each list whose head is not of rank myrank but which holds an entry of myrank behind
// the head, swaps the (rank, id) pairs of that entry and the head.
void own_rank_to_list_head(OwnershipChains& list, int myrank);
// For each list with at least two entries behind its head, sorts those entries' (rank, id)
// pairs into ascending rank (the head stays where it is).
void sort_list_tail_by_rank(OwnershipChains& list);

// Runs f; an allocation failure inside stops the run with "AQUIRE_HGRID: <name> allocation
// failure".
template <class F>
void hgrid_alloc(const char* name, F&& f) {
  alloc_or_abort("AQUIRE_HGRID: ", name, std::forward<F>(f));
}

}  // namespace korvel
