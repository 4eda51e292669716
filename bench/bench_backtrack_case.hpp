// The set-up shared by the backtracking benchmarks: the run directory with the generated
// inputs, and the grid, exchange and walk tables of the test state.
#pragma once

#include <mpi.h>

#include <filesystem>
#include <functional>

#include "casegen/grid_gen.hpp"
#include "fixtures/walk_case.hpp"
#include "grid/hgrid.hpp"
#include "grid/partition.hpp"
#include "runtime/neighbour_tables.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"

namespace korvel::bench {

// Process 0 writes "hgrid.gr3" of g, "vgrid.in" of nvrt sigma levels and whatever `more`
// writes into dir (made with its "outputs/"); then every process works in dir with its
// "outputs/nonfatal_NNNN" open.
inline void enter_backtrack_run_dir(const std::filesystem::path& dir, const fixtures::Grid& g, int nvrt,
                                    const std::function<void()>& more = {}) {
  if (par.myrank == 0) {
    std::filesystem::create_directories(dir / "outputs");
    std::filesystem::current_path(dir);
    fixtures::write_text("hgrid.gr3", fixtures::hgrid_text(g));
    fixtures::VgridSigma v;
    v.nvrt = nvrt;
    fixtures::write_text("vgrid.in", fixtures::vgrid_sigma_text(g, v));
    if (more) more();
  }
  MPI_Barrier(par.comm);
  std::filesystem::current_path(dir);
  open_unit_or_abort(unit_nonfatal, "outputs/nonfatal_" + rank_tag(par.myrank), OpenStatus::replace);
}

// The backtracking settings (s1_mxnbt and the rest are the caller's), the position tables,
// sigma levels, the partition and the subdomain grid with its exchange tables, then
// `after_tables` and the test's walk state on nvrt levels.
inline void build_backtrack_state(int nvrt, const std::function<void()>& after_tables = {}) {
  param.ics = 1;
  param.velmin_btrack = 1e-4;
  param.btrack_nudge = double(0.009013f);
  param.s2_mxnbt = 3.5;
  fill_nx(pos);
  fill_cycle_next(pos);
  fill_quad_corner(pos);
  vgrid.ivcor = 1;
  vgrid.nvrt = nvrt;
  vgrid.kz = 1;
  partition();
  aquire_hgrid(true);
  msgp_tables();
  if (after_tables) after_tables();
  test::install_walk_state(nvrt);
}

}  // namespace korvel::bench
