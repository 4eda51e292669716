// Request handles and statuses of the point-to-point messages of the model (one slot per
// process), apart from the exchange kinds' own arrays in msgp_state.hpp.
//
//   struct PointRequests, instance `preq`:
//     rrqst, rstat, srqst, sstat
//
// Created by init_allocate_state with nproc entries each: requests MPI_REQUEST_NULL,
// statuses value-initialised.
#pragma once

#include <mpi.h>

#include "state/array.hpp"

namespace korvel {

struct PointRequests {
  Array1<MPI_Request> rrqst;  // (nproc) receive requests
  Array1<MPI_Status> rstat;   // (nproc) receive statuses
  Array1<MPI_Request> srqst;  // (nproc) send requests
  Array1<MPI_Status> sstat;   // (nproc) send statuses
};

extern PointRequests preq;

}  // namespace korvel
