// Ownership chains: the list container, the list routines and hand-made cases.
#include <gtest/gtest.h>

#include <vector>

#include "fixtures/subdomain_builder.hpp"
#include "grid/ownership.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

using Pairs = std::vector<std::pair<int, int>>;

TEST(OwnershipChains, AppendInsertHeadAndRelease) {
  OwnershipChains l;
  l.create(3);
  EXPECT_EQ(l.entries(2), (Pairs{{0, 0}}));
  l(2) = llist_type{5, 1, 0};
  l.append(2, 2, 7);
  l.append(2, 7, 3);
  l.insert_head(2, 3, 9);
  EXPECT_EQ(l.entries(2), (Pairs{{3, 9}, {5, 1}, {2, 7}, {7, 3}}));
  EXPECT_EQ(l.length(2), 4);
  EXPECT_FALSE(l.has_next(1));
  EXPECT_EQ(l.pool_entries(), 3u);
  release_global_map(l);
  EXPECT_EQ(l.size(), 0);
  EXPECT_EQ(l.pool_entries(), 0u);
}

// The sort takes lists of any length (its scratch follows the list), leaves the head and
// lists with one entry behind the head alone.
TEST(OwnershipChains, SortTailAndOwnRankToHead) {
  OwnershipChains l;
  l.create(3);
  l(1) = llist_type{150, 1, 0};
  for (int r = 149; r >= 0; --r) l.append(1, r, 1000 + r);  // 150 entries behind the head
  l(2) = llist_type{4, 2, 0};
  l.append(2, 1, 5);
  l(3) = llist_type{9, 1, 0};
  sort_list_tail_by_rank(l);
  const Pairs e1 = l.entries(1);
  ASSERT_EQ(e1.size(), 151u);
  EXPECT_EQ(e1[0], (std::pair<int, int>{150, 1}));
  for (int r = 0; r < 150; ++r) EXPECT_EQ(e1[r + 1], (std::pair<int, int>{r, 1000 + r}));
  EXPECT_EQ(l.entries(2), (Pairs{{4, 2}, {1, 5}}));

  own_rank_to_list_head(l, 1);
  EXPECT_EQ(l.entries(2), (Pairs{{1, 5}, {4, 2}}));
  EXPECT_EQ(l.entries(3), (Pairs{{9, 1}}));  // no entry of rank 1: unchanged
  EXPECT_EQ(l.entries(1)[0], (std::pair<int, int>{1, 1001}));
  EXPECT_EQ(l.entries(1)[2], (std::pair<int, int>{150, 1}));
}

// A node touched by elements of ranks 5, 2 and 7, the element of 5 having the lowest number:
// node 6 of a 3 by 3 block of quadrilaterals lies in elements 1, 2, 4 and 5.
TEST(OwnershipBuild, NodeOfThreeOwners) {
  GridState g;
  fill_whole_grid(g, rectangle_mesh(3, 3, MeshKind::quads));
  Array1<int> map(9);
  map(1) = 5, map(2) = 2, map(4) = 7, map(5) = 2;
  map(3) = 3;  // shares nodes 3 and 7 with element 2: node 6 is a ghost of rank 3
  for (int ie = 6; ie <= 9; ++ie) map(ie) = 0;
  const auto doms = build_all_ranks(g, map, 8);
  const Pairs on2 = doms[2].ipgl.entries(6), on7 = doms[7].ipgl.entries(6);
  const Pairs on3 = doms[3].ipgl.entries(6), on0 = doms[1].ipgl.entries(6);
  ASSERT_EQ(on2.size(), 3u);
  EXPECT_EQ(on2[0].first, 2);
  EXPECT_EQ(on2[1].first, 5);
  EXPECT_EQ(on2[2].first, 7);
  ASSERT_EQ(on7.size(), 3u);
  EXPECT_EQ(on7[0].first, 7);
  EXPECT_EQ(on7[1].first, 2);
  EXPECT_EQ(on7[2].first, 5);
  // Rank 3 holds node 6 as a ghost: owner 2, not the first entry behind the head.
  ASSERT_EQ(on3.size(), 4u);
  EXPECT_EQ(on3[0].first, 3);
  EXPECT_EQ(on3[1].first, 5);
  EXPECT_EQ(on3[2].first, 2);
  EXPECT_EQ(on3[3].first, 7);
  EXPECT_EQ(doms[3].node_owner(6), 2);
  ASSERT_EQ(on0.size(), 3u);
  EXPECT_EQ(on0[0].first, 5);
  EXPECT_EQ(on0[1].first, 2);
  EXPECT_EQ(on0[2].first, 7);
  EXPECT_EQ(doms[1].node_owner(6), 2);  // rank 1 does not see it
  // The stored indices are the holders' own.
  for (const Pairs* p : {&on2, &on3, &on0})
    for (const auto& [r, id] : *p)
      if (r != 3 && r != 1) { EXPECT_EQ(doms[static_cast<std::size_t>(r)].ipgl(6).id, id); }
}

// The unit square split along its diagonal, on one process and on two.
TEST(OwnershipBuild, UnitSquare) {
  SimpleMesh m;
  m.nodes = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  m.elems = {{1, 2, 3}, {1, 3, 4}};
  GridState g;
  fill_whole_grid(g, m);
  ASSERT_EQ(g.ns_global, 5);
  const Subdomain one = build_rank(g, Array1<int>(2), 0, 1);
  EXPECT_EQ(one.ne, 2);
  EXPECT_EQ(one.np, 4);
  EXPECT_EQ(one.ns, 5);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(one.isgl.entries(i), (Pairs{{0, i}}));

  Array1<int> map(2);
  map(1) = 0, map(2) = 1;
  const auto d = build_all_ranks(g, map, 2);
  // Diagonal side 2 is shared: each rank finds the other as the only entry behind its head.
  EXPECT_EQ(d[0].isgl.entries(2), (Pairs{{0, 2}, {1, 3}}));
  EXPECT_EQ(d[1].isgl.entries(2), (Pairs{{1, 3}, {0, 2}}));
  EXPECT_EQ(d[0].iegl.entries(2), (Pairs{{0, 2}, {1, 1}}));  // ghost element: head, owner
  EXPECT_EQ(d[0].ne, 1);
  EXPECT_EQ(d[0].neg, 1);
  EXPECT_EQ(d[0].npg, 1);  // node 4
  EXPECT_EQ(d[0].nsg, 2);  // sides 4 and 5 of element 2
  EXPECT_EQ(d[0].iplg(4), 4);
}

TEST(OwnershipBuild, BadMapIsRefused) {
  GridState g;
  fill_whole_grid(g, rectangle_mesh(2, 1, MeshKind::quads));
  Subdomain d;
  d.iegrpv.resize(2);
  d.iegrpv(2) = 3;
  EXPECT_NE(abort_message([&] { build_ownership(d, g, 0, 2); }).find("rank 3"), std::string::npos);
  d.iegrpv.resize(5);
  EXPECT_NE(abort_message([&] { build_ownership(d, g, 0, 2); }).find("element-to-process map"),
            std::string::npos);
}

}  // namespace
