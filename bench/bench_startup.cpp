// Start-up of a whole run: the time of `model_init` (logs, every parameter, the vertical grid,
// the partitioning, the full grid pass, the exchange tables and the rest of the initialisation)
// on a generated case of about 2 M triangles, slowest process.
//
//   mpiexec -n N build/bench/bench_startup [elements, default 2000000] [repeats, default 3]
//
// The case is written once into ./bench_startup_work/ne<elements>/ and kept for later runs.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "casegen/case_files.hpp"
#include "init/model_init.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"

using namespace korvel;

namespace {

void write_case(const std::filesystem::path& dir, long target) {
  fixtures::GridSpec spec;
  spec.kind = fixtures::ElemKind::triangles;
  // The island takes out about a ninth of the cells.
  const double cells = target / 2.0 * 9.0 / 8.0;
  spec.ny = std::max(3, static_cast<int>(std::sqrt(cells / 2.0)));
  spec.nx = std::max(3, static_cast<int>(cells / spec.ny));
  spec.island = true;
  spec.open_sides = fixtures::west | fixtures::east;
  std::filesystem::create_directories(dir / "outputs");
  for (const auto& [name, text] : fixtures::case_files(fixtures::ParamFile().steps(1, 100.0), spec))
    fixtures::write_text((dir / name).string(), text);
}

}  // namespace

int main(int argc, char** argv) {
  parallel_init(&argc, &argv);
  const long target = argc > 1 ? std::atol(argv[1]) : 2000000;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::filesystem::path dir =
      std::filesystem::absolute("bench_startup_work/ne" + std::to_string(target));
  if (par.myrank == 0 && !std::filesystem::exists(dir / "hgrid.gr3")) write_case(dir, target);
  parallel_barrier();
  std::filesystem::current_path(dir);

  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    parallel_barrier();
    const double t0 = MPI_Wtime();
    int iths = 0, last = 0;
    model_init(iths, last);
    const double t = MPI_Wtime() - t0;
    double slowest = 0;
    MPI_Allreduce(&t, &slowest, 1, MPI_DOUBLE, MPI_MAX, par.comm);
    best = std::min(best, slowest);
    if (par.myrank == 0)
      std::printf("start-up  ne %9d  nproc %3d  run %d  %8.3f s\n", grd.ne_global, par.nproc,
                  r + 1, slowest);
    std::fflush(stdout);
    close_units(1, max_unit);
  }
  if (par.myrank == 0) std::printf("best of %d: %.3f s\n", repeats, best);
  parallel_finalize();
  return 0;
}
