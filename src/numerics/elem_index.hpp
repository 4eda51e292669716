// Positions of a side or node within an element, and the built-in bed motion.
#pragma once

#include "state/subdomain_state.hpp"

namespace korvel {

// The first position j in 1..i34(ie) with elside(j, ie) = iside; 0 when there is none (or when
// i34(ie) <= 0).
int lindex_side_in_elem(const Subdomain& d, int iside, int ie);

// The position j in 1..i34(ie) with elnode(j, ie) = node, the last one if the node appeared
// twice; 0 when there is none (or when i34(ie) <= 0).
int lindex_node_in_elem(const Subdomain& d, int node, int ie);

// The built-in bed motion (imm = 2) at time t [s] and point (x, y) [m]: depth = min(1, 7 - t - x)
// [m] and bed velocity (-1, 0, 0) [m s-1]; y is not used.
void bed_deform_formula(double t, double x, double y, double& depth, double* bedvel);

}  // namespace korvel
