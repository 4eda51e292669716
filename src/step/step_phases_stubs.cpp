// Phases of the time step that do nothing yet. A phase that gets built moves out of this file
// into the file of its own routine group; model_step keeps calling it at the same place.
#include "step/step_phases.hpp"

namespace korvel {

void step_boundary_nc_series() {}
void step_flow_bc() {}
void step_btrack_test_tracer() {}
void step_tracer_transport() {}
void step_tracer_end() {}

}  // namespace korvel
