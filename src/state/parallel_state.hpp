// Parallel context of one process: set by parallel_init, read everywhere.
#pragma once

#include <mpi.h>

#include <string>

namespace korvel {

struct ParallelContext {
  int nproc = 1;                  // processes in the model communicator
  int myrank = 0;                 // this process's rank, 0-based
  MPI_Comm comm = MPI_COMM_NULL;  // the model communicator (duplicate of the world)
  int ierr = 0;                   // result of the last MPI call
  MPI_Datatype rtype = MPI_DOUBLE;  // 8-byte reals
  MPI_Datatype itype = MPI_INT;     // 4-byte integers
  MPI_Status rr_status{};           // status of the round-robin token receive
  bool started = false;             // parallel_init has run
  std::string errmsg;               // shared message buffer (at most 2000 characters)
};

extern ParallelContext par;

}  // namespace korvel
