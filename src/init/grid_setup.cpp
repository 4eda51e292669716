#include "init/grid_setup.hpp"

#include "runtime/parallel.hpp"

namespace korvel {

void setup_grid_and_comm() {
  // aquire_vgrid, partition, aquire_hgrid(true), write_global_to_local, msgp_tables and
  // msgp_init are called here in this order as they arrive.
  parallel_barrier();
}

}  // namespace korvel
