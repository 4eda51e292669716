// Phase 27: the two records of every tracer nudging series ("_nu.nc") around the start time.
#include <string>

#include "init/init_phases.hpp"
#include "init/init_scratch.hpp"
#include "init/nudging_files.hpp"
#include "runtime/abort.hpp"
#include "runtime/netcdf_file.hpp"
#include "state/grid_state.hpp"
#include "state/nudging_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

// "tracer_concentration" must be (time, node, level, tracer) with np_global nodes, nvrt
// levels and the module's tracer count: a file made for another grid is refused, not read in
// part.
void check_shape(const NcFile& f, int varid, int ntr) {
  const std::vector<std::size_t> shape = f.var_shape(varid, "init: nudging(1)");
  // Tested first because the loop below reads entries 1 to 3 of shape.
  if (shape.size() != 4)
    abort_ff("init: nudging input " + f.path() + ": tracer_concentration has", shape.size(),
             "dimensions; expected 4");
  const char* names[] = {"node", "level", "tracer"};
  const std::size_t want[] = {static_cast<std::size_t>(grd.np_global),
                              static_cast<std::size_t>(vgrid.nvrt), static_cast<std::size_t>(ntr)};
  // Entry 0 of shape is the time dimension, so d = 0 compares shape[1] with the global node count.
  for (int d = 0; d < 3; ++d)
    if (shape[static_cast<std::size_t>(d) + 1] != want[d])
      abort_ff("init: nudging input " + f.path() + ": the " + names[d] +
                   " dimension of tracer_concentration has length",
               shape[static_cast<std::size_t>(d) + 1], "; expected", want[d]);
}

// One record of one level and tracer into the work vector, kept at the held nodes.
void load_level(const NcFile& f, int varid, std::size_t rec, int k, int jt, int j,
                Array3<float>& out) {
  Array1<float>& work = init_scratch.rwork_p_global;
  const std::size_t n = static_cast<std::size_t>(grd.np_global);
  // Start and count are given in the reverse of the file's dimension order, with positions from 1:
  // tracer jt, level k, nodes 1 to n, record rec.
  f.get_slab(varid, Slab{{static_cast<std::size_t>(jt), static_cast<std::size_t>(k), 1, rec},
                         {1, 1, n, 1}},
             work.data(), "init: nudging nc(2)");
  // The index is zero-based, and below n only when a bad value was found. The test covers all
  // global nodes, so a bad value stops the run even on a process that does not hold its node.
  const std::size_t bad = first_non_finite(work.data(), n);
  if (bad < n)
    abort_ff("init: nudging input " + f.path() + ": tracer_concentration at record " +
                 std::to_string(rec) + ", node " + std::to_string(bad + 1) + ", level " +
                 std::to_string(k) + ", tracer " + std::to_string(jt) + " is not finite:",
             work(static_cast<int>(bad) + 1));
  for (int i = 1; i <= grd.np_global; ++i) {
    int l = 0;
    // j is the tracer's number among all tracers, while jt is its place within the module's file.
    if (dom.node_local(i, l)) out(j, k, l) = work(i);
  }
}

}  // namespace

void init_tracer_nudging_series() {
  // Record r belongs to time (r - 1) * step_nu_tr. A start at 5400 with a step of 3600 gives 2.5,
  // hence irec = 2, records 2 and 3, and nudge_time = 7200, the time of the later record.
  const double r = run.time / param.step_nu_tr + 1.0;
  // Written as a negation so that a NaN also stops the run before the conversion to int.
  if (!(r < 2147483647.0)) abort_ff("init: nudging record beyond the 32-bit range at time", run.time);
  const int irec = static_cast<int>(r);
  nud.nudge_time = irec * param.step_nu_tr;
  for (int m = 1; m <= n_tr_modules; ++m) {
    // Matches the condition under which read_tracer_nudging opens a file; for other modules
    // nudging_file would stop the run.
    if (param.ntr_module(m) < 1 || param.inu_tr(m) != 2) continue;
    const NcFile& f = nudging_file(m);
    const std::optional<int> var = f.find_var("tracer_concentration", "init: nudging(1)");
    if (!var) parallel_abort("init: nudging(1)");
    check_shape(f, *var, param.ntr_module(m));
    const int j0 = param.tr_range(1, m);
    for (int k = 1; k <= vgrid.nvrt; ++k)
      for (int j = j0; j <= param.tr_range(2, m); ++j) {
        load_level(f, *var, static_cast<std::size_t>(irec), k, j - j0 + 1, j, nud.tr_nudge_rec1);
        load_level(f, *var, static_cast<std::size_t>(irec) + 1, k, j - j0 + 1, j, nud.tr_nudge_rec2);
      }
  }
}

}  // namespace korvel
