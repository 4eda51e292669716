// korvel-nprocs: 1 2 3 4 5
// Neighbour tables built by msgp_tables from real subdomains (ownership chains, local
// numbering, second tier) of generated grids, then every exchange kind over them.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fixtures/subdomain_builder.hpp"
#include "grid/second_tier.hpp"
#include "msgp_check.hpp"
#include "msgp_decomp.hpp"
#include "runtime/msgp_init.hpp"
#include "runtime/neighbour_tables.hpp"
#include "state/grid_state.hpp"
#include "state/msgp_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

enum class MapKind { stripes, blocks, random };

// The expectations of the exchange checks, from the whole grid and the element map (holders
// of every node and side) and this process's local-to-global maps.
SynthDecomp expectations(const GridState& g, const Array1<int>& map, const Subdomain& d) {
  SynthDecomp x;
  x.nproc = par.nproc;
  x.part.assign(g.ne_global + 1, 0);
  for (int e = 1; e <= g.ne_global; ++e) x.part[e] = map(e);
  x.node_holders.assign(g.np_global + 1, {});
  x.side_holders.assign(g.ns_global + 1, {});
  for (int e = 1; e <= g.ne_global; ++e)
    for (int j = 1; j <= g.gb.i34gb(e); ++j) {
      x.node_holders[g.gb.nmgb(j, e)].insert(map(e));
      x.side_holders[g.gb.jsgb(j, e)].insert(map(e));
    }
  x.loc.resize(par.nproc);
  SynthLocal& L = x.loc[par.myrank];
  L.ne = d.ne; L.neg = d.neg; L.nea = d.nea; L.neg2 = d.neg2; L.nea2 = d.nea2;
  L.np = d.np; L.npg = d.npg; L.npa = d.npa; L.ns = d.ns; L.nsg = d.nsg; L.nsa = d.nsa;
  L.ielg2.assign(1, 0);
  for (int i = 1; i <= d.nea2; ++i) L.ielg2.push_back(d.ielg2(i));
  L.iplg.assign(1, 0);
  for (int i = 1; i <= d.npa; ++i) L.iplg.push_back(d.iplg(i));
  L.islg.assign(1, 0);
  for (int i = 1; i <= d.nsa; ++i) L.islg.push_back(d.islg(i));
  return x;
}

struct TablesCase {
  MeshKind mesh;
  MapKind map;
  const char* name;
};

class MsgpTables : public ::testing::TestWithParam<TablesCase> {
 protected:
  void SetUp() override {
    saved_ntracers_ = param.ntracers;
    const TablesCase& c = GetParam();
    mesh_ = rectangle_mesh(14, 9, c.mesh);
    fill_whole_grid(g_, mesh_);
    const int ne = g_.ne_global;
    map_ = c.map == MapKind::stripes ? stripe_map(mesh_, par.nproc)
           : c.map == MapKind::blocks ? block_map(ne, par.nproc)
                                      : random_map(ne, par.nproc, 7);
    dom = build_rank(g_, map_, par.myrank, par.nproc);
    build_second_tier(dom, g_);
    msgp_release();
    msgp_tables();
    param.ntracers = 2;
    msgp_init(kNvrt, 2);
    x_ = expectations(g_, map_, dom);
  }
  void TearDown() override {
    msgp_release();
    dom.release();
    param.ntracers = saved_ntracers_;
  }
  SimpleMesh mesh_;
  GridState g_;
  Array1<int> map_;
  SynthDecomp x_;
  int saved_ntracers_ = 0;
};

TEST_P(MsgpTables, EveryKindGivesEveryCopyTheOwnersValue) {
  for (const KindCase& kc : kCases) check_kind(x_, kc, 2);
}

TEST_P(MsgpTables, ListsPairAndRelationsAreMutual) {
  if (par.nproc == 1) {
    EXPECT_EQ(msgp.nnbr, 0);
    EXPECT_EQ(msgp.nnbr_p, 0);
    EXPECT_EQ(msgp.nnbr_s3, 0);
    EXPECT_EQ(msgp.nnbr_2t, 0);
    EXPECT_FALSE(msgp.tables_built);
    return;
  }
  check_pairing(x_);
}

TEST_P(MsgpTables, ListsHoldWhatTheirUsersRelyOn) {
  if (par.nproc == 1) GTEST_SKIP();
  const MsgpState& m = msgp;
  const Subdomain& d = dom;
  // Every ghost element once, in its owner's column, ascending; ranknbr inverts nbrrank.
  std::vector<int> seen(d.nea2 + 1, 0);
  for (int i = 1; i <= m.nnbr; ++i) {
    EXPECT_EQ(m.ranknbr(m.nbrrank(i)), i);
    for (int k = 1; k <= m.nerecv(i); ++k) {
      const int ie = m.ierecv(k, i);
      ASSERT_GT(ie, d.ne);
      ASSERT_LE(ie, d.nea);
      EXPECT_EQ(d.iegrpv(d.ielg(ie)), m.nbrrank(i));
      if (k > 1) { EXPECT_LT(m.ierecv(k - 1, i), ie); }
      ++seen[ie];
    }
    for (int k = 1; k <= m.nesend(i); ++k) EXPECT_LE(m.iesend(k, i), d.ne);
  }
  EXPECT_EQ(m.ranknbr(par.myrank), 0);
  for (int ie = d.ne + 1; ie <= d.nea; ++ie) EXPECT_EQ(seen[ie], 1) << "ghost element " << ie;
  // Node and side lists: ghosts first, then residents, each ascending.
  auto ordered = [](const Array1<int>& c, const Array2<int>& l, int n, int nres) {
    for (int i = 1; i <= n; ++i)
      for (int k = 2; k <= c(i); ++k) {
        const int a = l(k - 1, i), b = l(k, i);
        const bool ok = (a > nres && b > nres && a < b) || (a <= nres && b <= nres && a < b) ||
                        (a > nres && b <= nres);
        if (!ok) return false;
      }
    return true;
  };
  EXPECT_TRUE(ordered(m.nprecv, m.iprecv, m.nnbr_p, d.np));
  EXPECT_TRUE(ordered(m.nsrecv, m.isrecv, m.nnbr_p, d.ns));
  // Interface sides: iside_table ascending and exact; both directions the same count.
  int nif = 0;
  for (int isd = 1; isd <= d.ns; ++isd)
    if (x_.side_holders[d.islg(isd)].size() == 2) {
      ++nif;
      ASSERT_LE(nif, m.iside_table.size());
      EXPECT_EQ(m.iside_table(nif), isd);
    }
  EXPECT_EQ(m.iside_table.size(), nif);
  EXPECT_GT(m.nnbr_s3, 0);
  for (int i = 1; i <= m.nnbr_s3; ++i) EXPECT_EQ(m.nsrecv3(i), m.nssend3(i));
  // Interface-side and second-tier receive lists run in ascending local order, the order the
  // neighbours' send lists follow.
  auto ascending = [](const Array1<int>& c, const Array2<int>& l, int n) {
    for (int i = 1; i <= n; ++i)
      for (int k = 2; k <= c(i); ++k)
        if (l(k - 1, i) >= l(k, i)) return false;
    return true;
  };
  EXPECT_TRUE(ascending(m.nsrecv3, m.isrecv3, m.nnbr_s3));
  EXPECT_TRUE(ascending(m.nerecv_2t, m.ierecv_2t, m.nnbr_2t));
  EXPECT_LE(std::max(m.mnsrecv3, m.mnssend3), std::max(m.mnsrecv, m.mnssend));
  // Second tier: every element ne+1..nea2 once; on a grid of triangles (no second tier on any
  // process) the tables repeat the element tables.
  std::fill(seen.begin(), seen.end(), 0);
  for (int i = 1; i <= m.nnbr_2t; ++i)
    for (int k = 1; k <= m.nerecv_2t(i); ++k) ++seen[m.ierecv_2t(k, i)];
  for (int ie = d.ne + 1; ie <= d.nea2; ++ie) EXPECT_EQ(seen[ie], 1) << "element " << ie;
  if (GetParam().mesh == MeshKind::triangles) {
    ASSERT_EQ(m.nnbr_2t, m.nnbr);
    for (int i = 1; i <= m.nnbr; ++i) {
      EXPECT_EQ(m.nbrrank_2t(i), m.nbrrank(i));
      ASSERT_EQ(m.nerecv_2t(i), m.nerecv(i));
      ASSERT_EQ(m.nesend_2t(i), m.nesend(i));
      for (int k = 1; k <= m.nerecv(i); ++k) EXPECT_EQ(m.ierecv_2t(k, i), m.ierecv(k, i));
      for (int k = 1; k <= m.nesend(i); ++k) EXPECT_EQ(m.iesend_2t(k, i), m.iesend(k, i));
    }
  }
  if (GetParam().mesh == MeshKind::triangles) { EXPECT_EQ(d.neg2, 0); }
}

const TablesCase kTables[] = {
    {MeshKind::triangles, MapKind::stripes, "tri_stripes"},
    {MeshKind::quads, MapKind::stripes, "quad_stripes"},
    {MeshKind::mixed, MapKind::stripes, "mixed_stripes"},
    {MeshKind::triangles, MapKind::random, "tri_random"},
    {MeshKind::quads, MapKind::random, "quad_random"},
    {MeshKind::mixed, MapKind::blocks, "mixed_blocks"},
};

INSTANTIATE_TEST_SUITE_P(Grids, MsgpTables, ::testing::ValuesIn(kTables),
                         [](const auto& p) { return std::string(p.param.name); });

// A process that shares no resident side with another stops the run. The elements are dealt
// in stripes to every process but the last, which owns none (with two processes, process 0
// owns them all and shares no side either); the others build their tables as usual.
TEST(MsgpTablesFailure, NoSharedSideStops) {
  if (par.nproc == 1) GTEST_SKIP();
  const SimpleMesh mesh = rectangle_mesh(8, 4, MeshKind::mixed);
  GridState g;
  fill_whole_grid(g, mesh);
  const Array1<int> map = stripe_map(mesh, par.nproc - 1);
  dom = build_rank(g, map, par.myrank, par.nproc);
  build_second_tier(dom, g);
  msgp_release();
  const bool stops = par.myrank == par.nproc - 1 || par.nproc == 2;
  if (stops) {
    EXPECT_EQ(abort_message([] { msgp_tables(); }), "msgp_tables: nnbr_s3==0");
  } else {
    msgp_tables();
    EXPECT_GT(msgp.nnbr_s3, 0);
  }
  msgp_release();
  dom.release();
}

}  // namespace
