// Time of phase 1 of the horizontal grid (reading "hgrid.gr3" into the whole-grid tables) next
// to a plain read of the same file into memory, on generated triangle grids of growing size up
// to about one million nodes and two million elements. Runs as one process without MPI.
//   bench_hgrid_read [largest cells per side, default 1000] [repeats, default 3]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_files.hpp"
#include "casegen/grid_gen.hpp"
#include "grid/hgrid.hpp"
#include "state/grid_state.hpp"
#include "state/positions.hpp"
#include "state/vgrid_state.hpp"

using namespace korvel;
using namespace korvel::fixtures;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int nmax = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("korvel-bench-hgrid-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  fill_cycle_next(pos);
  vgrid.nvrt = 10;

  std::printf("%10s %10s %10s %10s %10s %10s %10s %7s %10s\n", "elements", "nodes", "file_MB",
              "write_s", "read_s", "read_MB/s", "parse_s", "ratio", "parse_MB/s");
  for (int n = nmax / 8 > 0 ? nmax / 8 : 1; n <= nmax; n *= 2) {
    GridSpec s;
    s.nx = n, s.ny = n;
    s.kind = ElemKind::triangles;
    s.open_sides = west | east;
    s.jitter = 0.2;
    const auto t0 = Clock::now();
    const Grid g = make_grid(s);
    write_text("hgrid.gr3", hgrid_text(g));
    const auto t1 = Clock::now();
    double t_read = 1e30, t_parse = 1e30;
    std::size_t bytes = 0;
    for (int r = 0; r < reps; ++r) {
      const auto a = Clock::now();
      bytes = bench::plain_read("hgrid.gr3");
      const auto b = Clock::now();
      hgrid_read_global(true);
      const auto c = Clock::now();
      grd.gb.release();
      t_read = std::min(t_read, seconds(a, b));
      t_parse = std::min(t_parse, seconds(b, c));
    }
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%10d %10d %10.1f %10.3f %10.4f %10.0f %10.4f %7.2f %10.0f\n", grd.ne_global,
                grd.np_global, mb, seconds(t0, t1), t_read, mb / t_read, t_parse,
                t_parse / t_read, mb / t_parse);
    std::fflush(stdout);
    if (n == nmax) break;
    if (2 * n > nmax) n = nmax / 2;
  }
  fs::current_path(fs::temp_directory_path());
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
