// Node-position tables of elements.
#pragma once

#include "state/array.hpp"

namespace korvel {

struct PositionTables {
  // nx(j, k): the position k places after position j in a triangle, j = 1..3, k = 1..2.
  Array2<int> nx;
  // cycle_next(k, j, n): the position k places after position j in an element of n nodes,
  // k = 1..3, j = 1..4, n = 3..4. Side j joins cycle_next(1, j, n) and cycle_next(2, j, n).
  Array3<int> cycle_next;
  // quad_corner(i, 1:2): reference-square corners (xi, eta) of the four quadrilateral nodes.
  Array2<int> quad_corner;
};

extern PositionTables pos;

// Fills nx.
void fill_nx(PositionTables& p);
// Fills cycle_next (every entry with k < n and j <= n; the rest stay 0).
void fill_cycle_next(PositionTables& p);
// Fills quad_corner: xi -1, 1, 1, -1 and eta -1, -1, 1, 1.
void fill_quad_corner(PositionTables& p);

}  // namespace korvel
