// Atmospheric forcing and wind stress of the step.
#include "step/step_atmosphere.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "forcing/atmosphere.hpp"
#include "runtime/abort.hpp"
#include "runtime/text_series.hpp"
#include "runtime/units.hpp"
#include "state/air_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

// Keeps two air records in the shared `air` state, an earlier and a later one, and moves the pair
// on when run.time reaches the later. step_atmosphere picks the record reader by param.nws,
// interpolates to the current time and then applies the wind factor. step_wind_stress has to
// follow it in the step, because it turns that current wind, or the stresses left by the flux
// computation, into a.wind_stress.
constexpr double cd_lower = 0.0009880000352859497;  // the drag at 6 m/s, single precision
constexpr double cd_upper = 0.003760000228881836;   // the drag at 50 m/s, single precision
// The float literal is widened, so its single-precision rounding is kept; a plain double literal
// would change the stress in its last digits.
constexpr double air_over_water = double(0.001293f);

// A record's time is not used; the first one that differs from the expected time by more than
// 1e-6 of the interval is reported once per file in the warning file.
struct StampWarnings {
  bool wind_th = false;
  bool sflux_th = false;
};
// Lives as long as the process, so a file that has been reported once stays silent in later steps.
StampWarnings stamp_warned;

void check_stamp(bool& warned, const TextSeries& s, double t, double expected, double interval) {
  // The tolerance scales with the interval: 3600 s allows a difference of 0.0036 s.
  if (warned || !(std::abs(t - expected) > 1e-6 * interval)) return;
  warned = true;
  warn_line(ff("step_atmosphere: record time", t, "of", s.name(), "at line", s.line_number(),
               "differs from the expected time", expected, "at step", run.it));
}

// r of the linear interpolation between the two records.
double record_fraction() { return (run.time - air.wind_t1) / param.wtiminc; }

void interpolate(Array1<double>& now, const Array1<double>& r1, const Array1<double>& r2,
                 double r, int n) {
  for (int i = 1; i <= n; ++i) now(i) = r1(i) + r * (r2(i) - r1(i));
}

// nws = 1: one wind vector for the whole grid per record of "wind.th".
void uniform_wind_records(int n) {
  AirForcing& a = air;
  // At equality the pair already moves, so r restarts at 0 instead of reaching 1. With wtiminc =
  // 600 and records at 0 and 600, time 600 gives records at 600 and 1200, and time 750 gives r =
  // 0.25. One call moves on by one record, so r stays below 1 only if a step is no longer than
  // wtiminc.
  if (run.time >= a.wind_t2) {
    a.wind_t1 = a.wind_t2;
    a.wind_t2 = a.wind_t2 + param.wtiminc;
    TextSeries& s = text_series(a.wind_th);
    double t = 0.0, uv[2] = {0.0, 0.0};
    s.read_record(t, uv, 2);
    check_stamp(stamp_warned.wind_th, s, t, a.wind_t2, param.wtiminc);
    // The later record must be saved here before the fills below overwrite it.
    for (int i = 1; i <= a.wind_u1.size(); ++i) a.wind_u1(i) = a.wind_u2(i);
    for (int i = 1; i <= a.wind_v1.size(); ++i) a.wind_v1(i) = a.wind_v2(i);
    a.wind_u2.fill(uv[0]);
    a.wind_v2.fill(uv[1]);
  }
  const double r = record_fraction();
  interpolate(a.wind_u, a.wind_u1, a.wind_u2, r, n);
  interpolate(a.wind_v, a.wind_v1, a.wind_v2, r, n);
}

// nws = 4: a wind vector and an air pressure per node per record of "wind.th".
void node_wind_records(int n) {
  AirForcing& a = air;
  if (run.time >= a.wind_t2) {
    a.wind_t1 = a.wind_t2;
    a.wind_t2 = a.wind_t2 + param.wtiminc;
    for (int i = 1; i <= n; ++i) {
      a.wind_u1(i) = a.wind_u2(i);
      a.wind_v1(i) = a.wind_v2(i);
      a.air_pressure1(i) = a.air_pressure2(i);
    }
    const int npg = grd.np_global;
    Array2<double>& buf = stp.wind_field_buf;
    // The 64-bit product matters for the size: three times the node count passes the int range
    // above 715,827,882 nodes.
    if (buf.size() != 3 * static_cast<std::int64_t>(npg))
      alloc_or_abort("step_atmosphere: ", "wind_field_buf", [&] { buf.resize(npg, 3); });
    TextSeries& s = text_series(a.wind_th);
    double t = 0.0;
    // The first index runs fastest in memory, so a record holds u for all global nodes, then v,
    // then pressure.
    s.read_record(t, &buf(1, 1), 3 * static_cast<std::int64_t>(npg));
    check_stamp(stamp_warned.wind_th, s, t, a.wind_t2, param.wtiminc);
    for (int g = 1; g <= npg; ++g) {
      int l = 0;
      // Each process reads the whole record and keeps just the nodes it holds, so no exchange is
      // needed afterwards.
      if (!dom.node_local(g, l)) continue;
      a.wind_u2(l) = buf(g, 1);
      a.wind_v2(l) = buf(g, 2);
      a.air_pressure2(l) = buf(g, 3);
    }
  }
  const double r = record_fraction();
  interpolate(a.wind_u, a.wind_u1, a.wind_u2, r, n);
  interpolate(a.wind_v, a.wind_v1, a.wind_v2, r, n);
  interpolate(a.air_pressure, a.air_pressure1, a.air_pressure2, r, n);
}

// nws = 2, 3: the gridded datasets; the heat budget at the start of each interval.
void gridded_records(int n) {
  AirForcing& a = air;
  if (run.time >= a.wind_t2) {
    if (param.ihconsv != 0) {
      // Must run before the shift: it uses the later record, which is about to become the earlier
      // one, and its fluxes then hold for the whole interval.
      compute_surface_fluxes(a.wind_t2, a.wind_u2, a.wind_v2, a.air_pressure2, a.air_temperature2,
                             a.specific_humidity2, a.solar_radiation, a.sensible_flux,
                             a.latent_heat, a.upward_longwave, a.downward_longwave, a.tau_air_x,
                             a.tau_air_y, param.nws, a.sflux_th_flux1, a.sflux_th_flux2);
      // Positive means heat gained by the water. Sensible 20, latent 80, upward 400 and downward
      // 330 give -170; solar radiation is not part of this sum.
      for (int i = 1; i <= n; ++i)
        a.total_heat_flux(i) =
            0.0 - a.sensible_flux(i) - a.latent_heat(i) - a.upward_longwave(i) +
            a.downward_longwave(i);
      if (par.myrank == 0) mirror_ff("heat budge model completes...");
    }
    a.wind_t1 = a.wind_t2;
    a.wind_t2 = a.wind_t2 + param.wtiminc;
    for (int i = 1; i <= n; ++i) {
      a.wind_u1(i) = a.wind_u2(i);
      a.wind_v1(i) = a.wind_v2(i);
      a.air_pressure1(i) = a.air_pressure2(i);
      // Temperature and humidity are held at the earlier record for the interval, not interpolated
      // like wind and pressure.
      a.air_temperature(i) = a.air_temperature2(i);
      a.specific_humidity(i) = a.specific_humidity2(i);
    }
    get_wind(a.wind_t2, a.wind_u2, a.wind_v2, a.air_pressure2, a.air_temperature2,
             a.specific_humidity2);
  }
  const double r = record_fraction();
  interpolate(a.wind_u, a.wind_u1, a.wind_u2, r, n);
  interpolate(a.wind_v, a.wind_v1, a.wind_v2, r, n);
  interpolate(a.air_pressure, a.air_pressure1, a.air_pressure2, r, n);
  if (param.nws == 3) {
    // One line is consumed per step, not per forcing interval, so the lines must be param.dt
    // apart.
    TextSeries& s = text_series(a.sflux_th);
    double t = 0.0, f[2] = {0.0, 0.0};
    s.read_line_record(t, f, 2);
    check_stamp(stamp_warned.sflux_th, s, t, run.time, param.dt);
    a.sflux_th_flux1 = f[0];
    a.sflux_th_flux2 = f[1];
  }
}

}  // namespace

// Linear in u between the bounds: 10 m/s gives 0.00124, while 3 m/s is raised to the lower bound
// and 60 m/s cut to the upper.
double wind_drag_coefficient(double u) {
  const double cd = (double(0.063f) * u + double(0.61f)) * 0.001;
  return std::min(std::max(cd, cd_lower), cd_upper);
}

void wind_stress_kernel(int n, bool bulk, double ramp_wind, double rho0,
                        const Array1<double>& wind_u, const Array1<double>& wind_v,
                        const Array1<double>& tau_air_x, const Array1<double>& tau_air_y,
                        const Array1<double>& windfactor, const Array1<int>& idry,
                        Array2<double>& wind_stress) {
  // Dry nodes skipped by the bulk branch, and entries beyond n, keep this zero.
  wind_stress.fill(0.0);
  for (int i = 1; i <= n; ++i) {
    if (bulk) {
      if (idry(i) == 1) continue;
      // The bulk stresses come from unscaled wind records, so the factor enters here squared. In
      // the other branch it enters through the wind itself, whose product with its speed is
      // already quadratic.
      const double f2 = windfactor(i) * windfactor(i);
      wind_stress(1, i) = -(ramp_wind * tau_air_x(i) / rho0) * f2;
      wind_stress(2, i) = -(ramp_wind * tau_air_y(i) / rho0) * f2;
    } else {
      const double u = std::sqrt(wind_u(i) * wind_u(i) + wind_v(i) * wind_v(i));
      const double cd = wind_drag_coefficient(u);
      // Wind (6, 8) has speed 10 and drag 0.00124, giving about 9.62e-5 in x at full ramp.
      wind_stress(1, i) = cd * u * wind_u(i) * air_over_water * ramp_wind;
      wind_stress(2, i) = cd * u * wind_v(i) * air_over_water * ramp_wind;
    }
  }
}

void step_atmosphere() {
  AirForcing& a = air;
  const int n = dom.npa;
  switch (param.nws) {
    case 0:
      a.wind_u1.fill(0.0);
      a.wind_v1.fill(0.0);
      a.wind_v2.fill(0.0);
      a.wind_u2.fill(0.0);
      a.wind_u.fill(0.0);
      a.wind_v.fill(0.0);
      break;
    case 1:
      uniform_wind_records(n);
      break;
    case 2:
    case 3:
      gridded_records(n);
      break;
    case 4:
      node_wind_records(n);
      break;
    default:
      break;
  }
  if (param.nws >= 1 && param.iwindoff != 0)
    for (int i = 1; i <= n; ++i) {
      // For nws 1 to 4 the current wind was just interpolated afresh, so the factor does not build
      // up over steps; the stored records stay unscaled.
      a.wind_u(i) *= a.windfactor(i);
      a.wind_v(i) *= a.windfactor(i);
    }
}

void step_wind_stress() {
  AirForcing& a = air;
  const int nws = param.nws;
  if (nws == 0) {
    a.wind_stress.fill(0.0);
  } else {
    // The bulk stresses are filled only when ihconsv is not 0, hence that condition; iwind_form =
    // -1 selects the speed-dependent drag even then.
    const bool bulk = (nws == 2 || nws == 3) && param.ihconsv != 0 && param.iwind_form != -1;
    wind_stress_kernel(dom.npa, bulk, stp.ramp_wind, param.rho0, a.wind_u, a.wind_v, a.tau_air_x,
                       a.tau_air_y, a.windfactor, lev.idry, a.wind_stress);
  }
  if (par.myrank == 0) mirror_ff("done adjusting wind stress ...");
}

}  // namespace korvel
