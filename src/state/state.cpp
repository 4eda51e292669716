// The process-wide instances of the state groups.
#include "state/positions.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"

namespace korvel {

Settings param;
RunState run;
PositionTables pos;

// The sum j + k wraps by subtracting 3 once it reaches 4: j = 2, k = 1 gives 3, while j = 2, k = 2
// gives 1.
void fill_nx(PositionTables& p) {
  p.nx.resize(3, 2);
  for (int j = 1; j <= 3; ++j)
    for (int k = 1; k <= 2; ++k) p.nx(j, k) = j + k >= 4 ? j + k - 3 : j + k;
}

void fill_cycle_next(PositionTables& p) {
  // Dim(3, 4) makes the last subscript run from 3 to 4, so the node count n indexes it directly.
  p.cycle_next.resize(3, 4, Dim(3, 4));
  for (int n = 3; n <= 4; ++n)
    for (int j = 1; j <= n; ++j)
      for (int k = 1; k <= n - 1; ++k) p.cycle_next(k, j, n) = j + k > n ? j + k - n : j + k;
}

void fill_quad_corner(PositionTables& p) {
  p.quad_corner.resize(4, 2);
  // Corners run counter-clockwise from (-1, -1); these arrays count from 0, so node 3 reads entry
  // 2, (1, 1).
  const int xi[4] = {-1, 1, 1, -1};
  const int eta[4] = {-1, -1, 1, 1};
  for (int i = 1; i <= 4; ++i) {
    p.quad_corner(i, 1) = xi[i - 1];
    p.quad_corner(i, 2) = eta[i - 1];
  }
}

}  // namespace korvel

#include "state/grid_state.hpp"

namespace korvel {
GridState grd;
}  // namespace korvel

#include "state/source_state.hpp"

namespace korvel {
SourceSinks src_sink;
}  // namespace korvel

#include "state/step_state.hpp"

namespace korvel {
StepState stp;
}  // namespace korvel
