// Kriging zones of the backtracking's velocity interpolation: one zone per resident element
// flagged for kriging (mom.krig_flag_e), made of the element's nodes and all their neighbour
// nodes, with the inverse of the zone's kriging matrix.
//
//   struct KrigingZones, instance `krig`: mnei_kr, nzones_kr, krig_nodes, krig_matrix
//
// The zone number of an element is mom.krig_zone_e (momentum_state.hpp). Filled by
// init_kriging (init/kriging_setup.hpp) once at start-up; kept for the run. Each process holds
// the zones of its own resident elements only.
#pragma once

#include "state/array.hpp"

namespace korvel {

struct KrigingZones {
  int mnei_kr = 3;    // largest number of points of a zone on this process (at least 3)
  int nzones_kr = 0;  // number of zones of this process
  // (0:mnei_kr, nzones_kr) entry 0 of zone z its point count n; entries 1..n the local node
  // numbers of its points [nondim]
  Array2<int> krig_nodes;
  // (mnei_kr+3, mnei_kr+3, nzones_kr) rows and columns 1..n+3 of zone z the inverse of its
  // kriging matrix; every other entry -1e34 (single-precision value) [varies]
  Array3<double> krig_matrix;
};

extern KrigingZones krig;

}  // namespace korvel
