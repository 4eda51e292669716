// Work tables of the momentum step and the elevation system: backtracked side velocities,
// viscosity and filter terms, Coriolis factors, the per-node advection switch and kriging
// zones, the tidal-potential factors and the coefficients of the elevation system.
//
//   struct MomentumWork, instance `mom`:
//     btrack_side, side_grad_prep, side_vec_prep2, hvis_side, shapiro_side, coriolis_side,
//     iadv, krig_zone_e, krig_flag_e, tpot_lat_factor, wcont_matrix
//
// Created by init_allocate_state (value-initialised).
#pragma once

#include "state/array.hpp"

namespace korvel {

struct MomentumWork {
  // (4, nvrt, nsa) values found by backtracking at side levels; entries 1 and 2 the advected
  // velocity, x and y [m s-1]
  Array3<double> btrack_side;
  // (2, nvrt, nsa) side-level pair shared by the step's phases (baroclinic force among them)
  // [m s-2]
  Array3<double> side_grad_prep;
  Array3<double> side_vec_prep2;      // (2, nvrt, nsa) second side-level work pair [m s-2]
  // (2, nvrt, nsa) horizontal-viscosity tendency, x and y, of each side level [m s-2]
  Array3<double> hvis_side;
  Array1<double> shapiro_side;        // (nsa) Shapiro filter strength of each side [nondim]
  Array1<double> coriolis_side;       // (nsa) Coriolis factor of each side [s-1]

  Array1<int> iadv;                   // (npa) per-node advection switch [nondim]
  Array1<int> krig_zone_e;            // (nea) kriging zone of each element, 0 none [nondim]
  Array1<int> krig_flag_e;            // (nea) per-element interpolation flag ("krvel.gr3") [nondim]

  // (3, npa) latitude factor of the tidal potential; entry j is species j - 1 [nondim]
  Array2<double> tpot_lat_factor;
  // (0:mnei_p, np) coefficients of the elevation system of each resident node; entry 0 the
  // diagonal, entry j the neighbour node indnd(j, ip) [m2]
  Array2<double> wcont_matrix;
};

extern MomentumWork mom;

}  // namespace korvel
