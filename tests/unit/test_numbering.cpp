// Local numbering, ghosts, ownership chains and local connectivity of every rank of several
// element maps, built inside one process and checked against rules computed independently
// from the whole grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixtures/subdomain_builder.hpp"
#include "grid/numbering.hpp"
#include "grid/ownership.hpp"
#include "state/positions.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

using Pairs = std::vector<std::pair<int, int>>;

// What every rank should hold, derived from the whole grid and the map alone.
struct Expected {
  std::vector<int> elems, nodes, sides;     // local -> global, resident then ghost
  int ne = 0, np = 0, ns = 0;
  std::map<int, int> eloc, ploc, sloc;      // global -> local
};

Expected expect_rank(const GridState& g, const Array1<int>& map, int r, int nproc) {
  const WholeGridTables& gb = g.gb;
  Expected x;
  if (nproc == 1) {
    for (int i = 1; i <= g.ne_global; ++i) x.elems.push_back(i);
    for (int i = 1; i <= g.np_global; ++i) x.nodes.push_back(i);
    for (int i = 1; i <= g.ns_global; ++i) x.sides.push_back(i);
    x.ne = g.ne_global, x.np = g.np_global, x.ns = g.ns_global;
  } else {
    std::set<int> pseen, sseen;
    auto touch = [&](int ie) {
      for (int j = 1; j <= gb.i34gb(ie); ++j) {
        if (pseen.insert(gb.nmgb(j, ie)).second) x.nodes.push_back(gb.nmgb(j, ie));
        if (sseen.insert(gb.jsgb(j, ie)).second) x.sides.push_back(gb.jsgb(j, ie));
      }
    };
    for (int ie = 1; ie <= g.ne_global; ++ie)
      if (map(ie) == r) x.elems.push_back(ie), touch(ie);
    x.ne = static_cast<int>(x.elems.size());
    x.np = static_cast<int>(x.nodes.size());
    x.ns = static_cast<int>(x.sides.size());
    const std::set<int> resident(x.nodes.begin(), x.nodes.end());
    for (int ie = 1; ie <= g.ne_global; ++ie) {
      if (map(ie) == r) continue;
      bool touches = false;
      for (int j = 1; j <= gb.i34gb(ie); ++j) touches |= resident.count(gb.nmgb(j, ie)) > 0;
      if (touches) x.elems.push_back(ie);
    }
    for (std::size_t k = static_cast<std::size_t>(x.ne); k < x.elems.size(); ++k) touch(x.elems[k]);
  }
  for (std::size_t k = 0; k < x.elems.size(); ++k) x.eloc[x.elems[k]] = static_cast<int>(k) + 1;
  for (std::size_t k = 0; k < x.nodes.size(); ++k) x.ploc[x.nodes[k]] = static_cast<int>(k) + 1;
  for (std::size_t k = 0; k < x.sides.size(); ++k) x.sloc[x.sides[k]] = static_cast<int>(k) + 1;
  return x;
}

// The expected list of an item: `holders` the ranks on which it is resident, `first` the
// owner of the lowest-numbered element containing it, `res[r]` its local index on rank r.
Pairs expected_chain(int r, const std::set<int>& holders, int first, const std::map<int, int>& res,
                     int ghost_local) {
  Pairs p;
  auto rest = [&](int skip) {
    for (int h : holders)
      if (h != skip) p.emplace_back(h, res.at(h));
  };
  if (holders.count(r)) {
    p.emplace_back(r, res.at(r));
    rest(r);
  } else {
    if (ghost_local > 0) p.emplace_back(r, ghost_local);
    p.emplace_back(first, res.at(first));
    rest(first);
  }
  return p;
}

struct Case {
  const char* name;
  MeshKind kind;
  int nx, ny, nproc;
  int map;             // 0 blocks, 1 stripes, 2 random
  bool island = false;  // a generated grid with a hole and jittered nodes instead
};

const Case kCases[] = {
    {"tri_blocks_2", MeshKind::triangles, 6, 4, 2, 0},
    {"tri_stripes_3", MeshKind::triangles, 7, 5, 3, 1},
    {"tri_random_4", MeshKind::triangles, 6, 6, 4, 2},
    {"quad_blocks_3", MeshKind::quads, 5, 4, 3, 0},
    {"quad_stripes_4", MeshKind::quads, 8, 3, 4, 1},
    {"quad_random_2", MeshKind::quads, 5, 5, 2, 2},
    {"mixed_random_3", MeshKind::mixed, 6, 5, 3, 2},
    {"mixed_stripes_2", MeshKind::mixed, 6, 4, 2, 1},
    {"mixed_blocks_4", MeshKind::mixed, 7, 6, 4, 0},
    {"tri_random_4_sparse", MeshKind::triangles, 3, 2, 4, 2},
    {"quad_one_process", MeshKind::quads, 4, 3, 1, 0},
    {"island_tri_random_3", MeshKind::triangles, 9, 7, 3, 2, true},
    {"island_mixed_stripes_4", MeshKind::mixed, 10, 8, 4, 1, true},
    {"island_quad_random_2", MeshKind::quads, 9, 9, 2, 2, true},
};

SimpleMesh case_mesh(const Case& c) {
  if (!c.island) return rectangle_mesh(c.nx, c.ny, c.kind);
  korvel::fixtures::GridSpec s;
  s.nx = c.nx;
  s.ny = c.ny;
  s.kind = c.kind == MeshKind::triangles ? korvel::fixtures::ElemKind::triangles
           : c.kind == MeshKind::quads   ? korvel::fixtures::ElemKind::quads
                                         : korvel::fixtures::ElemKind::mixed;
  s.island = true;
  s.jitter = 0.2;
  return to_simple_mesh(korvel::fixtures::make_grid(s));
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AllRanks : public ::testing::TestWithParam<Case> {};

TEST_P(AllRanks, TablesFollowTheNumberingAndOwnershipRules) {
  const Case c = GetParam();
  const SimpleMesh mesh = case_mesh(c);
  GridState g;
  fill_whole_grid(g, mesh);
  const WholeGridTables& gb = g.gb;
  const Array1<int> map = c.map == 0   ? block_map(g.ne_global, c.nproc)
                          : c.map == 1 ? stripe_map(mesh, c.nproc)
                                       : random_map(g.ne_global, c.nproc, 12345u + c.nx);
  const std::vector<Subdomain> doms = build_all_ranks(g, map, c.nproc);
  std::vector<Expected> ex;
  for (int r = 0; r < c.nproc; ++r) ex.push_back(expect_rank(g, map, r, c.nproc));
  const Subdomain one = build_rank(g, map, 0, 1);  // whole-grid reference rows

  // Holders and first-touch owners of nodes and sides.
  std::vector<std::set<int>> pholders(g.np_global + 1), sholders(g.ns_global + 1);
  std::vector<int> pfirst(g.np_global + 1, 0), sfirst(g.ns_global + 1, 0);
  for (int ie = g.ne_global; ie >= 1; --ie)
    for (int j = 1; j <= gb.i34gb(ie); ++j) {
      pholders[gb.nmgb(j, ie)].insert(map(ie));
      sholders[gb.jsgb(j, ie)].insert(map(ie));
      pfirst[gb.nmgb(j, ie)] = map(ie);
      sfirst[gb.jsgb(j, ie)] = map(ie);
    }
  auto resident_index = [&](int h, int gnum, bool node) {
    return node ? ex[h].ploc.at(gnum) : ex[h].sloc.at(gnum);
  };

  int ne_sum = 0;
  std::vector<int> elem_holders(g.ne_global + 1, 0);
  std::set<int> covered;
  for (int r = 0; r < c.nproc; ++r) {
    SCOPED_TRACE("rank " + std::to_string(r));
    const Subdomain& d = doms[static_cast<std::size_t>(r)];
    const Expected& x = ex[static_cast<std::size_t>(r)];
    ASSERT_EQ(d.ne, x.ne);
    ASSERT_EQ(d.np, x.np);
    ASSERT_EQ(d.ns, x.ns);
    ASSERT_EQ(d.nea, static_cast<int>(x.elems.size()));
    ASSERT_EQ(d.npa, static_cast<int>(x.nodes.size()));
    ASSERT_EQ(d.nsa, static_cast<int>(x.sides.size()));
    EXPECT_EQ(d.neg, d.nea - d.ne);
    EXPECT_EQ(d.npg, d.npa - d.np);
    EXPECT_EQ(d.nsg, d.nsa - d.ns);
    for (int k = 1; k <= d.nea; ++k) ASSERT_EQ(d.ielg(k), x.elems[k - 1]) << "element " << k;
    for (int k = 1; k <= d.npa; ++k) ASSERT_EQ(d.iplg(k), x.nodes[k - 1]) << "node " << k;
    for (int k = 1; k <= d.nsa; ++k) ASSERT_EQ(d.islg(k), x.sides[k - 1]) << "side " << k;
    ne_sum += d.ne;
    for (int k = 1; k <= d.ne; ++k) ++elem_holders[d.ielg(k)];
    for (int k = 1; k <= d.np; ++k) covered.insert(d.iplg(k));

    // Ownership chains.
    for (int ie = 1; ie <= g.ne_global; ++ie) {
      const int o = map(ie);
      const int lo = ex[o].eloc.at(ie);
      Pairs want;
      if (o == r) want = {{r, lo}};
      else if (x.eloc.count(ie)) want = {{r, x.eloc.at(ie)}, {o, lo}};
      else want = {{o, lo}};
      ASSERT_EQ(d.iegl.entries(ie), want) << "element " << ie;
      EXPECT_EQ(d.element_owner(ie), o);
    }
    for (int ip = 1; ip <= g.np_global; ++ip) {
      std::map<int, int> res;
      for (int h : pholders[ip]) res[h] = resident_index(h, ip, true);
      const int gl = (!pholders[ip].count(r) && x.ploc.count(ip)) ? x.ploc.at(ip) : 0;
      ASSERT_EQ(d.ipgl.entries(ip), expected_chain(r, pholders[ip], pfirst[ip], res, gl))
          << "node " << ip;
      EXPECT_EQ(d.node_owner(ip), *pholders[ip].begin()) << "node " << ip;
    }
    for (int is = 1; is <= g.ns_global; ++is) {
      std::map<int, int> res;
      for (int h : sholders[is]) res[h] = resident_index(h, is, false);
      const int gl = (!sholders[is].count(r) && x.sloc.count(is)) ? x.sloc.at(is) : 0;
      ASSERT_EQ(d.isgl.entries(is), expected_chain(r, sholders[is], sfirst[is], res, gl))
          << "side " << is;
      EXPECT_EQ(d.side_owner(is), *sholders[is].begin()) << "side " << is;
    }

    // Connectivity mapped back to global numbers.
    auto gel = [&](int e) { return e < 0 ? -e : (e == 0 ? 0 : d.ielg(e)); };
    auto gnd = [&](int p) { return p < 0 ? -p : d.iplg(p); };
    for (int ie = 1; ie <= d.nea; ++ie) {
      const int ge = d.ielg(ie);
      ASSERT_EQ(d.i34(ie), gb.i34gb(ge));
      for (int j = 1; j <= d.i34(ie); ++j) {
        ASSERT_GT(d.elnode(j, ie), 0);
        ASSERT_GT(d.elside(j, ie), 0);
        EXPECT_EQ(d.iplg(d.elnode(j, ie)), gb.nmgb(j, ge));
        EXPECT_EQ(d.islg(d.elside(j, ie)), gb.jsgb(j, ge));
        const int e = d.ic3(j, ie);
        EXPECT_EQ(gel(e), gb.ic3gb(j, ge));
        // Negative exactly when the neighbour lies outside the augmented domain.
        if (gb.ic3gb(j, ge) != 0) { EXPECT_EQ(e < 0, x.eloc.count(gb.ic3gb(j, ge)) == 0); }
      }
    }
    for (int ip = 1; ip <= d.npa; ++ip) {
      const int gp = d.iplg(ip);
      ASSERT_EQ(d.nne(ip), one.nne(gp));
      ASSERT_EQ(d.nnp(ip), one.nnp(gp));
      for (int k = 1; k <= d.nne(ip); ++k) {
        EXPECT_EQ(gel(d.indel(k, ip)), gb.inegb(gp, k));
        EXPECT_EQ(d.indel(k, ip) < 0, x.eloc.count(gb.inegb(gp, k)) == 0);
        EXPECT_EQ(d.iself(k, ip), one.iself(k, gp));
      }
      for (int k = 1; k <= d.nnp(ip); ++k) {
        EXPECT_EQ(gnd(d.indnd(k, ip)), one.indnd(k, gp));
        EXPECT_EQ(d.indnd(k, ip) < 0, x.ploc.count(one.indnd(k, gp)) == 0);
      }
    }
    for (int s = 1; s <= d.nsa; ++s) {
      const int gs = d.islg(s);
      int s1 = 0;
      ASSERT_TRUE(one.side_local(gs, s1));
      EXPECT_EQ(gel(d.isdel(1, s)), one.isdel(1, gs));
      EXPECT_EQ(gel(d.isdel(2, s)), one.isdel(2, gs));
      EXPECT_EQ(d.iplg(d.isidenode(1, s)), one.isidenode(1, gs));
      EXPECT_EQ(d.iplg(d.isidenode(2, s)), one.isidenode(2, gs));
    }
  }
  EXPECT_EQ(ne_sum, g.ne_global);
  for (int ie = 1; ie <= g.ne_global; ++ie) EXPECT_EQ(elem_holders[ie], 1) << "element " << ie;
  EXPECT_EQ(static_cast<int>(covered.size()), g.np_global);
}

INSTANTIATE_TEST_SUITE_P(Maps, AllRanks, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole-grid rows of one process: neighbour nodes are every other node of the ball
// elements, listed in ball order, one more on a boundary node; isdel puts the smaller global
// element first and isidenode follows its counter-clockwise order.
TEST(OneProcess, BallRowsAndSideOrientation) {
  for (MeshKind kind : {MeshKind::triangles, MeshKind::quads, MeshKind::mixed}) {
    GridState g;
    fill_whole_grid(g, rectangle_mesh(4, 3, kind));
    const WholeGridTables& gb = g.gb;
    const Subdomain d = build_rank(g, Array1<int>(g.ne_global), 0, 1);
    ASSERT_EQ(d.nea, g.ne_global);
    ASSERT_EQ(d.npa, g.np_global);
    ASSERT_EQ(d.nsa, g.ns_global);
    for (int ip = 1; ip <= d.npa; ++ip) {
      EXPECT_EQ(d.iplg(ip), ip);
      EXPECT_EQ(d.ipgl.entries(ip), (Pairs{{0, ip}}));
      std::set<int> want;
      int count = gb.isbnd_global(ip) != 0 ? 1 : 0;
      for (int k = 1; k <= d.nne(ip); ++k) {
        const int e = d.indel(k, ip);
        ASSERT_GT(e, 0);
        EXPECT_EQ(gb.nmgb(d.iself(k, ip), e), ip);
        count += d.i34(e) - 2;
        for (int j = 1; j <= d.i34(e); ++j)
          if (d.elnode(j, e) != ip) want.insert(d.elnode(j, e));
      }
      ASSERT_EQ(d.nnp(ip), count) << "node " << ip;
      std::set<int> got;
      for (int k = 1; k <= d.nnp(ip); ++k) {
        ASSERT_GT(d.indnd(k, ip), 0);
        got.insert(d.indnd(k, ip));
      }
      EXPECT_EQ(got, want) << "node " << ip;
      // Ball order: the first neighbour follows the node in the first ball element.
      const int e1 = d.indel(1, ip), p1 = d.iself(1, ip), n1 = d.i34(e1);
      EXPECT_EQ(d.indnd(1, ip), d.elnode(p1 % n1 + 1, e1));
    }
    for (int ie = 1; ie <= d.nea; ++ie) {
      EXPECT_EQ(d.ielg(ie), ie);
      for (int j = 1; j <= d.i34(ie); ++j) EXPECT_GE(d.ic3(j, ie), 0);
    }
    for (int s = 1; s <= d.nsa; ++s) {
      const int e1 = d.isdel(1, s), e2 = d.isdel(2, s);
      ASSERT_GT(e1, 0);
      if (e2 != 0) { EXPECT_LT(e1, e2); }
      // The directed side runs counter-clockwise in e1: its nodes follow each other there.
      int found = 0;
      for (int j = 1; j <= d.i34(e1); ++j)
        if (d.elnode(j, e1) == d.isidenode(1, s) &&
            d.elnode(j % d.i34(e1) + 1, e1) == d.isidenode(2, s))
          ++found;
      EXPECT_EQ(found, 1) << "side " << s;
    }
  }
}

// An interior node of triangles has as many neighbours as ball elements (a closed ring); a
// boundary node of two quadrilaterals has 2 + 2 + 1 = 5.
TEST(OneProcess, NeighbourCounts) {
  GridState g;
  fill_whole_grid(g, rectangle_mesh(2, 2, MeshKind::triangles));
  Subdomain d = build_rank(g, Array1<int>(g.ne_global), 0, 1);
  for (int ip = 1; ip <= d.npa; ++ip)
    if (g.gb.isbnd_global(ip) == 0) { EXPECT_EQ(d.nnp(ip), d.nne(ip)); }
  GridState q;
  fill_whole_grid(q, rectangle_mesh(2, 1, MeshKind::quads));
  Subdomain dq = build_rank(q, Array1<int>(q.ne_global), 0, 1);
  EXPECT_EQ(dq.nne(2), 2);  // bottom middle node
  EXPECT_EQ(dq.nnp(2), 5);
}

// A ghost element that touches the subdomain only at a corner is a ghost too.
TEST(Ghosts, CornerTouchIsGhost) {
  GridState g;
  fill_whole_grid(g, rectangle_mesh(2, 2, MeshKind::quads));
  // Elements 1 (lower left) and 4 (upper right) meet only at the centre node 5.
  Array1<int> map(4);
  map(1) = 0, map(2) = 1, map(3) = 1, map(4) = 1;
  const auto doms = build_all_ranks(g, map, 2);
  EXPECT_EQ(doms[0].neg, 3);
  EXPECT_EQ(doms[0].ielg(doms[0].ne + 3), 4);
  // Element 4's list on rank 0: ghost head, then its owner.
  EXPECT_EQ(doms[0].iegl.entries(4), (Pairs{{0, 4}, {1, 3}}));
}

// A process that owns no element has empty tables and no head of its own.
TEST(Ghosts, ProcessWithoutElements) {
  GridState g;
  fill_whole_grid(g, rectangle_mesh(3, 2, MeshKind::mixed));
  Array1<int> map(g.ne_global);  // everything on rank 0 of 3
  const auto doms = build_all_ranks(g, map, 3);
  for (int r = 1; r < 3; ++r) {
    const Subdomain& d = doms[static_cast<std::size_t>(r)];
    EXPECT_EQ(d.ne + d.np + d.ns + d.neg + d.npg + d.nsg, 0);
    for (int ip = 1; ip <= g.np_global; ++ip) EXPECT_EQ(d.ipgl(ip).rank, 0);
  }
  EXPECT_EQ(doms[0].ne, g.ne_global);
  EXPECT_EQ(doms[0].np, g.np_global);
}

// A second build on the same subdomain replaces the first one completely.
TEST(Rebuild, SecondPassReplacesTheFirst) {
  GridState g;
  const SimpleMesh mesh = rectangle_mesh(5, 4, MeshKind::mixed);
  fill_whole_grid(g, mesh);
  Subdomain d;
  d.iegrpv = block_map(g.ne_global, 3);
  build_ownership(d, g, 1, 3);
  build_numbering(d, g);
  d.iegrpv = random_map(g.ne_global, 3, 7);
  build_ownership(d, g, 1, 3);
  build_numbering(d, g);
  const Subdomain fresh = build_rank(g, d.iegrpv, 1, 3);
  EXPECT_EQ(d.iegl.pool_entries(), fresh.iegl.pool_entries());
  EXPECT_EQ(d.ipgl.pool_entries(), fresh.ipgl.pool_entries());
  for (int ip = 1; ip <= g.np_global; ++ip) EXPECT_EQ(d.ipgl.entries(ip), fresh.ipgl.entries(ip));
  for (int k = 1; k <= d.npa; ++k) EXPECT_EQ(d.iplg(k), fresh.iplg(k));
}

}  // namespace
