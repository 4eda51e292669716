// Horizontal grid: whole-grid counts and tables, and (per process) the subdomain tables.
#pragma once

#include <vector>

#include "state/array.hpp"

namespace korvel {

// Scratch tables of aquire_hgrid built from "hgrid.gr3" (phase 1) and released once the local
// connectivity exists. Indices are global numbers.
struct WholeGridTables {
  Array1<int> i34gb;         // (ne_global) node count of each element
  Array2<int> nmgb;          // (4, ne_global) global nodes of each element, file order
  Array1<int> nnegb;         // (np_global) elements around each node
  Array2<int> inegb;         // (np_global, mnei) elements around each node, in ball order
  Array2<int> ic3gb;         // (4, ne_global) element across each side, 0 at the boundary
  Array2<int> jsgb;          // (4, ne_global) global side number of each element side
  Array1<int> isbnd_global;  // (np_global) open segment of a node, -1 land only, 0 interior
  void release() { *this = WholeGridTables(); }
};

struct GridState {
  // Whole-grid counts kept for the run.
  int ne_global = 0, np_global = 0, ns_global = 0;
  int mnei = 0, mnei_p = 0;
  bool lhas_quad = false;

  // Global open and land boundary lists.
  int nope_global = 0, neta_global = 0, mnond_global = 0;
  Array1<int> nond_global;  // (nope_global)
  Array2<int> iond_global;  // (nope_global, mnond_global)
  int nland_global = 0, nvel_global = 0, mnlnd_global = 0;
  Array1<int> nlnd_global;  // (nland_global)
  Array2<int> ilnd_global;  // (nland_global, mnlnd_global)

  WholeGridTables gb;  // phase-1 scratch (empty outside aquire_hgrid)

  // Subdomain tables follow (ownership, numbering, connectivity, geometry, sides, boundaries).
};

extern GridState grd;

}  // namespace korvel
