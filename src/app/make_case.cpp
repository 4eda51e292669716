// Writes the input files of the example case other than "param.in": a 3 km by 2 km basin of
// mixed triangles and quadrilaterals around an island, open to the west, with S levels over Z
// levels; the western open side holds a constant elevation. The files are those of the generated test cases (case_files), so the example needs
// what a test run needs, with the example's own grid and levels.
//
//   korvel_make_case DIR
#include <cstdio>
#include <exception>
#include <string>

#include "casegen/case_files.hpp"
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
    const std::string dir = argv[1];
    auto files = case_files(ParamFile(), s);
    files.erase("param.in");
    VgridSz v;
    v.nvrt = 10;
    v.kz = 3;
    v.h_s = 20.0;
    v.z_bottom = -40.0;
    files["vgrid.in"] = vgrid_sz_text(v);
    const Grid g = make_grid(s);
    // The open western side holds the elevation at 0.1 m.
    const double west_elevation = 0.1;
    files["bctides.in"] = bctides_text(g, &west_elevation);
    for (const auto& [name, text] : files) write_text(dir + "/" + name, text);
    std::printf("example grid: %d nodes, %d elements\n", g.np(), g.ne());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvel_make_case: %s\n", e.what());
    return 1;
  }
  return 0;
}
