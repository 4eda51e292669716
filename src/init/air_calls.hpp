// The services of the atmospheric forcing that the initialisation calls (forcing/atmosphere.hpp):
// the air fields of the gridded datasets at a model time (nws = 2, 3) and the bulk surface
// fluxes (ihconsv /= 0). The start-up reaches them through these two pointers, which name
// get_wind and compute_surface_fluxes; a test may point them at doubles of its own.
#pragma once

#include "state/array.hpp"

namespace korvel {

using GetWindCall = void (*)(double time, Array1<double>& wind_x, Array1<double>& wind_y,
                             Array1<double>& air_pressure, Array1<double>& air_temperature,
                             Array1<double>& specific_humidity);

using SurfaceFluxCall = void (*)(double time, const Array1<double>& wind_x,
                                 const Array1<double>& wind_y, const Array1<double>& air_pressure,
                                 const Array1<double>& air_temperature,
                                 const Array1<double>& specific_humidity,
                                 Array1<double>& solar_radiation, Array1<double>& sensible_flux,
                                 Array1<double>& latent_heat, Array1<double>& upward_longwave,
                                 Array1<double>& downward_longwave, Array1<double>& tau_air_x,
                                 Array1<double>& tau_air_y, int nws, double sflux_th_flux1,
                                 double sflux_th_flux2);

extern GetWindCall init_get_wind;
extern SurfaceFluxCall init_surface_fluxes;

}  // namespace korvel
