// The second ghost tier of every rank of several element maps, built inside one process and
// checked against the elements found from the whole grid; and the subdomain size report.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fixtures/subdomain_builder.hpp"
#include "grid/second_tier.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// Second-tier elements of rank r, from the whole grid: elements outside the augmented domain
// across a side of a first-tier ghost that has a resident side, in order of discovery (ghosts
// in ascending global order, their sides in order).
std::vector<int> expected_second_tier(const GridState& g, const Array1<int>& map, int r) {
  const WholeGridTables& gb = g.gb;
  // The set aug starts with the resident elements and gains the ghosts in the next loop. It must
  // be complete before the last loop asks what lies outside it, or a ghost with a higher number
  // would be counted as second tier.
  std::set<int> rnodes, rsides, aug;
  for (int ie = 1; ie <= g.ne_global; ++ie)
    if (map(ie) == r) {
      aug.insert(ie);
      for (int j = 1; j <= gb.i34gb(ie); ++j) {
        rnodes.insert(gb.nmgb(j, ie));
        rsides.insert(gb.jsgb(j, ie));
      }
    }
  std::vector<int> ghosts;
  for (int ie = 1; ie <= g.ne_global; ++ie) {
    if (map(ie) == r) continue;
    for (int j = 1; j <= gb.i34gb(ie); ++j)
      if (rnodes.count(gb.nmgb(j, ie))) {
        ghosts.push_back(ie);
        aug.insert(ie);
        break;
      }
  }
  std::vector<int> out;
  for (int ie : ghosts) {
    bool touches = false;
    for (int j = 1; j <= gb.i34gb(ie); ++j) touches |= rsides.count(gb.jsgb(j, ie)) > 0;
    // A ghost that meets the residents only at a corner leads to no second-tier element, although
    // it is part of the augmented domain.
    if (!touches) continue;
    for (int j = 1; j <= gb.i34gb(ie); ++j) {
      const int nb = gb.ic3gb(j, ie);
      // Neighbour 0 means a boundary side. An element reached from two ghosts keeps its first
      // position, so the result is a vector searched in order and not a sorted set.
      if (nb != 0 && !aug.count(nb) && std::find(out.begin(), out.end(), nb) == out.end())
        out.push_back(nb);
    }
  }
  return out;
}

void check_rank(const GridState& g, const Array1<int>& map, int r, int nproc,
                const std::string& what) {
  Subdomain d = build_rank(g, map, r, nproc);
  build_second_tier(d, g);
  // A single process owns every element, so there is no ghost to look across.
  const std::vector<int> expect = nproc == 1 ? std::vector<int>{} : expected_second_tier(g, map, r);
  std::vector<int> got;
  for (int k = d.nea + 1; k <= d.nea2; ++k) got.push_back(d.ielg2(k));
  EXPECT_EQ(got, expect) << what << " rank " << r;
  EXPECT_EQ(d.neg2, static_cast<int>(expect.size()));
  // The second tier brings elements only: node and side totals stay those of the augmented domain,
  // and the counts of second-tier nodes and sides are zero.
  EXPECT_EQ(d.npa2, d.npa);
  EXPECT_EQ(d.nsa2, d.nsa);
  EXPECT_EQ(d.npg2 + d.nsg2, 0);
  for (int ie = 1; ie <= d.nea; ++ie) ASSERT_EQ(d.ielg2(ie), d.ielg(ie));
  // Every global element is looked up, not just the new ones. A second-tier element maps to this
  // rank and to its place after the augmented elements: with nea = 4, the third one found has
  // local index 7. For the rest iegl2 must repeat the rank and index that iegl gives.
  for (int ie = 1; ie <= g.ne_global; ++ie) {
    const auto it = std::find(got.begin(), got.end(), ie);
    if (it != got.end()) {
      EXPECT_EQ(d.iegl2(1, ie), r);
      EXPECT_EQ(d.iegl2(2, ie), d.nea + 1 + (it - got.begin()));
    } else {
      EXPECT_EQ(d.iegl2(1, ie), d.iegl(ie).rank) << ie;
      EXPECT_EQ(d.iegl2(2, ie), d.iegl(ie).id) << ie;
    }
  }
}

}  // namespace

// A single row of quadrilaterals split in two: each side sees one first-tier ghost and, one
// side further, one second-tier element at nea + 1.
TEST(SecondTier, RowOfQuadsSplitInTwo) {
  const SimpleMesh m = rectangle_mesh(6, 1, MeshKind::quads);
  GridState g;
  fill_whole_grid(g, m);
  const Array1<int> map = block_map(6, 2);
  // Rank 0 holds elements 1 to 3, has 4 as its ghost and finds 5 behind it; rank 1 holds 4 to 6,
  // has 3 as its ghost and finds 2.
  const int beyond[2] = {5, 2};
  for (int r = 0; r < 2; ++r) {
    Subdomain d = build_rank(g, map, r, 2);
    build_second_tier(d, g);
    EXPECT_EQ(d.neg, 1);
    ASSERT_EQ(d.neg2, 1);
    EXPECT_EQ(d.nea2, d.nea + 1);
    EXPECT_EQ(d.ielg2(d.nea + 1), beyond[r]);
    EXPECT_EQ(d.iegl2(1, beyond[r]), r);
    EXPECT_EQ(d.iegl2(2, beyond[r]), d.nea + 1);
  }
}

TEST(SecondTier, MatchesTheWholeGridOnManyMaps) {
  struct Case {
    MeshKind kind;
    int nx, ny;
  };
  const Case cases[] = {
      {MeshKind::quads, 7, 5}, {MeshKind::mixed, 6, 6}, {MeshKind::triangles, 5, 4}};
  for (const Case& c : cases) {
    const SimpleMesh m = rectangle_mesh(c.nx, c.ny, c.kind);
    GridState g;
    fill_whole_grid(g, m);
    const int ne = g.ne_global;
    // The range starts at one process, where the expected tier is empty, and the same checks run
    // for every rank of each map.
    for (int nproc = 1; nproc <= 5; ++nproc) {
      const Array1<int> maps[] = {block_map(ne, nproc), stripe_map(m, nproc),
                                  random_map(ne, nproc, 11u * nproc)};
      for (const Array1<int>& map : maps)
        for (int r = 0; r < nproc; ++r)
          check_rank(g, map, r, nproc,
                     "kind " + std::to_string(int(c.kind)) + " nproc " + std::to_string(nproc));
    }
  }
}

// Triangles alone never have a second tier.
TEST(SecondTier, NoneForTriangles) {
  // A ghost triangle that shares a side with a resident has two resident nodes, and each of its
  // other sides contains one of them. The element across such a side therefore touches a resident
  // node and is already a first-tier ghost. Only a quadrilateral has an opposite side free of
  // resident nodes.
  const SimpleMesh m = rectangle_mesh(6, 5, MeshKind::triangles);
  GridState g;
  fill_whole_grid(g, m);
  for (int nproc = 2; nproc <= 4; ++nproc)
    for (int r = 0; r < nproc; ++r) {
      Subdomain d = build_rank(g, random_map(g.ne_global, nproc, 5u), r, nproc);
      build_second_tier(d, g);
      EXPECT_EQ(d.neg2, 0);
    }
}

TEST(SecondTier, SecondTierWithoutQuadsStops) {
  const SimpleMesh m = rectangle_mesh(6, 1, MeshKind::quads);
  GridState g;
  fill_whole_grid(g, m);
  // The mesh still consists of quadrilaterals, so rank 0 finds element 5 behind its ghost 4 while
  // the flag says that no such element can exist. The message ends with that element.
  g.lhas_quad = false;
  Subdomain d = build_rank(g, block_map(6, 2), 0, 2);
  EXPECT_EQ(abort_message([&] { build_second_tier(d, g); }),
            " Pure tri should not have 2-tier: 1 5");
}

TEST(SubdomainReport, LayoutAndWideValues) {
  // The report takes 15 values per process in one flat list, process after process: first 1 to 15,
  // then multiples of ten with one wide value in second place.
  std::vector<int> rows;
  for (int k = 0; k < 15; ++k) rows.push_back(k + 1);
  for (int k = 0; k < 15; ++k) rows.push_back(k == 1 ? 123456789 : 10 * k);
  const std::vector<std::string> lines = subdomain_size_report(rows, 2);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "**********Augmented Subdomain Sizes**********");
  EXPECT_EQ(lines[2],
            " rank     nea      ne     neg     nea2     neg2     npa      np     npg     npa2"
            "     npg2     nsa      ns     nsg     nsa2     nsg2");
  EXPECT_EQ(lines[3],
            "    0       1       2       3       4       5       6       7       8       9"
            "      10      11      12      13      14      15");
  // Nine digits do not fit the eight-column field. The value is printed in full, directly against
  // the 0 before it, and moves the rest of the line one column to the right.
  EXPECT_EQ(lines[4],
            "    1       0123456789      20      30      40      50      60      70      80"
            "      90     100     110     120     130     140");
}
