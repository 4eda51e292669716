// Partitioning of generated grids: the time of `partition` and of the full grid pass, the edge
// cut, and how evenly each of the four vertex weights is spread over the processes (largest
// process load over the mean; the partitioner is asked for at most 1.01).
//
//   mpiexec -n N build/bench/bench_partition [elements ...]    (default 100000 500000 2000000)
//
// The grids are triangles with an island, generated in ./bench_partition_work/.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "grid/hgrid.hpp"
#include "grid/partition.hpp"
#include "grid/vgrid.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

using namespace korvel;

namespace {

double now() { return MPI_Wtime(); }

double max_over_ranks(double t) {
  double m = 0;
  MPI_Allreduce(&t, &m, 1, MPI_DOUBLE, MPI_MAX, par.comm);
  return m;
}

// Largest-to-mean ratio of each vertex weight over the processes, from the weights of the
// resident elements of the full pass.
std::vector<double> weight_balance() {
  VgridLevels vg;
  vg.ivcor = vgrid.ivcor;
  vg.nvrt = vgrid.nvrt;
  vg.kz = vgrid.kz;
  vg.h_s = vgrid.h_s;
  for (int k = 1; k <= vg.kz; ++k) vg.ztot.push_back(vgrid.ztot(k));
  std::vector<float> xp, yp;
  plane_coordinates(dom, 1, 0, 0, xp, yp);
  const PartitionGraph pg = build_partition_graph(dom, vg, Array1<int>(), xp, yp);
  std::vector<double> mine(4, 0.0), most(4), sum(4);
  for (int ie = 1; ie <= dom.ne; ++ie)
    for (int c = 0; c < 4; ++c) mine[c] += pg.vwgt[4 * (ie - 1) + c];
  MPI_Allreduce(mine.data(), most.data(), 4, MPI_DOUBLE, MPI_MAX, par.comm);
  MPI_Allreduce(mine.data(), sum.data(), 4, MPI_DOUBLE, MPI_SUM, par.comm);
  std::vector<double> ratio(4);
  for (int c = 0; c < 4; ++c) ratio[c] = most[c] / (sum[c] / par.nproc);
  return ratio;
}

void run_case(long target) {
  // Triangles: two per cell, cells about twice as wide as high in number.
  fixtures::GridSpec spec;
  spec.kind = fixtures::ElemKind::triangles;
  // The island takes out about a ninth of the cells.
  const double cells = target / 2.0 * 9.0 / 8.0;
  spec.ny = std::max(3, static_cast<int>(std::sqrt(cells / 2.0)));
  spec.nx = std::max(3, static_cast<int>(cells / spec.ny));
  spec.island = true;
  spec.open_sides = fixtures::west | fixtures::east;
  // Deep in the west, dry in the far east, so the levels differ across the grid.
  const double xmax = 100.0 * spec.nx;
  spec.depth = [xmax](double x, double) { return 120.0 - 140.0 * x / xmax; };

  const std::filesystem::path dir = std::filesystem::absolute(
      "bench_partition_work/np" + std::to_string(par.nproc) + "_ne" + std::to_string(target));
  const std::filesystem::path back = std::filesystem::current_path();
  if (par.myrank == 0) {
    std::filesystem::create_directories(dir / "outputs");
    const fixtures::Grid g = fixtures::make_grid(spec);
    fixtures::write_text((dir / "hgrid.gr3").string(), fixtures::hgrid_text(g));
    fixtures::VgridSz v;
    v.nvrt = 30;
    v.kz = 10;
    v.h_s = 40.0;
    v.z_bottom = -150.0;
    fixtures::write_text((dir / "vgrid.in").string(), fixtures::vgrid_sz_text(v));
  }
  parallel_barrier();
  std::filesystem::current_path(dir);
  if (par.myrank == 0) open_unit_or_abort(unit_mirror, "mirror.out", OpenStatus::replace);
  open_unit_or_abort(unit_nonfatal, "outputs/nonfatal_" + rank_tag(par.myrank),
                     OpenStatus::replace);

  aquire_vgrid();
  parallel_barrier();
  const double t0 = now();
  partition();
  const double t1 = now();
  aquire_hgrid(true);
  const double t2 = now();
  const double tp = max_over_ranks(t1 - t0), th = max_over_ranks(t2 - t1);
  const std::vector<double> ratio = weight_balance();
  if (par.myrank == 0)
    std::printf("%9d %5d %10.3f %10.3f %10d %8.5f %8.5f %8.5f %8.5f\n", grd.ne_global, par.nproc,
                tp, th, partition_last_edgecut(), ratio[0], ratio[1], ratio[2], ratio[3]);
  std::fflush(stdout);
  close_unit(unit_mirror);
  close_unit(unit_nonfatal);
  parallel_barrier();
  std::filesystem::current_path(back);
  if (par.myrank == 0) std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  parallel_init(&argc, &argv);
  param.ics = 1;
  param.ipre = 0;
  fill_cycle_next(pos);
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {100000, 500000, 2000000};
  if (par.myrank == 0)
    std::printf("%9s %5s %10s %10s %10s %8s %8s %8s %8s\n", "ne", "nproc", "partition", "full pass",
                "edge cut", "w1 max", "w2 max", "w3 max", "w4 max");
  for (long n : sizes) run_case(n);
  parallel_finalize();
  return 0;
}
