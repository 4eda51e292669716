// Time of one call of the level routines (they run every step) on a beach grid of about one
// million triangles with 20 levels: levels0 and levels1 with nothing changing, levels0 with a
// band wetting, levels1 with the front moving (time per pass). Reports ns per node-level
// (time over npa * nvrt) and the ratio to a bandwidth bound: the bytes the call must touch once
// (the heights of wet nodes, elements and sides, elevations, depths, flags and bottoms) at
// 20 GB/s. Times are the slowest process, minimum over the repeats.
//   mpiexec -n N bench_levels [cells per side, default 707] [repeats, default 5]
// The inputs are written to, and the run made in, the directory "bench_levels_run".
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "casegen/grid_gen.hpp"
#include "fixtures/level_case.hpp"
#include "grid/hgrid.hpp"
#include "grid/partition.hpp"
#include "grid/vgrid.hpp"
#include "init/init_phases.hpp"
#include "numerics/levels.hpp"
#include "runtime/msgp_init.hpp"
#include "runtime/neighbour_tables.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

using namespace korvel;

namespace {

constexpr double bandwidth = 20e9;  // bytes per second of the bound

// Depth across the beach: dry land over the first 2 % of the width, then a shallow band,
// then down to 40 m.
double depth_at(double x, double width) {
  const double f = x / width;
  return f < 0.02 ? -3.0 + 100.0 * f : -1.0 + 41.0 * (f - 0.02) / 0.98;
}

// Bytes a call must touch once on this process.
double bound_bytes() {
  const Subdomain& d = dom;
  const double col = 8.0 * vgrid.nvrt;
  double b = 0.0;
  for (int i = 1; i <= d.npa; ++i) b += lev.idry(i) == 0 ? col : 0.0;
  for (int e = 1; e <= d.nea; ++e) b += lev.idry_e(e) == 0 ? col : 0.0;
  for (int j = 1; j <= d.nsa; ++j) b += lev.idry_s(j) == 0 ? col : 0.0;
  b += 8.0 * (2.0 * d.npa + d.nsa);           // eta2, dp, dps
  b += 4.0 * 2.0 * (d.npa + d.nea + d.nsa);   // flags and bottoms
  return b;
}

double max_over(double v) {
  double m = 0.0;
  MPI_Allreduce(&v, &m, 1, MPI_DOUBLE, MPI_MAX, par.comm);
  return m;
}

int last_passes() {
  int passes = 0;
  if (par.myrank == 0) {
    if (unit_file(7)) std::fflush(unit_file(7));
    std::ifstream f("fort.7");
    std::string line, last;
    while (std::getline(f, line)) last = line;
    std::istringstream is(last);
    int it = 0;
    is >> it >> passes;
  }
  MPI_Bcast(&passes, 1, MPI_INT, 0, par.comm);
  return passes;
}

void set_eta(double v) {
  for (int i = 1; i <= dom.npa; ++i) fld.eta2(i) = v;
}

// Minimum over the repeats of the slowest process's time of `timed`, each repeat after `reset`.
double time_call(int repeats, const std::function<void()>& reset, const std::function<void()>& timed) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    reset();
    MPI_Barrier(par.comm);
    const double t0 = MPI_Wtime();
    timed();
    best = std::min(best, max_over(MPI_Wtime() - t0));
  }
  return best;
}

void report(const char* what, double t, int passes) {
  const double bound = max_over(bound_bytes()) / bandwidth;
  const double npa_max = max_over(dom.npa);
  if (par.myrank != 0) return;
  const double per = passes > 0 ? t / passes : t;
  std::printf("%-28s %9.3f ms", what, 1e3 * t);
  if (passes > 0) std::printf("  %2d passes, %8.3f ms/pass", passes, 1e3 * per);
  else std::printf("  %27s", "");
  std::printf("  %6.2f ns/node-level  bound %7.3f ms  ratio %5.2f\n", 1e9 * t / (npa_max * vgrid.nvrt),
              1e3 * bound, t / bound);
}

}  // namespace

int main(int argc, char** argv) {
  parallel_init(&argc, &argv);
  const int n = argc > 1 ? std::atoi(argv[1]) : 707;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::filesystem::path dir = std::filesystem::absolute("bench_levels_run");
  if (par.myrank == 0) {
    std::filesystem::create_directories(dir / "outputs");
    std::filesystem::current_path(dir);
    fixtures::GridSpec s;
    s.nx = n, s.ny = n;
    const double width = 100.0 * n;
    s.depth = [width](double x, double) { return depth_at(x, width); };
    fixtures::write_text("hgrid.gr3", fixtures::hgrid_text(fixtures::make_grid(s)));
    fixtures::VgridSz v;
    v.nvrt = 20, v.kz = 5;
    fixtures::write_text("vgrid.in", fixtures::vgrid_sz_text(v));
  }
  MPI_Barrier(par.comm);
  std::filesystem::current_path(dir);
  if (par.myrank == 0) open_unit_or_abort(unit_mirror, "mirror.out", OpenStatus::replace);
  open_unit_or_abort(unit_nonfatal, "outputs/nonfatal_" + rank_tag(par.myrank), OpenStatus::replace);
  param.ics = 1;
  param.h0 = 0.05;
  test::build_level_case();
  if (par.myrank == 0)
    std::printf("bench_levels: %d processes, %d elements, %d nodes, %d levels; per process up to %.0f nodes\n",
                par.nproc, grd.ne_global, grd.np_global, vgrid.nvrt, max_over(dom.npa));
  else
    max_over(dom.npa);

  int it = 0;
  // levels0: the same elevation again, and the band wetting (from a dry start each time).
  set_eta(0.0);
  levels0(0, 0);
  double t = time_call(repeats, [] {}, [&] { levels0(0, ++it); });
  report("levels0, nothing changes", t, 0);
  t = time_call(repeats, [&] { set_eta(0.0); levels0(0, ++it); set_eta(1.5); }, [&] { levels0(0, ++it); });
  report("levels0, band wetting", t, 0);

  // levels1: a front that cannot move, and the front moving over the band.
  set_eta(0.0);
  levels1(0, 0);
  t = time_call(repeats, [] {}, [&] { levels1(0, ++it); });
  report("levels1, nothing changes", t, last_passes());
  t = time_call(repeats, [&] { set_eta(0.0); levels1(0, 0); set_eta(1.5); }, [&] { levels1(0, ++it); });
  report("levels1, front moving", t, last_passes());

  close_unit(7);
  close_unit(unit_mirror);
  close_unit(unit_nonfatal);
  parallel_finalize();
  return 0;
}
