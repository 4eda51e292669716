// Memory of the nws = 4 "wind.th" reader: a generated file of per-node winds and pressures on a
// grid of about 1 M nodes, several records long, read record by record through the step's
// atmospheric phase on one process. Prints the file size, the size of one record in memory
// (3 doubles per node) and the peak resident memory before the first record and after each
// record, so that the growth can be set against one record and against the file:
//   build/bench/bench_wind_th [cells per side, default 1000 (1 002 001 nodes)] [records, default 6]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "casegen/grid_gen.hpp"
#include "fixtures/subdomain_builder.hpp"
#include "runtime/parallel.hpp"
#include "runtime/text_series.hpp"
#include "state/air_state.hpp"
#include "state/grid_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "step/step_phases.hpp"

using namespace korvel;
using namespace korvel::fixtures;

namespace {

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Records at 0, 3600, ...: the x winds of every node, eight to a line, the y winds the same
// way, then one pressure a line.
void write_wind_th(const std::string& path, int np, int records) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) std::exit(1);
  for (int r = 0; r < records; ++r) {
    std::fprintf(f, "%d\n", r * 3600);
    for (int c = 0; c < 2; ++c)
      for (int i = 1; i <= np; ++i)
        std::fprintf(f, "%.3f%c", 0.001 * ((i + r + c) % 1000), i % 8 == 0 || i == np ? '\n' : ' ');
    for (int i = 1; i <= np; ++i) std::fprintf(f, "%.2f\n", 101325.0 + 0.01 * ((i * 7 + r) % 5000));
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  parallel_init(&argc, &argv);
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const int records = argc > 2 ? std::max(3, std::atoi(argv[2])) : 6;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "korvel-bench-wind-th";
  fs::create_directories(dir);
  fs::current_path(dir);
  GridSpec s;
  s.nx = n, s.ny = n;
  {
    const Grid g = make_grid(s);
    fill_whole_grid(grd, korvel::test::to_simple_mesh(g));
  }
  dom = korvel::test::build_rank(grd, korvel::test::block_map(grd.ne_global, 1), 0, 1);
  const int np = grd.np_global;
  write_wind_th("wind.th", np, records);
  const double file_mb = static_cast<double>(fs::file_size("wind.th")) / 1e6;

  param.nws = 4;
  param.dt = 3600.0;
  param.wtiminc = 3600.0;
  for (Array1<double>* a : {&air.wind_u1, &air.wind_v1, &air.wind_u2, &air.wind_v2, &air.wind_u,
                            &air.wind_v, &air.air_pressure1, &air.air_pressure2,
                            &air.air_pressure, &air.windfactor})
    a->resize(dom.npa);
  air.wind_th = open_text_series("wind.th");
  air.wind_t1 = -2.0 * param.wtiminc;
  air.wind_t2 = -param.wtiminc;  // the step reads the file from its first record
  const double before = peak_mb();
  std::printf("%10s %9s %10s %12s\n", "nodes", "file_MB", "record_MB", "peak_MB_before");
  std::printf("%10d %9.1f %10.1f %12.1f\n", np, file_mb, 3.0 * 8.0 * np / 1e6, before);
  std::printf("%8s %12s %12s %8s\n", "record", "peak_MB", "growth_MB", "read_s");
  for (int r = 1; r <= records; ++r) {
    run.time = (r - 1) * param.wtiminc;
    const auto t0 = std::chrono::steady_clock::now();
    step_atmosphere();
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double p = peak_mb();
    std::printf("%8d %12.1f %12.1f %8.3f\n", r, p, p - before, sec);
  }
  close_text_series();
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  parallel_finalize();
  return 0;
}
