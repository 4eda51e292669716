// Depth-averaged velocity and the running maxima written at the end of the run.
//
//   struct RunningMaxima, instance `maxima`:
//     dahv, elev_max, dahv_max, dahv_max_uv
//
// Created by init_allocate_state; init_fill_state sets elev_max to double(-1.0e34f) and
// dahv_max to -1, below any value that a step can produce.
#pragma once

#include "state/array.hpp"

namespace korvel {

struct RunningMaxima {
  Array2<double> dahv;                // (2, npa) depth-averaged velocity, x and y [m s-1]
  Array1<double> elev_max;            // (npa) highest elevation reached [m]
  Array1<double> dahv_max;            // (npa) highest depth-averaged speed reached [m s-1]
  // (2, npa) depth-averaged velocity at the time of the highest speed, x and y [m s-1]
  Array2<double> dahv_max_uv;
};

extern RunningMaxima maxima;

}  // namespace korvel
