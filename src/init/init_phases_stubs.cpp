// Phases of the initialisation that do nothing yet. A phase that gets built moves out of this
// file into the file of its own routine group; model_init keeps calling it at the same place.
#include "init/init_phases.hpp"

namespace korvel {

}  // namespace korvel
