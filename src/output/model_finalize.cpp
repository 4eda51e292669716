#include "output/model_finalize.hpp"

#include <string>

#include "runtime/clock.hpp"
#include "runtime/units.hpp"
#include "state/parallel_state.hpp"

namespace korvel {

void model_finalize() {
  if (par.myrank == 0) {
    std::string date, time;
    wall_clock(date, time);
    mirror_line("Run completed successfully at " + date + ", " + time);
  }
  close_units(1, 2000);
}

}  // namespace korvel
