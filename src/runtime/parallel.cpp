/*
 * Starts and stops MPI and fills the shared `par` state that the barrier and the token ring read,
 * so parallel_init must run before them. Each MPI status is kept in par.ierr and checked at once.
 * With one process, the barrier and the ring return without calling MPI.
 */
#include "runtime/parallel.hpp"

#include <mpi.h>

#include "runtime/abort.hpp"
#include "state/parallel_state.hpp"

namespace korvel {

void parallel_init(int* argc, char*** argv) {
  par.ierr = MPI_Init(argc, argv);
  if (par.ierr != MPI_SUCCESS) parallel_abort_mpi(par.ierr);
  par.ierr = MPI_Comm_dup(MPI_COMM_WORLD, &par.comm);
  if (par.ierr != MPI_SUCCESS) parallel_abort_mpi(par.ierr);
  // Let the model's own checks see MPI failures instead of the library aborting silently.
  par.ierr = MPI_Comm_set_errhandler(par.comm, MPI_ERRORS_RETURN);
  if (par.ierr != MPI_SUCCESS) parallel_abort_mpi(par.ierr);
  par.ierr = MPI_Comm_size(par.comm, &par.nproc);
  if (par.ierr != MPI_SUCCESS) parallel_abort_mpi(par.ierr);
  par.ierr = MPI_Comm_rank(par.comm, &par.myrank);
  if (par.ierr != MPI_SUCCESS) parallel_abort_mpi(par.ierr);
  par.rtype = MPI_DOUBLE;
  par.itype = MPI_INT;
  // Set last, once communicator, size, rank and types are in place.
  par.started = true;
}

void parallel_finalize() {
  par.ierr = MPI_Finalize();
  if (par.ierr != MPI_SUCCESS) parallel_abort_mpi(par.ierr);
  par.started = false;
}

void parallel_barrier() {
  if (par.nproc == 1) return;
  par.ierr = MPI_Barrier(par.comm);
  if (par.ierr != MPI_SUCCESS) parallel_abort_mpi(par.ierr);
}

namespace {
void token_send(int dest, int tag) {
  int token = 1;
  // The synchronous send completes only after the matching receive has started.
  par.ierr = MPI_Ssend(&token, 1, par.itype, dest, tag, par.comm);
  if (par.ierr != MPI_SUCCESS)
    abort_ff_mpi(par.ierr, "PARALLEL_RRSYNC: send start msg:", dest, tag);
}
void token_recv(int src, int tag) {
  int token = 0;
  par.ierr = MPI_Recv(&token, 1, par.itype, src, tag, par.comm, &par.rr_status);
  if (par.ierr != MPI_SUCCESS)
    abort_ff_mpi(par.ierr, "PARALLEL_RRSYNC: recv start msg:", src, tag);
}
}  // namespace

void parallel_rrsync(int k) {
  if (par.nproc == 1 || k == 0) return;
  const int r = par.myrank;
  const int last = par.nproc - 1;
  if (k == 1) {
    if (r > 0) token_recv(r - 1, 1);
    return;
  }
  // Tags are cycle numbers. With 3 processes, rrsync(2) on rank 0 sends tag 1 to rank 1, waiting
  // in rrsync(1); rank 2 sends tag 2 to rank 0, which then opens cycle 2.
  if (k > 1) {
    if (r < last)
      token_send(r + 1, k - 1);
    else
      token_send(0, k);
    if (r > 0)
      token_recv(r - 1, k);
    else
      token_recv(last, k);
    return;
  }
  // -k must be the open cycle, whose tag the next rank awaits; the barrier then holds everyone
  // until the last rank has finished.
  const int c = -k;
  if (r < last) token_send(r + 1, c);
  par.ierr = MPI_Barrier(par.comm);
  if (par.ierr != MPI_SUCCESS) parallel_abort_mpi(par.ierr);
}

}  // namespace korvel
