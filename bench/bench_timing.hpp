// Timing of the MPI benchmarks.
#pragma once

#include <mpi.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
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

// The benchmark clock: wall time, or with KORVEL_BENCH_CPU set in the environment the CPU time
// of the process (less sensitive to other work on a shared machine, blind to waiting).
inline double bench_clock() {
  static const bool cpu = std::getenv("KORVEL_BENCH_CPU") != nullptr;
  if (!cpu) return MPI_Wtime();
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}
// Seconds per call of f, the slowest process's figure, over enough calls to fill ~0.2 s; the
// best of three such trials (the machine may be shared), or of KORVEL_BENCH_TRIALS trials.
inline double time_per_call(const std::function<void()>& f) {
  static const int trials = std::getenv("KORVEL_BENCH_TRIALS") != nullptr
                                ? std::max(1, std::atoi(std::getenv("KORVEL_BENCH_TRIALS")))
                                : 3;
  f();  // warm-up
  double best = 1e300;
  int reps = 1;
  for (int trial = 0; trial < trials;) {
    MPI_Barrier(par.comm);
    const double t0 = bench_clock();
    for (int r = 0; r < reps; ++r) f();
    double t = bench_clock() - t0, tmax = 0;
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
