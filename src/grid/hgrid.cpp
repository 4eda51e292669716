#include "grid/hgrid.hpp"

#include "runtime/parallel.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"

namespace korvel {

void aquire_hgrid(bool full) {
  hgrid_read_global(full);
  hgrid_build_ownership();
  hgrid_build_numbering();
  if (full) hgrid_build_second_tier();
  // The partial pass leaves the whole-grid tables and the node lines for the full pass.
  if (full)
    grd.gb.release();
  else
    hgrid_keep_global();
  hgrid_read_coordinates(!full);
  if (!full) return;
  hgrid_build_geometry();
  hgrid_build_sides();
  hgrid_build_boundaries();
  parallel_barrier();
  if (par.nproc == 1 && param.ipre != 0) hgrid_write_preprocessing_files();
}

}  // namespace korvel
