// Explicit tracer transport (itr_met 1 upwind, 2 TVD): advances tr_el of all tracers over one
// step dt on the prisms of the wet resident elements, with explicit horizontal advection,
// implicit vertical diffusion and vertical advection that is implicit upwind (upwind mode and
// upwind-fallback elements) or explicit with a TVD correction, sub-cycled under a Courant limit
// common to all processes.
//
// Reads the shared state the step prepares (side velocities, level heights, wet/dry flags,
// vface_flux, the source and flux terms, boundary tables, diffusivities); writes tr_el (ghosts
// refreshed: both tiers in TVD mode), idry_e_2t (TVD mode), the warning file and, on process 0,
// one line of "fort.17" per call.
#pragma once

#include "transport/tvd_limiting.hpp"

namespace korvel {

// it: step number (log lines only); use_tvd: TVD with per-element upwind fallback, else
// upwind; ntracers: first extent of the tracer arrays; diff_number: largest explicit horizontal
// diffusion number of the call (0 when none).
void transport(const int& it, const bool& use_tvd, const int& ntracers, double& diff_number);

// Choices of the explicit transport that only comparisons change.
struct TransportOptions {
  TvdCoefficientRule tvd_rule = TvdCoefficientRule::downwind_prism;
};
extern TransportOptions transport_options;

}  // namespace korvel
