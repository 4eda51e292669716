// Timing of the MPI benchmarks.
#pragma once

#include <mpi.h>

#include <algorithm>
#include <functional>

#include "state/parallel_state.hpp"

namespace korvel::bench {

// The largest and the sum of a value over the processes of the model communicator.
inline double max_over(double v) {
  double m = 0.0;
  MPI_Allreduce(&v, &m, 1, MPI_DOUBLE, MPI_MAX, par.comm);
  return m;
}
inline double sum_over(double v) {
  double m = 0.0;
  MPI_Allreduce(&v, &m, 1, MPI_DOUBLE, MPI_SUM, par.comm);
  return m;
}

// Seconds per call of f, the slowest process's figure, over enough calls to fill ~0.2 s; the
// best of three such trials (the machine may be shared).
inline double time_per_call(const std::function<void()>& f) {
  f();  // warm-up
  double best = 1e300;
  int reps = 1;
  for (int trial = 0; trial < 3;) {
    MPI_Barrier(par.comm);
    const double t0 = MPI_Wtime();
    for (int r = 0; r < reps; ++r) f();
    double t = MPI_Wtime() - t0, tmax = 0;
    MPI_Allreduce(&t, &tmax, 1, MPI_DOUBLE, MPI_MAX, par.comm);
    if (tmax > 0.2 || reps >= 100000) {
      best = std::min(best, tmax / reps);
      ++trial;
    } else {
      reps *= tmax > 0.0 ? std::max(2, int(0.3 / tmax)) : 10;
    }
  }
  return best;
}

}  // namespace korvel::bench
