// Time of reading a whole-grid node property file (".gr3" layout, one value per node) through
// the node-file reader next to a plain read of the same file, with every process reading the
// whole file at the same time, as the initialisation does. Run on 1, 4 and 8 processes:
//   mpiexec -n N bench_node_file [cells per side, default 1000 (1 002 001 nodes)]
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "casegen/grid_gen.hpp"
#include "fixtures/subdomain_builder.hpp"
#include "runtime/node_files.hpp"
#include "runtime/parallel.hpp"
#include "state/parallel_state.hpp"

using namespace korvel;
using namespace korvel::fixtures;

namespace {

double slowest(double t) {
  double m = 0;
  MPI_Allreduce(&t, &m, 1, MPI_DOUBLE, MPI_MAX, par.comm);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  parallel_init(&argc, &argv);
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "korvel-bench-node-file";
  GridSpec s;
  s.nx = n, s.ny = n;
  const Grid g = make_grid(s);
  if (par.myrank == 0) {
    fs::create_directories(dir);
    std::vector<double> v(static_cast<std::size_t>(g.np()));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.001 * static_cast<double>(i % 997);
    write_text((dir / "prop.gr3").string(), gr3_text(g, v));
  }
  MPI_Barrier(par.comm);
  fs::current_path(dir);
  fill_whole_grid(grd, korvel::test::to_simple_mesh(g));
  dom = korvel::test::build_rank(grd, korvel::test::block_map(grd.ne_global, par.nproc),
                                 par.myrank, par.nproc);
  std::vector<double> store(static_cast<std::size_t>(dom.npa) + 1);
  double t_plain = 1e30, t_read = 1e30;
  std::size_t bytes = 0;
  for (int r = 0; r < 3; ++r) {
    MPI_Barrier(par.comm);
    double a = MPI_Wtime();
    bytes = bench::plain_read("prop.gr3");
    t_plain = std::min(t_plain, slowest(MPI_Wtime() - a));
    MPI_Barrier(par.comm);
    a = MPI_Wtime();
    read_node_file("prop.gr3", "Check prop.gr3", 3,
                   [](int i, const double* v) {
                     if (v[2] < 0.0) std::abort();
                   },
                   [&](int l, const double* v) { store[static_cast<std::size_t>(l)] = v[2]; });
    t_read = std::min(t_read, slowest(MPI_Wtime() - a));
  }
  if (par.myrank == 0) {
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%6s %10s %8s %10s %10s %10s %10s %7s\n", "procs", "nodes", "file_MB", "plain_s",
                "read_s", "plain_MB/s", "read_MB/s", "ratio");
    std::printf("%6d %10d %8.1f %10.4f %10.4f %10.0f %10.0f %7.2f\n", par.nproc, grd.np_global,
                mb, t_plain, t_read, mb / t_plain, mb / t_read, t_read / t_plain);
  }
  MPI_Barrier(par.comm);
  if (par.myrank == 0) {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir, ec);
  }
  parallel_finalize();
  return 0;
}
