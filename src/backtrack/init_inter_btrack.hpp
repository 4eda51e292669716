// Set-up of the exchange of backtracking paths: the message datatype of one bt_type and the
// capacity of the per-process queue of records.
#pragma once

namespace korvel {

// Queue capacity int(max_nsa * s1_mxnbt * nvrt): the product formed in double in that order
// and truncated toward zero. A product outside the 32-bit range (or not a number) stops the
// run with a message naming the three values.
int compute_mxnbt(int max_nsa, double s1_mxnbt, int nvrt);

// Collective over the model communicator: btk.mxnbt from the largest nsa of all processes,
// param.s1_mxnbt and vgrid.nvrt; btk.bt_mpitype built from the field addresses of btk.sample
// and committed. A failed MPI call stops the run with its message and the MPI code.
void init_inter_btrack();

}  // namespace korvel
