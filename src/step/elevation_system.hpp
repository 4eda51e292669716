// The pieces of the elevation phases of a step (first preparation, second preparation,
// assembly and solve), each on the process-wide state, in the order the phases call them.
// The phases themselves are declared in step_phases.hpp.
#pragma once

namespace korvel {

// First preparation: the imposed elevation of every held open-boundary node (stp.eta_bnd,
// -9999 elsewhere).
void prepare_boundary_elevations();
// First preparation: htot, uv_int_side, cdu_side, drag_side, the vegetation terms and hhat of
// every wet side, ghosts included (0 at dry sides).
void prepare_side_terms();

// Second preparation: the explicit element vector ghat1 of every element.
void assemble_element_vectors();
// The row of every resident node: mom.wcont_matrix and stp.elev_rhs.
void assemble_elevation_rows();

// The elevation solve: eta1 = eta2, the solve, the exchange (with structures, solved again
// when a structure's flow would take a face node below its water: the flow is cut to what
// the face holds), elev_max; returns etatot, the sum of |eta2| over the grid (each node once),
// the same on any number of processes.
double solve_elevation();

}  // namespace korvel
