#include "hydraulics/hydraulic_structures.hpp"

#include "state/structure_state.hpp"

namespace korvel {

// Each record owns its node pairs and its child record, so clearing the table releases all
// of them; an empty or never-filled table is left as it is.
void release_structures() {
  if (hyd.nhtblocks < 1 || hyd.htblocks.empty()) return;
  hyd.htblocks.clear();
}

}  // namespace korvel
