// Fuzzing target of phase 1 of the horizontal grid: every input is written as "hgrid.gr3" in
// the working directory and read into the whole-grid tables; a stop through parallel_abort is an
// expected outcome, anything else (a crash, a sanitizer report, an uncaught exception, an
// attempt to allocate absurd memory) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "grid/hgrid.hpp"
#include "runtime/abort.hpp"
#include "state/grid_state.hpp"
#include "state/positions.hpp"
#include "state/vgrid_state.hpp"

#include "fuzz_support.hpp"

namespace {
using korvel::fuzz::Stopped;
using korvel::fuzz::throw_stop;
void seed(const std::string& name, const std::string& text) {
  korvel::fuzz::write_file(std::string("seeds/") + name, text);
}

// A rectangle of nx by ny cells, quadrilaterals where (i + j) % q == 0 and two triangles
// elsewhere, open along the west side, land around the rest.
std::string grid(int nx, int ny, int q) {
  auto id = [&](int i, int j) { return j * (nx + 1) + i + 1; };
  std::string nodes, elems;
  int ne = 0;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i)
      nodes += std::to_string(id(i, j)) + " " + std::to_string(i) + " " + std::to_string(j) + " 5.\n";
  auto el = [&](std::initializer_list<int> v) {
    elems += std::to_string(++ne) + " " + std::to_string(v.size());
    for (int n : v) elems += " " + std::to_string(n);
    elems += "\n";
  };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
      if ((i + j) % q == 0) {
        el({a, b, c, d});
      } else {
        el({a, b, c});
        el({a, c, d});
      }
    }
  std::string open, land;
  int no = 0, nl = 0;
  for (int j = ny; j >= 0; --j) open += std::to_string(id(0, j)) + "\n", ++no;
  for (int i = 0; i <= nx; ++i) land += std::to_string(id(i, 0)) + "\n", ++nl;
  for (int j = 1; j <= ny; ++j) land += std::to_string(id(nx, j)) + "\n", ++nl;
  for (int i = nx - 1; i >= 0; --i) land += std::to_string(id(i, ny)) + "\n", ++nl;
  return "grid\n" + std::to_string(ne) + " " + std::to_string((nx + 1) * (ny + 1)) + "\n" + nodes +
         elems + "1 = open\n" + std::to_string(no) + "\n" + std::to_string(no) + "\n" + open +
         "1 = land\n" + std::to_string(nl) + "\n" + std::to_string(nl) + " 0\n" + land;
}
}  // namespace

// Writes a few valid grids into "seeds/" when the directory exists.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  seed("square", "square\n2 4\n1 0 0 5\n2 1 0 5\n3 1 1 5\n4 0 1 5\n1 3 1 2 3\n2 3 1 3 4\n"
                 "1\n2\n2\n1\n2\n1\n2\n2 0\n3\n4\n");
  // Blank lines inside the boundary node lists (refused, the same way by both sweeps) and
  // the counts on two lines (read).
  seed("blank_open", "square\n2 4\n1 0 0 5\n2 1 0 5\n3 1 1 5\n4 0 1 5\n1 3 1 2 3\n2 3 1 3 4\n"
                     "1\n2\n2\n1\n\n2\n1\n2\n2 0\n3\n4\n");
  seed("blank_land", "square\n2 4\n1 0 0 5\n2 1 0 5\n3 1 1 5\n4 0 1 5\n1 3 1 2 3\n2 3 1 3 4\n"
                     "1\n2\n2\n1\n2\n1\n2\n2 0\n3\n  \n4\n");
  seed("two_line_counts", "square\n2\n4\n1 0 0 5\n2 1 0 5\n3 1 1 5\n4 0 1 5\n1 3 1 2 3\n"
                          "2 3 1 3 4\n1\n2\n2\n1\n2\n1\n2\n2 0\n3\n4\n");
  seed("triangles", grid(3, 2, 1000));
  seed("quads", grid(2, 2, 1));
  seed("mixed", grid(3, 3, 2));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvel::set_abort_handler(&throw_stop);
  if (korvel::pos.cycle_next.empty()) korvel::fill_cycle_next(korvel::pos);
  korvel::vgrid.nvrt = 5;
  std::FILE* f = std::fopen("hgrid.gr3", "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    korvel::hgrid_read_global(size % 2 == 0);
  } catch (const Stopped&) {
  }
  korvel::grd.gb.release();
  return 0;
}
