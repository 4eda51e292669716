// The subdomain phases on whole-grid tables read from "hgrid.gr3": the same tables as from the
// in-memory builder, and the full pass on one process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/subdomain_builder.hpp"
#include "grid/hgrid.hpp"
#include "state/grid_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;
namespace fx = korvel::fixtures;

namespace {

// Generates a grid, writes it as "hgrid.gr3" into a temporary directory and reads it back into the
// global grd, then checks what the later phases make of it. FromFile cuts the read tables into
// ranks with build_rank and does the same with tables filled straight from the mesh; the two pass
// tests let aquire_hgrid fill the global dom. Because grd, dom and param outlive a test, each test
// resets the ones it changes at its end.
struct FileCase {
  const char* name;
  fx::ElemKind kind;
  bool island;
  unsigned open;
  bool shuffle;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

const FileCase kFileCases[] = {
    {"tri_open_west", fx::ElemKind::triangles, false, fx::west, false},
    {"mixed_island_shuffled", fx::ElemKind::mixed, true, fx::west | fx::east, true},
    {"quads_island", fx::ElemKind::quads, true, 0u, true},
};

// The grid size and jitter are fixed, so cases differ in kind, island and open sides. The shuffle
// flag has no effect here: it applies when the grid is written as text.
fx::Grid make(const FileCase& c) {
  fx::GridSpec s;
  s.nx = 9;
  s.ny = 7;
  s.kind = c.kind;
  s.island = c.island;
  s.open_sides = c.open;
  s.jitter = 0.15;
  return fx::make_grid(s);
}

class FromFile : public ::testing::TestWithParam<FileCase> {};

// Every rank's tables built from the reader's whole-grid tables equal those built from the
// in-memory tables of the same mesh.
TEST_P(FromFile, SameSubdomainsAsInMemory) {
  const FileCase c = GetParam();
  const fx::Grid grid = make(c);
  TempDir dir;
  fx::HgridTextOptions opt;
  // The in-memory tables come from the unshuffled grid, so the comparisons below pass only if the
  // line order of the file leaves no trace in the tables.
  opt.shuffle_elements = opt.shuffle_nodes = c.shuffle;
  dir.write("hgrid.gr3", fx::hgrid_text(grid, opt));
  hgrid_read_global(false);
  GridState mem;
  fill_whole_grid(mem, to_simple_mesh(grid));
  ASSERT_EQ(grd.ns_global, mem.ns_global);
  ASSERT_EQ(grd.mnei, mem.mnei);
  ASSERT_EQ(grd.mnei_p, mem.mnei_p);

  for (int nproc : {1, 3, 4}) {
    // Both builds share one map, so a difference can come only from the whole-grid tables. The
    // seed changes with the rank count (32, 34 and 35).
    const Array1<int> map = random_map(grd.ne_global, nproc, 31u + nproc);
    for (int r = 0; r < nproc; ++r) {
      SCOPED_TRACE("rank " + std::to_string(r) + " of " + std::to_string(nproc));
      const Subdomain a = build_rank(grd, map, r, nproc), b = build_rank(mem, map, r, nproc);
      // The counts are fatal checks because the loops below take their limits from a and index b
      // with them.
      ASSERT_EQ(a.nea, b.nea);
      ASSERT_EQ(a.npa, b.npa);
      ASSERT_EQ(a.nsa, b.nsa);
      for (int k = 1; k <= a.nea; ++k) {
        ASSERT_EQ(a.ielg(k), b.ielg(k));
        // j runs to 4 for triangles too, so the unused fourth slot has to agree as well.
        for (int j = 1; j <= 4; ++j) {
          EXPECT_EQ(a.elnode(j, k), b.elnode(j, k));
          EXPECT_EQ(a.elside(j, k), b.elside(j, k));
          EXPECT_EQ(a.ic3(j, k), b.ic3(j, k));
        }
      }
      for (int k = 1; k <= a.npa; ++k) {
        ASSERT_EQ(a.iplg(k), b.iplg(k));
        ASSERT_EQ(a.nnp(k), b.nnp(k));
        for (int m = 1; m <= a.nne(k); ++m) EXPECT_EQ(a.indel(m, k), b.indel(m, k));
        for (int m = 1; m <= a.nnp(k); ++m) EXPECT_EQ(a.indnd(m, k), b.indnd(m, k));
        // ipgl is indexed by global node number, hence the step through iplg.
        EXPECT_EQ(a.ipgl.entries(a.iplg(k)), b.ipgl.entries(b.iplg(k)));
      }
      for (int k = 1; k <= a.nsa; ++k) EXPECT_EQ(a.islg(k), b.islg(k));
    }
  }
  grd = GridState();
}

INSTANTIATE_TEST_SUITE_P(Grids, FromFile, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The full pass on one process: every local number is the global number, coordinates come
// from the node lines whatever their order, and the areas add up to the grid's.
TEST(FullPass, OneProcessIsTheIdentity) {
  const fx::Grid grid = make(kFileCases[1]);
  TempDir dir;
  fx::HgridTextOptions opt;
  opt.shuffle_nodes = opt.shuffle_elements = true;
  dir.write("hgrid.gr3", fx::hgrid_text(grid, opt));
  // param is copied before ics is changed, and dom is released so that nothing from an earlier
  // test can satisfy the checks.
  const Settings saved = param;
  param.ics = 1;
  dom.release();
  aquire_hgrid(true);
  EXPECT_EQ(dom.ne, grid.ne());
  EXPECT_EQ(dom.nea, grid.ne());
  EXPECT_EQ(dom.np, grid.np());
  EXPECT_EQ(dom.npa, grid.np());
  EXPECT_EQ(dom.nsa, grd.ns_global);
  double area = 0, want = 0;
  for (int ie = 1; ie <= dom.nea; ++ie) {
    EXPECT_EQ(dom.ielg(ie), ie);
    EXPECT_EQ(dom.iegl.entries(ie), (std::vector<std::pair<int, int>>{{0, ie}}));
    area += dom.area(ie);
    const int n = grid.i34[static_cast<std::size_t>(ie - 1)];
    for (int k = 1; k <= n; ++k) {
      const auto p = static_cast<std::size_t>(grid.node(ie, k) - 1);
      const auto q = static_cast<std::size_t>(grid.node(ie, k % n + 1) - 1);
      // Each edge adds half the cross product of its end points, and k % n + 1 closes the ring.
      // The unit square (0,0), (1,0), (1,1), (0,1) gives 0 + 0.5 + 0.5 + 0 = 1; the sum is
      // positive for counter-clockwise elements.
      want += 0.5 * (grid.x[p] * grid.y[q] - grid.x[q] * grid.y[p]);
    }
    for (int j = 1; j <= dom.i34(ie); ++j) EXPECT_GE(dom.ic3(j, ie), 0);
  }
  EXPECT_NEAR(area, want, 1e-9 * want);
  for (int ip = 1; ip <= dom.npa; ++ip) {
    EXPECT_EQ(dom.iplg(ip), ip);
    // Compared exactly: a coordinate has to survive the trip through text unchanged.
    EXPECT_EQ(dom.x(ip), grid.x[static_cast<std::size_t>(ip - 1)]);
    EXPECT_EQ(dom.dp(ip), grid.dp[static_cast<std::size_t>(ip - 1)]);
    for (int k = 1; k <= dom.nnp(ip); ++k) EXPECT_GT(dom.indnd(k, ip), 0);
  }
  for (int s = 1; s <= dom.nsa; ++s) EXPECT_EQ(dom.islg(s), s);
  param = saved;
  grd = GridState();
  dom.release();
}

// The partial pass stops after the node coordinates: no element geometry, and the whole-grid
// tables are gone.
TEST(PartialPass, EndsAfterTheCoordinates) {
  const fx::Grid grid = make(kFileCases[0]);
  TempDir dir;
  dir.write("hgrid.gr3", fx::hgrid_text(grid));
  const Settings saved = param;
  param.ics = 1;
  dom.release();
  aquire_hgrid(false);
  EXPECT_EQ(dom.npa, grid.np());
  // Fatal, because the loop below indexes the coordinate arrays up to npa.
  ASSERT_EQ(dom.x.size(), grid.np());
  for (int ip = 1; ip <= dom.npa; ++ip) {
    EXPECT_EQ(dom.y(ip), grid.y[static_cast<std::size_t>(ip - 1)]);
    EXPECT_EQ(dom.dp(ip), grid.dp[static_cast<std::size_t>(ip - 1)]);
  }
  // These checks rely on the release before the pass; arrays kept from an earlier full pass would
  // not be empty.
  EXPECT_TRUE(dom.xctr.empty());
  EXPECT_TRUE(dom.area.empty());
  EXPECT_TRUE(dom.dpe.empty());
  EXPECT_TRUE(dom.eframe.empty());
  EXPECT_TRUE(grd.gb.nmgb.empty());
  param = saved;
  grd = GridState();
  dom.release();
}

}  // namespace
