// Phase 10 of the initialisation: the vertical grid of every node at start-up. With per-node
// sigma levels the bottom level and the sigma values of each node of the augmented domain are
// read from "vgrid.in"; with S levels over Z levels the depths are checked against the first
// Z level.
#include <mpi.h>

#include <climits>
#include <limits>
#include <string>

#include "grid/vgrid.hpp"
#include "init/init_phases.hpp"
#include "runtime/abort.hpp"
#include "runtime/text_reader.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/parallel_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

// S levels over Z levels: a node deeper than the first Z level has no bottom level. The node
// named is the one of smallest global number on any process, so every process count stops
// with the same message.
void check_first_z_level() {
  const VgridState& vg = vgrid;
  if (vg.ztot(1) >= 0) abort_ff("1st z-level must be below max. depth:", 0);
  const double zmin = vg.ztot(1);
  int first = INT_MAX;
  for (int ip = 1; ip <= dom.np; ++ip)
    if (-dom.dp(ip) < zmin && dom.iplg(ip) < first) first = dom.iplg(ip);
  double depth = -std::numeric_limits<double>::infinity();
  if (par.nproc > 1) {
    int all = 0;
    mpi_check(MPI_Allreduce(&first, &all, 1, MPI_INT, MPI_MIN, par.comm),
              "init_vgrid_nodes: allreduce of the deepest node");
    first = all;
    if (first == INT_MAX) return;
    int ip = 0;
    double mine = depth;
    if (dom.node_local(first, ip)) mine = dom.dp(ip);
    mpi_check(MPI_Allreduce(&mine, &depth, 1, MPI_DOUBLE, MPI_MAX, par.comm),
              "init_vgrid_nodes: allreduce of the deepest node");
  } else {
    if (first == INT_MAX) return;
    int ip = 0;
    dom.node_local(first, ip);
    depth = dom.dp(ip);
  }
  abort_ff("1st z-level must be below max. depth:", zmin, depth, first);
}

// Per-node sigma levels: line 2 + i of "vgrid.in" holds global node i (its own number is not
// used): the bottom level kb, then the sigma values of levels kb..nvrt.
void read_node_levels() {
  VgridState& vg = vgrid;
  LevelsState& L = lev;
  TextReader r("vgrid.in");
  r.skip_lines(1, "the ivcor line");
  int nvrt = 0;
  r.read(nvrt);
  // The level tables were made for the count read at the start of the run.
  if (nvrt != vg.nvrt)
    r.fail("nvrt " + std::to_string(nvrt) + " differs from the " + std::to_string(vg.nvrt) +
           " levels read before");
  for (int i = 1; i <= grd.np_global; ++i) {
    int node = 0, kb = 0;
    r.read(node, kb);
    // A wet node needs at least one layer between its bottom and the surface.
    if (kb < 1 || kb > nvrt - 1) r.fail(bad_node_bottom(kb, i, nvrt));
    int ip = 0;
    if (dom.node_local(i, ip)) {
      L.node_bottom(ip) = kb;
      r.read_more_array(L.sigma_node.ptr(kb, ip), nvrt - kb + 1);
    } else {
      double skip = 0.0;
      for (int k = kb; k <= nvrt; ++k) r.read_more(skip);
    }
  }
}

}  // namespace

void init_vgrid_nodes() {
  if (vgrid.ivcor == 2) check_first_z_level();
  if (vgrid.ivcor == 1) read_node_levels();
}

}  // namespace korvel
