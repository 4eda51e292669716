// Nudging and vegetation: relaxation factors of elevation, velocity and tracers, the records
// of the tracer nudging series, and the vegetation fields.
//
//   struct NudgingVegetation, instance `nud`:
//     elev_nudge, uv_nudge, tr_nudge_factor, tr_nudge_rec1, tr_nudge_rec2, tr_nudge_target,
//     ncid_nudge, nudge_time,
//     sav_drag_factor, sav_height, sav_density
//
// Created by init_allocate_state (value-initialised, so the factors read 0 with nudging off).
#pragma once

#include "state/array.hpp"

namespace korvel {

struct NudgingVegetation {
  Array1<double> elev_nudge;          // (npa) elevation relaxation factor [s-1]
  Array1<double> uv_nudge;            // (npa) velocity relaxation factor [s-1]
  // (11, npa) relaxation factor of tracer module slot k at each node, 0 to 1 [nondim]
  Array2<double> tr_nudge_factor;
  // (ntracers, nvrt, npa) the two held records of the tracer nudging series and the target
  // interpolated between them, single precision [tracer unit]
  Array3<float> tr_nudge_rec1;
  Array3<float> tr_nudge_rec2;
  Array3<float> tr_nudge_target;
  // (11) netCDF id of the open "_nu.nc" file of each tracer module with inu = 2, 0 otherwise
  Array1<int> ncid_nudge = Array1<int>(11);
  double nudge_time = 0.0;            // time of the later held nudging record [s]

  Array1<double> sav_drag_factor;     // (npa) vegetation drag factor 0.5 D N sav_cd [m-1]
  Array1<double> sav_height;          // (npa) vegetation height [m]
  Array1<double> sav_density;         // (npa) vegetation stem density [m-2]
};

extern NudgingVegetation nud;

}  // namespace korvel
