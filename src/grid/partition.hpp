// Element partitioning: decides which process owns every element of the grid (iegrpv).
//
// With one process every element goes to process 0. With more, the elements are first handed
// out in contiguous blocks, the partial pass of the horizontal-grid set-up builds each block's
// connectivity and coordinates, and the element graph (elements adjacent when they share a
// node) is partitioned with four weights per element (levels, share of the nodes, share of the
// sides, count) and edge weights that favour cutting across single nodes over sides.
#pragma once

#include <metis.h>

#include <new>
#include <string>
#include <vector>

#include "runtime/abort.hpp"
#include "state/array.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

// Every process calls it together (collective on the model communicator). Leaves dom.iegrpv
// (the owner of every global element, on every process) and dom.ne.
void partition();

// Runs f; an allocation failure inside stops the run with "partition: <name> allocation
// failure".
template <class F>
void partition_alloc(const char* name, F&& f) {
  alloc_or_abort("partition: ", name, std::forward<F>(f));
}

// Number of calls of the graph partitioner made by partition() in this process (for tests),
// and the edge cut the partitioner reported on its last call (0 before any).
int partition_library_calls();
int partition_last_edgecut();

// The initial blocks: neproc(r) elements for process r, after neprocsum(r) elements of the
// blocks before it; the last process takes the remainder. Stops the run when there are fewer
// elements than processes.
struct InitialBlocks {
  std::vector<int> neproc;     // (0:nproc-1)
  std::vector<int> neprocsum;  // (0:nproc-1)
};
InitialBlocks initial_blocks(int ne_global, int nproc);
// The owner of global element ie (1-based) in the initial blocks of block size q.
inline int initial_owner(int ie, int q, int nproc) {
  const int r = (ie - 1) / q;
  return r < nproc - 1 ? r : nproc - 1;
}

// Turns the parts the partitioner gave every global element (1..nproc) into owning ranks
// (0..nproc-1), after checking that every part lies in range and that every process gets at
// least one element; a failed check stops the run.
void accept_parts(Array1<int>& iegrpv, int nproc);

// What the weights need of the vertical grid.
struct VgridLevels {
  int ivcor = 2;
  int nvrt = 1;
  int kz = 1;
  double h_s = 0.0;
  std::vector<double> ztot;  // ztot(k) at [k-1], k = 1..kz
};

// Plane coordinates of the local nodes of d (npa entries, single precision): the node's x, y
// for ics = 1, the stereographic projection from the south pole for ics = 2.
void plane_coordinates(const Subdomain& d, int ics, double rearth_eq, double rearth_pole,
                       std::vector<float>& xproj, std::vector<float>& yproj);

// Bottom level index of every local node of d (npa entries) from "vgrid.in" (ivcor = 1). With
// `together` (a call every process of the model communicator makes at once) the processes
// share the parsing of the lines; the values and the stops are the same.
Array1<int> read_node_bottom(const Subdomain& d, int np_global, const char* path = "vgrid.in",
                             bool together = false);

// Number of active levels of an element whose shallowest node has depth hmin and (ivcor = 1)
// whose nodes' smallest bottom level index is kb1: at least 1.
int element_levels(const VgridLevels& vg, double hmin, int kb1);

// The weighted element graph of this process's resident elements, numbered as the
// partitioner takes it (1-based positions, global element numbers).
struct PartitionGraph {
  std::vector<idx_t> xadj;    // (ne+1) first entry of each resident element, 1-based
  std::vector<idx_t> adjncy;  // neighbours' global numbers, element after element
  std::vector<idx_t> adjwgt;  // weight of each entry
  std::vector<real_t> xyz;    // (2*nea) element centres in the plane coordinates
  std::vector<idx_t> nlev;    // (nea) active levels of each local element
  std::vector<idx_t> vwgt;    // (4*nea) the four vertex weights of each local element
};
PartitionGraph build_partition_graph(const Subdomain& d, const VgridLevels& vg,
                                     const Array1<int>& node_bottom,
                                     const std::vector<float>& xproj,
                                     const std::vector<float>& yproj);

}  // namespace korvel
