// korvel-nprocs: 2 3 4
// Every MPI failure path of the neighbour-table set-up and of the exchange routines: a failed
// receive post, send post, wait for the receives or wait for the sends stops the run with the
// step's own message and the MPI code. The failures are injected by wrapping the three MPI
// calls of these routines (the wrappers hand everything else to the library). Each case runs
// on a communicator of its own, so that nothing left over from a stopped stage can meet the
// messages of a later case.
#include <gtest/gtest.h>
#include <mpi.h>

#include <string>
#include <vector>

#include "fixtures/subdomain_builder.hpp"
#include "grid/second_tier.hpp"
#include "runtime/exchange.hpp"
#include "runtime/msgp_init.hpp"
#include "runtime/neighbour_tables.hpp"
#include "state/msgp_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "test_support.hpp"

namespace {

enum Step { kIrecv = 0, kIsend = 1, kWaitRecv = 2, kWaitSend = 3 };

// The injected fault: the first call of the given step whose stage carries `tag` fails.
struct Fault {
  bool armed = false;
  int tag = -1;
  Step step = kIrecv;
  int last_tag = -1;     // tag of the latest post
  int waits = 0;         // waits since the latest post
  std::vector<MPI_Request> pending;  // receives of the failing stage left posted
} fault;

void note_post(int tag) {
  if (fault.waits > 0) fault.waits = 0;
  fault.last_tag = tag;
}

}  // namespace

int MPI_Irecv(void* buf, int count, MPI_Datatype datatype, int source, int tag, MPI_Comm comm,
              MPI_Request* request) {
  if (fault.armed) {
    note_post(tag);
    if (fault.step == kIrecv && tag == fault.tag) {
      fault.armed = false;
      return MPI_ERR_OTHER;
    }
  }
  const int rc = PMPI_Irecv(buf, count, datatype, source, tag, comm, request);
  if (fault.armed && fault.step == kIsend && tag == fault.tag) fault.pending.push_back(*request);
  return rc;
}

int MPI_Isend(const void* buf, int count, MPI_Datatype datatype, int dest, int tag,
              MPI_Comm comm, MPI_Request* request) {
  if (fault.armed) {
    note_post(tag);
    if (fault.step == kIsend && tag == fault.tag) {
      fault.armed = false;
      return MPI_ERR_OTHER;
    }
  }
  return PMPI_Isend(buf, count, datatype, dest, tag, comm, request);
}

int MPI_Waitall(int count, MPI_Request array_of_requests[], MPI_Status* array_of_statuses) {
  const int rc = PMPI_Waitall(count, array_of_requests, array_of_statuses);
  if (fault.armed) {
    ++fault.waits;
    const int want = fault.step == kWaitRecv ? 1 : fault.step == kWaitSend ? 2 : 0;
    if (fault.last_tag == fault.tag && fault.waits == want) {
      fault.armed = false;
      return MPI_ERR_OTHER;
    }
  }
  return rc;
}

using namespace korvel;
using namespace korvel::test;

namespace {

// Per case: a communicator of its own and the subdomain of this process (stripes, so that
// every process has neighbours in every phase and lists in both directions).
class MpiFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    if (par.nproc == 1) GTEST_SKIP();
    saved_comm_ = par.comm;
    saved_ntracers_ = param.ntracers;
    MPI_Comm_dup(saved_comm_, &comm_);
    MPI_Comm_set_errhandler(comm_, MPI_ERRORS_RETURN);
    par.comm = comm_;
    const SimpleMesh mesh = rectangle_mesh(14, 9, MeshKind::mixed);
    GridState g;
    fill_whole_grid(g, mesh);
    dom = build_rank(g, stripe_map(mesh, par.nproc), par.myrank, par.nproc);
    build_second_tier(dom, g);
    msgp_release();
  }
  void TearDown() override {
    if (par.nproc == 1) return;
    fault.armed = false;
    for (MPI_Request& r : fault.pending) {
      MPI_Cancel(&r);
      MPI_Wait(&r, MPI_STATUS_IGNORE);
    }
    fault.pending.clear();
    msgp_release();
    dom.release();
    param.ntracers = saved_ntracers_;
    par.comm = saved_comm_;
    MPI_Comm_free(&comm_);
    MPI_Barrier(par.comm);
  }
  // Runs f with the fault armed and expects it to stop with `want` and the injected code.
  template <class F>
  void expect_stop(int tag, Step step, F&& f, const std::string& want) {
    fault = Fault{};
    fault.armed = true;
    fault.tag = tag;
    fault.step = step;
    AbortCatcher catcher;
    try {
      f();
      ADD_FAILURE() << "returned; wanted " << want;
    } catch (const TestAbort& e) {
      EXPECT_EQ(e.msg, want);
      EXPECT_EQ(e.code, MPI_ERR_OTHER) << want;
    }
    EXPECT_FALSE(fault.armed) << "the fault was never met: " << want;
    fault.armed = false;
  }
  MPI_Comm saved_comm_ = MPI_COMM_NULL, comm_ = MPI_COMM_NULL;
  int saved_ntracers_ = 0;
};

// The messages of the set-up stages, one row per stage: after a failed receive post, send
// post, wait for the receives, wait for the sends.
struct StageCase {
  int tag;
  const char* msg[4];
};
const StageCase kStages[] = {
    {10, {"msgp_tables: mpi_irecv tag=10", "msgp_tables: mpi_isend tag=10",
          "msgp_tables: mpi_waitall rrqst tag=10", "msgp_tables: mpi_waitall srqst tag=10"}},
    {11, {"msgp_tables: mpi_irecv tag=11", "msgp_tables: mpi_isend tag=11",
          "msgp_tables: mpi_waitall rrqst tag=11", "msgp_tables: mpi_waitall srqst tag=11"}},
    {20, {"msgp_tables: mpi_irecv tag=20", "msgp_tables: mpi_isend tag=20",
          "msgp_tables: mpi_waitall rrqst tag=20", "msgp_tables: mpi_waitall srqst tag=20"}},
    {21, {"msgp_tables: mpi_irecv tag=21", "msgp_tables: mpi_isend tag=21",
          "msgp_tables: mpi_waitall rrqst tag=21", "msgp_tables: mpi_waitall srqst tag=21"}},
    {42, {"msgp_tables: mpi_irecv3 tag=42", "msgp_tables: mpi_isend3 tag=42",
          "msgp_tables: mpi_waitall rrqst tag=42", "msgp_tables: mpi_waitall srqst tag=42"}},
    {43, {"msgp_tables: mpi_irecv3 tag=43", "msgp_tables: mpi_isend3 tag=43",
          "msgp_tables: mpi_waitall rrqst tag=43", "msgp_tables: mpi_waitall srqst tag=43"}},
    {30, {"msgp_tables: mpi_irecv tag=30", "msgp_tables: mpi_isend tag=30",
          "msgp_tables: mpi_waitall rrqst tag=30", "msgp_tables: mpi_waitall srqst tag=30"}},
    {31, {"msgp_tables: mpi_irecv tag=31", "msgp_tables: mpi_isend tag=31",
          "msgp_tables: mpi_waitall rrqst tag=31", "msgp_tables: mpi_waitall srqst tag=31"}},
    {15, {"msgp_tables: mpi_irecv tag=15", "msgp_tables: mpi_isend tag=15",
          "msgp_tables: mpi_waitall rrqst tag=15", "msgp_tables: mpi_waitall srqst tag=15"}},
    {16, {"msgp_tables: mpi_irecv tag=16", "msgp_tables: mpi_isend tag=16",
          "msgp_tables: mpi_waitall rrqst tag=16", "msgp_tables: mpi_waitall srqst tag=16"}},
};

TEST_F(MpiFailure, EveryStageOfTheTableSetUpStopsWithItsMessage) {
  for (const StageCase& c : kStages)
    for (int s = kIrecv; s <= kWaitSend; ++s) {
      SCOPED_TRACE(c.msg[s]);
      expect_stop(c.tag, Step(s), [] { msgp_tables(); }, c.msg[s]);
      // Receives of the stopped stage are still posted after a failed send post.
      for (MPI_Request& r : fault.pending) {
        MPI_Cancel(&r);
        MPI_Wait(&r, MPI_STATUS_IGNORE);
      }
      fault.pending.clear();
      msgp_release();
      // A fresh communicator for the next stage, so that nothing of this one can match.
      MPI_Comm next;
      MPI_Comm_dup(saved_comm_, &next);
      MPI_Comm_set_errhandler(next, MPI_ERRORS_RETURN);
      MPI_Comm_free(&comm_);
      comm_ = next;
      par.comm = comm_;
    }
}

// The exchange routines: the interface-side kind (two arrays), both second-tier kinds, a node
// kind and a side kind.
struct ExchangeCase {
  const char* routine;
  int tag;
};
const ExchangeCase kExchanges[] = {
    {"exchange_s3d_tr3", 44}, {"exchange_e3d_2t_tr", 18}, {"exchange_e2di_2t", 17},
    {"exchange_p2di", 23},    {"exchange_s2d_9", 37},
};

TEST_F(MpiFailure, EveryStepOfAnExchangeStopsWithItsMessage) {
  msgp_tables();
  param.ntracers = 2;
  msgp_init(3, 2);
  const Subdomain& d = dom;
  Array3<double> tr_recv(2, 3, d.ns), tr_send(2, 3, d.ns), tr_el(2, 3, d.nea2);
  Array1<int> idry(d.nea2), inode(d.npa);
  Array2<double> s9(9, d.nsa);
  for (const ExchangeCase& c : kExchanges) {
    const std::string r = c.routine;
    const std::string t = std::to_string(c.tag);
    const std::string msg[4] = {r + ": irecv tag=" + t, r + ": isend tag=" + t,
                                r + ": waitall recv", r + ": waitall send"};
    for (int s = kIrecv; s <= kWaitSend; ++s) {
      SCOPED_TRACE(msg[s]);
      expect_stop(c.tag, Step(s), [&] {
        if (r == "exchange_s3d_tr3") exchange_s3d_tr3(tr_recv, tr_send);
        if (r == "exchange_e3d_2t_tr") exchange_e3d_2t_tr(tr_el);
        if (r == "exchange_e2di_2t") exchange_e2di_2t(idry);
        if (r == "exchange_p2di") exchange_p2di(inode);
        if (r == "exchange_s2d_9") exchange_s2d_9(s9);
      }, msg[s]);
      for (MPI_Request& q : fault.pending) {
        MPI_Cancel(&q);
        MPI_Wait(&q, MPI_STATUS_IGNORE);
      }
      fault.pending.clear();
      MPI_Barrier(saved_comm_);
    }
  }
}

}  // namespace
