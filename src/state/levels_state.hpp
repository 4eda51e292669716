// Wet/dry flags, bottom level indices and level heights of nodes, elements and sides, with the
// per-node sigma levels and the two node depths kept beside them.
//
//   struct LevelsState, instance `lev`:
//     elem_bottom, idry_e, idry_e_2t, zcor_elem, dp_initial, node_top_level, node_bottom,
//     node_bottom_init, node_bottom_res, idry, dp_clip, zcor, side_bottom, idry_s, zcor_side,
//     sigma_node
//
// Created by init_allocate_state (every array value-initialised: flags 0, heights 0). Levels
// run 1 (lowest) to nvrt (surface); heights are positive upwards. Flags: 1 dry, 0 wet. The
// heights of an item are kept from its bottom level to nvrt; heights below the bottom level and
// all heights of a dry item keep whatever they held.
#pragma once

#include "state/array.hpp"

namespace korvel {

struct LevelsState {
  // Elements.
  Array1<int> elem_bottom;     // (nea) bottom level index of each element [nondim]
  Array1<int> idry_e;          // (nea) element dry flag, 1 dry, 0 wet [nondim]
  // (nea2) element dry flag over both ghost tiers, for the transport [nondim]
  Array1<int> idry_e_2t;
  Array2<double> zcor_elem;    // (nvrt, nea) heights of the element levels [m]

  // Nodes.
  Array1<double> dp_initial;   // (npa) node depth as read, before any bed deformation [m]
  // (npa) surface level index of each node; no phase sets it, so it stays 0 [nondim]
  Array1<int> node_top_level;
  Array1<int> node_bottom;     // (npa) bottom level index of each node [nondim]
  // (npa) bottom level index of each node in the initial state [nondim]
  Array1<int> node_bottom_init;
  // (np) per-resident-node level array of the column-preconditioned solver [nondim]
  Array1<int> node_bottom_res;
  Array1<int> idry;            // (npa) node dry flag, 1 dry, 0 wet [nondim]
  Array1<double> dp_clip;      // (npa) node depth clipped to h_s [m]
  Array2<double> zcor;         // (nvrt, npa) heights of the node levels [m]
  // (nvrt, npa) per-node sigma coordinate of each level (ivcor 1) [nondim]
  Array2<double> sigma_node;

  // Sides.
  Array1<int> side_bottom;     // (nsa) bottom level index of each side [nondim]
  Array1<int> idry_s;          // (nsa) side dry flag, 1 dry, 0 wet [nondim]
  Array2<double> zcor_side;    // (nvrt, nsa) heights of the side levels [m]
};

extern LevelsState lev;

}  // namespace korvel
