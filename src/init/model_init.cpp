#include "init/model_init.hpp"

#include <climits>
#include <cmath>
#include <string>

#include "init/grid_setup.hpp"
#include "runtime/abort.hpp"
#include "runtime/clock.hpp"
#include "runtime/param_reader.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"

namespace korvel {

namespace {

constexpr const char* param_file = "param.in";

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
        "Time (hours), volume, mass, potential E, kinetic E, total E, friction loss (Joule), "
        "energy leak (Joule)";
    unit_write_line(unit_total, std::string(200 - header.size(), ' ') + header);
  }
}

// Phase 2: the settings the grid and the step range need.
void read_settings() {
  param.ics = get_param_int(param_file, "ics");
  if (param.ics != 1 && param.ics != 2) abort_ff("Unknown ics", param.ics);
  param.rearth_pole = get_param_real(param_file, "rearth_pole");
  param.rearth_eq = get_param_real(param_file, "rearth_eq");
  param.ipre = get_param_int(param_file, "ipre");
  if (param.ipre != 0 && par.nproc > 1) parallel_abort("ipre/=0 is not enabled for nproc>1");
  param.ihot = get_param_int(param_file, "ihot");
  if (param.ihot < 0 || param.ihot > 2) abort_ff("Unknown ihot", param.ihot);
  param.rnday = get_param_real(param_file, "rnday");
  param.dt = get_param_real(param_file, "dt");
  param.ntracers = 2;
}

}  // namespace

int compute_last_step(double rnday, double dt) {
  if (!(dt > 0.0)) abort_ff("init: dt must be positive; dt =", dt);
  if (!(rnday >= 0.0)) abort_ff("init: rnday must not be negative; rnday =", rnday);
  const double steps = rnday * 86400.0 / dt + 0.5;
  if (!(steps < 2147483648.0))
    abort_ff("init: the number of steps rnday*86400/dt exceeds the 32-bit range; rnday, dt =",
             rnday, dt);
  return static_cast<int>(steps);
}

void model_init(int& iths, int& last_step) {
  open_start_logs();
  read_settings();
  fill_cycle_next(pos);

  // Grid and communication set-up.
  setup_grid_and_comm();

  last_step = compute_last_step(param.rnday, param.dt);
  iths = 0;
  run.iths = iths;
  run.last_step = last_step;
  if (par.myrank == 0) {
    mirror_line(ff("time stepping begins...", iths + 1, last_step));
    flush_unit(unit_mirror);
  }
}

}  // namespace korvel
