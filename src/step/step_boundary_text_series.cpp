// Open-boundary text series of the step: "elev.th", "flux.th" and the tracer files. Each series
// holds two records; when the model time passes the later one, the next record is read (at most
// one per step), and the values interpolated between the two go to the boundary arrays.
#include <cmath>
#include <string>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/text_series.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/obc_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

// One series: its handle, number of values, tracer index and slot in the held records, the
// stop message of a ratio out of range, and its place in the warning flags.
struct Series {
  int handle, n, itr, slot;
  const char* ratio_message;
  int warn_index;
};

// Advances the series when the time has passed its later record and returns the
// interpolation ratio.
double advance(const Series& s) {
  ObcForcing& o = obc;
  const double t = run.time;
  const int itr = s.itr, slot = s.slot;
  if (t > o.th_time(itr, 2, slot)) {
    for (int j = 1; j <= grd.nope_global; ++j) o.th_value(j, itr, 1, slot) = o.th_value(j, itr, 2, slot);
    TextSeries& f = text_series(s.handle);
    double rec_time = 0.0;
    const double expected = o.th_time(itr, 2, slot) + o.th_dt(itr, slot);
    f.read_record(rec_time, o.th_value.ptr(1, itr, 2, slot), s.n,
                  "the record for time " + ff_item(expected) + " at step " + ff_item(run.it));
    o.th_time(itr, 1, slot) = o.th_time(itr, 2, slot);
    o.th_time(itr, 2, slot) = expected;
    // The records are taken one interval apart; a file whose times say otherwise is reported
    // once.
    if (std::abs(rec_time - expected) > 1e-6 * o.th_dt(itr, slot) && !o.th_time_warned[s.warn_index]) {
      o.th_time_warned[s.warn_index] = 1;
      warn_line(ff("STEP: record time", rec_time, "of", f.name(), "differs from the expected",
                       expected));
    }
  }
  const double rat = (t - o.th_time(itr, 1, slot)) / o.th_dt(itr, slot);
  if (rat < -1e-6 || rat > 1.000001)
    abort_ff(s.ratio_message, rat, t, o.th_time(itr, 1, slot), o.th_time(itr, 2, slot));
  return rat;
}

}  // namespace

void step_boundary_text_series() {
  ObcForcing& o = obc;
  const int nope = grd.nope_global;
  if (o.th_time_warned.empty()) o.th_time_warned.assign(static_cast<std::size_t>(2 + param.ntracers), 0);
  if (o.n_elev_th_bnd > 0) {
    const double rat = advance({o.elev_th_series, o.n_elev_th_bnd, 1, 1, "STEP: rat out in elev.th:", 0});
    int c = 0;
    for (int k = 1; k <= nope; ++k) {
      if (o.iettype(k) != 1) continue;
      if (++c > o.n_elev_th_bnd) parallel_abort("Wrong counting 1");
      o.elev_bc_value(1, k) = (1.0 - rat) * o.th_value(c, 1, 1, 1) + rat * o.th_value(c, 1, 2, 1);
    }
  }
  if (o.n_flux_th_bnd > 0) {
    const double rat = advance(
        {o.flux_th_series, o.n_flux_th_bnd, 1, 2,
         "STEP: ratio out of range while interpolating flux.th. Probably times are not equally "
         "spaced or dt has changesd from a prior run (ratio, time, th times):",
         1});
    int c = 0;
    for (int k = 1; k <= nope; ++k) {
      if (o.ifltype(k) != 1) continue;
      if (++c > o.n_flux_th_bnd) parallel_abort("Wrong counting 2");
      o.flux_bc_value(k) = (1.0 - rat) * o.th_value(c, 1, 1, 2) + rat * o.th_value(c, 1, 2, 2);
    }
  }
  for (int i = 1; i <= n_tr_modules; ++i) {
    if (param.ntr_module(i) <= 0 || o.n_tr_th_bnd(i) <= 0) continue;
    for (int m = param.tr_range(1, i); m <= param.tr_range(2, i); ++m) {
      const double rat =
          advance({o.tr_th_series(m), o.n_tr_th_bnd(i), m, 5, "STEP: rat out in htr_.th:", 1 + m});
      int c = 0;
      for (int k = 1; k <= nope; ++k) {
        if (o.itrtype(i, k) != 1) continue;
        if (++c > o.n_tr_th_bnd(i)) parallel_abort("Wrong counting 5");
        o.tr_bc_value(m, 1, 1, k) = (1.0 - rat) * o.th_value(c, m, 1, 5) + rat * o.th_value(c, m, 2, 5);
      }
    }
  }
}

}  // namespace korvel
