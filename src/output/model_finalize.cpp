#include "output/model_finalize.hpp"

#include <string>

#include "runtime/clock.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"

namespace korvel {

void model_finalize() {
  if (run.max_diff_number > 0.5)
    warn_line(ff("MAIN: max. diffusion # exceeds 0.5:", run.max_diff_number));
  if (par.myrank == 0) {
    std::string date, time;
    wall_clock(date, time);
    mirror_line("Run completed successfully at " + date + ", " + time);
  }
  close_units(1, 2000);
}

}  // namespace korvel
