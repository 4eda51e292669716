#include "init/grid_setup.hpp"

#include "grid/global_to_local.hpp"
#include "grid/hgrid.hpp"
#include "grid/partition.hpp"
#include "grid/vgrid.hpp"
#include "runtime/input_file.hpp"
#include "runtime/msgp_init.hpp"
#include "runtime/neighbour_tables.hpp"
#include "runtime/parallel.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

void setup_grid_and_comm() {
  {
    // Each grid file is opened once per process for all the passes over it.
    const InputHold keep_vgrid("vgrid.in"), keep_hgrid("hgrid.gr3");
    aquire_vgrid();
    partition();
    aquire_hgrid(true);
  }
  write_global_to_local();
  msgp_tables();
  msgp_init(vgrid.nvrt, param.ntracers);
  parallel_barrier();
}

}  // namespace korvel
