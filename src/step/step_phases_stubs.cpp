// Phases of the time step that do nothing yet. A phase that gets built moves out of this file
// into the file of its own routine group; model_step keeps calling it at the same place.
#include "step/step_phases.hpp"

namespace korvel {

}  // namespace korvel
