#pragma once

namespace korvel {

// Grid and communication set-up of the initialisation: vertical grid, partition, full
// horizontal-grid pass, partition map, neighbour tables, exchange datatypes, barrier.
void setup_grid_and_comm();

}  // namespace korvel
