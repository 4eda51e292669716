// Pieces of the momentum phase (step_momentum, step_phases.hpp) that are also called alone.
#pragma once

namespace korvel {

// One pass of the Shapiro filter over the resident interior wet sides: each solved level moves
// towards the mean of the four neighbouring sides by shapiro_side; then su2, sv2 are exchanged.
// Works on the process-wide state; mom.side_grad_prep is its work pair.
void shapiro_filter();

}  // namespace korvel
