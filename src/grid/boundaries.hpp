// Local boundary tables: the pieces of the global open and land segments that lie in this
// process's augmented domain, the boundary flags of nodes and sides, and the boundary report.
#pragma once

#include <string>
#include <vector>

#include "state/boundary_state.hpp"
#include "state/grid_state.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

// Builds every table of b for the subdomain d from the global boundary lists of g. Makes no
// MPI call.
void build_boundary_tables(BoundaryTables& b, const Subdomain& d, const GridState& g);

// The report blocks as process 0 writes them to the run log, one string a line: the global
// sizes, and the sizes of every process (rows of nope, neta, nland, nvel in rank order).
std::vector<std::string> global_boundary_report(const GridState& g);
std::vector<std::string> subdomain_boundary_report(const std::vector<int>& rows, int nproc);

}  // namespace korvel
