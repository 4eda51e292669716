// The test-grid generators: shapes, orientation, boundary segments and file texts.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "casegen/grid_gen.hpp"

using namespace korvel::fixtures;

namespace {

struct GenCase {
  const char* name;
  ElemKind kind;
  bool island;
  // Side bits joined with |, such as west | east; 0u leaves no open side, so the whole outer
  // boundary is land.
  unsigned open;
  int nx, ny;
};
// The case by its name in test listings.
void PrintTo(const GenCase& c, std::ostream* os) { *os << c.name; }

class GridGen : public ::testing::TestWithParam<GenCase> {};

// Shoelace sum over the element's nodes, where p % n + 1 wraps from the last node to the first.
// Counter-clockwise order gives a positive value: (0,0), (1,0), (1,1) sums to 0 + 1 + 0 and
// returns 0.5. Element and node numbers start at 1, the vectors at 0.
double signed_area(const Grid& g, int ie) {
  double a = 0;
  const int n = g.i34[static_cast<std::size_t>(ie - 1)];
  for (int p = 1; p <= n; ++p) {
    const int u = g.node(ie, p) - 1, v = g.node(ie, p % n + 1) - 1;
    a += g.x[static_cast<std::size_t>(u)] * g.y[static_cast<std::size_t>(v)] -
         g.x[static_cast<std::size_t>(v)] * g.y[static_cast<std::size_t>(u)];
  }
  return a / 2;
}

TEST_P(GridGen, ShapeOrientationAndBoundaries) {
  const GenCase c = GetParam();
  GridSpec s;
  s.nx = c.nx, s.ny = c.ny, s.kind = c.kind, s.island = c.island, s.open_sides = c.open;
  s.jitter = 0.1;
  const Grid g = make_grid(s);
  int hole = 0;
  // The hole takes a third of the cells each way, rounded down but at least one: 7 x 6 loses 2 * 2
  // = 4 cells, which leaves 38 cells of 100 x 100.
  if (c.island) hole = std::max(1, c.nx / 3) * std::max(1, c.ny / 3);
  double area = 0;
  std::map<std::pair<int, int>, int> dir;  // directed side -> count
  for (int ie = 1; ie <= g.ne(); ++ie) {
    const int n = g.i34[static_cast<std::size_t>(ie - 1)];
    ASSERT_GT(signed_area(g, ie), 0.0) << "element " << ie;
    area += signed_area(g, ie);
    // Counter-clockwise neighbours pass their common side in opposite directions, so a directed
    // pair counted twice means an overlap or a turned element.
    for (int p = 1; p <= n; ++p) ++dir[{g.node(ie, p), g.node(ie, p % n + 1)}];
  }
  EXPECT_NEAR(area, (c.nx * c.ny - hole) * 100.0 * 100.0, 1e-6 * area);
  // Boundary sides: directed sides without their reverse; each must be a consecutive pair
  // in some segment (the rings close on themselves).
  std::set<std::pair<int, int>> bnd;
  for (const auto& [e, k] : dir) {
    EXPECT_EQ(k, 1);
    if (!dir.count({e.second, e.first})) bnd.insert(e);
  }
  std::set<std::pair<int, int>> listed;
  // Pairs keep their order, so a segment that runs against its elements fails the comparison too.
  // A ring gets the closing pair unless its list already repeats the first node.
  auto add = [&](const std::vector<int>& v, bool ring) {
    for (std::size_t i = 0; i + 1 < v.size(); ++i) listed.insert({v[i], v[i + 1]});
    if (ring && v.front() != v.back()) listed.insert({v.back(), v.front()});
  };
  for (const auto& sg : g.open_bnd) add(sg.nodes, false);
  const bool no_open = g.open_bnd.empty();
  // Flag 1 marks a land segment that closes on itself. With no open segment the outer land
  // boundary is a full ring as well; otherwise it is a chain, and closing it would add a side that
  // no element has.
  for (const auto& sg : g.land_bnd) add(sg.nodes, sg.flag == 1 || no_open);
  EXPECT_EQ(listed, bnd);
  std::set<int> used;
  for (int ie = 1; ie <= g.ne(); ++ie)
    for (int p = 1; p <= g.i34[static_cast<std::size_t>(ie - 1)]; ++p) used.insert(g.node(ie, p));
  EXPECT_EQ(static_cast<int>(used.size()), g.np());
  EXPECT_EQ(g.has_quad(), c.kind != ElemKind::triangles);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, GridGen,
    ::testing::Values(GenCase{"tri", ElemKind::triangles, false, west, 4, 3},
                      GenCase{"quad", ElemKind::quads, false, west | east, 5, 4},
                      GenCase{"mixed", ElemKind::mixed, false, south | east, 6, 5},
                      GenCase{"tri_island", ElemKind::triangles, true, west, 7, 6},
                      GenCase{"mixed_island", ElemKind::mixed, true, 0u, 9, 9},
                      GenCase{"quad_all_open", ElemKind::quads, true, south | east | north | west, 6, 6}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(GridGen, TextLayoutAndDeterminism) {
  const Grid g = unit_square();
  const std::string t = hgrid_text(g);
  std::istringstream in(t);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "generated grid");
  std::getline(in, line);
  EXPECT_EQ(line, "2 4");
  std::getline(in, line);
  EXPECT_EQ(line, "1 0.0 0.0 5.0");
  EXPECT_NE(t.find("\n1 3 1 2 3\n2 3 1 3 4\n1 = Number of open boundaries\n2 = Total"), std::string::npos);
  EXPECT_NE(t.find("\n2 0 = Number of nodes for land boundary 1\n3\n4\n"), std::string::npos);
  GridSpec s;
  s.nx = 30, s.ny = 20, s.kind = ElemKind::mixed, s.island = true, s.jitter = 0.2;
  HgridTextOptions o;
  o.shuffle_elements = true;
  // The two texts come from separate make_grid calls, so jitter and shuffling must repeat exactly.
  EXPECT_EQ(hgrid_text(make_grid(s), o), hgrid_text(make_grid(s), o));
}

TEST(GridGen, VgridTexts) {
  VgridSz v;
  v.nvrt = 5, v.kz = 2, v.h_s = 10;
  // Level 2 appears twice, as the last Z level at -h_s and as the first S level at -1; levels 2 to
  // 5 then rise to 0 in three steps of 1/3.
  EXPECT_EQ(vgrid_sz_text(v),
            "2 !ivcor\n5 2 10.0 !nvrt, kz, h_s\nZ levels\n1 -100.0\n2 -10.0\nS levels\n"
            "10.0 0.5 2.0 !h_c, theta_b, theta_f\n2 -1.0\n3 -0.6666666666666667\n"
            "4 -0.33333333333333337\n5 0.0\n");
  VgridSigma s;
  s.nvrt = 3;
  // The bottom level equals the node number, so the rows shrink from three values to one; a node
  // whose bottom is the top level gets the single value 0.0.
  s.kb = [](int ip, double) { return ip; };
  EXPECT_EQ(vgrid_sigma_text(3, s), "1 !ivcor\n3 !nvrt\n1 1 -1.0 -0.5 0.0\n2 2 -1.0 0.0\n3 3 0.0\n");
}

}  // namespace
