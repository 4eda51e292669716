// Radiation and air-sea fluxes of one forcing time, and the precipitation rate.
#include <algorithm>

#include "forcing/atmosphere.hpp"
#include "forcing/bulk_fluxes.hpp"
#include "forcing/sflux_inputs.hpp"
#include "forcing/sflux_values.hpp"
#include "runtime/node_files.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/forcing_state.hpp"
#include "state/levels_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

constexpr double stefan_boltzmann = double(5.67e-8f);  // [W m-2 K-4]
constexpr double kelvin = double(273.15f);

}  // namespace

// Longwave is taken as blended, while the solar value is turned into the part absorbed by the
// water, in place. Both blends are collective, so every process must make them in this order.
void get_rad(double time, Array1<double>& solar_radiation, Array1<double>& downward_longwave) {
  // The setup runs on the first call only. It has to precede the blends, which take the existence
  // flags and names from sflux.
  if (sflux.rad_first) configure_sflux_consumer(SfluxConsumer::rad);
  const double time_now = sflux_time_now(time);
  const int n = dom.npa;
  sflux_dataset& r1 = sflux.rad_1;
  sflux_dataset& r2 = sflux.rad_2;
  blend_dataset_values(time_now, r1, r2, r1.exist, r2.exist, sflux.inputs.dlwrf_name,
                       downward_longwave, n);
  blend_dataset_values(time_now, r1, r2, r1.exist, r2.exist, sflux.inputs.dswrf_name,
                       solar_radiation, n);
  // The reflected share is removed: 500 with an albedo of 0.06 leaves 470. The lower bound of 0
  // keeps a negative input value from acting as solar cooling.
  for (int k = 1; k <= n; ++k)
    solar_radiation(k) = std::max((1.0 - air.albedo(k)) * solar_radiation(k), 0.0);
  sflux.rad_first = false;
}

void bulk_turbulent_fluxes(int n, const Array1<double>& wind_x, const Array1<double>& wind_y,
                           const Array1<double>& air_pressure,
                           const Array1<double>& air_temperature,
                           const Array1<double>& specific_humidity, Array1<double>& sensible_flux,
                           Array1<double>& latent_heat, Array1<double>& tau_air_x,
                           Array1<double>& tau_air_y) {
  const int top = vgrid.nvrt;
  for (int k = 1; k <= n; ++k) {
    // Skipped nodes keep whatever their four output entries held before the call, so the caller
    // decides what stands there.
    if (lev.idry(k) == 1) continue;
    BulkInputs in;
    in.u_air = wind_x(k);
    in.v_air = wind_y(k);
    in.p = air_pressure(k);
    in.t_air = air_temperature(k);
    in.q_air = specific_humidity(k);
    // The water side comes from vertical index nvrt, with tracer 1 as temperature and tracer 2 as
    // salinity.
    in.t_sea = fld.tr_nd(1, top, k);
    in.s_sea = fld.tr_nd(2, top, k);
    in.u_water = fld.uu_node(top, k);
    in.v_water = fld.vv_node(top, k);
    // The speeds are checked before the flux computation gets to use them.
    check_bulk_speeds(k, in.u_air, in.v_air, in.u_water, in.v_water);
    const BulkFluxes f = bulk_node_fluxes(in);
    sensible_flux(k) = f.sensible;
    latent_heat(k) = f.latent;
    tau_air_x(k) = f.tau_x;
    tau_air_y(k) = f.tau_y;
  }
}

void compute_surface_fluxes(double time, const Array1<double>& wind_x,
                            const Array1<double>& wind_y, const Array1<double>& air_pressure,
                            const Array1<double>& air_temperature,
                            const Array1<double>& specific_humidity,
                            Array1<double>& solar_radiation, Array1<double>& sensible_flux,
                            Array1<double>& latent_heat, Array1<double>& upward_longwave,
                            Array1<double>& downward_longwave, Array1<double>& tau_air_x,
                            Array1<double>& tau_air_y, int nws, double sflux_th_flux1,
                            double sflux_th_flux2) {
  // The order matters for nws = 3: the radiation and bulk results are computed first, and the
  // file's values then replace the heat terms.
  get_rad(time, solar_radiation, downward_longwave);
  const int n = dom.npa;
  bulk_turbulent_fluxes(n, wind_x, wind_y, air_pressure, air_temperature, specific_humidity,
                        sensible_flux, latent_heat, tau_air_x, tau_air_y);
  const int top = vgrid.nvrt;
  for (int k = 1; k <= n; ++k) {
    const double t = fld.tr_nd(1, top, k) + kelvin;
    // Black-body emission of the surface water, after conversion from Celsius to kelvin: 15
    // degrees gives 288.15 K and about 391 W/m2. Unlike the bulk fluxes it is set at every node,
    // whatever idry says. The grouping of the factors fixes the rounding.
    upward_longwave(k) = (stefan_boltzmann * t * t) * t * t;
  }
  // The third value of each line scales two constant fluxes: a factor of 0.5 with constants 100
  // and 200 gives a sensible flux of 50 and a solar flux of 100. Latent and longwave terms become
  // 0 so that nothing else adds heat, while the wind stresses from the bulk step remain. The
  // datasets are still read in this mode.
  if (nws == 3)
    read_listed_node_file("sflux.gr3", 3, [&](int k, const double* v) {
      const double factor = v[2];
      sensible_flux(k) = sflux_th_flux1 * factor;
      solar_radiation(k) = factor * sflux_th_flux2;
      latent_heat(k) = 0.0;
      upward_longwave(k) = 0.0;
      downward_longwave(k) = 0.0;
    });
}

void get_precip_flux(double time, Array1<double>& precipitation) {
  // Precipitation has its own first-call flag, so its setup does not depend on whether radiation
  // was asked for before.
  if (sflux.precip_first) configure_sflux_consumer(SfluxConsumer::prc);
  sflux_dataset& p1 = sflux.prc_1;
  sflux_dataset& p2 = sflux.prc_2;
  // The blended rate is handed on as it is, without the lower bound that solar radiation gets.
  blend_dataset_values(sflux_time_now(time), p1, p2, p1.exist, p2.exist, sflux.inputs.prate_name,
                       precipitation, dom.npa);
  sflux.precip_first = false;
}

}  // namespace korvel
