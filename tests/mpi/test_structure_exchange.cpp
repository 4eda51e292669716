// korvel-nprocs: 1 2 3 4
// The start-up set-up of the hydraulic structures on several processes and element maps,
// with structures cut by the partition borders: the node marks and on_rank, the request lists
// (every list asked for is the list received), a tag-601 exchange through the built datatypes
// that brings every computing process its downstream node's value, block_dir bitwise equal to
// the one-process value, and the stops of the direction vectors.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <array>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/subdomain_builder.hpp"
#include "grid/geometry.hpp"
#include "grid/hgrid.hpp"
#include "grid/sides.hpp"
#include "hydraulics/hydraulic_structures.hpp"
#include "hydraulics/structure_flow.hpp"
#include "hydraulics/structure_series.hpp"
#include "init/hydraulics_setup.hpp"
#include "init/init_phases.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/parallel.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/fields_state.hpp"
#include "state/vgrid_state.hpp"
#include "state/step_state.hpp"
#include "state/levels_state.hpp"
#include "state/geometry_state.hpp"
#include "state/request_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/structure_state.hpp"
#include "step/hydraulics_step.hpp"
#include "step/step_phases.hpp"
#include "mpi_gather.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
namespace fx = korvel::fixtures;
using korvel::test::abort_message;

namespace {

constexpr int nx = 12, ny = 4;
int node(int i, int j) { return j * (nx + 1) + i + 1; }

// One structure: its pairs (position 1, position 2), reference nodes and series flag.
struct Def {
  std::vector<std::array<int, 2>> pairs;
  int up, down;
  int series = 0;
};
// A strip of cells between the columns of nodes i1 (position 1) and i2 (position 2).
Def strip(int i1, int i2, int up, int down, int series = 0) {
  Def d{{}, up, down, series};
  for (int j = 0; j <= ny; ++j) d.pairs.push_back({node(i1, j), node(i2, j)});
  return d;
}
std::string hydraulics_text(const std::vector<Def>& defs) {
  std::ostringstream o;
  o << defs.size() << "\n0.5\n";
  for (std::size_t i = 0; i < defs.size(); ++i) {
    const Def& d = defs[i];
    o << i + 1 << " s" << i + 1 << "\n" << d.pairs.size() << " " << d.up << " " << d.down << "\n";
    for (const auto& p : d.pairs) o << p[0] << " " << p[1] << "\n";
    o << "transfer\n1\n" << 10.0 * static_cast<double>(i + 1) << "\n" << d.series << "\n";
  }
  return o.str();
}

struct Case {
  const char* name;
  fx::ElemKind kind;
  int seed;  // element map: random with this seed, or stripes when 0
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
const Case kCases[] = {{"tri_random5", fx::ElemKind::triangles, 5},
                       {"tri_stripes", fx::ElemKind::triangles, 0},
                       {"mixed_random7", fx::ElemKind::mixed, 7},
                       {"quads_random3", fx::ElemKind::quads, 3}};

// The grid set up on this run's processes, with the same grid's tables on one process.
class StructureSetup : public ::testing::Test {
 protected:
  void setup(fx::ElemKind kind, int seed, const std::vector<Def>& defs, double jitter = 0.2) {
    fx::GridSpec spec;
    spec.nx = nx;
    spec.ny = ny;
    spec.kind = kind;
    spec.jitter = jitter;
    grid_ = fx::make_grid(spec);
    dir_.emplace(korvel::test::all_processes, true);
    if (par.myrank == 0) {
      korvel::test::write_file("hgrid.gr3", fx::hgrid_text(grid_));
      korvel::test::write_file("hydraulics.in", hydraulics_text(defs));
    }
    parallel_barrier();
    saved_ = param;
    param.ics = 1;
    fill_cycle_next(pos);
    const korvel::test::SimpleMesh mesh = korvel::test::to_simple_mesh(grid_);
    dom.release();
    dom.iegrpv = seed != 0 ? korvel::test::random_map(grid_.ne(), par.nproc, seed)
                           : korvel::test::stripe_map(mesh, par.nproc);
    aquire_hgrid(true);
    preq.rrqst.resize(par.nproc);
    preq.srqst.resize(par.nproc);
    preq.rstat.resize(par.nproc);
    preq.sstat.resize(par.nproc);
    preq.rrqst.fill(MPI_REQUEST_NULL);
    preq.srqst.fill(MPI_REQUEST_NULL);

    GridState g;
    korvel::test::fill_whole_grid(g, mesh);
    ref_ = korvel::test::build_rank(g, Array1<int>(grid_.ne()), 0, 1);
    read_node_coordinates(ref_, g.np_global, param.ics, param.rearth_eq, param.rearth_pole);
    build_element_geometry(ref_, param.ics);
    build_side_tables(ref_, param.ics);
  }
  void TearDown() override {
    release_structures();
    korvel::test::reset_model_state(saved_);
    dir_.reset();
  }
  // The structures of "hydraulics.in" marked and directed on the one-process tables.
  StructureTable one_process_table() {
    StructureTable t;
    std::swap(t, hyd);
    load_structures("hydraulics.in");
    std::swap(t, hyd);
    mark_structure_nodes(t, ref_);
    return t;
  }

  fx::Grid grid_;
  Subdomain ref_;

 private:
  Settings saved_;
  std::optional<korvel::test::TempDir> dir_;
};

class StructurePlan : public StructureSetup, public ::testing::WithParamInterface<Case> {};

// Four strips, one reversed, with reference nodes far apart, adjacent, and at the corners.
std::vector<Def> four_strips() {
  return {strip(1, 2, node(1, 0), node(nx, ny)), strip(5, 4, node(nx, 0), node(0, ny), 1),
          strip(7, 8, node(7, 2), node(8, 2)), strip(10, 11, node(0, 0), node(6, 2), 1)};
}

TEST_P(StructurePlan, ListsMatchAndCarryTheDownstreamValues) {
  const std::vector<Def> defs = four_strips();
  setup(GetParam().kind, GetParam().seed, defs);
  init_hydraulics();
  const StructureTable& h = hyd;
  const Subdomain& d = dom;
  const int n = h.nhtblocks;
  ASSERT_EQ(n, 4);

  // Node marks and on_rank.
  for (int ip = 1; ip <= d.npa; ++ip) {
    const int g = d.iplg(ip);
    int want_i = 0, want_k = 0;
    for (int i = 1; i <= n; ++i)
      for (const auto& p : defs[static_cast<std::size_t>(i - 1)].pairs)
        for (int k = 1; k <= 2; ++k)
          if (p[static_cast<std::size_t>(k - 1)] == g) want_i = i, want_k = k;
    ASSERT_EQ(h.ht_node_mark(1, ip), want_i) << g;
    ASSERT_EQ(h.ht_node_mark(2, ip), want_k) << g;
  }
  int expected_asks = 0;
  for (int i = 1; i <= n; ++i) {
    const Def& df = defs[static_cast<std::size_t>(i - 1)];
    int loc = 0;
    bool on = d.node_local(df.up, loc) && loc <= d.np;
    const bool computes = on;
    for (const auto& p : df.pairs) on = on || d.node_local(p[0], loc) || d.node_local(p[1], loc);
    EXPECT_EQ(h.htblocks(i).on_rank, on) << i;
    if (computes && !d.node_local(df.down, loc)) ++expected_asks;
  }

  // Every list asked for is the list received: (asker, asked, node, structure) on both sides.
  std::vector<int> asked, got;
  int nrecv = 0, nsend = 0;
  for (int r = 0; r < par.nproc; ++r) {
    EXPECT_EQ(h.nhtrecv1(par.myrank), 0);
    nrecv += h.nhtrecv1(r);
    nsend += h.nhtsend1(r);
    for (int j = 1; j <= h.nhtrecv1(r); ++j) {
      const int i = h.ht_send_disp(j, r) + 1;
      EXPECT_EQ(h.ht_send_nodes(j, r), h.htblocks(i).down_node);
      if (j > 1) {
        EXPECT_GT(h.ht_send_disp(j, r), h.ht_send_disp(j - 1, r));
      }
      for (const int v : {par.myrank, r, h.ht_send_nodes(j, r)}) asked.push_back(v);
    }
    for (int j = 1; j <= h.nhtsend1(r); ++j) {
      const int g = h.ht_recv_nodes(j, r);
      EXPECT_EQ(d.iplg(h.ht_recv_disp(j, r) + 1), g);
      for (const int v : {r, par.myrank, g}) got.push_back(v);
    }
  }
  EXPECT_EQ(nrecv, expected_asks);
  const auto gather = [](std::vector<int> v) {
    const std::vector<int> all = korvel::test::gather_all(v);
    std::vector<std::array<int, 3>> t;
    for (std::size_t k = 0; k + 2 < all.size(); k += 3) t.push_back({all[k], all[k + 1], all[k + 2]});
    std::sort(t.begin(), t.end());
    return t;
  };
  int sums[2] = {nsend, nrecv}, total[2] = {0, 0};
  MPI_Allreduce(sums, total, 2, MPI_INT, MPI_SUM, par.comm);
  EXPECT_EQ(total[0], total[1]);
  EXPECT_EQ(gather(asked), gather(got));
  if (par.nproc == 1) {
    EXPECT_EQ(total[1], 0);
  }

  // A tag-601 exchange of eta2 = global node number fills each needed slot with its
  // down_node's number.
  Array1<double> eta(d.npa);
  for (int ip = 1; ip <= d.npa; ++ip) eta(ip) = d.iplg(ip);
  Array1<double> ref_elev(n);
  ref_elev.fill(-1.0e6);
  std::vector<MPI_Request> rq;
  for (int r = 0; r < par.nproc; ++r)
    if (h.nhtsend1(r) != 0)
      MPI_Isend(eta.data(), 1, h.htsend_type(r), r, 601, par.comm, &rq.emplace_back());
  for (int r = 0; r < par.nproc; ++r)
    if (h.nhtrecv1(r) != 0)
      MPI_Irecv(ref_elev.data(), 1, h.htrecv_type(r), r, 601, par.comm, &rq.emplace_back());
  MPI_Waitall(static_cast<int>(rq.size()), rq.data(), MPI_STATUSES_IGNORE);
  for (int i = 1; i <= n; ++i) {
    const htblock_type& b = h.htblocks(i);
    int up = 0, dn = 0;
    if (!d.node_local(b.up_node, up) || up > d.np) continue;
    const double e = d.node_local(b.down_node, dn) ? eta(dn) : ref_elev(i);
    EXPECT_EQ(e, b.down_node) << i;
  }

  // block_dir has the bits of the one-process value; strip 2 points the other way.
  StructureTable t = one_process_table();
  Array2<double> dir1;
  structure_directions(t.ht_node_mark, n, ref_, MPI_COMM_SELF, dir1);
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(h.block_dir(k, i), dir1(k, i)) << i << " " << k;
  EXPECT_GT(h.block_dir(1, 1), 0.9);
  EXPECT_LT(h.block_dir(1, 2), -0.9);
  // The step arrays exist with their sizes.
  EXPECT_EQ(h.ht_side_mark.extent(2), d.nsa);
  EXPECT_EQ(h.ht_elem_flag.size(), d.nea);
  EXPECT_EQ(h.block_vel.extent(2), n);
}
INSTANTIATE_TEST_SUITE_P(Maps, StructurePlan, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(StructureSetup, NoStructuresNoArrays) {
  setup(fx::ElemKind::triangles, 5, {});
  init_hydraulics();
  EXPECT_EQ(hyd.nhtblocks, 0);
  EXPECT_TRUE(hyd.ht_node_mark.empty());
  EXPECT_TRUE(hyd.nhtrecv1.empty());
}

TEST_F(StructureSetup, StructureWithoutFaceIsOrphaned) {
  // Nodes at opposite corners: no element lies wholly on the structure.
  Def corners{{{node(0, 0), node(nx, ny)}, {node(0, 1), node(nx, ny - 1)}}, node(0, 0), node(nx, ny)};
  setup(fx::ElemKind::triangles, 5, {strip(5, 6, node(5, 0), node(6, 0)), corners});
  EXPECT_EQ(abort_message([] { init_hydraulics(); }), ff("MAIN: orphaned block face:", 2));
}

TEST_F(StructureSetup, FacesThatCancelGiveNoDirection) {
  // The two triangles of one cell, position 2 on their common diagonal: the diagonal is a face
  // of both, with opposite normals.
  fx::GridSpec spec;
  spec.nx = nx;
  spec.ny = ny;
  const fx::Grid g = fx::make_grid(spec);
  std::vector<int> a(g.nm[20].begin(), g.nm[20].begin() + 3), b(g.nm[21].begin(), g.nm[21].begin() + 3);
  std::vector<int> both, only;
  for (int v : a) (std::find(b.begin(), b.end(), v) != b.end() ? both : only).push_back(v);
  for (int v : b)
    if (std::find(a.begin(), a.end(), v) == a.end()) only.push_back(v);
  ASSERT_EQ(both.size(), 2u);
  ASSERT_EQ(only.size(), 2u);
  Def cell{{{only[0], both[0]}, {only[1], both[1]}}, only[0], both[0]};
  setup(fx::ElemKind::triangles, 5, {cell});
  EXPECT_EQ(abort_message([] { init_hydraulics(); }), "MAIN: 0 dir vector");
}

TEST_F(StructureSetup, ElementOnTwoStructuresIsRefused) {
  // Strips on the node columns 1-2 and 3-4: the cells between columns 2 and 3 join them.
  setup(fx::ElemKind::triangles, 5,
        {strip(1, 2, node(1, 0), node(2, 0)), strip(3, 4, node(3, 0), node(4, 0))});
  StructureTable t = one_process_table();
  Array2<double> dir1;
  const std::string m = abort_message(
      [&] { structure_directions(t.ht_node_mark, t.nhtblocks, ref_, MPI_COMM_SELF, dir1); });
  EXPECT_EQ(m.rfind(" Check block nodes (0):", 0), 0u) << m;
}

// The step on the plan of four_strips: orifices on every strip, eta2 = global node number,
// strips 2 and 4 switched by their series (strip 2 off at 60 s).
class StepStructures : public StructureSetup, public ::testing::WithParamInterface<Case> {
 protected:
  void start() {
    setup(GetParam().kind, GetParam().seed, four_strips());
    if (par.myrank == 0) {
      korvel::test::write_file("s2.th", "0 0 1 1 1 0 1 1e9\n");
      korvel::test::write_file("s4.th", "0 1 1 1 1 0 1 1e9\n");
    }
    parallel_barrier();
    param.h0 = 0.01;
    init_hydraulics();
    for (int i = 1; i <= hyd.nhtblocks; ++i) {
      htblock_type& b = hyd.htblocks(i);
      b.type_code = structure_orifice;
      b.elev = 0.0;
      b.width = 1.0 + i;
      b.height = 1.0e9;
      b.coef = 0.6;
    }
    open_structure_time_files(0.0);
    fld.eta2.resize(dom.npa);
    for (int ip = 1; ip <= dom.npa; ++ip) fld.eta2(ip) = dom.iplg(ip);
    run.it = 1;
    run.time = 60.0;
  }
};

TEST_P(StepStructures, FlowsMarksAndFaceVelocitiesAgreeWithOneProcess) {
  start();
  step_hydraulics();
  const StructureTable& h = hyd;
  const Subdomain& d = dom;
  const int n = h.nhtblocks;
  EXPECT_FALSE(h.htblocks(2).installed);
  for (int i = 1; i <= n; ++i) {
    const htblock_type& b = h.htblocks(i);
    // Every flow is the one of the elevations at its two reference nodes, computed once
    // (with the parameters of the series where the structure is on_rank).
    if (b.on_rank) {
      EXPECT_EQ(h.q_block(i), structure_flow(b, b.up_node, b.down_node)) << i;
    }
    EXPECT_EQ(h.block_flow_flag(i), 1) << i;
  }
  EXPECT_EQ(h.block_vel(1, 2), -99.0);
  EXPECT_EQ(h.block_vel(2, 2), -99.0);

  // The marks and velocities of the same grid on one process.
  StructureTable t = one_process_table();
  t.q_block = h.q_block;
  for (int i = 1; i <= n; ++i) t.htblocks(i).installed = h.htblocks(i).installed;
  t.ht_elem_flag.resize(ref_.nea);
  t.ht_side_mark.resize(2, ref_.nsa);
  t.block_vel.resize(2, n);
  Array1<double> eta(ref_.npa);
  for (int ip = 1; ip <= ref_.npa; ++ip) eta(ip) = ip;
  structure_marks(t, ref_, eta, param.h0, MPI_COMM_SELF, 1);
  for (int i = 1; i <= n; ++i)
    for (int f = 1; f <= 2; ++f) EXPECT_EQ(h.block_vel(f, i), t.block_vel(f, i)) << i << f;
  for (int e = 1; e <= d.nea; ++e) ASSERT_EQ(h.ht_elem_flag(e), t.ht_elem_flag(d.ielg(e))) << e;
  int marked = 0;
  for (int j = 1; j <= d.nsa; ++j) {
    const int g = d.islg(j);
    ASSERT_EQ(h.ht_side_mark(1, j), t.ht_side_mark(1, g)) << g;
    ASSERT_EQ(h.ht_side_mark(2, j), t.ht_side_mark(2, g)) << g;
    marked += h.ht_side_mark(1, j) == 2.0;
  }
  EXPECT_EQ(marked, 0);  // strip 2 is not installed
}

TEST_P(StepStructures, MissingDownstreamElevationStops) {
  if (par.nproc == 1) GTEST_SKIP() << "every reference node is local on one process";
  start();
  StructureTable& h = hyd;
  // The first structure this process computes whose downstream node lies elsewhere.
  int need = 0;
  for (int i = h.nhtblocks; i >= 1; --i) {
    int up = 0, dn = 0;
    const htblock_type& b = h.htblocks(i);
    if (dom.node_local(b.up_node, up) && up <= dom.np && dom.node_owner(b.up_node) == par.myrank &&
        !dom.node_local(b.down_node, dn))
      need = i;
  }
  int all = 0;
  MPI_Allreduce(&need, &all, 1, MPI_INT, MPI_MAX, par.comm);
  if (all == 0) GTEST_SKIP() << "no structure needs a message on this map";
  // The plan removed on every process: a computing process that needs a downstream value
  // stops; the others then find its flow missing.
  h.nhtrecv1.fill(0);
  h.nhtsend1.fill(0);
  std::string m;
  {
    korvel::test::AbortCatcher catcher;
    try {
      step_hydraulics();
    } catch (const korvel::test::TestAbort& e) {
      m = e.msg;
    }
  }
  if (need > 0) {
    const htblock_type& b = h.htblocks(need);
    EXPECT_EQ(m, ff("MAIN: htexchange not rite:", need, b.up_node, b.down_node,
                    dom.ipgl(b.down_node).rank));
    // Join the sums the other processes wait in.
    std::vector<double> q(static_cast<std::size_t>(h.nhtblocks), 0.0), q2(q.size());
    std::vector<int> c(q.size(), 0), c2(q.size());
    MPI_Allreduce(q.data(), q2.data(), h.nhtblocks, MPI_DOUBLE, MPI_SUM, par.comm);
    MPI_Allreduce(c.data(), c2.data(), h.nhtblocks, MPI_INT, MPI_SUM, par.comm);
  } else {
    EXPECT_EQ(m.rfind(" MAIN: q_block left out:", 0), 0u) << m;
  }
}
// The marks and face velocities on the one-process tables against values by hand.
TEST_F(StructureSetup, MarksAndFaceAreasByHand) {
  setup(fx::ElemKind::triangles, 5, four_strips());
  StructureTable t = one_process_table();
  const int n = t.nhtblocks;
  t.q_block.resize(n);
  for (int i = 1; i <= n; ++i) t.q_block(i) = 10.0 * i;
  t.ht_elem_flag.resize(ref_.nea);
  t.ht_side_mark.resize(2, ref_.nsa);
  t.block_vel.resize(2, n);
  Array1<double> eta(ref_.npa);
  eta.fill(-100.0);  // dry everywhere: every face side counts with depth h0
  const double h0 = 0.05;
  // One element of strip 2 also touches structure 1 (a node marked for it).
  int e2 = 0;
  for (int e = 1; e <= ref_.ne && e2 == 0; ++e)
    if (t.ht_node_mark(1, ref_.elnode(1, e)) == 2 && t.ht_node_mark(1, ref_.elnode(2, e)) == 2 &&
        t.ht_node_mark(1, ref_.elnode(3, e)) == 2)
      e2 = e;
  ASSERT_GT(e2, 0);
  const int moved = ref_.elnode(1, e2);
  t.ht_node_mark(1, moved) = 1;
  structure_marks(t, ref_, eta, h0, MPI_COMM_SELF, 7);
  EXPECT_EQ(t.ht_elem_flag(e2), 1);
  // Face 1 of strip 1: the sides along node column 1, counted with h0 each.
  const auto length = [&](int a, int b) {
    const double dx = grid_.x[static_cast<std::size_t>(a - 1)] - grid_.x[static_cast<std::size_t>(b - 1)];
    const double dy = grid_.y[static_cast<std::size_t>(a - 1)] - grid_.y[static_cast<std::size_t>(b - 1)];
    return std::sqrt(dx * dx + dy * dy);
  };
  double l1 = 0.0, l2 = 0.0;
  for (int j = 0; j < ny; ++j) {
    l1 += length(node(1, j), node(1, j + 1));
    l2 += length(node(2, j), node(2, j + 1));
  }
  EXPECT_DOUBLE_EQ(t.block_vel(1, 1), 10.0 / (h0 * l1));
  EXPECT_DOUBLE_EQ(t.block_vel(2, 1), 10.0 / (h0 * l2));
  // A side across the faces: structure 1, face -1.0.
  int across = 0;
  for (int j = 1; j <= ref_.nsa; ++j) {
    const int a = ref_.isidenode(1, j), b = ref_.isidenode(2, j);
    if (std::min(a, b) == node(1, 0) && std::max(a, b) == node(2, 0)) across = j;
  }
  ASSERT_GT(across, 0);
  EXPECT_EQ(t.ht_side_mark(1, across), 1.0);
  EXPECT_EQ(t.ht_side_mark(2, across), -1.0);

  // Not installed: no marks, velocity -99.
  t.htblocks(1).installed = false;
  structure_marks(t, ref_, eta, h0, MPI_COMM_SELF, 7);
  EXPECT_EQ(t.ht_elem_flag(e2), 0);
  EXPECT_EQ(t.ht_side_mark(1, across), 0.0);
  EXPECT_EQ(t.block_vel(1, 1), -99.0);
  EXPECT_EQ(t.block_vel(2, 1), -99.0);

  // A face without sides: the position-1 nodes of strip 3 lose their marks.
  for (int j = 0; j <= ny; ++j) t.ht_node_mark(1, node(7, j)) = 0;
  EXPECT_EQ(abort_message([&] { structure_marks(t, ref_, eta, h0, MPI_COMM_SELF, 7); }),
            ff("MAIN: Block areas<=0:", 3, 1, 0.0, 7));
}

// The structure terms of the elevation rows by hand: a transfer of 10 m3/s (block_nudge 0.5)
// on the strip between the straight node columns 3 and 4, 100 m cells, still water at 0.5 m
// and a depth-integrated velocity of (0.1, 0) m2/s at every side. Each face is four sides of
// equal depth, so each side carries a quarter of the face flux
// F = (1 - thetai) q0 + thetai ((1 - 0.5) q0 + 0.5 Q), q0 = 400 * 0.1 the velocity flux of
// a face; a node takes half of each face side through it: -dt F / 4 (face 1) and +dt F / 4
// (face 2) inside the face, half of that at its ends.
TEST_F(StructureSetup, FaceShareOfTheRowsByHand) {
  setup(fx::ElemKind::triangles, 5, {strip(3, 4, node(3, 1), node(4, 1))}, 0.0);
  param.h0 = 0.01;
  param.dt = 100.0;
  init_hydraulics();
  const int np = dom.np, npa = dom.npa, nsa = dom.nsa;
  fld.eta2.resize(npa);
  fld.eta2.fill(0.5);
  run.it = 1;
  run.time = 100.0;
  step_hydraulics();
  ASSERT_EQ(hyd.q_block(1), 10.0);
  vgrid.nvrt = 2;
  lev.idry_s.resize(nsa);
  lev.side_bottom.resize(nsa);
  lev.side_bottom.fill(1);
  lev.zcor_side.resize(2, nsa);
  geo.side_nx.resize(nsa);
  geo.side_ny.resize(nsa);
  stp.uv_int_side.resize(2, nsa);
  for (int j = 1; j <= nsa; ++j) {
    lev.zcor_side(1, j) = -dom.dps(j);
    lev.zcor_side(2, j) = 0.5;
    geo.side_nx(j) = dom.sframe(1, 1, j);
    geo.side_ny(j) = dom.sframe(2, 1, j);
    stp.uv_int_side(1, j) = 0.1;
  }
  for (const double thetai : {0.5, 1.0}) {
    SCOPED_TRACE("thetai " + std::to_string(thetai));
    param.thetai = thetai;
    structure_face_fluxes();
    const double q0 = 400.0 * 0.1;
    const double f = (1.0 - thetai) * q0 + thetai * (0.5 * q0 + 0.5 * 10.0);
    EXPECT_NEAR(hyd.block_face_flux(1), thetai == 0.5 ? 32.5 : 25.0, 1e-12);
    EXPECT_NEAR(hyd.block_face_flux(1), f, 1e-12);
    int seen = 0;
    for (int i = 1; i <= np; ++i) {
      const double x = dom.x(i), y = dom.y(i);
      const int face = x == 300.0 ? 1 : x == 400.0 ? 2 : 0;
      const double end = (y == 0.0 || y == 100.0 * ny) ? 0.5 : 1.0;
      const double want = face == 0 ? 0.0 : -param.dt * f / 4.0 * end * (3 - 2 * face);
      EXPECT_NEAR(structure_rhs(i), want, 1e-12 * param.dt * f) << "node " << dom.iplg(i);
      seen += face != 0;
    }
    int all = 0;
    MPI_Allreduce(&seen, &all, 1, MPI_INT, MPI_SUM, par.comm);
    EXPECT_GE(all, 2 * (ny + 1));  // every face node is resident somewhere
  }
}

INSTANTIATE_TEST_SUITE_P(Maps, StepStructures, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
