// Throughput of one output record of the 14 fields with levels ("zcor" to "salt_elem") through
// writeout_nc on every process: (a) as the model writes them (deflate 4 without shuffle),
// (b) with deflate off, (c) a plain write of the same float bytes; each synced after its
// record. MB/s of float bytes over all processes, and the compression ratio of (a).
//   mpiexec -n N bench_output [elements per process, default 1000000] [levels, default 20]
//                             [records, default 1]
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "output/output_file.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

using namespace korvel;
namespace fs = std::filesystem;

namespace {

struct Field {
  const char* name;
  int i23d;
  const Array2<double>* a;
  const Array2<double>* b;
};

// Smooth profiles: a slow variation along the items and down the column.
void fill(Array2<double>& a, double base, double scale, double phase) {
  for (std::int64_t i = 1; i <= a.extent(2); ++i)
    for (std::int64_t k = 1; k <= a.extent(1); ++k)
      a(k, i) = base + scale * std::sin(1e-4 * i + phase) * (1.0 - 0.03 * k);
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double max_over_processes(double t) {
  double m = t;
  MPI_Allreduce(&t, &m, 1, MPI_DOUBLE, MPI_MAX, par.comm);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  parallel_init(&argc, &argv);
  const int ne = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int nvrt = argc > 2 ? std::atoi(argv[2]) : 20;
  const int nrec = argc > 3 ? std::atoi(argv[3]) : 1;
  dom.ne = dom.nea = ne;
  dom.np = dom.npa = ne / 2;
  dom.ns = dom.nsa = ne + ne / 2;
  vgrid.nvrt = nvrt;
  param.nspool = 1, param.ihfskip = nrec, param.dt = 60.0;

  Array2<double> n1(nvrt, dom.np), n2(nvrt, dom.np), e1(nvrt, ne), s1(nvrt, dom.ns), s2(nvrt, dom.ns);
  fill(n1, -10.0, 5.0, 0.0);
  fill(n2, 15.0, 2.0, 1.0);
  fill(e1, 30.0, 1.0, 2.0);
  fill(s1, 0.1, 0.5, 3.0);
  fill(s2, -0.1, 0.5, 4.0);
  const std::vector<Field> fields = {
      {"zcor", 2, &n1, nullptr},          {"vertical_velocity", 2, &n2, nullptr},
      {"temp", 2, &n2, nullptr},          {"salt", 2, &n1, nullptr},
      {"water_density", 2, &n2, nullptr}, {"diffusivity", 2, &n1, nullptr},
      {"viscosity", 2, &n2, nullptr},     {"TKE", 2, &n1, nullptr},
      {"mixing_length", 2, &n2, nullptr}, {"hvel", 2, &n1, &n2},
      {"hvel_side", 8, &s1, &s2},         {"wvel_elem", 5, &e1, nullptr},
      {"temp_elem", 6, &e1, nullptr},     {"salt_elem", 6, &e1, nullptr}};
  double bytes = 0;  // float bytes of one record on this process
  for (const auto& f : fields)
    bytes += 4.0 * nvrt * (f.i23d <= 3 ? dom.np : f.i23d <= 6 ? ne : dom.ns) * (f.b ? 2 : 1);
  double all_bytes = 0;
  MPI_Allreduce(&bytes, &all_bytes, 1, MPI_DOUBLE, MPI_SUM, par.comm);

  const fs::path dir = "bench_output_run";
  if (par.myrank == 0) fs::create_directories(dir / "outputs");
  parallel_barrier();
  fs::current_path(dir);

  // Each mode twice, in the order c, b, a, c, b; the best time of each counts.
  double t[3] = {1e300, 1e300, 1e300};
  double file_bytes = 0;
  std::vector<float> buf;
  for (int mode : {2, 1, 0, 2, 1}) {
    if (mode == 2) {
      // The same float bytes written plainly, record by record.
      const std::string path = "outputs/plain_" + rank_tag(par.myrank);
      std::FILE* fp = std::fopen(path.c_str(), "wb");
      parallel_barrier();
      const double t0 = now();
      for (int r = 1; r <= nrec; ++r) {
        for (const auto& x : fields)
          for (const Array2<double>* a : {x.a, x.b}) {
            if (!a) continue;
            const std::size_t items = static_cast<std::size_t>(x.i23d <= 3 ? dom.np : x.i23d <= 6 ? ne : dom.ns);
            buf.resize(items * static_cast<std::size_t>(nvrt));
            for (std::size_t v = 0; v < buf.size(); ++v) buf[v] = static_cast<float>(a->data()[v]);
            std::fwrite(buf.data(), sizeof(float), buf.size(), fp);
          }
        std::fflush(fp);
      }
      t[2] = std::min(t[2], max_over_processes(now() - t0));
      std::fclose(fp);
      std::remove(path.c_str());
      continue;
    }
    outfile.deflate_layers = mode == 0;
    run.ifile = mode + 1;
    fill_nc_header(0);
    std::vector<int> ids(fields.size(), -1);
    parallel_barrier();
    const double t0 = now();
    for (int r = 1; r <= nrec; ++r) {
      run.it = mode * nrec + r;  // file mode + 1 holds steps mode * nrec + 1 ..
      for (std::size_t f = 0; f < fields.size(); ++f) {
        const Field& x = fields[f];
        if (x.b)
          writeout_nc(ids[f], x.name, x.i23d, *x.a, *x.b);
        else
          writeout_nc(ids[f], x.name, x.i23d, *x.a);
      }
      sync_output_file();
    }
    t[mode] = std::min(t[mode], max_over_processes(now() - t0));
    close_output_file();
    if (mode == 0) file_bytes = static_cast<double>(fs::file_size(output_file_name(par.myrank, 1)));
  }
  double all_file = 0;
  MPI_Allreduce(&file_bytes, &all_file, 1, MPI_DOUBLE, MPI_SUM, par.comm);
  if (par.myrank == 0) {
    const double mb = all_bytes * nrec / 1e6;
    std::printf("processes %d, elements per process %d, levels %d, records %d, float MB %.1f\n",
                par.nproc, ne, nvrt, nrec, mb);
    std::printf("  (a) deflate 4:   %8.1f MB/s  (%.2f s), compression ratio %.2f\n", mb / t[0], t[0],
                all_bytes * nrec / all_file);
    std::printf("  (b) deflate off: %8.1f MB/s  (%.2f s)\n", mb / t[1], t[1]);
    std::printf("  (c) plain write: %8.1f MB/s  (%.2f s)\n", mb / t[2], t[2]);
  }
  parallel_barrier();
  fs::current_path("..");
  if (par.myrank == 0) fs::remove_all(dir);
  parallel_finalize();
  return 0;
}
