#include "step/model_step.hpp"

#include <cstdio>

#include "output/output_file.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"

namespace korvel {

void model_step(const int& it) {
  run.it = it;
  run.time = it * param.dt;

  // Global output: the records of this step reach the disk before the step ends, so that a
  // stop of the job by another process keeps them.
  if (param.nspool > 0 && it % param.nspool == 0) sync_output_file();

  if (par.myrank == 0) {
    char line[96];
    std::snprintf(line, sizeof line, "TIME STEP= %12d;  TIME= %20.6f", it, run.time);
    mirror_line(line);
  }
  parallel_barrier();
}

}  // namespace korvel
