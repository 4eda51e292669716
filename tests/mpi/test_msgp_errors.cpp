// korvel-nprocs: 1 2 3 4
// Failure paths of the exchange layer: failed MPI posts, arrays that do not fit their kind,
// kinds that were never built, displacements beyond 32 bits, and a neighbour that asks for a
// side this process does not hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <string>

#include "fixtures/subdomain_builder.hpp"
#include "grid/second_tier.hpp"
#include "msgp_decomp.hpp"
#include "runtime/exchange.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/msgp_init.hpp"
#include "runtime/neighbour_tables.hpp"
#include "state/msgp_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;
using ::testing::HasSubstr;

namespace {

class MsgpErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = param.ntracers;
    param.ntracers = 2;
    if (par.nproc == 1) GTEST_SKIP() << "nothing is built with one process";
    d_ = make_decomp(GridKind::mixed, Split::pie, par.nproc);
    msgp_release();
    install_tables(d_, par.myrank);
    msgp_init(4, 2);
  }
  void TearDown() override {
    msgp_release();
    param.ntracers = saved_;
  }
  SynthDecomp d_;
  int saved_ = 0;
};

TEST_F(MsgpErrors, FailedReceivePostStopsWithTheTag) {
  // Every process breaks its receive datatypes, so every process stops at its first receive,
  // before any send is posted.
  ASSERT_GT(msgp.e2d.n, 0);
  for (auto& t : msgp.e2d.recv_type) t = MPI_DATATYPE_NULL;
  Array1<double> a(d_.loc[par.myrank].nea);
  int code = 0;
  AbortCatcher catcher;
  try {
    exchange_e2d(a);
    ADD_FAILURE() << "returned";
  } catch (const TestAbort& e) {
    EXPECT_EQ(e.msg, "exchange_e2d: irecv tag=10");
    code = e.code;
  }
  EXPECT_NE(code, 0);
  msgp.e2d.recv_type.assign(msgp.e2d.recv_type.size(), MPI_DATATYPE_NULL);  // nothing to free
}

TEST_F(MsgpErrors, FailedSendPostStopsWithTheTag) {
  for (auto& t : msgp.p3d_tr.send_type) t = MPI_DATATYPE_NULL;
  const auto& L = d_.loc[par.myrank];
  Array3<double> a(2, 4, L.npa);
  bool any_send = false;
  for (int i = 1; i <= msgp.nnbr_p; ++i) any_send = any_send || msgp.npsend(i) > 0;
  if (any_send) {
    AbortCatcher catcher;
    try {
      exchange_p3d_tr(a);
      ADD_FAILURE() << "returned";
    } catch (const TestAbort& e) {
      EXPECT_EQ(e.msg, "exchange_p3d_tr: isend tag=25");
      EXPECT_NE(e.code, 0);
    }
    // The receives were posted before the failed send; no message will match them now.
    for (MPI_Request& r : msgp.p3d_tr.recv_rqst)
      if (r != MPI_REQUEST_NULL) {
        MPI_Cancel(&r);
        MPI_Wait(&r, MPI_STATUS_IGNORE);
      }
  }
  MPI_Barrier(par.comm);
}

TEST_F(MsgpErrors, ArraysThatDoNotFitTheKindStopBeforeAnyMessage) {
  const auto& L = d_.loc[par.myrank];
  Array3<double> wrong_levels(2, 5, L.nsa);
  EXPECT_THAT(abort_message([&] { exchange_s3d_2(wrong_levels); }),
              HasSubstr("exchange_s3d_2: array has 10 values per entity; the kind moves 8"));
  Array1<double> residents_only(L.np);
  EXPECT_THAT(abort_message([&] { exchange_p2d(residents_only); }),
              HasSubstr("exchange_p2d: array holds"));
  Array3<double> tr(2, 4, L.ns);
  EXPECT_EQ(abort_message([&] { exchange_s3d_tr3(tr, tr); }),
            "exchange_s3d_tr3: receive and send arrays overlap");
  msgp_release();
  Array1<double> nodes(L.npa);
  EXPECT_EQ(abort_message([&] { exchange_p2d(nodes); }),
            "exchange_p2d: exchange kind not set up (msgp_init has not run)");
}

// A list index whose displacement (index - 1) x B passes 2^31 values is described in bytes:
// the datatype spans exactly the entities named, with no wrap-around.
TEST(MsgpInit, DisplacementsBeyond32BitsDoNotWrap) {
  if (par.nproc == 1) GTEST_SKIP();
  msgp_release();
  MsgpState& m = msgp;
  const int far = 1 << 27;  // (far - 1) x 80 values > 2^31
  m.nnbr_p = 1;
  m.nbrrank_p.resize(1);
  m.nbrrank_p(1) = (par.myrank + 1) % par.nproc;
  m.nprecv.resize(1);
  m.nprecv(1) = 2;
  m.mnprecv = 2;
  m.iprecv.resize(2, 1);
  m.iprecv(1, 1) = 1;
  m.iprecv(2, 1) = far;
  m.npsend.resize(1);
  m.nsrecv.resize(1);
  m.nssend.resize(1);
  msgp_init(20, 2);
  MPI_Aint lb = -1, extent = -1;
  ASSERT_NE(m.p3d_4.recv_type[0], MPI_DATATYPE_NULL);
  MPI_Type_get_true_extent(m.p3d_4.recv_type[0], &lb, &extent);
  EXPECT_EQ(lb, 0);
  EXPECT_EQ(extent, MPI_Aint(far) * 80 * 8);
  int size = 0;
  MPI_Type_size(m.p3d_4.recv_type[0], &size);
  EXPECT_EQ(size, 2 * 80 * 8);
  EXPECT_EQ(m.p3d_4.send_type[0], MPI_DATATYPE_NULL);  // nothing is sent
  EXPECT_EQ(m.p3d_4.min_entities, far);
  // A small kind over the same list still fits 32 bits.
  MPI_Type_get_true_extent(m.p2d.recv_type[0], &lb, &extent);
  EXPECT_EQ(extent, MPI_Aint(far) * 8);
  msgp_release();
}

// A neighbour that asks for an interface side this process does not hold: the report names
// the global side and the head's rank and index (no local side of this process is looked up).
// Both processes of a two-process run see the same corrupted side and stop at the same point.
TEST(MsgpTablesErrors, InterfaceSideNotHeldIsReportedByItsGlobalNumber) {
  if (par.nproc != 2) GTEST_SKIP();
  const SimpleMesh mesh = rectangle_mesh(6, 3, MeshKind::triangles);
  GridState g;
  fill_whole_grid(g, mesh);
  const Array1<int> map = stripe_map(mesh, 2);
  dom = build_rank(g, map, par.myrank, par.nproc);
  build_second_tier(dom, g);
  // The shared side of the smallest global number: its head now names the other process.
  int gmin = 0;
  for (int isd = 1; isd <= dom.ns; ++isd)
    if (dom.isgl.has_next(dom.islg(isd)) && (gmin == 0 || dom.islg(isd) < gmin)) gmin = dom.islg(isd);
  ASSERT_GT(gmin, 0);
  const int other = 1 - par.myrank;
  dom.isgl(gmin).rank = other;
  const int head_id = dom.isgl(gmin).id;
  msgp_release();
  EXPECT_EQ(abort_message([] { msgp_tables(); }),
            ff("msgp_tables:weno not my rank:", par.myrank, other, "global side", gmin,
               "head index", head_id));
  msgp_release();
  dom.release();
}

// The same in the side phase: a side that the other process receives as a ghost side, and
// that this process alone holds as resident, no longer has this process at its head. The
// run stops with the side message (after a warning line that names the global side).
TEST(MsgpTablesErrors, SideAskedForButNotHeldStops) {
  if (par.nproc != 2) GTEST_SKIP();
  const SimpleMesh mesh = rectangle_mesh(6, 3, MeshKind::quads);
  GridState g;
  fill_whole_grid(g, mesh);
  const Array1<int> map = stripe_map(mesh, 2);
  const int other = 1 - par.myrank;
  const Subdomain theirs = build_rank(g, map, other, 2);
  dom = build_rank(g, map, par.myrank, par.nproc);
  build_second_tier(dom, g);
  int gside = 0;
  for (int isd = theirs.ns + 1; isd <= theirs.nsa && gside == 0; ++isd) {
    int local = 0;
    const int gs = theirs.islg(isd);
    if (dom.side_local(gs, local) && local <= dom.ns && !dom.isgl.has_next(gs)) gside = gs;
  }
  ASSERT_GT(gside, 0);
  dom.isgl(gside).rank = other;
  msgp_release();
  EXPECT_EQ(abort_message([] { msgp_tables(); }), "Send side not resident (original)");
  msgp_release();
  dom.release();
}

}  // namespace
