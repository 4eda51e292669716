// Hydraulic structures in the time step (phase step_hydraulics): the series update, the
// downstream elevations of the structures, their flows summed over the processes, the marks
// of the elements and sides of installed structures and the normal velocity through each of
// their two faces.
#pragma once

#include <mpi.h>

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

}  // namespace korvel
