#include "init/model_init.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "init/grid_setup.hpp"
#include "init/init_phases.hpp"
#include "init/read_params.hpp"
#include "runtime/abort.hpp"
#include "runtime/clock.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/input_file.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

namespace {

// Phase 1: the shared fatal log in rank order, the warning file, the run log and budgets.
void open_start_logs() {
  parallel_rrsync(1);
  // Process 0 creates (replaces) the shared file; the others append to it, so that abort
  // lines of processes that fail together never overwrite each other.
  if (par.myrank == 0) {
    open_unit_or_abort(unit_fort11, "fort.11", OpenStatus::replace);
    close_unit(unit_fort11);
  }
  // Every process, process 0 too, writes at the end of the file.
  open_unit_or_abort(unit_fort11, "fort.11", OpenStatus::append);
  parallel_rrsync(-1);

  const std::string warn = "outputs/nonfatal_" + rank_tag(par.myrank);
  if (!open_unit(unit_nonfatal, warn, OpenStatus::replace))
    parallel_abort("cannot open file " + warn + " (the directory outputs/ must exist)");

  std::string date, time;
  wall_clock(date, time);
  if (par.myrank == 0) {
    open_unit_or_abort(unit_mirror, "mirror.out", OpenStatus::replace);
    open_unit_or_abort(unit_total_tr, "total_TR.dat", OpenStatus::replace);
    open_unit_or_abort(unit_flux, "flux.dat", OpenStatus::replace);
    open_unit_or_abort(unit_total, "total.dat", OpenStatus::replace);
    mirror_line("Run begins at " + date + ", " + time);
    const std::string header =
        "Time (days), volume, mass, potential E, kinetic E, total E, friction loss (Joule), "
        "energy leak (Joule)";
    unit_write_line(unit_total, std::string(200 - header.size(), ' ') + header);
  }
}

// Phase 17: a pre-processing run ends the program here, normally.
[[noreturn]] void preprocessing_stop() {
  std::fputs((ff("Pre-processing completed successfully!") + "\n").c_str(), stdout);
  std::fflush(stdout);
  close_units(1, max_unit);
  parallel_finalize();
  std::exit(0);
}

}  // namespace

int compute_last_step(double rnday, double dt) {
  if (!(dt > 0.0) || !std::isfinite(dt)) abort_ff("init: dt must be positive; dt =", dt);
  if (!(rnday >= 0.0)) abort_ff("init: rnday must not be negative; rnday =", rnday);
  const double steps = rnday * 86400.0 / dt + 0.5;
  if (!(steps < 2147483648.0))
    abort_ff("init: the number of steps rnday*86400/dt exceeds the 32-bit range; rnday, dt =",
             rnday, dt);
  return static_cast<int>(steps);
}

void set_step_range(int& last_step) {
  last_step = compute_last_step(param.rnday, param.dt);
  run.last_step = last_step;
  run.records_per_file = std::min(last_step, param.ihfskip) / param.nspool;
}

void check_grid_options() {
  if (grd.lhas_quad) {
    if (param.indvel < 0 || param.inunfl == 1)
      parallel_abort("INIT: quad grid does not work for certain options");
    // The test tracer turns side values into node values with the triangle formula.
    if (param.ibtrack_test == 1)
      parallel_abort("INIT: btrack cannot have quads; ibtrack_test = 1 needs a grid of triangles");
  }
  if (dom.nsa < dom.npa || dom.nsa < dom.nea) parallel_abort("npa>nsa.or.nea>nsa");
}

void model_init(int& iths, int& last_step) {
  // "param.in" is read once for every key the initialisation looks up.
  const InputHold keep_params(param_file);

  // 1-4: logs, parameters, position tables, grid and communication.
  open_start_logs();
  read_params();
  fill_nx(pos);
  fill_cycle_next(pos);
  setup_grid_and_comm();
  check_grid_options();

  // 5-14: model state, start-up geometry, boundaries, structures, sources.
  init_allocate_state();
  if (param.consv_check != 0) init_flux_regions();
  init_fill_state();
  if (param.itr_met == 4) init_weno();
  fill_quad_corner(pos);
  init_vgrid_nodes();
  init_geometry();
  init_open_boundaries();
  if (param.ihydraulics != 0) init_hydraulics();
  if (param.if_source == 1) init_sources();

  // 15-17: step range, side neighbours, the end of a pre-processing run.
  set_step_range(last_step);
  init_side_neighbours();
  if (param.ipre != 0) preprocessing_stop();

  // 18-24: property files, turbulence, nudging, stations, backtracking, kriging.
  init_property_files();
  init_turbulence();
  init_nudging_and_flags();
  if (param.iout_sta != 0) init_stations();
  init_backtrack_paths();
  init_kriging();
  if (par.myrank == 0) mirror_line(ff("done init (1)..."));

  // 25-33: initial state (cold start, then a hot start over it), time series, outputs.
  iths = 0;
  init_cold_start();
  if (param.ihot != 0) init_hot_start(iths);
  init_tracer_nudging_series();
  init_boundary_series();
  if (param.if_source == 1) init_source_series();
  if (param.ihydraulics != 0) init_structure_series();
  init_eta_copies();
  if (par.myrank == 0) mirror_line(ff("Done initializing variables"));
  init_outputs();
  if (par.myrank == 0) mirror_line(ff("Done initializing outputs"));
  if (param.ihot == 0) iths = 0;

  // 34-36: initial diagnostic state, the last log line, the end.
  init_diagnostic_state(iths);
  if (param.ihot == 2) init_restart_continuation();
  if (par.myrank == 0) {
    mirror_line(ff("time stepping begins...", iths + 1, last_step));
    flush_unit(unit_mirror);
  }
  run.max_diff_number = 0.0;
  run.iths = iths;
  init_release_scratch();
}

}  // namespace korvel
