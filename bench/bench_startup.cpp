// Start-up on a generated case of about 2 M triangles, slowest process:
//   grid  the part that reads the inputs: every parameter, the vertical grid, the partitioning,
//         the full grid pass and the exchange tables (read_params and setup_grid_and_comm);
//   init  the whole of model_init (the above and every later phase of the initialisation).
//
//   mpiexec -n N build/bench/bench_startup [elements, default 2000000] [grid|init, default grid]
//
// One start-up per run (the initialisation runs once per process); repeat the command for more
// figures. The case is written once into ./bench_startup_work/ne<elements>/ and kept.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "casegen/case_files.hpp"
#include "init/grid_setup.hpp"
#include "init/model_init.hpp"
#include "init/read_params.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"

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
  const bool whole = argc > 2 && std::string(argv[2]) == "init";
  const std::filesystem::path dir =
      std::filesystem::absolute("bench_startup_work/ne" + std::to_string(target));
  if (par.myrank == 0 && !std::filesystem::exists(dir / "hgrid.gr3")) write_case(dir, target);
  parallel_barrier();
  std::filesystem::current_path(dir);

  parallel_barrier();
  const double t0 = MPI_Wtime();
  if (whole) {
    int iths = 0, last = 0;
    model_init(iths, last);
  } else {
    if (par.myrank == 0) open_unit_or_abort(unit_mirror, "mirror.out", OpenStatus::replace);
    open_unit_or_abort(unit_nonfatal, "outputs/nonfatal_" + rank_tag(par.myrank),
                       OpenStatus::replace);
    read_params();
    fill_nx(pos);
    fill_cycle_next(pos);
    setup_grid_and_comm();
  }
  const double t = MPI_Wtime() - t0;
  double slowest = 0;
  MPI_Allreduce(&t, &slowest, 1, MPI_DOUBLE, MPI_MAX, par.comm);
  if (par.myrank == 0)
    std::printf("start-up (%s)  ne %9d  nproc %3d  %8.3f s\n", whole ? "init" : "grid",
                grd.ne_global, par.nproc, slowest);
  std::fflush(stdout);
  close_units(1, max_unit);
  parallel_finalize();
  return 0;
}
