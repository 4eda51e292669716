// Vertical mixing, horizontal diffusivity and bottom friction: the turbulence fields with
// their limits, and the drag, roughness and Manning tables.
//
//   struct FrictionMixing, instance `mix`:
//     q2, xl, xl_min_node, dfv, dfh, dfq1, dfq2, diffmin, diffmax, hdif,
//     bottom_drag_coef, bottom_drag_coef_side, manning_n, roughness
//
// Created by init_allocate_state (value-initialised, so an array that the selected closure
// or friction law never sets reads 0).
#pragma once

#include "state/array.hpp"

namespace korvel {

struct FrictionMixing {
  // Turbulence closure (nvrt, npa) unless noted.
  Array2<double> q2;                  // turbulent kinetic energy variable [m2 s-2]
  Array2<double> xl;                  // mixing length [m]
  Array1<double> xl_min_node;         // (npa) smallest mixing length of each node [m]
  Array2<double> dfv;                 // vertical viscosity [m2 s-1]
  Array2<double> dfh;                 // vertical diffusivity [m2 s-1]
  Array2<double> dfq1;                // vertical diffusivity of q2 [m2 s-1]
  Array2<double> dfq2;                // vertical diffusivity of the length-scale variable [m2 s-1]
  Array1<double> diffmin;             // (npa) lowest vertical diffusivity [m2 s-1]
  Array1<double> diffmax;             // (npa) highest vertical diffusivity [m2 s-1]

  // Horizontal tracer diffusivity.
  Array2<double> hdif;                // (nvrt, npa) horizontal diffusivity [m2 s-1]

  // Bottom friction.
  Array1<double> bottom_drag_coef;      // (npa) bottom drag coefficient [nondim]
  Array1<double> bottom_drag_coef_side; // (nsa) bottom drag coefficient at sides [nondim]
  Array1<double> manning_n;             // (npa) Manning coefficient [s m-1/3]
  Array1<double> roughness;             // (npa) bottom roughness length [m]
};

extern FrictionMixing mix;

}  // namespace korvel
