// The initialisation: from a started parallel runtime to the state the first step needs.
#pragma once

namespace korvel {

// Returns the step the run starts after (iths) and the last step (last_step). A
// pre-processing run (ipre /= 0) ends the program inside instead of returning.
void model_init(int& iths, int& last_step);

// last_step = int(rnday * 86400 / dt + 0.5); stops the run when dt is not positive, rnday
// is negative or the result leaves the 32-bit range.
int compute_last_step(double rnday, double dt);

// The step range: last_step (also into run.last_step) and run.records_per_file =
// min(last_step, ihfskip) / nspool.
void set_step_range(int& last_step);

// The checks that need the grid: options that do not work with quadrilaterals, and the
// augmented side count against the node and element counts.
void check_grid_options();

}  // namespace korvel
