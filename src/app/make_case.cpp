// Writes the grids of the example case: a 3 km by 2 km basin of mixed triangles and
// quadrilaterals around an island, open to the west, with S levels over Z levels.
//
//   korvel_make_case DIR
#include <cstdio>
#include <exception>
#include <string>

#include "casegen/grid_gen.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  using namespace korvel::fixtures;
  try {
    GridSpec s;
    s.nx = 30;
    s.ny = 20;
    s.kind = ElemKind::mixed;
    s.island = true;
    s.open_sides = west;
    s.jitter = 0.1;
    const Grid g = make_grid(s);
    const std::string dir = argv[1];
    write_text(dir + "/hgrid.gr3", hgrid_text(g));
    VgridSz v;
    v.nvrt = 10;
    v.kz = 3;
    v.h_s = 20.0;
    v.z_bottom = -40.0;
    write_text(dir + "/vgrid.in", vgrid_sz_text(v));
    std::printf("example grid: %d nodes, %d elements\n", g.np(), g.ne());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvel_make_case: %s\n", e.what());
    return 1;
  }
  return 0;
}
