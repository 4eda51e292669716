// A graph partitioner with the argument list of ParMETIS's geometric k-way routine, built on
// serial METIS: each process makes its own rows symmetric (exchanging the entries between
// processes with the processes that hold their neighbours), the graph is gathered on process 0,
// partitioned there with METIS_PartGraphKway and the parts are handed back to the processes
// that hold the vertices.
// With several constraints of equal target shares, one combined weight is tried first and its
// answer kept when every constraint meets its own tolerance (cheaper, nearly the same cut).
#pragma once

#include <metis.h>
#include <mpi.h>

#include <vector>

namespace korvel {

// Same arguments and meaning as ParMETIS_V3_PartGeomKway (every pointer is to this process's
// data; vtxdist, wgtflag, numflag, ndims, ncon, nparts, tpwgts, ubvec and options are the same
// on every process):
//   vtxdist (nproc+1)  first global vertex of each process's block, numbered from numflag;
//   xadj, adjncy       this process's rows of the graph (CSR, offsets and neighbours numbered
//                      from numflag; neighbours are global vertex numbers);
//   vwgt (ncon per vertex), adjwgt (per entry): integer weights, read as wgtflag says
//                      (0 none, 1 edges, 2 vertices, 3 both);
//   ndims, xyz         vertex coordinates; accepted and not used (METIS works on the graph);
//   tpwgts (nparts*ncon, part-major), ubvec (ncon): target shares and imbalance tolerances;
//   options            options[0] = 1 means options[1] (debug level, ignored) and options[2]
//                      (random seed) are given; 0 uses the defaults;
//   edgecut            returned on every process: the weight of the cut edges;
//   part               returned: the part of each local vertex, numbered from numflag.
// Collective over comm. METIS needs a symmetric graph: when the two entries of a pair (u, v)
// and (v, u) carry different weights both get the larger one, an entry without its partner
// gets one with the same weight, self-loops are dropped and repeated entries merged (larger
// weight). Returns METIS_OK on every process, or the same METIS error code on every process
// (METIS_ERROR_INPUT for arguments that fail the checks, with part left unchanged).
int ParMETIS_V3_PartGeomKway(const idx_t* vtxdist, const idx_t* xadj, const idx_t* adjncy,
                             const idx_t* vwgt, const idx_t* adjwgt, const idx_t* wgtflag,
                             const idx_t* numflag, const idx_t* ndims, const real_t* xyz,
                             const idx_t* ncon, const idx_t* nparts, const real_t* tpwgts,
                             const real_t* ubvec, const idx_t* options, idx_t* edgecut, idx_t* part,
                             const MPI_Comm* comm);

// The symmetrising on a whole graph (0-based CSR), which the adapter does on the distributed
// rows with the same result; exposed for tests: sorts every row, merges repeated entries,
// drops self-loops, adds missing partners and gives both entries of a pair the larger weight.
// Returns false when an entry names a vertex outside 0..n-1.
bool symmetrize_graph(idx_t n, std::vector<idx_t>& xadj, std::vector<idx_t>& adjncy,
                      std::vector<idx_t>& adjwgt);

}  // namespace korvel
