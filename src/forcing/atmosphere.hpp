// The services of the atmospheric forcing that the initialisation and the time step call:
// the air fields of one forcing time, the surface heat fluxes and wind stress of one forcing
// time, and the precipitation rate. Every array has one entry per node of the augmented domain
// (npa). The dataset reads inside are collective (process 0 reads and broadcasts), so every
// process makes the same calls with the same times in the same order.
#pragma once

#include "state/array.hpp"

namespace korvel {

// Air fields of the gridded datasets at model time `time` [s since the start of the run]:
// wind components rotated into the grid's frame by the angles of "windrot_geo2proj.gr3"
// [m s-1], air pressure [Pa], air temperature [degC] and specific humidity [kg kg-1]. The first
// call reads "sflux/sflux_inputs.txt" and sets up the air datasets.
void get_wind(double time, Array1<double>& wind_x, Array1<double>& wind_y,
              Array1<double>& air_pressure, Array1<double>& air_temperature,
              Array1<double>& specific_humidity);

// Surface heat budget and bulk wind stress at model time `time` [s] from the air fields of that
// time: net shortwave [W m-2], sensible and latent heat flux (positive upward) [W m-2], upward
// and downward longwave [W m-2], bulk wind stress x and y [N m-2]. With nws = 3 the heat terms
// of the nodes listed in "sflux.gr3" are replaced by the "sflux.th" values scaled by the node's
// factor. Dry nodes keep their previous turbulent terms.
void compute_surface_fluxes(double time, const Array1<double>& wind_x,
                            const Array1<double>& wind_y, const Array1<double>& air_pressure,
                            const Array1<double>& air_temperature,
                            const Array1<double>& specific_humidity,
                            Array1<double>& solar_radiation, Array1<double>& sensible_flux,
                            Array1<double>& latent_heat, Array1<double>& upward_longwave,
                            Array1<double>& downward_longwave, Array1<double>& tau_air_x,
                            Array1<double>& tau_air_y, int nws, double sflux_th_flux1,
                            double sflux_th_flux2);

// The radiation of compute_surface_fluxes alone: downward longwave and net shortwave (after the
// albedo) [W m-2]. The first call sets up the radiation datasets.
void get_rad(double time, Array1<double>& solar_radiation, Array1<double>& downward_longwave);

// The turbulent terms of compute_surface_fluxes alone at nodes 1..n: sensible and latent heat
// flux and bulk stress; dry nodes keep their values.
void bulk_turbulent_fluxes(int n, const Array1<double>& wind_x, const Array1<double>& wind_y,
                           const Array1<double>& air_pressure,
                           const Array1<double>& air_temperature,
                           const Array1<double>& specific_humidity, Array1<double>& sensible_flux,
                           Array1<double>& latent_heat, Array1<double>& tau_air_x,
                           Array1<double>& tau_air_y);

// Precipitation rate of the precipitation datasets at model time `time` [s], in the units of
// the dataset's variable.
void get_precip_flux(double time, Array1<double>& precipitation);

}  // namespace korvel
