// Time of the ownership, numbering, node-coordinate and element-geometry builds of every rank of a striped map
// on generated grids of growing size, in one process (each rank's tables built in turn).
//   bench_subdomain [largest cells per side, default 1000] [processes, default 4]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures/subdomain_builder.hpp"
#include "grid/geometry.hpp"
#include "grid/numbering.hpp"
#include "grid/ownership.hpp"

using namespace korvel;
using namespace korvel::test;

// For each grid size, writes the mesh to a scratch file, then takes the ranks one after another
// through four timed calls that share one Subdomain, and prints a row of mean times. No MPI is
// started; the rank is just the loop index passed to build_ownership.
int main(int argc, char** argv) {
  const int nmax = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int nproc = argc > 2 ? std::atoi(argv[2]) : 4;
  std::printf("%10s %10s %6s %12s %12s %12s %12s\n", "elements", "nodes", "nproc",
              "ownership_s", "numbering_s", "coords_s", "geometry_s");
  const std::string file = "bench_subdomain.gr3";
  // The side doubles from 125, so the default limit gives 125, 250, 500 and 1000; a limit of 600
  // ends at 500, and one below 125 prints only the header.
  for (int n = 125; n <= nmax; n *= 2) {
    const SimpleMesh m = rectangle_mesh(n, n, MeshKind::mixed);
    GridState g;
    fill_whole_grid(g, m);
    const Array1<int> map = stripe_map(m, nproc);
    {
      // Written before any clock starts, and closed so that buffered text reaches the file before
      // read_node_coordinates is given its name.
      std::FILE* f = std::fopen(file.c_str(), "w");
      if (!f) return 1;
      const std::string text = gr3_text(m);
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    double t_own = 0, t_num = 0, t_crd = 0, t_geo = 0;
    for (int r = 0; r < nproc; ++r) {
      // A new Subdomain per rank keeps tables from carrying over; the map is assigned before t0,
      // so that copy is not timed.
      Subdomain d;
      d.iegrpv = map;
      auto t0 = std::chrono::steady_clock::now();
      build_ownership(d, g, r, nproc);
      auto t1 = std::chrono::steady_clock::now();
      build_numbering(d, g);
      auto t2 = std::chrono::steady_clock::now();
      read_node_coordinates(d, g.np_global, 1, 0.0, 0.0, file);
      auto t3 = std::chrono::steady_clock::now();
      build_element_geometry(d, 1);
      auto t4 = std::chrono::steady_clock::now();
      t_own += std::chrono::duration<double>(t1 - t0).count();
      t_num += std::chrono::duration<double>(t2 - t1).count();
      t_crd += std::chrono::duration<double>(t3 - t2).count();
      t_geo += std::chrono::duration<double>(t4 - t3).count();
    }
    // Dividing the sums by nproc gives the mean per rank, not the slowest rank.
    std::printf("%10d %10d %6d %12.3f %12.3f %12.3f %12.3f\n", g.ne_global, g.np_global, nproc,
                t_own / nproc, t_num / nproc, t_crd / nproc, t_geo / nproc);
  }
  std::remove(file.c_str());
  return 0;
}
