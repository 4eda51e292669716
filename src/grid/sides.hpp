// Side tables of the augmented domain: midpoints, depths, lengths, the sign of every element
// side and the side frames. The order of each side's elements and end nodes (isdel,
// isidenode) comes with the local connectivity.
#pragma once

#include "state/subdomain_state.hpp"

namespace korvel {

// Largest deviations found while the frames are built (ics = 2; both -1.0e10 otherwise):
// dev = max |zs . ze - 1| over the resident sides (ze the vertical of isdel(1)), dot = max
// |ys . zs| over all sides.
struct SideFrameChecks {
  double dev = -1.0e10;
  double dot = -1.0e10;
};

// Builds xcj, ycj, zcj, dps, distj, ssign and sframe of d from isdel, isidenode, the node
// coordinates and (ics = 2) eframe. Stops on a side of zero length or a degenerate frame.
// Makes no MPI call.
SideFrameChecks build_side_tables(Subdomain& d, int ics);

}  // namespace korvel
