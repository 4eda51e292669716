// Gridded atmospheric datasets: the weight set-up of a 0.25-degree dataset (1440 x 721 points)
// for a grid of about one million nodes, one interval's call of get_dataset_values for one
// variable (one new record read, broadcast and interpolated), and a plain nc_get_vara_float of
// one record (open, read, close) for comparison.
//   mpiexec -n N bench_sflux [nodes per side, default 1000]
// The nodes form a raster over lon -100..-60, lat 20..50, split into N blocks of rows (the
// locality of a partitioned grid's numbering). The dataset is written once into a temporary
// folder, removed at the end.
#include <mpi.h>
#include <netcdf.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "fixtures/sflux_files.hpp"
#include "forcing/sflux_datasets.hpp"
#include "forcing/sflux_values.hpp"
#include "runtime/parallel.hpp"
#include "state/forcing_state.hpp"
#include "state/parallel_state.hpp"
#include "state/subdomain_state.hpp"

using namespace korvel;
using korvel::bench::time_per_call;

int main(int argc, char** argv) {
  parallel_init(&argc, &argv);
  const int side = argc > 1 ? std::atoi(argv[1]) : 1000;
  constexpr double deg = 0.017453292519943295;

  // A shared temporary folder.
  char dir[256] = "/tmp/korvel-bench-sflux-XXXXXX";
  if (par.myrank == 0 && mkdtemp(dir) == nullptr) std::abort();
  MPI_Bcast(dir, sizeof dir, MPI_CHAR, 0, par.comm);
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  if (par.myrank == 0) {
    korvel::test::SfluxFileSpec s = korvel::test::regular_sflux_grid(1440, 721, -180, -90, 0.25, 0.25);
    s.times = {0.0, 0.25, 0.5, 0.75};
    s.fields = {{"uwind", [](int rec, int i, int j) {
                   return std::sin(0.01 * i) * std::cos(0.02 * j) + rec;
                 }}};
    korvel::test::write_sflux_file(korvel::test::sflux_file_path("bench", 1), s);
  }
  MPI_Barrier(par.comm);

  // This process's block of raster rows.
  const int rows0 = side * par.myrank / par.nproc, rows1 = side * (par.myrank + 1) / par.nproc;
  dom.release();
  dom.npa = (rows1 - rows0) * side;
  dom.xlon.resize(dom.npa);
  dom.ylat.resize(dom.npa);
  dom.iplg.resize(dom.npa);
  int k = 0;
  for (int r = rows0; r < rows1; ++r)
    for (int c = 0; c < side; ++c) {
      ++k;
      dom.xlon(k) = (-100.0 + 40.0 * (c + 0.37) / side) * deg;
      dom.ylat(k) = (20.0 + 30.0 * (r + 0.61) / side) * deg;
      dom.iplg(k) = r * side + c + 1;
    }

  sflux_dataset d;
  d.name = "bench";
  d.fail_if_missing = true;
  d.max_window_hours = 24.0;
  d.relative_weight = 1.0;
  MPI_Barrier(par.comm);
  const double t0 = MPI_Wtime();
  get_dataset_info(d);
  double setup = MPI_Wtime() - t0, setup_max = 0.0;
  MPI_Allreduce(&setup, &setup_max, 1, MPI_DOUBLE, MPI_MAX, par.comm);

  Array1<double> v(dom.npa);
  const double t_now = 2451545.0 + 0.4;  // interval 2
  get_dataset_values(t_now, d, "uwind", v, dom.npa);
  // One interval's call: the earlier record is held, the later one is read anew.
  const double call = time_per_call([&] {
    d.held.pop_back();
    get_dataset_values(t_now, d, "uwind", v, dom.npa);
  });

  std::vector<float> buf(1440u * 721u);
  const double plain = time_per_call([&] {
    if (par.myrank != 0) return;
    int id = -1, var = -1;
    nc_open("sflux/bench.001.nc", NC_NOWRITE, &id);
    nc_inq_varid(id, "uwind", &var);
    const std::size_t st[3] = {2, 0, 0}, ct[3] = {1, 721, 1440};
    nc_get_vara_float(id, var, st, ct, buf.data());
    nc_close(id);
  });
  if (par.myrank == 0) {
    std::printf("processes %d, nodes %d (%d x %d), dataset 1440 x 721\n", par.nproc, side * side,
                side, side);
    std::printf("weight set-up (get_dataset_info)        %10.3f s\n", setup_max);
    std::printf("one interval's call, one variable       %10.3f ms\n", call * 1e3);
    std::printf("plain nc_get_vara_float of one record   %10.3f ms\n", plain * 1e3);
    std::printf("ratio call / plain read                 %10.2f\n", call / plain);
  }
  std::filesystem::current_path(old);
  MPI_Barrier(par.comm);
  if (par.myrank == 0) std::filesystem::remove_all(dir);
  parallel_finalize();
  return 0;
}
