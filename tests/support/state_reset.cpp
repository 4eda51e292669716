/*
 * Empties the process-wide model state by assigning fresh default objects or calling a group's
 * release or reset. The groups that hold the table's arrays go first, then the grid, subdomain and
 * vertical sizes behind their extents.
 */
#include "state_reset.hpp"

#include "init/init_locals.hpp"
#include "state/boundary_state.hpp"
#include "state/closure_state.hpp"
#include "state/forcing_state.hpp"
#include "state/kriging_state.hpp"
#include "state/run_state.hpp"
#include "state/source_state.hpp"
#include "state/station_state.hpp"
#include "state/step_state.hpp"
#include "state/structure_state.hpp"
#include "state/tsic_state.hpp"
#include "state/weno_state.hpp"
#include "state_table.hpp"

namespace korvel::test {

void reset_model_state() {
  release_model_state();
  grd = GridState();
  dom.release();
  vgrid = VgridState();
  run = RunState();
  stp = StepState();
  bnd = BoundaryTables();
  krig = KrigingZones();
  sta = Stations();
  hyd = StructureTable();
  src_sink = SourceSinks();
  gls = ClosureConstants();
  tsic = TsicProfile();
  sflux.reset();
  init_local = InitLocals();
  weno.release();
}

// The settings need their own assignment, because the plain reset leaves param as it is.
void reset_model_state(const Settings& saved) {
  reset_model_state();
  param = saved;
}

}  // namespace korvel::test
