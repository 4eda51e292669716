// Pieces of the budgets phase (step_budgets_and_density, step_phases.hpp) that are also used
// alone.
#pragma once

#include <string>

namespace korvel {

// The "flux.dat" record of model time `days` [days] and the n region fluxes f[0..n-1] [m3 s-1]:
// the days in F16.6, then each flux as a blank and E14.4 (a three-digit exponent takes the
// place of the "E"), at most 6000 fluxes per line; later lines hold only fluxes. Lines are
// separated by '\n', without one at the end.
std::string flux_record(double days, const double* f, int n);
// The same record appended to `out`.
void flux_record_append(std::string& out, double days, const double* f, int n);

}  // namespace korvel
