// Flow through a hydraulic structure from the surface elevations at its two reference nodes.
#pragma once

#include "state/structure_state.hpp"

namespace korvel {

// sqrt(2 g) of the discharge formulas, one fixed constant [m1/2 s-1].
inline constexpr double structure_sqrt_2g = 4.428690551;

// Flow through structure `b` [m3 s-1] from the elevations at its upstream and downstream
// reference nodes [m], positive from the upstream to the downstream side, by the formula of
// its type_code. Reads nothing but the record (and its child), changes nothing, ignores
// `installed`. A type_code outside 1..7 stops the run, unless the water stands at or below
// the record's base (or its direction factor is 0), when the flow is 0.
double structure_flow(const htblock_type& b, double e_up, double e_down);

// q = the flow through htblocks(i) (1 <= i <= nhtblocks) for the elevations e_up at its
// up_node and e_down at its down_node.
void compute_structure_flow(int i, double e_up, double e_down, double& q);

}  // namespace korvel
