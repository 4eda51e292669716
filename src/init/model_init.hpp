// The initialisation: from a started parallel runtime to the state the first step needs.
#pragma once

namespace korvel {

// Returns the step the run starts after (iths) and the last step (last_step).
void model_init(int& iths, int& last_step);

// last_step = int(rnday * 86400 / dt + 0.5); stops the run when dt is not positive, rnday
// is negative or the result leaves the 32-bit range.
int compute_last_step(double rnday, double dt);

}  // namespace korvel
