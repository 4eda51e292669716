// Kernels of the turbulence-closure phase (step_turbulence, step_phases.hpp), as functions of
// their arguments so that one column can be checked alone.
#pragma once

namespace korvel {

// Limits of the Pacanowski-Philander closure at one node [m2 s-1].
struct PpLimits {
  double vmax = 0.0;  // largest viscosity
  double vmin = 0.0;  // smallest viscosity
  double tmin = 0.0;  // smallest diffusivity
};

// The limits at depth d [m]: the first set up to h1, the second from h2, linear in depth
// strictly between.
PpLimits pp_limits(double d, double h1, double h2, const PpLimits& at_h1, const PpLimits& at_h2);

// One wet column of the P&P closure: levels kb..nvrt of density rho [kg m-3], heights z [m]
// and node velocities u, v [m s-1], all indexed from level 1 (rho[k - 1] is level k); writes
// dfv and dfh [m2 s-1] at levels kb..nvrt and leaves the others. Stops with "STEP: k1=k2" when
// a level has no second level for its shear (kb = nvrt).
void pp_column(int kb, int nvrt, const double* rho, const double* z, const double* u,
               const double* v, double rho0, const PpLimits& lim, double* dfv, double* dfh);

}  // namespace korvel
