// The tracer nudging inputs of the step. Every tracer module that relaxes toward a
// series of its own ("_nu.nc", records step_nu_tr apart) holds two records; when the model time
// passes the later one the next record is read, and every step the target is interpolated
// between them.
#include <cmath>
#include <cstddef>
#include <optional>

#include "runtime/abort.hpp"
#include "runtime/netcdf_file.hpp"
#include "state/grid_state.hpp"
#include "state/nudging_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

bool nudged_from_file(int k) { return param.ntr_module(k) >= 1 && param.inu_tr(k) == 2; }

// The largest distance of a record's time from its expected time (single precision 0.01 s).
constexpr double time_tolerance = double(0.01f);

// Reads record `rec` of module k into the later held record, after moving that one to the
// earlier.
void read_module_record(int k, std::size_t rec) {
  NudgingVegetation& n = nud;
  const int j0 = param.tr_range(1, k), j1 = param.tr_range(2, k);
  const int nvrt = vgrid.nvrt, npa = dom.npa;
  for (int i = 1; i <= npa; ++i)
    for (int l = 1; l <= nvrt; ++l)
      for (int j = j0; j <= j1; ++j) n.tr_nudge_rec1(j, l, i) = n.tr_nudge_rec2(j, l, i);

  const NcFile& f = kept_netcdf(n.ncid_nudge(k));
  const std::optional<int> tvar = f.find_var("time", "STEP: nudging(0)");
  if (!tvar) parallel_abort("STEP: nudging(0)");
  double days = 0.0;
  f.get_slab(*tvar, Slab{{rec}, {1}}, &days, "STEP: time2");
  const double expected = n.nudge_time + param.step_nu_tr;
  if (!(std::abs(days * 86400.0 - expected) <= time_tolerance))
    abort_ff("STEP, wrong nudging time (2):", days * 86400.0, expected);

  const std::optional<int> cvar = f.find_var("tracer_concentration", "STEP: nudging(1)");
  if (!cvar) parallel_abort("STEP: nudging(1)");
  Array1<float>& buf = stp.nudge_node_buf;
  const int npg = grd.np_global;
  if (buf.size() != npg) alloc_or_abort("STEP: alloc failure (3)", [&] { buf.resize(npg); });
  for (int l = 1; l <= nvrt; ++l)
    for (int j = j0; j <= j1; ++j) {
      f.get_slab(*cvar,
                 Slab{{static_cast<std::size_t>(j - j0 + 1), static_cast<std::size_t>(l), 1, rec},
                      {1, 1, static_cast<std::size_t>(npg), 1}},
                 buf.data(), "STEP: nudging nc(2)");
      const std::size_t bad = first_non_finite(buf.data(), static_cast<std::size_t>(npg));
      if (bad < static_cast<std::size_t>(npg))
        abort_ff("STEP: nudging input " + f.path() + ": tracer_concentration at record " +
                     std::to_string(rec) + ", node " + std::to_string(bad + 1) + ", level " +
                     std::to_string(l) + ", tracer " + std::to_string(j - j0 + 1) +
                     " is not finite:",
                 buf(static_cast<int>(bad) + 1));
      for (int g = 1; g <= npg; ++g) {
        int i = 0;
        if (dom.node_local(g, i)) n.tr_nudge_rec2(j, l, i) = buf(g);
      }
    }
}

}  // namespace

void step_tracer_nudging_inputs() {
  NudgingVegetation& n = nud;
  bool any = false;
  for (int k = 1; k <= n_tr_modules; ++k) any = any || nudged_from_file(k);
  if (!any) return;
  const double step = param.step_nu_tr;
  if (run.time > n.nudge_time) {
    // The later held record is the one of time nudge_time, record nudge_time / step + 1; the
    // next one follows it.
    const double q = std::nearbyint(n.nudge_time / step) + 2.0;
    if (!(q >= 1.0 && q < 2147483647.0))
      abort_ff("STEP: nudging record beyond the 32-bit range at time", run.time);
    const std::size_t nudge_rec = static_cast<std::size_t>(q);
    for (int k = 1; k <= n_tr_modules; ++k)
      if (nudged_from_file(k)) read_module_record(k, nudge_rec);
    n.nudge_time += step;
  }
  const double w = (n.nudge_time - run.time) / step;
  if (w < 0.0 || w > 1.0) abort_ff("Impossible 82:", w);
  const int nvrt = vgrid.nvrt, npa = dom.npa;
  for (int k = 1; k <= n_tr_modules; ++k) {
    if (!nudged_from_file(k)) continue;
    const int j0 = param.tr_range(1, k), j1 = param.tr_range(2, k);
    for (int i = 1; i <= npa; ++i)
      for (int l = 1; l <= nvrt; ++l)
        for (int j = j0; j <= j1; ++j)
          n.tr_nudge_target(j, l, i) =
              static_cast<float>(w * static_cast<double>(n.tr_nudge_rec1(j, l, i)) +
                                 (1.0 - w) * static_cast<double>(n.tr_nudge_rec2(j, l, i)));
  }
}

}  // namespace korvel
