// The second ghost tier (elements one side beyond the first ghost layer) and the report of the
// augmented subdomain sizes.
#pragma once

#include <string>
#include <vector>

#include "state/grid_state.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

// Finds the second-tier ghost elements of d (none with one process) and builds neg2, npg2,
// nsg2, nea2, npa2, nsa2, ielg2 and the contents of iegl2. Reads ne_global, mnei and
// lhas_quad of g; makes no MPI call.
void build_second_tier(Subdomain& d, const GridState& g);

// The 15 sizes of one process as the report lists them: nea, ne, neg, nea2, neg2, npa, np,
// npg, npa2, npg2, nsa, ns, nsg, nsa2, nsg2.
std::vector<int> subdomain_size_row(const Subdomain& d);

// The report block as process 0 writes it to the run log, from the rows of every process
// (15 values each, rank order); one string per line, the leading empty line included.
std::vector<std::string> subdomain_size_report(const std::vector<int>& rows, int nproc);

}  // namespace korvel
