// The services of the atmospheric forcing that the initialisation calls: the air fields of the
// gridded datasets at a model time (nws = 2, 3) and the bulk surface fluxes (ihconsv /= 0).
// The start-up reaches them through these two pointers, which name the forcing routines;
// a test may point them at doubles of its own for the length of one run.
#pragma once

#include "state/array.hpp"

namespace korvel {

// Wind x and y [m s-1], air pressure [Pa], air temperature [degC] and specific humidity
// [kg kg-1] of every augmented node at model time `time` [s].
using GetWindCall = void (*)(double time, Array1<double>& wind_x, Array1<double>& wind_y,
                             Array1<double>& air_pressure, Array1<double>& air_temperature,
                             Array1<double>& specific_humidity);

// The surface fluxes of every augmented node from one air record: fills solar_radiation,
// sensible_flux, latent_heat, upward_longwave, downward_longwave, tau_air_x, tau_air_y of
// `air`; with nws = 3 from the two "sflux.th" values and the factors of "sflux.gr3".
using SurfaceFluxCall = void (*)(double time, const Array1<double>& wind_x,
                                 const Array1<double>& wind_y, const Array1<double>& air_pressure,
                                 const Array1<double>& air_temperature,
                                 const Array1<double>& specific_humidity, int nws,
                                 double sflux_th_flux1, double sflux_th_flux2);

extern GetWindCall init_get_wind;
extern SurfaceFluxCall init_surface_fluxes;

}  // namespace korvel
