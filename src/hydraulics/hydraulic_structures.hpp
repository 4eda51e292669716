// Hydraulic structures: the structure table and its life cycle.
#pragma once

namespace korvel {

// Releases the structure table and the node pairs of every structure (no message, no
// failure). Called once by the end of the run when ihydraulics is not 0.
void release_structures();

}  // namespace korvel
