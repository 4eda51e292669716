// The pieces of the partitioning that need no communication: initial blocks, levels, plane
// coordinates, bottom levels from "vgrid.in" and the weighted element graph, checked on small
// meshes against values worked out from the mesh alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixtures/subdomain_builder.hpp"
#include "grid/geometry.hpp"
#include "grid/partition.hpp"
#include "state/parallel_state.hpp"
#include "state/subdomain_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// ivcor 2 with 13 levels, kz 3 (Z levels at -100 and -50, then -h_s = -10): an element in
// the S zone has 13 - 3 = 10 levels.
VgridLevels sz_levels() {
  VgridLevels v;
  v.ivcor = 2;
  v.nvrt = 13;
  v.kz = 3;
  v.h_s = 10.0;
  v.ztot = {-100.0, -50.0, -10.0};
  return v;
}

// Rank r's subdomain of the mesh under `map`, with plane coordinates and depth `depth` at
// every node (a negative depth keeps the mesh's own).
Subdomain subdomain_of(const GridState& g, const SimpleMesh& m, const Array1<int>& map, int r,
                       int nproc, double depth) {
  Subdomain d = build_rank(g, map, r, nproc);
  d.x.resize(d.npa);
  d.y.resize(d.npa);
  d.z.resize(d.npa);
  d.dp.resize(d.npa);
  for (int ip = 1; ip <= d.npa; ++ip) {
    const auto& n = m.nodes[static_cast<std::size_t>(d.iplg(ip) - 1)];
    d.x(ip) = n[0];
    d.y(ip) = n[1];
    d.dp(ip) = depth < 0 ? n[2] : depth;
  }
  return d;
}

PartitionGraph graph_of(const Subdomain& d, const VgridLevels& vg) {
  std::vector<float> xp, yp;
  plane_coordinates(d, 1, 0.0, 0.0, xp, yp);
  return build_partition_graph(d, vg, Array1<int>(), xp, yp);
}

// Rows of the graph as global element -> (neighbour -> weight).
std::map<int, std::map<int, int>> rows_of(const Subdomain& d, const PartitionGraph& pg) {
  std::map<int, std::map<int, int>> rows;
  for (int ie = 1; ie <= d.ne; ++ie)
    for (idx_t k = pg.xadj[ie - 1]; k < pg.xadj[ie]; ++k)
      rows[d.ielg(ie)][pg.adjncy[k - 1]] = pg.adjwgt[k - 1];
  return rows;
}

int common_nodes(const SimpleMesh& m, int a, int b) {
  int n = 0;
  for (int u : m.elems[a - 1])
    for (int v : m.elems[b - 1]) n += u == v;
  return n;
}

}  // namespace

TEST(InitialBlocks, BlockSizesAndOwners) {
  struct Case {
    int ne, nproc;
    std::vector<int> neproc, neprocsum, owners;
  };
  const Case cases[] = {
      {10, 3, {3, 3, 4}, {0, 3, 6}, {0, 0, 0, 1, 1, 1, 2, 2, 2, 2}},
      {7, 7, {1, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 5, 6}},
      {9, 2, {4, 5}, {0, 4}, {0, 0, 0, 0, 1, 1, 1, 1, 1}},
      {5, 1, {5}, {0}, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const InitialBlocks b = initial_blocks(c.ne, c.nproc);
    EXPECT_EQ(b.neproc, c.neproc) << c.ne << " on " << c.nproc;
    EXPECT_EQ(b.neprocsum, c.neprocsum) << c.ne << " on " << c.nproc;
    std::vector<int> owners;
    for (int ie = 1; ie <= c.ne; ++ie) owners.push_back(initial_owner(ie, c.ne / c.nproc, c.nproc));
    EXPECT_EQ(owners, c.owners) << c.ne << " on " << c.nproc;
  }
}

TEST(InitialBlocks, FewerElementsThanProcessesIsRefused) {
  for (int ne : {0, 1, 3}) {
    const std::string msg = abort_message([&] { initial_blocks(ne, 4); });
    EXPECT_NE(msg.find("partition: fewer elements than processes"), std::string::npos) << msg;
    EXPECT_NE(msg.find(std::to_string(ne) + " 4"), std::string::npos) << msg;
  }
}

TEST(ElementLevels, ByDepthAndKind) {
  const VgridLevels sz = sz_levels();
  VgridLevels sig;
  sig.ivcor = 1;
  sig.nvrt = 8;
  struct Case {
    const VgridLevels* vg;
    double hmin;
    int kb1, nlev;
  };
  const Case cases[] = {
      {&sz, -2.0, 0, 1},    // dry node: kb = nvrt, raised to one level
      {&sz, 0.0, 0, 1},     // depth 0 counts as dry
      {&sz, 0.5, 0, 10},    // inside the S zone: nvrt - kz
      {&sz, 10.0, 0, 10},   // exactly h_s
      {&sz, 20.0, 0, 11},   // between -50 and -10: kb = 2
      {&sz, 50.0, 0, 11},   // on the Z level -50: kb = 2
      {&sz, 60.0, 0, 12},   // between -100 and -50: kb = 1
      {&sz, 100.0, 0, 12},  // on the deepest Z level
      {&sz, 150.0, 0, 13},  // below every Z level: kb = 0
      {&sig, 7.0, 3, 5},    // ivcor 1: nvrt - the smallest bottom index
      {&sig, 7.0, 8, 1},    // a bottom at the surface keeps one level
  };
  for (const Case& c : cases)
    EXPECT_EQ(element_levels(*c.vg, c.hmin, c.kb1), c.nlev) << c.vg->ivcor << " " << c.hmin;
}

// The unit square split along its diagonal, 10 levels everywhere: each triangle lists the other
// with weight (2*3 - 3) * 10 = 30; node shares 10 * (1/2 + 1 + 1/2) = 20; side shares
// 10 * (1 + 1 + 0.5) = 25.
TEST(PartitionGraph, TwoTrianglesSharingASide) {
  SimpleMesh m;
  m.nodes = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  m.elems = {{1, 2, 3}, {1, 3, 4}};
  GridState g;
  fill_whole_grid(g, m);
  const Subdomain d = subdomain_of(g, m, block_map(2, 1), 0, 1, 5.0);
  const PartitionGraph pg = graph_of(d, sz_levels());
  EXPECT_EQ(pg.xadj, (std::vector<idx_t>{1, 2, 3}));
  EXPECT_EQ(pg.adjncy, (std::vector<idx_t>{2, 1}));
  EXPECT_EQ(pg.adjwgt, (std::vector<idx_t>{30, 30}));
  EXPECT_EQ(pg.nlev, (std::vector<idx_t>{10, 10}));
  EXPECT_EQ(pg.vwgt, (std::vector<idx_t>{10, 20, 25, 1, 10, 20, 25, 1}));
  EXPECT_EQ(pg.xyz, (std::vector<real_t>{float(2.0 / 3.0), float(1.0 / 3.0), float(1.0 / 3.0),
                                         float(2.0 / 3.0)}));
}

// On a mixed mesh split between processes, each row of every process lists exactly the
// elements that share a node with it, a side neighbour weighing (2n - 3) * nlev and a corner
// neighbour (2n - 1) * nlev with the neighbour's own n; the rows of all processes together
// cover every element once.
TEST(PartitionGraph, RowsOfEveryRankFollowTheMesh) {
  const SimpleMesh m = rectangle_mesh(5, 4, MeshKind::mixed);
  GridState g;
  fill_whole_grid(g, m);
  const int ne = static_cast<int>(m.elems.size());
  for (int nproc : {1, 2, 3}) {
    const Array1<int> map = nproc == 1 ? block_map(ne, 1) : random_map(ne, nproc, 7u + nproc);
    std::set<int> covered;
    bool saw_tri_to_quad_corner = false;
    for (int r = 0; r < nproc; ++r) {
      const Subdomain d = subdomain_of(g, m, map, r, nproc, 5.0);
      const auto rows = rows_of(d, graph_of(d, sz_levels()));
      for (const auto& [ie, row] : rows) {
        EXPECT_TRUE(covered.insert(ie).second) << "element " << ie << " in two rows";
        std::map<int, int> expect;
        for (int b = 1; b <= ne; ++b) {
          const int c = b == ie ? 0 : common_nodes(m, ie, b);
          const int n = static_cast<int>(m.elems[b - 1].size());
          if (c > 0) expect[b] = (2 * n - (c >= 2 ? 3 : 1)) * 10;
        }
        EXPECT_EQ(row, expect) << "element " << ie << ", " << nproc << " processes";
        if (m.elems[ie - 1].size() == 3)
          for (const auto& [b, w] : row) saw_tri_to_quad_corner |= w == 70;
      }
    }
    EXPECT_EQ(static_cast<int>(covered.size()), ne);
    EXPECT_TRUE(saw_tri_to_quad_corner);
  }
}

// Node and side shares: an interior triangle with one level has 1.5 rounded to 2, with ten
// levels 15; a triangle with one boundary side 2 * nlev.
TEST(PartitionGraph, NodeAndSideShares) {
  const SimpleMesh m = rectangle_mesh(4, 4, MeshKind::triangles);
  GridState g;
  fill_whole_grid(g, m);
  const int ne = static_cast<int>(m.elems.size());
  std::vector<int> nne(m.nodes.size() + 1, 0);
  for (const auto& el : m.elems)
    for (int v : el) ++nne[v];
  for (double depth : {0.0, 5.0}) {
    const int nlev = depth > 0 ? 10 : 1;
    const Subdomain d = subdomain_of(g, m, block_map(ne, 1), 0, 1, depth);
    const PartitionGraph pg = graph_of(d, sz_levels());
    int interior = 0, one_boundary = 0;
    for (int ie = 1; ie <= ne; ++ie) {
      int bsides = 0;
      for (int j = 1; j <= 3; ++j) bsides += g.gb.ic3gb(j, ie) == 0;
      const int w3 = pg.vwgt[4 * (ie - 1) + 2];
      if (bsides == 0) {
        ++interior;
        EXPECT_EQ(w3, nlev == 1 ? 2 : 15) << ie;
      } else if (bsides == 1) {
        ++one_boundary;
        EXPECT_EQ(w3, 2 * nlev) << ie;
      }
      double share = 0;
      for (int v : m.elems[ie - 1]) share += 1.0 / nne[v];
      EXPECT_EQ(pg.vwgt[4 * (ie - 1) + 1], std::lround(nlev * share)) << ie;
      EXPECT_EQ(pg.vwgt[4 * (ie - 1)], nlev);
      EXPECT_EQ(pg.vwgt[4 * (ie - 1) + 3], 1);
    }
    EXPECT_GT(interior, 0);
    EXPECT_GT(one_boundary, 0);
  }
}

// Stereographic projection from the south pole; a node at the south pole stops the run.
TEST(PlaneCoordinates, SphericalProjectionAndSouthPole) {
  const double req = 6378206.4, rp = 6356583.8;
  Subdomain d;
  d.npa = 3;
  d.x.resize(3);
  d.y.resize(3);
  d.z.resize(3);
  d.x(1) = req;  // equator, longitude 0
  d.y(2) = 0.0;  // north pole
  d.z(2) = rp;
  d.y(3) = req;  // equator, longitude 90
  std::vector<float> xp, yp;
  plane_coordinates(d, 2, req, rp, xp, yp);
  EXPECT_EQ(xp[0], static_cast<float>(2.0 * req * req / rp));
  EXPECT_EQ(yp[0], 0.0f);
  EXPECT_EQ(xp[1], 0.0f);
  EXPECT_EQ(yp[1], 0.0f);
  EXPECT_EQ(yp[2], static_cast<float>(2.0 * req * req / rp));
  d.z(3) = -rp;
  d.y(3) = 0.0;
  const std::string msg = abort_message([&] { plane_coordinates(d, 2, req, rp, xp, yp); });
  EXPECT_EQ(msg, " PARTITION: remove south pole: 3 0.0");
}

// ivcor 1: the bottom index of every node of the process's domain, at its local index.
TEST(NodeBottom, ReadForTheLocalNodes) {
  const SimpleMesh m = rectangle_mesh(4, 1, MeshKind::quads);  // 10 nodes
  GridState g;
  fill_whole_grid(g, m);
  const Array1<int> map = block_map(4, 2);
  TempDir dir;
  std::string text = "1\n6 levels\n";
  for (int i = 1; i <= 10; ++i)
    text += std::to_string(i) + " " + std::to_string(1 + i % 5) + " -1 -0.5 0\n";
  dir.write("vgrid.in", text);
  for (int r = 0; r < 2; ++r) {
    const Subdomain d = build_rank(g, map, r, 2);
    const Array1<int> kb = read_node_bottom(d, 10);
    ASSERT_EQ(kb.size(), d.npa);
    for (int ip = 1; ip <= d.npa; ++ip) EXPECT_EQ(kb(ip), 1 + d.iplg(ip) % 5) << ip;
  }
  dir.write("vgrid.in", "1\n6\n1 1\n2 7\n");
  const Subdomain d = build_rank(g, map, 0, 2);
  const std::string msg = abort_message([&] { read_node_bottom(d, 10); });
  EXPECT_NE(msg.find("vgrid.in"), std::string::npos) << msg;
  EXPECT_NE(msg.find("7"), std::string::npos) << msg;
}

// The partitioner's answer is checked before any rank is passed on.
TEST(AcceptParts, RanksFromPartsAndRefusals) {
  Array1<int> parts(5);
  const int good[5] = {1, 3, 2, 3, 1};
  for (int i = 1; i <= 5; ++i) parts(i) = good[i - 1];
  accept_parts(parts, 3);
  EXPECT_EQ(std::vector<int>(parts.storage().begin(), parts.storage().end()),
            (std::vector<int>{0, 2, 1, 2, 0}));

  struct Case {
    std::vector<int> parts;
    const char* msg;
  };
  const Case cases[] = {
      {{1, 2, 4, 3}, " partition: the graph partitioner gave element 3 the part 4 outside 1 .. 3"},
      {{1, 0, 2, 3}, " partition: the graph partitioner gave element 2 the part 0 outside 1 .. 3"},
      {{1, 3, 1, 3}, " partition: the graph partitioner left process 1 without elements"},
  };
  for (const Case& c : cases) {
    Array1<int> p(static_cast<int>(c.parts.size()));
    for (int i = 1; i <= p.size(); ++i) p(i) = c.parts[i - 1];
    EXPECT_EQ(abort_message([&] { accept_parts(p, 3); }), c.msg);
  }
}

// The partitioner's own reading of the grid counts, on one process: counts that cannot be in the file stop the run before the owner table is sized by them.
TEST(PartitionCounts, CountsBeyondTheFileStopBeforeAnyTableIsSized) {
  ASSERT_EQ(par.nproc, 1);
  TempDir dir;
  dir.write("hgrid.gr3", "grid\n1000000000 3\n1 0 0 1\n");
  const std::string msg = abort_message([] { partition(); });
  EXPECT_EQ(msg,
            "AQUIRE_HGRID: hgrid.gr3, line 2: ne_global = 1000000000 elements and np_global = 3 "
            "nodes cannot fit in a file of 26 bytes");
  EXPECT_LT(dom.iegrpv.size(), 1000);
}

// The two counts form one free-format record, which may run onto the next line.
TEST(PartitionCounts, CountsMayRunOntoTheNextLine) {
  ASSERT_EQ(par.nproc, 1);
  TempDir dir;
  dir.write("hgrid.gr3",
            "grid\n1\n3 the counts\n1 0 0 1\n2 1 0 1\n3 0 1 1\n1 3 1 2 3\n0 = open\n0 = total\n"
            "0 = land\n0 = total\n");
  partition();
  EXPECT_EQ(dom.ne, 1);
  ASSERT_EQ(dom.iegrpv.size(), 1);
  EXPECT_EQ(dom.iegrpv(1), 0);
}
