// Node-position tables of elements.
#pragma once

#include "state/array.hpp"

namespace korvel {

struct PositionTables {
  // cycle_next(k, j, n): the position k places after position j in an element of n nodes,
  // k = 1..3, j = 1..4, n = 3..4. Side j joins cycle_next(1, j, n) and cycle_next(2, j, n).
  Array3<int> cycle_next;
};

extern PositionTables pos;

// Fills cycle_next (every entry with k < n and j <= n; the rest stay 0).
void fill_cycle_next(PositionTables& p);

}  // namespace korvel
