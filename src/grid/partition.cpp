// The partitioner's driver: initial blocks, the partial grid pass, the weighted graph, the
// library call and the gather of the owners on every process.
#include "grid/partition.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "grid/hgrid.hpp"
#include "grid/parmetis_adapter.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/text_reader.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

int g_library_calls = 0;
int g_last_edgecut = 0;

// ne_global and np_global, the record that follows the title line of the grid file (it may
// run onto further lines, as every free-format record). Counts that cannot fit in the file
// stop the run here, with the grid reader's message, before any table is sized by them.
void read_grid_counts(int& ne_global, int& np_global) {
  TextReader r("hgrid.gr3", "partition: cannot open hgrid.gr3");
  r.skip_lines(1, "the title line");
  r.read(ne_global, np_global);
  if (ne_global < 1 || np_global < 1) return;  // refused by the checks that follow
  const auto size = static_cast<std::int64_t>(r.size());
  if (static_cast<std::int64_t>(np_global) + 10 * static_cast<std::int64_t>(ne_global) > size)
    parallel_abort("AQUIRE_HGRID: hgrid.gr3, line " + std::to_string(r.line_number()) +
                   ": ne_global = " + std::to_string(ne_global) + " elements and np_global = " +
                   std::to_string(np_global) + " nodes cannot fit in a file of " +
                   std::to_string(size) + " bytes");
}

VgridLevels vgrid_levels() {
  VgridLevels v;
  v.ivcor = vgrid.ivcor;
  v.nvrt = vgrid.nvrt;
  v.kz = vgrid.kz;
  v.h_s = vgrid.h_s;
  if (v.ivcor == 2)
    for (int k = 1; k <= v.kz; ++k) v.ztot.push_back(vgrid.ztot(k));
  return v;
}

}  // namespace

int partition_library_calls() { return g_library_calls; }
int partition_last_edgecut() { return g_last_edgecut; }

void partition() {
  int ne_global = 0, np_global = 0;
  read_grid_counts(ne_global, np_global);
  partition_alloc("iegrpv", [&] { dom.iegrpv.resize(std::max(ne_global, 0)); });

  if (par.nproc == 1) {
    dom.ne = ne_global;
    dom.iegrpv.fill(0);
    return;
  }

  // Initial blocks and the partial pass over them.
  InitialBlocks blocks = initial_blocks(ne_global, par.nproc);
  const int q = ne_global / par.nproc;
  for (int ie = 1; ie <= ne_global; ++ie) dom.iegrpv(ie) = initial_owner(ie, q, par.nproc);
  dom.ne = blocks.neproc[static_cast<std::size_t>(par.myrank)];
  aquire_hgrid(false);

  // The weighted graph of the resident elements.
  std::vector<float> xproj, yproj;
  plane_coordinates(dom, param.ics, param.rearth_eq, param.rearth_pole, xproj, yproj);
  const VgridLevels vg = vgrid_levels();
  Array1<int> node_bottom;
  if (vg.ivcor == 1) node_bottom = read_node_bottom(dom, grd.np_global, "vgrid.in", true);
  PartitionGraph pg = build_partition_graph(dom, vg, node_bottom, xproj, yproj);
  xproj = {};
  yproj = {};
  node_bottom.clear();

  std::vector<idx_t> vtxdist;
  partition_alloc("vtxdist", [&] { vtxdist.assign(static_cast<std::size_t>(par.nproc) + 1, 0); });
  int first = blocks.neprocsum[static_cast<std::size_t>(par.myrank)] + 1;
  mpi_check(MPI_Allgather(&first, 1, par.itype, vtxdist.data(), 1, par.itype, par.comm),
            "partition: mpi_allgather");
  vtxdist[static_cast<std::size_t>(par.nproc)] = ne_global + 1;

  std::vector<real_t> tpwgts, ubvec;
  partition_alloc(
      "tpwgts", [&] { tpwgts.assign(4 * static_cast<std::size_t>(par.nproc), 1.0f / par.nproc); });
  partition_alloc("ubvec", [&] { ubvec.assign(4, 1.01f); });
  const idx_t options[3] = {1, 0, 15};
  const idx_t wgtflag = 3, numflag = 1, ndims = 2, ncon = 4, nparts = par.nproc;
  idx_t edgecut = 0;
  std::vector<idx_t> part;
  const int mine = blocks.neproc[static_cast<std::size_t>(par.myrank)];
  partition_alloc("part", [&] { part.assign(std::max(mine, 1), 0); });
  ++g_library_calls;
  const int status = ParMETIS_V3_PartGeomKway(
      vtxdist.data(), pg.xadj.data(), pg.adjncy.data(), pg.vwgt.data(), pg.adjwgt.data(), &wgtflag,
      &numflag, &ndims, pg.xyz.data(), &ncon, &nparts, tpwgts.data(), ubvec.data(), options,
      &edgecut, part.data(), &par.comm);
  if (status != METIS_OK) abort_ff("partition: the graph partitioner failed with status", status);
  g_last_edgecut = edgecut;
  pg = PartitionGraph();

  // Every process gets the part of every element, then checks the answer as a whole.
  std::vector<int> counts(static_cast<std::size_t>(par.nproc)), displs(counts.size());
  for (std::size_t r = 0; r < counts.size(); ++r) {
    counts[r] = blocks.neproc[r];
    displs[r] = blocks.neprocsum[r];
  }
  mpi_check(MPI_Allgatherv(part.data(), mine, par.itype, dom.iegrpv.data(), counts.data(),
                           displs.data(), par.itype, par.comm),
            "partition: mpi_allgatherv");
  accept_parts(dom.iegrpv, par.nproc);
}

}  // namespace korvel
