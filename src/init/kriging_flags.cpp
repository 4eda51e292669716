// Phase 20, first: the kriging flags of the elements, from inter_mom or "krvel.gr3".
#include "init/init_phases.hpp"
#include "init/kriging_setup.hpp"
#include "runtime/node_files.hpp"
#include "runtime/abort.hpp"
#include "state/momentum_state.hpp"
#include "state/settings.hpp"

namespace korvel {

void init_kriging_flags() {
  if (param.inter_mom != -1) {
    for (int ie = 1; ie <= dom.nea; ++ie) mom.krig_flag_e(ie) = param.inter_mom;
    return;
  }
  // Sized to npa, not only the resident nodes, because the flags are formed for elements up to
  // nea, whose corner nodes include ghost nodes.
  Array1<double> value(dom.npa);
  read_node_file(
      "krvel.gr3", "Check krvel.gr3", 3,
      [](int i, const double* v) {
        // The range test is negated so that a NaN, which fails both comparisons, stops the run
        // too.
        if (!(v[2] >= 0.0 && v[2] <= 1.0)) abort_ff("Unknown interpolation flag in krvel.gr3:", i);
      },
      [&](int local, const double* v) { value(local) = v[2]; });
  kriging_flags_from_nodes(dom, value, mom.krig_flag_e);
}

}  // namespace korvel
