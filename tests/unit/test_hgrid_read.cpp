// Phase 1 of the horizontal grid: the whole-grid tables of generated grids checked against
// brute-force answers, the run-log lines, every fatal check with a crafted file, and malformed
// files that must stop cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "grid/hgrid.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/vgrid_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::fixtures;
using korvel::test::abort_message;
using korvel::test::lines_of;
using korvel::test::TempDir;

namespace {

// Runs phase 1 on a text in a fresh directory with the run log and "fort.11" open.
struct InDir {
  // Declared as a member so that it exists before the constructor body writes and opens files, and
  // is destroyed only after the destructor body has closed both units. The units are opened by
  // bare file name and read back through dir, so this relies on TempDir being the working
  // directory.
  TempDir dir;
  // With write false no hgrid.gr3 is created, which is how the missing-file case is set up.
  explicit InDir(const std::string& text, bool write = true) {
    // The table in pos is global and outlives each test, so it is filled only when still empty.
    if (pos.cycle_next.empty()) fill_cycle_next(pos);
    if (write) dir.write("hgrid.gr3", text);
    open_unit(unit_mirror, "mirror.out", OpenStatus::replace);
    open_unit(unit_fort11, "fort.11", OpenStatus::replace);
  }
  ~InDir() {
    close_unit(unit_mirror);
    close_unit(unit_fort11);
  }
  // Tests call this while the unit is still open, so the log lines must have reached the file by
  // then.
  std::string mirror() const { return dir.read("mirror.out"); }
  std::string fort11() const { return dir.read("fort.11"); }
};

using Key = std::pair<int, int>;
// The smaller node comes first, so both elements of a side find the same key although they pass it
// in opposite directions: (3, 1) and (1, 3) both give {1, 3}.
Key side_key(int a, int b) { return {std::min(a, b), std::max(a, b)}; }

// Checks every table of phase 1 against answers computed from the grid alone.
void check_tables(const Grid& g) {
  const WholeGridTables& gb = grd.gb;
  const int ne = g.ne(), np = g.np();
  // The counts are asserted first because the loops below index the tables with them. A failed
  // ASSERT leaves only this function; the calling test goes on with its next statement.
  ASSERT_EQ(grd.ne_global, ne);
  ASSERT_EQ(grd.np_global, np);
  for (int ie = 1; ie <= ne; ++ie) {
    ASSERT_EQ(gb.i34gb(ie), g.i34[static_cast<std::size_t>(ie - 1)]);
    for (int p = 1; p <= gb.i34gb(ie); ++p) ASSERT_EQ(gb.nmgb(p, ie), g.node(ie, p));
  }
  // Sides: node pair -> (element, side index) in ascending element and side order.
  std::map<Key, std::vector<std::pair<int, int>>> sides;
  // One list per node, with entry 0 unused because nodes are numbered from 1.
  std::vector<std::vector<int>> around(static_cast<std::size_t>(np) + 1);
  for (int ie = 1; ie <= ne; ++ie) {
    const int n = g.i34[static_cast<std::size_t>(ie - 1)];
    // Side j starts at the node after position j and runs to the one after that. In a triangle,
    // side 1 joins positions 2 and 3, side 2 joins 3 and 1, side 3 joins 1 and 2, so side j lies
    // opposite node j. In a quadrilateral, side 3 joins positions 4 and 1, and side 4 joins 1 and
    // 2.
    for (int j = 1; j <= n; ++j)
      sides[side_key(g.node(ie, j % n + 1), g.node(ie, (j + 1) % n + 1))].push_back({ie, j});
    // Elements are visited in ascending order, so each list is already sorted; the ball checks
    // below use its front as the lowest element and compare it with a sorted copy.
    for (int p = 1; p <= n; ++p) around[static_cast<std::size_t>(g.node(ie, p))].push_back(ie);
  }
  EXPECT_EQ(grd.ns_global, static_cast<int>(sides.size()));
  std::map<Key, int> number;
  int next = 0;
  for (int ie = 1; ie <= ne; ++ie) {
    const int n = g.i34[static_cast<std::size_t>(ie - 1)];
    for (int j = 1; j <= n; ++j) {
      const Key k = side_key(g.node(ie, j % n + 1), g.node(ie, (j + 1) % n + 1));
      // A side gets its number when it is first met, going by element and then by side index; the
      // second element reuses that number. The order is part of what is tested, not just the
      // number of sides.
      if (!number.count(k)) number[k] = ++next;
      const auto& users = sides[k];
      // Stays 0 when no other element uses the side, which is the value the neighbour table holds
      // on a boundary.
      int other = 0;
      for (const auto& u : users)
        if (u.first != ie) other = u.first;
      EXPECT_EQ(gb.ic3gb(j, ie), other) << "element " << ie << " side " << j;
      EXPECT_EQ(gb.jsgb(j, ie), number[k]) << "element " << ie << " side " << j;
    }
  }
  int mnei = 0, mnei_p = 0;
  for (int ip = 1; ip <= np; ++ip) {
    const auto& a = around[static_cast<std::size_t>(ip)];
    mnei = std::max(mnei, static_cast<int>(a.size()));
    // Counts the node itself plus n - 2 per element, so a triangle adds 1 and a quadrilateral 2.
    // Around an interior node this is the number of distinct nodes in its elements; at a boundary
    // node it is one less, since the ring is not closed: a lone triangle gives 2, not 3.
    int s = 1;
    for (int e : a) s += g.i34[static_cast<std::size_t>(e - 1)] - 2;
    mnei_p = std::max(mnei_p, s);
  }
  EXPECT_EQ(grd.mnei, mnei);
  EXPECT_EQ(grd.mnei_p, mnei_p);
  // Checked in one direction only: a grid with quadrilaterals must set the flag, but a triangle
  // grid may find it still set by an earlier read in the same process.
  EXPECT_EQ(grd.lhas_quad || !g.has_quad(), true);

  // Boundary marks and lists.
  std::vector<int> isb(static_cast<std::size_t>(np) + 1, 0);
  // Land marks go in first and open marks second, so a node on both kinds of segment ends with its
  // open segment number. Swapping the two loops would turn such shared end nodes into -1. Nodes on
  // no segment keep 0.
  for (std::size_t k = 0; k < g.land_bnd.size(); ++k)
    for (int ip : g.land_bnd[k].nodes) isb[static_cast<std::size_t>(ip)] = -1;
  for (std::size_t k = 0; k < g.open_bnd.size(); ++k)
    for (int ip : g.open_bnd[k].nodes) isb[static_cast<std::size_t>(ip)] = static_cast<int>(k + 1);
  for (int ip = 1; ip <= np; ++ip) ASSERT_EQ(gb.isbnd_global(ip), isb[static_cast<std::size_t>(ip)]) << ip;
  ASSERT_EQ(grd.nope_global, static_cast<int>(g.open_bnd.size()));
  ASSERT_EQ(grd.nland_global, static_cast<int>(g.land_bnd.size()));
  EXPECT_EQ(grd.neta_global, g.neta());
  EXPECT_EQ(grd.nvel_global, g.nvel());
  for (int k = 1; k <= grd.nope_global; ++k) {
    const auto& v = g.open_bnd[static_cast<std::size_t>(k - 1)].nodes;
    ASSERT_EQ(grd.nond_global(k), static_cast<int>(v.size()));
    // Runs to the width of the longest list, so the entries past a shorter segment's end are also
    // checked to be 0.
    for (int i = 1; i <= grd.mnond_global; ++i)
      EXPECT_EQ(grd.iond_global(k, i), i <= static_cast<int>(v.size()) ? v[static_cast<std::size_t>(i - 1)] : 0);
  }
  for (int k = 1; k <= grd.nland_global; ++k) {
    const auto& v = g.land_bnd[static_cast<std::size_t>(k - 1)].nodes;
    ASSERT_EQ(grd.nlnd_global(k), static_cast<int>(v.size()));
    for (int i = 1; i <= grd.mnlnd_global; ++i)
      EXPECT_EQ(grd.ilnd_global(k, i), i <= static_cast<int>(v.size()) ? v[static_cast<std::size_t>(i - 1)] : 0);
  }

  // Balls: the same elements, counter-clockwise by the directions from the node to the
  // element centres; a boundary ball starts at the element whose side from the node to its
  // successor is a boundary side, an interior ball at its lowest element and closes.
  const double two_pi = 2 * std::acos(-1.0);
  for (int ip = 1; ip <= np; ++ip) {
    const auto& a = around[static_cast<std::size_t>(ip)];
    const int cnt = static_cast<int>(a.size());
    ASSERT_EQ(gb.nnegb(ip), cnt);
    std::vector<int> b;
    for (int k = 1; k <= cnt; ++k) b.push_back(gb.inegb(ip, k));
    std::vector<int> sorted = b;
    std::sort(sorted.begin(), sorted.end());
    // Asserted because the steps below rely on it: with the right elements in the ball, the search
    // for the node in the first element is sure to end.
    ASSERT_EQ(sorted, a) << "node " << ip;
    // Direction from the node to the mean of the element's nodes, in the range of atan2 from -pi
    // to pi; the callers must undo the jump at pi themselves.
    auto angle = [&](int e) {
      double cx = 0, cy = 0;
      const int n = g.i34[static_cast<std::size_t>(e - 1)];
      for (int p = 1; p <= n; ++p) {
        cx += g.x[static_cast<std::size_t>(g.node(e, p) - 1)] / n;
        cy += g.y[static_cast<std::size_t>(g.node(e, p) - 1)] / n;
      }
      return std::atan2(cy - g.y[static_cast<std::size_t>(ip - 1)], cx - g.x[static_cast<std::size_t>(ip - 1)]);
    };
    double turn = 0;
    for (int k = 0; k + 1 < cnt; ++k) {
      // The loop below lifts the difference above 0. A step from 170 to -170 degrees gives -340
      // and becomes 20, while a clockwise step from 10 to -80 degrees gives -90, becomes 270 and
      // fails the half-turn limit.
      double d = angle(b[static_cast<std::size_t>(k + 1)]) - angle(b[static_cast<std::size_t>(k)]);
      while (d <= 0) d += two_pi;
      EXPECT_LT(d, two_pi / 2) << "node " << ip << " step " << k;
      turn += d;
    }
    const int e0 = b.front();
    const int n0 = g.i34[static_cast<std::size_t>(e0 - 1)];
    int p0 = 1;
    while (g.node(e0, p0) != ip) ++p0;
    // The node after this one in counter-clockwise order. If the side to it belongs to one element
    // only, nothing lies clockwise of that element, so the ball has to start there.
    const int succ = g.node(e0, p0 % n0 + 1);
    const bool first_on_boundary = sides[side_key(ip, succ)].size() == 1;
    if (isb[static_cast<std::size_t>(ip)] != 0) {
      EXPECT_TRUE(first_on_boundary) << "node " << ip;
      // An open fan never comes round to its start, so its steps add up to less than a full turn.
      EXPECT_LT(turn, two_pi) << "node " << ip;
    } else {
      EXPECT_EQ(e0, a.front()) << "node " << ip;
      // The closing step from the last element back to the first must complete exactly one turn; a
      // ball that is ordered well step by step but goes round twice would give two turns.
      if (cnt > 1) {
        double d = angle(b.front()) - angle(b.back());
        while (d <= 0) d += two_pi;
        EXPECT_NEAR(turn + d, two_pi, 1e-9) << "node " << ip;
      }
    }
  }
}

// Pairs the grid to generate with the way its text is written, so the same checks can run on plain
// and on rearranged files.
struct GridCase {
  const char* name;
  GridSpec spec;
  HgridTextOptions opt;
};
// The case by its name in test listings.
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

// Lets a whole grid fit on one row of the case tables; jitter and lonlat come last because most
// rows leave them at their defaults.
GridSpec spec(int nx, int ny, ElemKind k, bool island, unsigned open, double jitter = 0.0,
              bool lonlat = false) {
  GridSpec s;
  s.nx = nx, s.ny = ny, s.kind = k, s.island = island, s.open_sides = open, s.jitter = jitter;
  s.lonlat = lonlat;
  return s;
}
// Only the form of the text changes. The expected tables are still computed from the unshuffled
// grid, so the reader has to place each record by the number written in it and not by its position
// in the file.
HgridTextOptions shuffled() {
  HgridTextOptions o;
  o.shuffle_elements = true;
  o.shuffle_nodes = true;
  o.commas = true;
  return o;
}

class HgridTables : public ::testing::TestWithParam<GridCase> {};

// The reader sees only the text, while check_tables works from the grid in memory, so an error in
// either the reading or the table building shows up as a difference.
TEST_P(HgridTables, MatchBruteForce) {
  const GridCase& c = GetParam();
  const Grid g = make_grid(c.spec);
  InDir run(hgrid_text(g, c.opt));
  hgrid_read_global(true);
  check_tables(g);
}

// Besides the three element mixes, the rows cover the edge shapes: no open segment, no land on the
// outer boundary, a single cell, and a single row in which every node is on the boundary, so that
// no interior ball exists.
INSTANTIATE_TEST_SUITE_P(
    Grids, HgridTables,
    ::testing::Values(
        GridCase{"triangles", spec(6, 5, ElemKind::triangles, false, west), {}},
        GridCase{"quads", spec(5, 4, ElemKind::quads, false, west | east), {}},
        GridCase{"mixed", spec(7, 6, ElemKind::mixed, false, south | east, 0.15), {}},
        GridCase{"triangles_island", spec(9, 8, ElemKind::triangles, true, north), {}},
        GridCase{"quads_island_all_land", spec(8, 7, ElemKind::quads, true, 0u), {}},
        GridCase{"mixed_island_all_open", spec(9, 9, ElemKind::mixed, true, south | east | north | west, 0.2), {}},
        GridCase{"mixed_lonlat_shuffled", spec(8, 6, ElemKind::mixed, true, west, 0.1, true), shuffled()},
        GridCase{"one_cell_quad", spec(1, 1, ElemKind::quads, false, south), {}},
        GridCase{"one_row_triangles", spec(5, 1, ElemKind::triangles, false, west | east), {}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(HgridRead, UnitSquare) {
  InDir run(hgrid_text(unit_square()));
  hgrid_read_global(true);
  const WholeGridTables& gb = grd.gb;
  // The elements are 1 2 3 and 1 3 4, and they share the diagonal 1-3. It is side 2 of the first,
  // opposite node 2, and side 3 of the second, opposite node 4.
  EXPECT_EQ(gb.ic3gb(2, 1), 2);
  EXPECT_EQ(gb.ic3gb(3, 2), 1);
  for (int ie = 1; ie <= 2; ++ie)
    for (int j = 1; j <= 3; ++j)
      if (!(ie == 1 && j == 2) && !(ie == 2 && j == 3)) {
        EXPECT_EQ(gb.ic3gb(j, ie), 0);
      }
  EXPECT_EQ(std::vector<int>({gb.jsgb(1, 1), gb.jsgb(2, 1), gb.jsgb(3, 1)}), std::vector<int>({1, 2, 3}));
  // Sides 3-4 and 4-1 are new and become 4 and 5; the third is the diagonal, which element 1 has
  // already numbered 2. That makes five sides in all.
  EXPECT_EQ(std::vector<int>({gb.jsgb(1, 2), gb.jsgb(2, 2), gb.jsgb(3, 2)}), std::vector<int>({4, 5, 2}));
  EXPECT_EQ(grd.ns_global, 5);
  EXPECT_EQ(grd.mnei, 2);
  EXPECT_EQ(grd.mnei_p, 3);
  EXPECT_EQ(std::vector<int>({gb.isbnd_global(1), gb.isbnd_global(2), gb.isbnd_global(3), gb.isbnd_global(4)}),
            std::vector<int>({1, 1, -1, -1}));
  EXPECT_EQ(gb.inegb(1, 1), 1);
  EXPECT_EQ(gb.inegb(1, 2), 2);
  // In element 1 the node after 3 is 1, across the shared diagonal; in element 2 it is 4, on the
  // boundary. The ball of node 3 therefore starts at element 2, although element 1 has the lower
  // number.
  EXPECT_EQ(gb.inegb(3, 1), 2);
  EXPECT_EQ(gb.inegb(3, 2), 1);
  check_tables(unit_square());
}

TEST(HgridRead, SingleTriangle) {
  InDir run(hgrid_text(single_triangle()));
  hgrid_read_global(true);
  EXPECT_EQ(grd.ns_global, 3);
  EXPECT_EQ(grd.mnei, 1);
  EXPECT_EQ(grd.mnei_p, 2);
  // A grid without any boundary list is accepted here because each ball holds a single element;
  // the two-triangle square without lists stops with "Incomplete ball" instead.
  EXPECT_EQ(grd.nope_global, 0);
  EXPECT_EQ(grd.nland_global, 0);
}

// The run-log lines of the two passes, and a second pass replacing the first one's tables.
TEST(HgridRead, RunLogLinesAndSecondPass) {
  GridSpec s = spec(5, 4, ElemKind::mixed, false, west);
  const Grid g = make_grid(s);
  // A global that the full pass prints at the end of its grid size line, so it is given a known
  // value before either read.
  vgrid.nvrt = 7;
  {
    // The inner block ends this run before the next one starts: both use the same unit numbers, so
    // the units must be closed before they are opened in another directory.
    InDir run(hgrid_text(g));
    hgrid_read_global(false);
    EXPECT_EQ(lines_of(run.mirror()), std::vector<std::string>({ff("lhas_quad=", true),
                                                                ff("mnei, mnei_p = ", grd.mnei, grd.mnei_p)}));
    // An interior node with i + j even has two quadrilaterals and four triangles around it.
    EXPECT_EQ(grd.mnei, 6);
    // 1 for the node, 2 * 2 for the quadrilaterals and 4 * 1 for the triangles.
    EXPECT_EQ(grd.mnei_p, 9);
  }
  // The full pass on a different grid replaces everything but lhas_quad.
  const Grid t = make_grid(spec(30, 20, ElemKind::triangles, true, north | south));
  InDir run(hgrid_text(t));
  hgrid_read_global(true);
  // The flag is logged as true although this grid has only triangles, because the first pass set
  // it.
  EXPECT_EQ(lines_of(run.mirror()),
            std::vector<std::string>({ff("lhas_quad=", true), "",
                                      "Global Grid Size (ne,np,ns,nvrt): " + fmt_int(t.ne(), 10) +
                                          fmt_int(t.np(), 10) + fmt_int(grd.ns_global, 10) +
                                          "         7"}));
  EXPECT_TRUE(grd.lhas_quad);
  check_tables(t);
  // Each triangle adds exactly 1 to the count that starts at 1, so without quadrilaterals the two
  // maxima differ by one.
  EXPECT_EQ(grd.mnei_p, grd.mnei + 1);
}

TEST(HgridRead, HangingNodesAreListedInFort11) {
  Grid g = unit_square();
  // Adds nodes 5 and 6, which no element uses. Two are added to show that all of them are listed
  // before the stop, not just the first.
  for (int k = 0; k < 2; ++k) g.x.push_back(2), g.y.push_back(k), g.dp.push_back(1);
  InDir run(hgrid_text(g));
  EXPECT_EQ(abort_message([] { hgrid_read_global(true); }),
            "AQUIRE_HGRID: check fort.11 for hanging nodes");
  EXPECT_EQ(lines_of(run.fort11()), std::vector<std::string>({ff("Hanging node:", 5), ff("Hanging node:", 6)}));
}

// A grid without elements: every node hangs.
TEST(HgridRead, NoElementsEveryNodeHangs) {
  InDir run("t\n0 2\n1 0 0 5\n2 1 0 5\n0\n0\n0\n0\n");
  EXPECT_EQ(abort_message([] { hgrid_read_global(true); }),
            "AQUIRE_HGRID: check fort.11 for hanging nodes");
  EXPECT_EQ(lines_of(run.fort11()), std::vector<std::string>({ff("Hanging node:", 1), ff("Hanging node:", 2)}));
  // Other processes do not check; there the side count stops it.
  par.myrank = 1;
  // The numbers in the message are nodes, elements and sides: 2 nodes with 0 sides fail the
  // comparison of sides with nodes.
  const std::string m = abort_message([] { hgrid_read_global(false); });
  par.myrank = 0;
  EXPECT_EQ(m, ff("AQUIRE_HGRID: weird grid with ns_global < ne_global or ns_global < np_global", 2, 0, 0));
}

// Processes other than 0 skip the hanging-node check; there the side count check stops a grid
// with unused nodes.
TEST(HgridRead, WeirdGridOnOtherProcesses) {
  Grid g = single_triangle();
  for (int k = 0; k < 2; ++k) g.x.push_back(3), g.y.push_back(k), g.dp.push_back(1);
  InDir run(hgrid_text(g));
  par.myrank = 1;
  const std::string m = abort_message([] { hgrid_read_global(false); });
  // par is shared by the tests in this program, so the rank goes back to 0 before anything is
  // compared.
  par.myrank = 0;
  // 5 nodes, 1 element and 3 sides: there are enough sides for the element but fewer than nodes.
  EXPECT_EQ(m, ff("AQUIRE_HGRID: weird grid with ns_global < ne_global or ns_global < np_global", 5, 1, 3));
  // Both files stay empty, since process 1 neither lists hanging nodes nor writes to the run log.
  EXPECT_EQ(run.fort11(), "");
  EXPECT_EQ(run.mirror(), "");
}

// Files for the fatal checks, built from small texts.
const char* const square_nodes = "square\n2 4\n1 0 0 5\n2 1 0 5\n3 1 1 5\n4 0 1 5\n";
const char* const square_elems = "1 3 1 2 3\n2 3 1 3 4\n";
const char* const square_bnd = "1 = open\n2 = open nodes\n2\n1\n2\n1 = land\n2 = land nodes\n2 0\n3\n4\n";
std::string square(const std::string& elems = square_elems, const std::string& bnd = square_bnd) {
  return square_nodes + elems + bnd;
}
// Puts the nodes on a lattice seven wide, so node 8 lies at (1, 1). Nodes 1 to 6 share one line
// and elements made of them are flat; the cases built on this are about numbering and connections,
// not shape.
std::string nodes(int n) {
  std::string t;
  for (int i = 1; i <= n; ++i) t += std::to_string(i) + " " + std::to_string(i % 7) + " " + std::to_string(i / 7) + " 5\n";
  return t;
}
// Zero open segments, zero open nodes, zero land segments and zero land nodes, one count per line.
const std::string no_bnd = "0\n0\n0\n0\n";

struct Bad {
  const char* name;
  std::string text;  // "-": no file
  std::string msg;
  // Set where msg holds only the beginning of the expected message.
  bool prefix = false;
};
// The case by its name in test listings.
void PrintTo(const Bad& c, std::ostream* os) { *os << c.name; }

class HgridBad : public ::testing::TestWithParam<Bad> {};

TEST_P(HgridBad, Stops) {
  const Bad& c = GetParam();
  InDir run(c.text, c.text != "-");
  const std::string m = abort_message([] { hgrid_read_global(true); });
  if (c.prefix) {
    // substr cuts at the length of m, so a message shorter than expected simply compares unequal;
    // the full text is printed on failure.
    EXPECT_EQ(m.substr(0, c.msg.size()), c.msg) << m;
  } else {
    EXPECT_EQ(m, c.msg);
  }
}

// Bowtie: two triangles that meet at node 3 only, every node on a land segment.
const std::string bowtie = "bowtie\n2 5\n" + nodes(5) + "1 3 1 2 3\n2 3 3 4 5\n0\n0\n1\n5\n5 0\n1\n2\n3\n4\n5\n";
// 2 x 2 quadrilaterals inside one land ring; node 5 is interior but listed on a segment too.
std::string interior_listed() {
  Grid g = make_grid(spec(2, 2, ElemKind::quads, false, 0u));
  // Node 5 is the centre of the 3 x 3 nodes. The extra segment marks it -1 like the ring, but its
  // four elements close around it, which no boundary node's ball may do.
  g.land_bnd.push_back({{5}, 0});
  return hgrid_text(g);
}

// In "opposite", both elements run from node 3 to node 1. In "opposite_first_element" two pairs
// are wrong; elements 1 and 2 must be reported, although elements 3 and 4 hold the lower nodes. In
// "incomplete_ball" no node is marked, so balls start at the lowest element: from element 1 the
// walk around node 1 reaches element 2, but around node 3 it meets the boundary side 2-3 at once
// and misses element 2, hence the 3 in the message.
INSTANTIATE_TEST_SUITE_P(
    Checks, HgridBad,
    ::testing::Values(
        Bad{"no_file", "-", "AQUIRE_HGRID: open(14) failure"},
        Bad{"five_nodes", square("1 3 1 2 3\n2 5 1 3 4 2 1\n"), ff("AQUIRE_HGRID: Unknown type of element", 2, 5)},
        Bad{"two_nodes", square("1 2 1 2\n2 3 1 3 4\n"), ff("AQUIRE_HGRID: Unknown type of element", 1, 2)},
        Bad{"opposite", square("1 3 1 2 3\n2 3 1 4 3\n"), ff("Elem ", 1, " and ", 2, " have opposite orientation")},
        Bad{"opposite_first_element", "t\n4 8\n" + nodes(8) + "1 3 5 6 7\n2 3 5 8 7\n3 3 1 2 3\n4 3 1 4 3\n" + no_bnd,
            ff("Elem ", 1, " and ", 2, " have opposite orientation")},
        Bad{"wrong_ball_info", "t\n2 5\n" + nodes(5) + "1 3 1 2 3\n2 4 1 4 2 5\n" + no_bnd,
            "AQUIRE_HGRID: Wrong ball info     1     3     3"},
        Bad{"wrong_ball_info_later", "t\n2 5\n" + nodes(5) + "1 4 1 4 2 5\n2 3 1 2 3\n" + no_bnd,
            "AQUIRE_HGRID: Wrong ball info     2     3     6"},
        Bad{"neta", square(square_elems, "1\n3\n2\n1\n2\n0\n0\n"), ff("neta_global /= total # of open bnd nodes", 3, 2)},
        Bad{"looped", square(square_elems, "1\n3\n3\n1\n2\n1\n0\n0\n"), ff("Looped open bnd:", 1)},
        Bad{"looped_second", square(square_elems, "2\n3\n2\n1\n2\n1\n3\n0\n0\n"), ff("Looped open bnd:", 2)},
        Bad{"nvel", square(square_elems, "0\n0\n1\n2\n3 1\n3\n4\n1\n"),
            ff("AQUIRE_HGRID: nvel_global /= total # of land bnd nodes", 2, 3)},
        Bad{"interior_bnd_node", interior_listed(), ff("Illegal bnd node", 5, -1)},
        Bad{"bowtie", bowtie, ff("Illegal bnd node", 3, -1)},
        Bad{"incomplete_ball", square(square_elems, no_bnd), ff("Incomplete ball", 3)},
        // Open lists must follow the boundary: the diagonal 1-3 has two elements, 2-4 is no side.
        Bad{"open_pair_interior", square(square_elems, "1\n2\n2\n1\n3\n1\n2\n2 0\n2\n4\n"),
            "AQUIRE_HGRID: hgrid.gr3: open segment 1: its nodes 1 and 3 (positions 1 and 2) are not "
            "joined by a side of one element"},
        Bad{"open_pair_apart", square(square_elems, "1\n3\n3\n1\n2\n4\n1\n2\n2 0\n3\n4\n"),
            "AQUIRE_HGRID: hgrid.gr3: open segment 1: its nodes 2 and 4 (positions 2 and 3) are not "
            "joined by a side of one element"}),
    [](const auto& i) { return std::string(i.param.name); });

// Contents that break the file's own ranges, and malformed or truncated texts.
std::string fan(int n) {  // n triangles around node 1
  std::string t = "fan\n" + std::to_string(n) + " " + std::to_string(n + 2) + "\n" + nodes(n + 2);
  // Triangle k is 1, k + 1, k + 2, so triangles k and k + 1 share the side from node 1 to node k +
  // 2 and pass it in opposite directions. Three triangles use nodes 1 to 5, which is why n + 2
  // nodes are written.
  for (int k = 1; k <= n; ++k)
    t += std::to_string(k) + " 3 1 " + std::to_string(k + 1) + " " + std::to_string(k + 2) + "\n";
  return t + no_bnd;
}

// 2000000000 still fits a 32-bit integer, so "huge_counts" gets past number reading and has to be
// caught by the size check, while 99999999999 is refused as a number. Huge segment and node counts
// in the boundary block must end in the message about the end of the file.
INSTANTIATE_TEST_SUITE_P(
    Ranges, HgridBad,
    ::testing::Values(
        Bad{"ne_negative", "t\n-2 4\n", "AQUIRE_HGRID: hgrid.gr3, line 2: ne_global = -2 and np_global = 4: ne_global must not be negative and np_global must be positive"},
        Bad{"np_zero", "t\n2 0\n", "AQUIRE_HGRID: hgrid.gr3, line 2: ne_global = 2 and np_global = 0: ne_global must not be negative and np_global must be positive"},
        Bad{"huge_counts", "t\n2000000000 2000000000\n1 0 0 0\n", "AQUIRE_HGRID: hgrid.gr3, line 2: ne_global = 2000000000 elements and np_global = 2000000000 nodes cannot fit", true},
        Bad{"count_overflow", "t\n99999999999 4\n", "input error: file hgrid.gr3, line 2: expected ne_global (an integer), found '99999999999'"},
        Bad{"element_zero", square("0 3 1 2 3\n2 3 1 3 4\n"), "AQUIRE_HGRID: hgrid.gr3, line 7: element number 0 outside 1..2"},
        Bad{"element_big", square("1 3 1 2 3\n3 3 1 3 4\n"), "AQUIRE_HGRID: hgrid.gr3, line 8: element number 3 outside 1..2"},
        Bad{"element_twice", square("1 3 1 2 3\n1 3 1 3 4\n"), "AQUIRE_HGRID: hgrid.gr3, line 8: element 1 is listed twice"},
        Bad{"node_zero", square("1 3 1 2 3\n2 3 1 0 4\n"), "AQUIRE_HGRID: hgrid.gr3, line 8: node 0 of element 2 outside 1..4"},
        Bad{"node_big", square("1 3 1 2 5\n2 3 1 3 4\n"), "AQUIRE_HGRID: hgrid.gr3, line 7: node 5 of element 1 outside 1..4"},
        Bad{"node_repeated", square("1 3 1 2 1\n2 3 1 3 4\n"), "AQUIRE_HGRID: hgrid.gr3, line 7: element 1 lists node 1 twice"},
        Bad{"open_node_big", square(square_elems, "1\n2\n2\n1\n9\n0\n0\n"), "AQUIRE_HGRID: hgrid.gr3, line 13: node 9 of open segment 1 outside 1..4"},
        Bad{"land_node_zero", square(square_elems, "0\n0\n1\n2\n2\n0\n4\n"), "AQUIRE_HGRID: hgrid.gr3, line 14: node 0 of land segment 1 outside 1..4"},
        Bad{"nope_negative", square(square_elems, "-1\n0\n"), "AQUIRE_HGRID: hgrid.gr3, line 9: nope_global = -1 is negative"},
        Bad{"nland_negative", square(square_elems, "0\n0\n-3\n0\n"), "AQUIRE_HGRID: hgrid.gr3, line 11: nland_global = -3 is negative"},
        Bad{"open_count_zero", square(square_elems, "1\n0\n0\n0\n0\n"), "AQUIRE_HGRID: hgrid.gr3, line 11: open boundary segment 1 has 0 nodes"},
        Bad{"land_count_negative", square(square_elems, "0\n0\n1\n0\n-1\n"), "AQUIRE_HGRID: hgrid.gr3, line 13: land boundary segment 1 has -1 nodes"},
        Bad{"nope_huge", square(square_elems, "2000000000\n2\n2\n1\n2\n"), "input error: file hgrid.gr3, line 14: file ends early", true},
        Bad{"open_count_huge", square(square_elems, "1\n2000000000\n2000000000\n1\n2\n"), "input error: file hgrid.gr3, line 14: file ends early", true},
        Bad{"letter_in_element", square("1 3 1 2 3\n2 3 1 3 x4\n"), "input error: file hgrid.gr3, line 8: expected a node number of an element (an integer), found 'x4'"},
        Bad{"real_for_integer", square("1 3 1 2 3.0\n2 3 1 3 4\n"), "input error: file hgrid.gr3, line 7: expected a node number of an element (an integer), found '3.0'"},
        Bad{"letter_in_count", "t\n2 4x\n", "input error: file hgrid.gr3, line 2: expected np_global (an integer), found '4x'"},
        Bad{"empty_file", "", "input error: file hgrid.gr3, line 1: file ends early, expected the title line"},
        Bad{"no_boundary_block", square(square_elems, ""), "input error: file hgrid.gr3, line 9: file ends early, expected nope_global"},
        Bad{"huge_ball", fan(10000), "AQUIRE_HGRID: node 1 lies in 10000 elements", true},
        // One line per node in both sweeps over a boundary list: a blank line is refused.
        Bad{"blank_in_open", square(square_elems, "1\n2\n2\n1\n\n2\n1\n2\n2 0\n3\n4\n"),
            "input error: file hgrid.gr3, line 13: expected a node number of open segment 1, found a blank line"},
        Bad{"blank_in_land", square(square_elems, "1\n2\n2\n1\n2\n1\n2\n2 0\n3\n \t\n4\n"),
            "input error: file hgrid.gr3, line 18: expected a node number of land segment 1, found a blank line"}),
    [](const auto& i) { return std::string(i.param.name); });

// Values may continue onto the next lines and a description may follow them.
TEST(HgridRead, FreeFormatRecords) {
  // Element 1 is split over two lines and uses commas, and element 2 carries trailing words. The
  // result must equal the plain square, so the text after the last needed value of a record has to
  // be dropped.
  InDir run(std::string(square_nodes) + "1,3,1\n2 3\n2 3 1 3 4 element two\n" +
          "1 open segments\n2\n2 nodes\n1 first\n2\n1\n2\n2 0\n3\n4\n");
  hgrid_read_global(true);
  check_tables(unit_square());
}

// The count record may run onto a second line, as every free-format record.
TEST(HgridRead, CountsOnTwoLines) {
  std::string nodes_two = square_nodes;
  // The first match is the count record, since only the title stands before it; all later records
  // move down one line.
  nodes_two.replace(nodes_two.find("2 4\n"), 4, "2\n4\n");
  InDir run(nodes_two + square_elems + square_bnd);
  hgrid_read_global(true);
  check_tables(unit_square());
}

// Every truncation of a valid file at a line end, and a spread of cuts inside lines, stops
// through the abort path (never a crash).
TEST(HgridRead, TruncatedFilesStop) {
  const GridSpec s = spec(6, 5, ElemKind::mixed, true, west);
  const std::string t = hgrid_text(make_grid(s));
  // The empty text is only a placeholder that the loop overwrites; one InDir keeps both units open
  // for all the cuts.
  InDir run("");
  std::vector<std::size_t> cuts;
  for (std::size_t p = 0; p < t.size(); ++p)
    if (t[p] == '\n') cuts.push_back(p + 1);
  // The text ends with a newline, so the last cut equals its full length. That file is valid and
  // would not stop, which the loop below would count as a failure.
  cuts.pop_back();  // the whole file
  for (std::size_t p = 1; p < t.size(); p += 37) cuts.push_back(p);
  for (std::size_t p : cuts) {
    run.dir.write("hgrid.gr3", t.substr(0, p));
    const std::string m = abort_message([] { hgrid_read_global(true); });
    EXPECT_FALSE(m.empty()) << "cut at " << p;
  }
  // After all those stops the complete file must still load in the same process, so an aborted
  // read may leave nothing behind that spoils the next one.
  run.dir.write("hgrid.gr3", t);
  hgrid_read_global(true);
  EXPECT_EQ(grd.ne_global, make_grid(s).ne());
}

}  // namespace
