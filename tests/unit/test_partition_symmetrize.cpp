#include <gtest/gtest.h>

#include <vector>

#include "grid/parmetis_adapter.hpp"

using namespace korvel;

// Rows as (neighbour, weight) lists, for readable expectations.
using Rows = std::vector<std::vector<std::pair<idx_t, idx_t>>>;

static Rows rows_of(const std::vector<idx_t>& xadj, const std::vector<idx_t>& adj,
                    const std::vector<idx_t>& w) {
  Rows r(xadj.size() - 1);
  for (std::size_t u = 0; u + 1 < xadj.size(); ++u)
    for (idx_t k = xadj[u]; k < xadj[u + 1]; ++k) r[u].push_back({adj[k], w[k]});
  return r;
}

// Pair weights that differ take the larger one on both sides; a repeated entry keeps its
// larger weight; a self-loop goes; an entry without its partner gets one.
TEST(Symmetrize, LargerWeightMergedRowsAndMissingPartners) {
  // 0: 2(w4) 1(w5) 1(w2) 0(w9)   1: 0(w3)   2: (none)   3: 1(w7)
  std::vector<idx_t> xadj{0, 4, 5, 5, 6};
  std::vector<idx_t> adj{2, 1, 1, 0, 0, 1};
  std::vector<idx_t> w{4, 5, 2, 9, 3, 7};
  ASSERT_TRUE(symmetrize_graph(4, xadj, adj, w));
  const Rows expect{{{1, 5}, {2, 4}}, {{0, 5}, {3, 7}}, {{0, 4}}, {{1, 7}}};
  EXPECT_EQ(rows_of(xadj, adj, w), expect);
}

TEST(Symmetrize, SymmetricGraphOnlyGetsSortedRows) {
  std::vector<idx_t> xadj{0, 2, 4, 6};
  std::vector<idx_t> adj{2, 1, 2, 0, 1, 0};
  std::vector<idx_t> w{30, 70, 30, 30, 30, 70};
  ASSERT_TRUE(symmetrize_graph(3, xadj, adj, w));
  const Rows expect{{{1, 70}, {2, 70}}, {{0, 70}, {2, 30}}, {{0, 70}, {1, 30}}};
  EXPECT_EQ(rows_of(xadj, adj, w), expect);
}

TEST(Symmetrize, NeighbourOutsideTheGraphIsRefused) {
  for (idx_t bad : {-1, 3}) {
    std::vector<idx_t> xadj{0, 1, 1, 1};
    std::vector<idx_t> adj{bad};
    std::vector<idx_t> w{1};
    EXPECT_FALSE(symmetrize_graph(3, xadj, adj, w)) << bad;
  }
}
