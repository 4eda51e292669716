// Initial wind and surface-flux series: both held air records for the start of the run, and
// "wind.th" / "sflux.th" positioned so that the step reads on from the next record.
#include <cmath>
#include <cstdint>

#include "forcing/atmosphere.hpp"
#include "init/air_calls.hpp"
#include "init/init_phases.hpp"
#include "init/init_scratch.hpp"
#include "runtime/abort.hpp"
#include "runtime/text_series.hpp"
#include "state/air_state.hpp"
#include "state/grid_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

namespace {

// Time stamps of the first two records are within this of 0 and wtiminc.
const double stamp_tolerance = double(1e-4f);

// One record of "wind.th" with nws = 1: the same wind at every node.
void read_uniform_wind(TextSeries& s, double& t, Array1<double>& u, Array1<double>& v) {
  double uv[2] = {0.0, 0.0};
  s.read_record(t, uv, 2);
  u.fill(uv[0]);
  v.fill(uv[1]);
}

// One record of "wind.th" with nws = 4: x winds, y winds and pressures of every global node,
// kept at the nodes of this process's augmented domain.
void read_node_wind(TextSeries& s, double& t, Array1<double>& u, Array1<double>& v,
                    Array1<double>& p) {
  Array2<double>& tab = init_scratch.wind_table;
  const int npg = grd.np_global;
  s.read_record(t, &tab(1, 1), 3 * static_cast<std::int64_t>(npg));
  for (int i = 1; i <= npg; ++i) {
    int j = 0;
    if (!dom.node_local(i, j)) continue;
    u(j) = tab(i, 1);
    v(j) = tab(i, 2);
    p(j) = tab(i, 3);
  }
}

void check_stamps(double ta, double tb, const char* message) {
  if (std::fabs(ta) > stamp_tolerance || std::fabs(tb - param.wtiminc) > stamp_tolerance)
    parallel_abort(message);
}

// The two records of "wind.th" after the first n (n = 0 on a cold start).
void position_wind_th(std::int64_t n, bool cold) {
  AirForcing& a = air;
  a.wind_th = open_text_series("wind.th");
  TextSeries& s = text_series(a.wind_th);
  s.rewind();
  const std::int64_t per_record = param.nws == 1 ? 2 : 3 * static_cast<std::int64_t>(grd.np_global);
  double t = 0.0;
  for (std::int64_t r = 0; r < n; ++r) s.skip_record(per_record, t);
  double ta = 0.0, tb = 0.0;
  if (param.nws == 1) {
    read_uniform_wind(s, ta, a.wind_u1, a.wind_v1);
    read_uniform_wind(s, tb, a.wind_u2, a.wind_v2);
    if (cold) check_stamps(ta, tb, "check time stamp in wind.th");
  } else {
    read_node_wind(s, ta, a.wind_u1, a.wind_v1, a.air_pressure1);
    read_node_wind(s, tb, a.wind_u2, a.wind_v2, a.air_pressure2);
    if (cold) check_stamps(ta, tb, "check time stamp in wind.th (4)");
  }
}

void gridded_air_records() {
  AirForcing& a = air;
  init_get_wind(a.wind_t1, a.wind_u1, a.wind_v1, a.air_pressure1, a.air_temperature,
                a.specific_humidity);
  init_get_wind(a.wind_t2, a.wind_u2, a.wind_v2, a.air_pressure2, a.air_temperature2,
                a.specific_humidity2);
}

// The record of step `step` of "sflux.th" (line step + 2).
void position_sflux_th(std::int64_t step) {
  AirForcing& a = air;
  a.sflux_th = open_text_series("sflux.th");
  TextSeries& s = text_series(a.sflux_th);
  s.rewind();
  s.skip_lines(step + 1);
  double t = 0.0, f[2] = {0.0, 0.0};
  s.read_line_record(t, f, 2);
  a.sflux_th_flux1 = f[0];
  a.sflux_th_flux2 = f[1];
}

}  // namespace

GetWindCall init_get_wind = get_wind;
SurfaceFluxCall init_surface_fluxes = compute_surface_fluxes;

void init_wind_series() {
  AirForcing& a = air;
  const int nws = param.nws;
  const bool cold = param.ihot == 0;
  if (nws == 0) {
    if (!cold) return;
    a.wind_u1.fill(0.0);
    a.wind_v1.fill(0.0);
    a.wind_v2.fill(0.0);
    a.wind_u2.fill(0.0);
    a.wind_u.fill(0.0);
    a.wind_v.fill(0.0);
    return;
  }
  if (nws > 4) return;

  // Records before the start: int(t / wtiminc), t = 0 on a cold start.
  const std::int64_t n = cold ? 0 : records_before(run.time, param.wtiminc, "init: wind.th");
  a.wind_t1 = static_cast<double>(n) * param.wtiminc;
  a.wind_t2 = static_cast<double>(n + 1) * param.wtiminc;

  if (nws == 1 || nws == 4) {
    position_wind_th(n, cold);
    return;
  }
  gridded_air_records();
  if (nws == 3) position_sflux_th(cold ? 0 : run.iths);
}

}  // namespace korvel
