// Stops for a run that has blown up. The elevation and the depth-averaged velocity are checked
// in every step against the largest value the single-precision output files can hold: a value
// beyond it (or not a number) would be written as an infinity, so the run ends there, at that
// step, with the first global node where it happened and the same message on any number of
// processes.
//
// Both checks ride on sums the step forms anyway (the grid-wide sum of |eta2| of the solve,
// the all-reduce of the tracer totals), so that a step in range costs one comparison, and
// neither changes any value.
#pragma once

#include <cfloat>

namespace korvel {

// Largest magnitude the outputs can store [field units].
inline constexpr double output_range = FLT_MAX;

// True when v is a number within the output range.
inline bool in_output_range(double v) { return v >= -output_range && v <= output_range; }

// After the elevation solve: `eta_abs_sum` is the grid-wide sum of |eta2| over the owned nodes
// (the same on every process). When it is beyond the range, the owned nodes are searched for
// one beyond it (a collective step); the owner of the first such node stops the run.
void check_elevation_range(double eta_abs_sum);

// After the depth-averaged velocities (dahv, which a node velocity that is not a number makes
// one too): `velocity_flag` is the grid-wide sum of the flags of the processes (0 when every
// wet node's dahv was within the range). When it is not 0, the owned nodes are searched (a
// collective step) and the owner of the first node whose dahv is beyond the range stops the run.
void check_velocity_range(double velocity_flag);

// This process's flag term for check_velocity_range: 0, or 1 when the dahv of a wet node was
// beyond the range.
inline double velocity_flag_term(bool all_in_range) { return all_in_range ? 0.0 : 1.0; }

}  // namespace korvel
