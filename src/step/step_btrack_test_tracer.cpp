// Backtracking test (ibtrack_test 1): after the vertical velocity the solid-body rotation and a
// still surface are imposed again, and the side values that the backtracking found become the
// node values of tracer 1: in every triangle the value at a node of the linear field through
// the three side midpoints, averaged over the elements around the node. The start-up refuses
// the test on a grid with quadrilaterals.
#include "runtime/exchange.hpp"
#include "state/fields_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"

namespace korvel {

void step_btrack_test_tracer() {
  const int nvrt = vgrid.nvrt;
  impose_btrack_test_rotation();
  for (int i = 1; i <= dom.npa; ++i)
    for (int k = 1; k <= nvrt; ++k) fld.tr_nd(1, k, i) = 0.0;
  // Each resident node sums the terms of its elements in ball order, so that every process
  // count adds them in the same order.
  for (int i = 1; i <= dom.np; ++i) {
    for (int j = 1; j <= dom.nne(i); ++j) {
      const int e = dom.indel(j, i);
      if (e <= 0) continue;
      const int n = dom.i34(e);
      for (int p = 1; p <= 3; ++p) {
        if (dom.elnode(p, e) != i) continue;
        const int sp = dom.elside(p, e);
        const int s1 = dom.elside(pos.cycle_next(1, p, n), e);
        const int s2 = dom.elside(pos.cycle_next(2, p, n), e);
        for (int k = 1; k <= nvrt; ++k)
          fld.tr_nd(1, k, i) += stp.tsd(k, s1) + stp.tsd(k, s2) - stp.tsd(k, sp);
      }
    }
    for (int k = 1; k <= nvrt; ++k) fld.tr_nd(1, k, i) /= dom.nne(i);
  }
  exchange_p3d_tr(fld.tr_nd);
}

}  // namespace korvel
