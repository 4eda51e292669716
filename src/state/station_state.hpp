// Stations: fixed points at which the step samples nine variables, read from "station.in".
//
//   struct Stations, instance `sta`:
//     nvar_sta, sta_flag, nout_sta, sta_x, sta_y, sta_z, sta_zloc, sta_elem, sta_found,
//     sta_weight, sta_value, sta_value_gb, sta_prof, sta_prof_gb, sta_prof_z, sta_prof_z_gb
//
// Created by init_stations (init/stations.hpp) when iout_sta /= 0 (value-initialised). Each
// station is held by exactly one process: the one owning the lowest-numbered global element
// that accepts it; elsewhere sta_elem is 0 and the weights are 0. Process 0 keeps the nine
// station files open on units unit_staout + k (runtime/units.hpp).
#pragma once

#include "state/array.hpp"

namespace korvel {

struct Stations {
  int nvar_sta = 9;    // number of station variables [nondim]
  Array1<int> sta_flag;  // (nvar_sta) output flag of each variable [nondim]
  int nout_sta = 0;    // number of stations [nondim]
  // (nout_sta) ics = 1: x and y as read; ics = 2: global Cartesian x and y on the surface [m]
  Array1<double> sta_x, sta_y;
  Array1<double> sta_z;     // (nout_sta) vertical position as read [m]
  Array1<double> sta_zloc;  // (nout_sta) ics = 2: global Cartesian z of the station [m]
  Array1<int> sta_elem;     // (nout_sta) local resident element holding the station, 0 none
  Array1<int> sta_found;    // (nout_sta) per-step flags of the step [nondim]
  // (nout_sta, 4) horizontal interpolation weights in sta_elem's node order: area coordinates
  // (1..3) or quadrilateral shape functions (1..4); 0 where sta_elem is 0 [nondim]
  Array2<double> sta_weight;
  // (nout_sta, nvar_sta) station values of this process and their sum on process 0 [varies]
  Array2<double> sta_value, sta_value_gb;
  // (nvrt, nout_sta, nvar_sta) profiles at the stations and their reductions [varies]
  Array3<double> sta_prof, sta_prof_gb;
  Array3<double> sta_prof_z, sta_prof_z_gb;  // heights of the profile values [m]
};

extern Stations sta;

}  // namespace korvel
