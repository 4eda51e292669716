// Node property files of the initialisation: friction, bed deformation, Shapiro filter,
// horizontal diffusivity, advection mode, Coriolis factors, wind scaling, heat-budget surface
// properties (phase 18, init_property_files in init_phases.hpp), and the diffusivity bounds
// that the turbulence set-up reads first.
#pragma once

namespace korvel {

// "diffmin.gr3" and "diffmax.gr3", read together node by node into mix.diffmin and
// mix.diffmax (itur 3 or 4; called by the turbulence set-up). Stops with "Check diffmin.gr3",
// "Check diffmax.gr3" or "diffmin > diffmax:" and the node number.
void read_diffusivity_bounds();

}  // namespace korvel
