// Creation and first values of the model state (phases 5, 7 and 36 of the initialisation);
// the routines themselves are declared with the other phases in init/init_phases.hpp.
#pragma once

#include <string>

namespace korvel {

// Test hook: makes the allocation of the named array (its name in the state headers, for
// example "rrqst", "elem_bottom" or "rwork_p_global") fail as if memory had run out, so that
// its failure message can be checked. An empty name (the default) injects nothing.
void set_state_allocation_fault(const std::string& array_name);

}  // namespace korvel
