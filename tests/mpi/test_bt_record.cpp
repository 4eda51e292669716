// korvel-nprocs: 1 2 3 4
// The message datatype of a backtracking path and the queue capacity: size and extent, records
// with awkward bit patterns arriving bitwise unchanged (alone and through an indexed-block type
// over the datatype), the truncated product, its 32-bit stop, and every MPI failure of the
// set-up (injected by wrapping the four calls) stopping with its message and the MPI code.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "backtrack/init_inter_btrack.hpp"
#include "runtime/freefmt.hpp"
#include "state/backtrack_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "test_support.hpp"

namespace {

// The injected fault: the next call of the named routine returns MPI_ERR_OTHER.
enum class Fail { none, allreduce, get_address, type_create, type_commit };
// A plain global, so each process arms its own copy. The wrappers below read it through take().
Fail fail_next = Fail::none;

// Disarms the fault as it reports it, so one setting fails exactly one call and later calls of the
// same routine go through. A call of a different routine leaves the fault armed.
bool take(Fail f) {
  if (fail_next != f) return false;
  fail_next = Fail::none;
  return true;
}

}  // namespace

// MPI's profiling interface lets a program define the MPI_ name itself and reach the library
// through PMPI_. The wrappers stand outside the unnamed namespace because they need external
// linkage to replace the library's symbols. An injected failure returns before any communication,
// so it must be armed on every process, or the others would wait in the reduction.
int MPI_Allreduce(const void* sendbuf, void* recvbuf, int count, MPI_Datatype datatype, MPI_Op op,
                  MPI_Comm comm) {
  if (take(Fail::allreduce)) return MPI_ERR_OTHER;
  return PMPI_Allreduce(sendbuf, recvbuf, count, datatype, op, comm);
}
int MPI_Get_address(const void* location, MPI_Aint* address) {
  if (take(Fail::get_address)) return MPI_ERR_OTHER;
  return PMPI_Get_address(location, address);
}
int MPI_Type_create_struct(int count, const int blocklengths[], const MPI_Aint displs[],
                           const MPI_Datatype types[], MPI_Datatype* newtype) {
  if (take(Fail::type_create)) return MPI_ERR_OTHER;
  return PMPI_Type_create_struct(count, blocklengths, displs, types, newtype);
}
int MPI_Type_commit(MPI_Datatype* type) {
  if (take(Fail::type_commit)) return MPI_ERR_OTHER;
  return PMPI_Type_commit(type);
}

namespace {

using namespace korvel;

class BtRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_param_ = param;
    saved_nsa_ = dom.nsa;
    saved_nvrt_ = vgrid.nvrt;
    // Half of an odd product leaves a fraction of .5, which tells truncation from rounding up.
    param.s1_mxnbt = 0.5;
    vgrid.nvrt = 21;
    // The largest augmented side count sits on the last rank.
    dom.nsa = par.myrank == par.nproc - 1 ? 1001 : 990 + par.myrank;
  }
  void TearDown() override {
    param = saved_param_;
    dom.nsa = saved_nsa_;
    vgrid.nvrt = saved_nvrt_;
  }
  Settings saved_param_;
  int saved_nsa_ = 0, saved_nvrt_ = 0;
};

// A record whose every field has a distinct, awkward bit pattern.
bt_type awkward_record(int salt) {
  bt_type r;
  // Fills the record through pointers to its first int and first double, which relies on eight
  // ints followed by 26 doubles without gaps: 8 x 4 + 26 x 8 = 240 bytes. A field added or moved
  // in bt_type must be followed here.
  int* iv = &r.rank;
  const int ints[8] = {INT_MIN, INT_MAX, -1, 0, salt, -salt, 123456789, INT_MIN + 1};
  for (int k = 0; k < 8; ++k) iv[k] = ints[k];
  double* dv = &r.dtb;
  std::uint64_t nan_bits = 0x7ff4000000abcdefULL + static_cast<std::uint64_t>(salt);  // signalling, payload
  std::uint64_t qnan_bits = 0xfff8000000012345ULL;                                      // negative quiet NaN
  double nan1, nan2;
  // Copying the bytes sets the exact NaN pattern; converting the integer to double would give an
  // ordinary large number.
  std::memcpy(&nan1, &nan_bits, 8);
  std::memcpy(&nan2, &qnan_bits, 8);
  const double specials[8] = {nan1, -0.0, DBL_MAX, 4.9e-324, nan2, -DBL_MAX, DBL_MIN / 3, 1.0 / 3};
  // The first eight doubles are the special values; the rest depend on position and salt, so
  // swapped fields or records show up. For k = 8 and salt 1 the value is 9e-7 - 0.8 = -0.7999991.
  for (int k = 0; k < 26; ++k) dv[k] = k < 8 ? specials[k] : (k + salt) * 1.0e-7 - 0.1 * k;
  return r;
}

// Compares bytes because == would call a NaN different from itself and -0.0 equal to 0.0.
bool same_bits(const bt_type& a, const bt_type& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(BtRecord, DatatypeHasTheRecordsSizeAndExtent) {
  init_inter_btrack();
  int size = 0;
  MPI_Aint lb = -1, extent = 0;
  ASSERT_EQ(MPI_Type_size(btk.bt_mpitype, &size), MPI_SUCCESS);
  ASSERT_EQ(MPI_Type_get_extent(btk.bt_mpitype, &lb, &extent), MPI_SUCCESS);
  // Size counts the bytes sent and extent the spacing between consecutive records, so both being
  // 240 means no field is left out and arrays of records line up.
  EXPECT_EQ(size, 240);
  EXPECT_EQ(lb, 0);
  EXPECT_EQ(extent, 240);
}

TEST_F(BtRecord, QueueCapacityIsTheTruncatedProductOfTheLargestSideCount) {
  init_inter_btrack();
  EXPECT_EQ(btk.mxnbt, 10510);  // 1001 x 0.5 x 21 = 10510.5
  EXPECT_EQ(compute_mxnbt(1001, 0.5, 21), 10510);
  EXPECT_EQ(compute_mxnbt(7, 3.0, 1), 21);
  // The product is formed left to right: 3 x 0.1 = 0.30000000000000004, times 10 gives 3.
  EXPECT_EQ(compute_mxnbt(3, 0.1, 10), 3);
}

TEST_F(BtRecord, ProductBeyondTheIntRangeStops) {
  // 3000000 x 10 x 100 = 3e9, above the int limit of 2147483647.
  const std::string msg = test::abort_message([] { compute_mxnbt(3000000, 10.0, 100); });
  EXPECT_EQ(msg, ff("INIT_INTER_BTRACK: mxnbt = nsa x s1_mxnbt x nvrt exceeds 2147483647; "
                    "nsa, s1_mxnbt, nvrt =",
                    3000000, 10.0, 100));
  // The largest product that fits is accepted.
  EXPECT_EQ(compute_mxnbt(INT_MAX, 1.0, 1), INT_MAX);
  EXPECT_NE(test::abort_message([] { compute_mxnbt(INT_MAX, 1.0, 2); }), "");
}

TEST_F(BtRecord, RecordArrivesBitwiseAtAnotherRank) {
  init_inter_btrack();
  const int to = (par.myrank + 1) % par.nproc;
  // Adding nproc - 1 instead of subtracting 1 keeps the remainder non-negative on rank 0. With one
  // process, both neighbours are the process itself.
  const int from = (par.myrank + par.nproc - 1) % par.nproc;
  const bt_type out = awkward_record(par.myrank + 1);
  bt_type in;
  // The fill pattern makes any byte the datatype fails to transfer show up in the comparison.
  std::memset(static_cast<void*>(&in), 0x5a, sizeof in);
  MPI_Request rq[2];
  ASSERT_EQ(MPI_Irecv(&in, 1, btk.bt_mpitype, from, 700, par.comm, &rq[0]), MPI_SUCCESS);
  ASSERT_EQ(MPI_Isend(&out, 1, btk.bt_mpitype, to, 700, par.comm, &rq[1]), MPI_SUCCESS);
  ASSERT_EQ(MPI_Waitall(2, rq, MPI_STATUSES_IGNORE), MPI_SUCCESS);
  EXPECT_TRUE(same_bits(in, awkward_record(from + 1)));
}

TEST_F(BtRecord, ScatteredRecordsArriveBitwiseThroughAnIndexedBlockType) {
  init_inter_btrack();
  const int to = (par.myrank + 1) % par.nproc;
  const int from = (par.myrank + par.nproc - 1) % par.nproc;
  std::vector<bt_type> send(8), recv(8);
  // The salts 100 x rank + k differ for every record on every rank, so a record from the wrong
  // slot or sender is caught.
  for (int k = 0; k < 8; ++k) send[k] = awkward_record(100 * par.myrank + k);
  std::memset(static_cast<void*>(recv.data()), 0x5a, recv.size() * sizeof(bt_type));
  // Sent and received blocks pair up in list order: record 6 lands in slot 0, record 1 in slot 7
  // and record 4 in slot 3.
  const int send_at[3] = {6, 1, 4};
  const int recv_at[3] = {0, 7, 3};
  MPI_Datatype st, rt;
  // Displacements count in extents of the record type, so index 6 starts at byte 1440; a wrong
  // extent would pick up shifted data.
  ASSERT_EQ(MPI_Type_create_indexed_block(3, 1, send_at, btk.bt_mpitype, &st), MPI_SUCCESS);
  ASSERT_EQ(MPI_Type_create_indexed_block(3, 1, recv_at, btk.bt_mpitype, &rt), MPI_SUCCESS);
  ASSERT_EQ(MPI_Type_commit(&st), MPI_SUCCESS);
  ASSERT_EQ(MPI_Type_commit(&rt), MPI_SUCCESS);
  MPI_Request rq[2];
  ASSERT_EQ(MPI_Irecv(recv.data(), 1, rt, from, 701, par.comm, &rq[0]), MPI_SUCCESS);
  ASSERT_EQ(MPI_Isend(send.data(), 1, st, to, 701, par.comm, &rq[1]), MPI_SUCCESS);
  ASSERT_EQ(MPI_Waitall(2, rq, MPI_STATUSES_IGNORE), MPI_SUCCESS);
  MPI_Type_free(&st);
  MPI_Type_free(&rt);
  bt_type untouched;
  std::memset(static_cast<void*>(&untouched), 0x5a, sizeof untouched);
  std::vector<bool> hit(8, false);
  for (int m = 0; m < 3; ++m) {
    hit[recv_at[m]] = true;
    EXPECT_TRUE(same_bits(recv[recv_at[m]], awkward_record(100 * from + send_at[m]))) << m;
  }
  // The five slots not named in recv_at must still hold the fill pattern.
  for (int k = 0; k < 8; ++k) {
    if (!hit[k]) {
      EXPECT_TRUE(same_bits(recv[k], untouched)) << k;
    }
  }
}

struct FailCase {
  const char* name;
  Fail fail;
  const char* message;
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

// Inherits the valid settings of BtRecord, leaving the injected fault as the cause of the stop.
class BtRecordFailures : public BtRecord, public ::testing::WithParamInterface<FailCase> {};

TEST_P(BtRecordFailures, FailedCallStopsWithItsMessageAndCode) {
  fail_next = GetParam().fail;
  test::AbortCatcher catcher;
  try {
    init_inter_btrack();
    ADD_FAILURE() << "init_inter_btrack returned";
  } catch (const test::TestAbort& e) {
    EXPECT_EQ(e.msg, GetParam().message);
    EXPECT_EQ(e.code, MPI_ERR_OTHER);
  }
  // Disarms a fault that was never reached, so it cannot leak into a later test.
  fail_next = Fail::none;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BtRecordFailures,
    ::testing::Values(FailCase{"allreduce", Fail::allreduce, "INIT_INTER_BTRACK: allreduce of nsa"},
                      FailCase{"get_address", Fail::get_address, "INIT_INTER_BTRACK: mpi_get_address"},
                      FailCase{"type_create", Fail::type_create, "INIT_INTER_BTRACK: type_create"},
                      FailCase{"type_commit", Fail::type_commit, "INIT_INTER_BTRACK: type_commit"}),
    [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

}  // namespace
