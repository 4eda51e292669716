// Phase 8 of the initialisation (itr_met = 4): the tables of the WENO transport.
#include "init/init_phases.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "transport/weno_stencils.hpp"

namespace korvel {

void init_weno() {
  mark_boundary_elements();
  side_quadrature_points();
  build_weno_p1();
  if (param.ip_weno == 2) build_weno_p2();
  if (par.nproc == 1 && param.ipre != 0) write_weno_diagnostics();
}

}  // namespace korvel
