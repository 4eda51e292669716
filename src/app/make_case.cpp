// Writes the input files of the example case other than "param.in": a 3 km by 2 km basin of
// mixed triangles and quadrilaterals around an island, open to the west where an M2 tide of
// 0.3 m comes in, with S levels over Z levels, and the two flux regions (west and east half)
// of the budget files. The files are those of the generated test cases (case_files), so the
// example needs what a test run needs, with the example's own grid and levels.
//
//   korvel_make_case DIR
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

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
    // An M2 tide of 0.3 m on the open west side; flux regions: the west and the east half.
    const Grid g = make_grid(s);
    files["bctides.in"] = tide_bctides_text(g, 1.405189e-4, 0.3);
    std::vector<double> region(static_cast<std::size_t>(g.ne()));
    for (int e = 1; e <= g.ne(); ++e) {
      double xc = 0.0;
      for (int p = 1; p <= g.i34[static_cast<std::size_t>(e - 1)]; ++p)
        xc += g.x[static_cast<std::size_t>(g.node(e, p) - 1)] / g.i34[static_cast<std::size_t>(e - 1)];
      region[static_cast<std::size_t>(e - 1)] = xc < 1500.0 ? 1.0 : 2.0;
    }
    files["fluxflag.prop"] = prop_text(g, region);
    for (const auto& [name, text] : files) write_text(dir + "/" + name, text);
    std::printf("example grid: %d nodes, %d elements\n", g.np(), g.ne());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvel_make_case: %s\n", e.what());
    return 1;
  }
  return 0;
}
