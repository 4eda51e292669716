// The process-wide instances of the state groups.
#include "state/positions.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"

namespace korvel {

Settings param;
RunState run;
PositionTables pos;

void fill_cycle_next(PositionTables& p) {
  p.cycle_next.resize(3, 4, Dim(3, 4));
  for (int n = 3; n <= 4; ++n)
    for (int j = 1; j <= n; ++j)
      for (int k = 1; k <= n - 1; ++k) p.cycle_next(k, j, n) = (j + k - 1) % n + 1;
}

}  // namespace korvel

#include "state/grid_state.hpp"

namespace korvel {
GridState grd;
}  // namespace korvel
