// Phase 18 (node property files, Coriolis factors) and the diffusivity bounds.
#include "init/property_files.hpp"

#include "init/node_files.hpp"
#include "runtime/abort.hpp"
#include "state/mixing_state.hpp"

namespace korvel {

void read_diffusivity_bounds() {
  GridLineFile fmin("diffmin.gr3"), fmax("diffmax.gr3");
  fmin.read_header("Check diffmin.gr3");
  fmax.read_header("Check diffmax.gr3");
  for (int i = 1; i <= grd.np_global; ++i) {
    const double lo = fmin.next_record(3)[2];
    const double hi = fmax.next_record(3)[2];
    if (lo > hi) abort_ff("diffmin > diffmax:", i);
    int local = 0;
    if (dom.node_local(i, local)) {
      mix.diffmin(local) = lo;
      mix.diffmax(local) = hi;
    }
  }
}

}  // namespace korvel
