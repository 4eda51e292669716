// Phases 22 and 23 of the initialisation: the message datatype of a backtracking path, then
// the kriging zones of the resident elements and the inverses of their kriging matrices.
#include "backtrack/init_inter_btrack.hpp"
#include "init/init_phases.hpp"

namespace korvel {

void init_backtrack_paths() { init_inter_btrack(); }

}  // namespace korvel
