// Local boundary tables of every rank of several element maps, built inside one process and
// checked against the global segments; the boundary reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures/subdomain_builder.hpp"
#include "grid/boundaries.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

constexpr int nx = 8, ny = 3;
int id(int i, int j) { return j * (nx + 1) + i + 1; }

using Segs = std::vector<std::vector<int>>;

void set_segments(GridState& g, const Segs& open, const Segs& land) {
  auto fill = [](const Segs& s, int& n, int& total, int& longest, Array1<int>& cnt,
                 Array2<int>& list) {
    n = static_cast<int>(s.size());
    total = longest = 0;
    for (const auto& v : s) longest = std::max(longest, static_cast<int>(v.size()));
    cnt.resize(n);
    list.resize(n, longest);
    for (int k = 1; k <= n; ++k) {
      cnt(k) = static_cast<int>(s[k - 1].size());
      total += cnt(k);
      for (int j = 1; j <= cnt(k); ++j) list(k, j) = s[k - 1][j - 1];
    }
  };
  fill(open, g.nope_global, g.neta_global, g.mnond_global, g.nond_global, g.iond_global);
  fill(land, g.nland_global, g.nvel_global, g.mnlnd_global, g.nlnd_global, g.ilnd_global);
}

// Bottom open (left to right), right open up to one node below the corner, top open from the
// corner for four nodes, then land on the rest of the top and down the left side.
void fixture(const SimpleMesh*& mesh, GridState& g, Segs& open, Segs& land) {
  static const SimpleMesh m = rectangle_mesh(nx, ny, MeshKind::mixed);
  mesh = &m;
  fill_whole_grid(g, m);
  open.assign(3, {});
  land.assign(2, {});
  for (int i = 0; i <= nx; ++i) open[0].push_back(id(i, 0));
  for (int j = 0; j <= 2; ++j) open[1].push_back(id(nx, j));
  for (int i = nx; i >= 5; --i) open[2].push_back(id(i, ny));
  for (int i = 5; i >= 0; --i) land[0].push_back(id(i, ny));
  for (int j = ny; j >= 0; --j) land[1].push_back(id(0, j));
  set_segments(g, open, land);
}

int local_of(const Subdomain& d, int gn) {
  int ip = 0;
  return d.node_local(gn, ip) ? ip : 0;
}

// Checks the local segments (count, lists, entry count, longest) of one kind against the
// global ones: every local segment is a maximal run of consecutive global nodes of the
// domain, the runs of all segments are covered once, and they are numbered by (segment, start).
void check_segments(const Subdomain& d, const Segs& global, int nloc, int entries, int longest,
                    const Array1<int>& cnt, const Array2<int>& list, const Array1<int>* owner,
                    const std::string& what) {
  std::vector<std::tuple<int, int, int>> runs;  // (segment, start, length), expected order
  for (int k = 1; k <= static_cast<int>(global.size()); ++k) {
    const auto& s = global[k - 1];
    for (int t = 0; t < static_cast<int>(s.size());) {
      if (!local_of(d, s[t])) {
        ++t;
        continue;
      }
      int e = t;
      while (e < static_cast<int>(s.size()) && local_of(d, s[e])) ++e;
      runs.emplace_back(k, t, e - t);
      t = e;
    }
  }
  ASSERT_EQ(nloc, static_cast<int>(runs.size())) << what;
  int total = 0, most = 0;
  for (int i = 1; i <= nloc; ++i) {
    const auto [k, t, len] = runs[i - 1];
    ASSERT_EQ(cnt(i), len) << what << " local segment " << i;
    if (owner) { EXPECT_EQ((*owner)(i), k) << what; }
    for (int m = 1; m <= len; ++m)
      EXPECT_EQ(d.iplg(list(i, m)), global[k - 1][t + m - 1]) << what << " segment " << i;
    for (int m = len + 1; m <= list.extent(2); ++m) EXPECT_EQ(list(i, m), 0) << what;
    total += len;
    most = std::max(most, len);
  }
  EXPECT_EQ(entries, total) << what;
  EXPECT_EQ(longest, most) << what;
}

void check_rank(const GridState& g, const Segs& open, const Segs& land, const Subdomain& d,
                const std::string& what) {
  BoundaryTables b;
  build_boundary_tables(b, d, g);
  check_segments(d, open, b.nope, b.neta, b.mnond, b.nond, b.iond, &b.iopelg, what + " open");
  check_segments(d, land, b.nland, b.nvel, b.mnlnd, b.nlnd, b.ilnd, nullptr, what + " land");

  // Node flags from the global lists.
  for (int ip = 1; ip <= d.npa; ++ip) {
    const int gn = d.iplg(ip);
    std::vector<std::pair<int, int>> on;  // (segment, position)
    for (int k = 1; k <= static_cast<int>(open.size()); ++k)
      for (int j = 1; j <= static_cast<int>(open[k - 1].size()); ++j)
        if (open[k - 1][j - 1] == gn) on.emplace_back(k, j);
    bool on_land = false;
    for (const auto& s : land) on_land |= std::count(s.begin(), s.end(), gn) > 0;
    int want[5] = {0, 0, 0, 0, 0};  // isbnd(-2..2)
    if (on.size() >= 1) want[3] = on[0].first, want[1] = on[0].second;
    if (on.size() >= 2) want[4] = on[1].first, want[0] = on[1].second;
    if (on.empty() && on_land) want[3] = -1;
    for (int k = -2; k <= 2; ++k) EXPECT_EQ(b.isbnd(k, ip), want[k + 2]) << what << " node " << gn;
  }

  // Side flags: the open segment of two consecutive nodes, else -1 on the grid boundary.
  for (int s = 1; s <= d.nsa; ++s) {
    const int ga = d.iplg(d.isidenode(1, s)), gb = d.iplg(d.isidenode(2, s));
    int want = 0;
    if (d.isdel(2, s) == 0) {
      want = -1;
      for (int k = 1; k <= static_cast<int>(open.size()); ++k)
        for (std::size_t j = 0; j + 1 < open[k - 1].size(); ++j) {
          const int u = open[k - 1][j], v = open[k - 1][j + 1];
          if ((u == ga && v == gb) || (u == gb && v == ga)) want = k;
        }
    }
    EXPECT_EQ(b.isbs(s), want) << what << " side " << ga << "-" << gb;
  }
}

}  // namespace

TEST(BoundaryTables, EveryRankMatchesTheGlobalSegments) {
  const SimpleMesh* m = nullptr;
  GridState g;
  Segs open, land;
  fixture(m, g, open, land);
  const int ne = g.ne_global;
  // Elements with centres between x = 2 and x = 6 on rank 1: the bottom segment leaves rank
  // 0's domain and comes back.
  Array1<int> gap(ne);
  for (int ie = 1; ie <= ne; ++ie) {
    double xc = 0;
    for (int v : m->elems[ie - 1]) xc += m->nodes[v - 1][0] / m->elems[ie - 1].size();
    gap(ie) = (xc > 2 && xc < 6) ? 1 : 0;
  }
  Subdomain d0 = build_rank(g, gap, 0, 2);
  BoundaryTables b0;
  build_boundary_tables(b0, d0, g);
  int bottom_pieces = 0;
  for (int i = 1; i <= b0.nope; ++i) bottom_pieces += b0.iopelg(i) == 1;
  EXPECT_EQ(bottom_pieces, 2);
  check_rank(g, open, land, d0, "gap map rank 0");
  check_rank(g, open, land, build_rank(g, gap, 1, 2), "gap map rank 1");

  for (int nproc = 1; nproc <= 5; ++nproc) {
    const Array1<int> maps[] = {block_map(ne, nproc), stripe_map(*m, nproc),
                                random_map(ne, nproc, 17u + nproc)};
    for (const Array1<int>& map : maps)
      for (int r = 0; r < nproc; ++r)
        check_rank(g, open, land, build_rank(g, map, r, nproc),
                   "nproc " + std::to_string(nproc) + " rank " + std::to_string(r));
  }
}

// One process: every global segment is one local segment.
TEST(BoundaryTables, OneProcessKeepsTheGlobalSegments) {
  const SimpleMesh* m = nullptr;
  GridState g;
  Segs open, land;
  fixture(m, g, open, land);
  const Subdomain d = build_rank(g, block_map(g.ne_global, 1), 0, 1);
  BoundaryTables b;
  build_boundary_tables(b, d, g);
  EXPECT_EQ(b.nope, 3);
  EXPECT_EQ(b.neta, 16);
  EXPECT_EQ(b.mnond, 9);
  EXPECT_EQ(b.nland, 2);
  EXPECT_EQ(b.nvel, 10);
  EXPECT_EQ(b.mnlnd, 6);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(b.iopelg(k), k);
  // The corner where the bottom and right segments meet carries both, with its positions.
  const int corner = id(nx, 0);
  EXPECT_EQ(b.isbnd(1, corner), 1);
  EXPECT_EQ(b.isbnd(-1, corner), 9);
  EXPECT_EQ(b.isbnd(2, corner), 2);
  EXPECT_EQ(b.isbnd(-2, corner), 1);
  // Open and land meet at (5, ny): the open segment wins.
  EXPECT_EQ(b.isbnd(1, id(5, ny)), 3);
}

TEST(BoundaryTables, NoOpenSegments) {
  const SimpleMesh m = rectangle_mesh(4, 3, MeshKind::quads);
  GridState g;
  fill_whole_grid(g, m);
  set_segments(g, {}, {});
  const Subdomain d = build_rank(g, block_map(g.ne_global, 1), 0, 1);
  BoundaryTables b;
  build_boundary_tables(b, d, g);
  EXPECT_EQ(b.nope + b.neta + b.mnond + b.nland + b.nvel + b.mnlnd, 0);
  int boundary = 0;
  for (int s = 1; s <= d.nsa; ++s) {
    EXPECT_EQ(b.isbs(s), d.isdel(2, s) == 0 ? -1 : 0);
    boundary += d.isdel(2, s) == 0;
  }
  EXPECT_EQ(boundary, 2 * (4 + 3));
}

TEST(BoundaryTables, InconsistentSegmentsStop) {
  const SimpleMesh* m = nullptr;
  GridState g;
  Segs open, land;
  fixture(m, g, open, land);
  const Subdomain d = build_rank(g, block_map(g.ne_global, 1), 0, 1);
  {  // the bottom-right corner on a third open segment
    Segs o = open;
    o.push_back({id(nx, 0), id(nx - 1, 0)});
    set_segments(g, o, land);
    BoundaryTables b;
    EXPECT_EQ(abort_message([&] { build_boundary_tables(b, d, g); }),
              " agquire_hgrid: node on more than 2 open bnds: " + std::to_string(id(nx, 0)));
  }
  {  // two consecutive open nodes joined by an interior side
    Segs o = open;
    o.push_back({id(1, 0), id(1, 1)});
    set_segments(g, o, land);
    BoundaryTables b;
    const std::string msg = abort_message([&] { build_boundary_tables(b, d, g); });
    const std::string head = " aquire_hgrid: impossible (1) " + std::to_string(id(1, 0)) + " " +
                             std::to_string(id(1, 1)) + " ";
    EXPECT_EQ(msg.rfind(head, 0), 0u) << msg;
    EXPECT_EQ(std::count(msg.begin(), msg.end(), ' '), 3 + 9) << msg;  // nine values
  }
}

TEST(BoundaryReports, Layout) {
  const SimpleMesh* m = nullptr;
  GridState g;
  Segs open, land;
  fixture(m, g, open, land);
  EXPECT_EQ(global_boundary_report(g),
            (std::vector<std::string>{"", "**********Global Boundary Sizes**********",
                                      "    nope    neta   nland    nvel",
                                      "       3      16       2      10"}));
  EXPECT_EQ(subdomain_boundary_report({2, 9, 1, 4, 1, 123456789, 0, 0}, 2),
            (std::vector<std::string>{"", "**********Augmented Subdomain Boundary Sizes**********",
                                      "    rank    nope    neta   nland    nvel",
                                      "       0       2       9       1       4",
                                      "       1       1123456789       0       0", ""}));
}
