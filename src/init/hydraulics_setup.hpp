// Start-up set-up of the hydraulic structures (init_hydraulics): the two kernels that depend
// only on their arguments, so that a test can run them on any subdomain.
#pragma once

#include <mpi.h>

#include <string>

#include "state/structure_state.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

// Marks the nodes of the structures' pairs that lie in the augmented domain of d in
// h.ht_node_mark (2, npa, zeroed first): (1, n) the structure, (2, n) the pair position; a
// node of several structures keeps the last. Sets on_rank of a structure where a node of its
// pairs lies and where its up_node is resident (the structure is computed there).
void mark_structure_nodes(StructureTable& h, const Subdomain& d);

// block_dir(3, nhtblocks) of every structure: the outward normals of its faces (the sides of
// the resident elements lying wholly on the structure whose two nodes are both in pair
// position 2) summed exactly over the processes of comm, divided by their number and
// normalised. Stops on "Check block nodes (0):", "MAIN: orphaned block face:" and
// "MAIN: 0 dir vector". Collective on comm.
void structure_directions(const Array2<int>& ht_node_mark, int nhtblocks, const Subdomain& d,
                          MPI_Comm comm, Array2<double>& block_dir);

// Stops the run when a structure's reference nodes run against its direction block_dir (from
// the first to the second node of its pairs), which would make its flow run the wrong way:
// up_node found only among the second nodes of the pairs or down_node only among the first,
// or, for reference nodes off the pairs, down_node not lying ahead of up_node along block_dir.
// The message names the file, the structure and both nodes. Collective on comm.
void check_structure_directions(const StructureTable& h, const Subdomain& d, MPI_Comm comm,
                                const std::string& file);

}  // namespace korvel
