// Local numbering of the augmented domain (resident items and the first ghost layer), the
// local-to-global maps and the local connectivity tables.
#pragma once

#include "state/grid_state.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

// Finds the first-tier ghosts of process d.myrank among d.nproc (the rank and count that
// build_ownership was given), inserts their heads into the ownership chains, and builds
// neg, npg, nsg, nea, npa, nsa, ielg, iplg, islg, i34, elnode, elside, ic3, nne, indel,
// iself, nnp, indnd, isdel and isidenode from the whole-grid tables g.gb. Makes no MPI call.
void build_numbering(Subdomain& d, const GridState& g);

// isdel and isidenode of every side of the augmented domain from i34, elnode, ic3, elside and
// ielg: the element of the smaller global number first, the end nodes in its
// counter-clockwise order.
void build_side_elements(Subdomain& d);

}  // namespace korvel
