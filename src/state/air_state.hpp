// Atmospheric forcing and air-sea fluxes at the nodes: the two held air records, the current
// wind and pressure, the wind stress, the heat-budget fluxes, evaporation and precipitation,
// and the per-node factors of the forcing.
//
//   struct AirForcing, instance `air`:
//     wind_u1, wind_v1, wind_u2, wind_v2, wind_u, wind_v, wind_stress, windfactor,
//     air_pressure1, air_temperature, specific_humidity, air_pressure2, air_temperature2,
//     specific_humidity2, air_pressure, total_heat_flux, solar_radiation, tau_air_x,
//     tau_air_y, sensible_flux, latent_heat, upward_longwave, downward_longwave,
//     precipitation, evaporation, albedo, water_type, sflux_th_flux1, sflux_th_flux2,
//     wind_t1, wind_t2, wind_th, sflux_th
//
// Every array has one entry per node of the augmented domain (npa), whatever nws; created by
// init_allocate_state (value-initialised), first values in init_fill_state. Record 1 holds
// the earlier of the two held air records, record 2 the later one.
#pragma once

#include "state/array.hpp"

namespace korvel {

struct AirForcing {
  // Wind.
  Array1<double> wind_u1, wind_v1;  // wind of record 1, x and y [m s-1]
  Array1<double> wind_u2, wind_v2;  // wind of record 2, x and y [m s-1]
  Array1<double> wind_u, wind_v;    // current wind, x and y [m s-1]
  // (2, npa) surface stress divided by water density, x and y [m2 s-2]
  Array2<double> wind_stress;
  Array1<double> windfactor;        // wind scaling factor from "windfactor.gr3" [nondim]

  // Air state of the two records and now.
  Array1<double> air_pressure1;       // air pressure of record 1 [Pa]
  Array1<double> air_temperature;     // air temperature of record 1 [degC]
  Array1<double> specific_humidity;   // specific humidity of record 1 [kg kg-1]
  Array1<double> air_pressure2;       // air pressure of record 2 [Pa]
  Array1<double> air_temperature2;    // air temperature of record 2 [degC]
  Array1<double> specific_humidity2;  // specific humidity of record 2 [kg kg-1]
  Array1<double> air_pressure;        // current air pressure at sea level [Pa]

  // Heat budget.
  Array1<double> total_heat_flux;     // net surface heat flux into the water [W m-2]
  Array1<double> solar_radiation;     // net shortwave radiation [W m-2]
  Array1<double> tau_air_x;           // bulk wind stress, x component [N m-2]
  Array1<double> tau_air_y;           // bulk wind stress, y component [N m-2]
  Array1<double> sensible_flux;       // sensible heat flux [W m-2]
  Array1<double> latent_heat;         // latent heat flux [W m-2]
  Array1<double> upward_longwave;     // upward longwave radiation [W m-2]
  Array1<double> downward_longwave;   // downward longwave radiation [W m-2]
  Array1<double> precipitation;       // precipitation rate [kg m-2 s-1]
  Array1<double> evaporation;         // evaporation rate [kg m-2 s-1]
  Array1<double> albedo;              // surface albedo from "albedo.gr3" [nondim]
  Array1<int> water_type;             // optical water type from "watertype.gr3" [nondim]

  // The two constant fluxes of the "sflux.th" record (nws = 3).
  double sflux_th_flux1 = 0.0;        // sensible heat flux [W m-2]
  double sflux_th_flux2 = 0.0;        // net shortwave radiation [W m-2]

  // Times of the two held air records and the text series the step reads on from.
  double wind_t1 = 0.0;               // time of record 1 [s]
  double wind_t2 = 0.0;               // time of record 2 [s]
  int wind_th = 0;                    // handle of "wind.th" (nws 1, 4), 0 when not open
  int sflux_th = 0;                   // handle of "sflux.th" (nws 3), 0 when not open
};

extern AirForcing air;

}  // namespace korvel
