// Turbulence closure set-up (phase 19, init_turbulence in init_phases.hpp): prescribed
// viscosity and diffusivity, or the closure constants, diffusivity bounds and initial
// turbulence state of the two-equation closure.
#pragma once

#include <string_view>

#include "state/closure_state.hpp"

namespace korvel {

// The closure constants of turb_met ("MY", "KL", "KE", "KW", "UB") with c_mu0 and
// dissipation_min. "MY" needs turb_stab "GA" ("MY must use Galperins ASM:" and turb_stab);
// another turb_met stops with "Unknown turb_met:", a turb_stab other than "GA" or "KC" with
// "Unknown turb_stab:", each followed by the value.
ClosureConstants closure_constants(std::string_view turb_met, std::string_view turb_stab);

// Smallest mixing length of a node of depth dp [m]: 2 q2min 0.1 max(h0, dp), 2 q2min formed as
// a sum.
double min_mixing_length(double q2min, double h0, double dp);

}  // namespace korvel
