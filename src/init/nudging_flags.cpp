// Phase 20: kriging flags first, then the relaxation factors of elevation, velocity and the
// tracer modules (with the "_nu.nc" files kept open), the vegetation fields and the per-element
// TVD flags of "tvd.prop".
#include <cmath>
#include <string>

#include "init/init_phases.hpp"
#include "init/nudging_files.hpp"
#include "runtime/node_files.hpp"
#include "runtime/abort.hpp"
#include "runtime/netcdf_file.hpp"
#include "state/fields_state.hpp"
#include "state/nudging_state.hpp"
#include "state/settings.hpp"

namespace korvel {

const NcFile& nudging_file(int m) {
  if (m < 1 || m > n_tr_modules || nud.ncid_nudge(m) == 0)
    abort_ff("init: no nudging input is open for tracer module", m);
  return kept_netcdf(nud.ncid_nudge(m));
}

namespace {

// A relaxation factor in 1/s: at least 0 and at most 1/dt (its product with dt at most 1).
void read_rate_factor(const std::string& name, const char* message, Array1<double>& out) {
  read_node_file(
      name, "Check " + name, 3,
      [&](int i, const double* v) {
        if (v[2] < 0.0 || v[2] * param.dt > 1.0) abort_ff(message, i, v[2]);
      },
      [&](int l, const double* v) { out(l) = v[2]; });
}

// Factors of tracer module k, 0 to 1, stored as read; with inu = 2 its "_nu.nc" file is
// opened and kept for the run.
void read_tracer_nudging(int k) {
  const std::string mod = param.tr_modname(k);
  read_node_file(
      mod + "_nudge.gr3", "Check tracer_nudge.gr3", 3,
      [](int i, const double* v) {
        if (v[2] < 0.0 || v[2] > 1.0) abort_ff("Wrong nudging factor at node (1):", i, v[2]);
      },
      [k](int l, const double* v) { nud.tr_nudge_factor(k, l) = v[2]; });
  if (param.inu_tr(k) == 2) {
    nud.ncid_nudge(k) =
        keep_netcdf(NcFile::open(mod + "_nu.nc", false, "init", "init: nudging input not found:"));
  }
}

void read_vegetation() {
  GridLineFile fd("sav_D.gr3"), fn("sav_N.gr3"), fh("sav_h.gr3");
  bool counts_ok = true;
  for (GridLineFile* f : {&fd, &fn, &fh}) {
    std::int64_t ne = 0, np = 0;
    f->skip_title();
    f->read_counts(ne, np);
    counts_ok = counts_ok && counts_match_grid(ne, np);
  }
  if (!counts_ok) parallel_abort("INIT: Check sav_.gr3");
  for (int i = 1; i <= grd.np_global; ++i) {
    double d = fd.next_record(3)[2];
    double n = fn.next_record(3)[2];
    double h = fh.next_record(3)[2];
    if (d < 0.0 || n < 0.0 || h < 0.0) abort_ff("INIT: illegal sav_:", i, d, n, h);
    if (d * n * h == 0.0) d = n = h = 0.0;
    int l = 0;
    if (dom.node_local(i, l)) {
      nud.sav_drag_factor(l) = d * 0.5 * n * param.sav_cd;
      nud.sav_density(l) = n;
      nud.sav_height(l) = h;
    }
  }
}

}  // namespace

void init_nudging_and_flags() {
  init_kriging_flags();

  // 1-2. Elevation and velocity.
  if (param.inu_elev == 1)
    read_rate_factor("elev_nudge.gr3", "Wrong nudging factor at node (1):", nud.elev_nudge);
  if (param.inu_uv == 1)
    read_rate_factor("uv_nudge.gr3", "Wrong nudging factor at node (2):", nud.uv_nudge);

  // 3. Tracer modules.
  for (int k = 1; k <= n_tr_modules; ++k)
    if (param.ntr_module(k) >= 1 && param.inu_tr(k) != 0) read_tracer_nudging(k);

  // 4. Vegetation.
  nud.sav_drag_factor.fill(0.0);
  nud.sav_height.fill(0.0);
  nud.sav_density.fill(0.0);
  if (param.isav == 1) read_vegetation();

  // 5. TVD flags: the value rounded to the nearest integer (halves away from zero), 0 or 1;
  // the real is tested first, so that no value outside the integers is converted.
  fld.itvd_e.fill(0);
  if (param.itr_met >= 2)
    read_element_file(
        "tvd.prop", 1,
        [](int i, const double* v) {
          if (!(v[0] > -0.5 && v[0] < 1.5)) abort_ff("Unknown TVD flag:", i, v[0]);
        },
        [](int l, const double* v) { fld.itvd_e(l) = static_cast<int>(std::round(v[0])); });
}

}  // namespace korvel
