#include "step/model_step.hpp"

#include <algorithm>
#include <cstdio>

#include "numerics/eqstate.hpp"
#include "numerics/levels.hpp"
#include "numerics/nodalvel.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"
#include "step/tracer_phase.hpp"

namespace korvel {

namespace {

void progress(const char* text) {
  if (par.myrank == 0) mirror_ff(text);
}

}  // namespace

// The step-scoped arrays: created at the first step, kept, and reset at every entry.
void enter_step_data() {
  const int nvrt = vgrid.nvrt, nea = dom.nea, nsa = dom.nsa, npa = dom.npa;
  const int npg = grd.np_global;
  if (!stp.created) {
    alloc_or_abort("STEP: other allocation failure", [&] { stp.baroc_grad_e.resize(nvrt, nea, 2); });
    alloc_or_abort("STEP: alloc failure (3)", [&] { stp.nudge_node_buf.resize(npg); });
    if (param.if_source == 1)
      alloc_or_abort("STEP: allocation failure (2)",
                     [&] {
                       stp.msource_elem.resize(param.ntracers, nea);
                       stp.msource_share.resize(param.ntracers, nea);
                       stp.source_layer_flow.resize(nea);
                       stp.source_valued_flow.resize(param.ntracers, nea);
                       stp.source_tracer_flow.resize(param.ntracers, nea);
                     });
    if (param.ibtrack_test == 1)
      alloc_or_abort("STEP: tsd allocation failure", [&] { stp.tsd.resize(nvrt, nsa); });
    if (param.nws == 4)
      alloc_or_abort("MAIN: failed to alloc. (71)", [&] { stp.wind_field_buf.resize(npg, 3); });
    alloc_or_abort("STEP: other allocation failure", [&] {
      stp.tide_potential.resize(npa);
      stp.vsource_elem.resize(nea);
      stp.eta_bnd.resize(npa);
      stp.uv_int_side.resize(2, nsa);
      stp.cdu_side.resize(nsa);
      stp.drag_side.resize(nsa);
      stp.hhat.resize(nsa);
      stp.sav_drag_side.resize(nsa);
      stp.sav_fac_side.resize(nsa);
      stp.bcc_grad.resize(2, nvrt, nea);
      stp.ghat1.resize(2, nea);
      stp.elev_rhs.resize(dom.np);
    });
    // The tracers' budget: the parts' flows of the solved rows, the sides' corrections and
    // what the surface takes in the transport.
    if (tracers_transported())
      alloc_or_abort("STEP: other allocation failure", [&] {
        stp.part_inflow.resize(4, nea);
        stp.side_flux_fix.resize(nvrt, nsa);
        stp.tr_top_export.resize(std::max(param.ntracers, 1), std::max(dom.ne, 1));
      });
    stp.created = true;
  }
  // Reset what a phase may read before this step writes it. The other arrays are written
  // whole by their phase before any reader: the nudging record buffer by each read, the tidal
  // potential (phase 3), the volume sources (phase 9), the imposed elevations and the side
  // terms (phase 16), the element vectors (phase 18) and the row right-hand sides (phase 19).
  // The baroclinic arrays are read only with ibcc = 0; the side integrals already by the
  // structures (phase 7).
  if (param.ibcc == 0) {
    stp.baroc_grad_e.fill(0.0);
    stp.bcc_grad.fill(0.0);
  }
  stp.msource_elem.fill(0.0);
  stp.msource_share.fill(0.0);
  stp.source_layer_flow.fill(0.0);
  stp.source_valued_flow.fill(0.0);
  stp.source_tracer_flow.fill(0.0);
  stp.tsd.fill(0.0);
  stp.wind_field_buf.fill(0.0);
  stp.uv_int_side.fill(0.0);
  stp.ramp_tide = stp.ramp_baroc = stp.ramp_wind = stp.ramp_ss = 0.0;
  stp.part_inflow_made = false;
  stp.side_flux_fixed = false;
}

void step_mean_density() {
  if (param.ibcc_mean == 1 || (param.ihot == 0 && param.flag_ic(1) == 2))
    ts_profile_to_elem();
  else
    fld.density_mean_elem.fill(0.0);
}

void model_step(const int& it) {
  enter_step_data();
  run.it = it;
  run.time = static_cast<double>(it) * param.dt;

  step_ramps();
  step_bed_deform_fraction();
  step_tide_potential();
  step_atmosphere();
  step_wind_stress();
  step_tracer_nudging_inputs();
  if (param.ihydraulics != 0) step_hydraulics();
  step_boundary_text_series();
  step_boundary_nc_series();
  stp.vsource_elem.fill(0.0);
  if (param.if_source == 1) step_source_series();
  step_flow_bc();
  if (param.bfric == 1 || param.bfric == -1) step_bottom_drag();
  if (param.itur == 2 || param.itur == 3) step_turbulence();
  step_horizontal_viscosity();
  if (param.iupwind_mom == 0)
    step_backtracking();
  else
    step_eulerian_advection();
  step_first_preparation();
  if (param.ibcc == 0) step_baroclinic_force();
  step_second_preparation();
  step_elevation_solve();
  step_momentum();
  if (param.inu_elev == 1 || param.inu_uv == 1) step_nudging();
  step_vertical_velocity();
  if (param.ibtrack_test == 1) step_btrack_test_tracer();
  if (tracers_transported()) step_tracer_transport();
  step_tracer_end();

  // Levels update: the depths follow the bed, then the wet/dry state, the levels and the node
  // velocities follow the new elevation and depths; the tracers of each column are shared over
  // its new levels.
  const bool tracers = tracers_transported();
  static Array2<double> zold;
  static Array1<int> dry_old, bottom_old;
  if (tracers) {
    alloc_or_abort("STEP: other allocation failure", [&] {
      zold = lev.zcor_elem;
      dry_old = lev.idry_e;
      bottom_old = lev.elem_bottom;
    });
  }
  step_depth_update();
  if (param.inunfl == 0)
    levels0(run.iths, it);
  else
    levels1(run.iths, it);
  if (tracers) tracer_level_remap(zold, dry_old, bottom_old);
  progress("done recomputing levels...");
  nodalvel();

  step_budgets_and_density();

  step_mean_density();

  step_global_output();
  if (param.iout_sta != 0) step_station_output();
  if (param.hotout == 1 && param.hotout_write > 0 && it % param.hotout_write == 0)
    step_restart_files();

  if (par.myrank == 0) {
    char line[96];
    std::snprintf(line, sizeof line, "TIME STEP= %12d;  TIME= %20.6f", it, run.time);
    mirror_line(line);
  }
  parallel_barrier();
}

}  // namespace korvel
