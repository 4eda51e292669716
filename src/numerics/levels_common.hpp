// Pieces shared by levels0 and levels1: node flags from element flags, element and side level
// heights, and the values of nodes that have just become wet.
#pragma once

#include "state/array.hpp"

namespace korvel {

// Grows (never shrinks) a scratch vector of the levels routines to n entries; contents kept.
void levels_scratch(Array1<int>& a, int n, const char* who);

// Node flags (npa): every node dry, a resident node wet when an element of its ball is wet
// under the element flags ew; then, when `exchange` is true, the ghosts take their owners'
// flags (a caller that exchanges them together with other flags passes false).
void node_flags_from_elements(const Array1<int>& ew, Array1<int>& nf, bool exchange = true);

// The messages of the two schemes.
struct LevelsMessages {
  bool inundation;  // levels1: element messages report the stored idry_e, sides report it
  const char* elem_node;   // wet element with a dry node
  const char* weird_elem;  // element heights not increasing
  const char* side_node;   // wet side with a dry node
  const char* side_depth;  // wet side whose mean total depth is not above h0
  const char* weird_side;  // side heights not increasing
};

// Element levels (every augmented element): elem_bottom 0, and for a wet element (ew 0) the
// lowest bottom of its nodes and the means of its nodes' heights. nf: node flags.
void element_levels(const Array1<int>& ew, const Array1<int>& nf, const LevelsMessages& m);
// Side levels (every augmented side): side_bottom 0, and for a wet side (sw 0) the lower
// bottom of its end nodes and the means of their heights. ew, nf: element and node flags.
void side_levels(const Array1<int>& sw, const Array1<int>& ew, const Array1<int>& nf, int it,
                 const LevelsMessages& m);

// Resident nodes that were dry (stored idry) and are wet under nf take, at every level, the
// means of uu_node, vv_node and tracers 1 and 2 of their previously wet neighbours. Returns
// true when a ghost node has just become wet.
bool newly_wet_nodes(const Array1<int>& nf);

// With several processes: combines the newly-wet flags of ghost nodes and sides (logical OR,
// in one all-reduce; node_msg names a failure; without side_msg the side flag is not taken)
// and refreshes the ghost copies of the node values and of the side velocities where any
// process asks for it.
void exchange_newly_wet(bool ghost_nodes, bool ghost_sides, const char* node_msg,
                        const char* side_msg);

}  // namespace korvel
