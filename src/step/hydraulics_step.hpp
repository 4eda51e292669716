// Hydraulic structures in the time step (phase step_hydraulics): the series update, the
// downstream elevations of the structures, their flows summed over the processes, the marks
// of the elements and sides of installed structures and the normal velocity through each of
// their two faces.
#pragma once

#include <mpi.h>

#include <vector>

#include "state/array.hpp"
#include "state/structure_state.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

// The marks of the installed structures and their face velocities, from the structure flows
// q_block and the elevation eta2 (npa) of subdomain d: ht_elem_flag (the smallest structure of
// an element's nodes, when installed), ht_side_mark (structure and face of a side, -1.0 as
// face across the faces) and block_vel (flow over the wet face area, summed exactly over the
// processes of comm; -99.0 where not installed). Each face side counts on the lowest-ranked
// process where it is resident, with a depth of at least h0. Stops with
// "MAIN: Block areas<=0:" for an installed structure whose face has no area (`it` names the
// step). Collective on comm.
void structure_marks(StructureTable& h, const Subdomain& d, const Array1<double>& eta2, double h0,
                     MPI_Comm comm, int it);

// True when the run has hydraulic structures (ihydraulics /= 0 and at least one structure).
bool structures_active();

// Elevation system, before the rows: the flow of every installed structure through its
// faces in this step, block_face_flux: the implicit mix of the depth-integrated velocity flux
// through the faces (the mean of both faces, summed exactly over the processes) and, relaxed by
// block_nudge, the structure flow q_block; and the wet cross-section of each face,
// block_face_wet_area. A flow that would leave a face without a wet side is 0, and so are then
// q_block and the face velocities block_vel the momentum imposes. Collective.
void structure_face_fluxes();

// Elevation system: the increment of the right-hand side elev_rhs(i) of resident node i (a node
// of a structure's pairs) by the faces of installed structures: every face side through the
// node carries half of its share of block_face_flux, out of face 1 and into face 2, so the
// water that leaves one face reaches the other to round-off. On the face the flow leaves only
// the wet sides take part, by their part of the wet cross-section; on the face it enters every
// side does, by its part of the face area (a dry one at depth h0). Stops with
// "MAIN: hydrau. dep<h0" on a wet face side shallower than h0.
double structure_rhs(int i);

// After the solve: over[i] = 1 (on every process) for each structure whose flow leaves a node of
// its face with less than h0 of water in the elevation eta (npa), the face taking more water than
// it held; true when there is one. Collective.
bool structures_overdrawn(const Array1<double>& eta, std::vector<int>& over);

// For each structure marked in `over`, the part of its flow that leaves its giving face nodes
// with h0 of water: the elevation being linear in the flow, from the solutions with the whole
// flow (eta_full) and without it (eta_without); 1 for the others. Collective.
void structure_overdraw_scales(const Array1<double>& eta_full, const Array1<double>& eta_without,
                               const std::vector<int>& over, std::vector<double>& scale);

// Scales the face flux, the flow and the face velocities of every structure by `scale`.
void scale_structure_flows(const std::vector<double>& scale);

// Momentum: the velocity of a wet structure side j at the levels kbs..nvrt, relaxed by
// block_nudge from its value at the start of the phase (vel_prev(2, nvrt, nsa)) towards the
// face velocity along the side normal (a face side) or along block_dir (a side joining the
// faces). Does nothing on a side of no installed structure.
void structure_side_velocity(int j, int kbs, const Array3<double>& vel_prev);

}  // namespace korvel
