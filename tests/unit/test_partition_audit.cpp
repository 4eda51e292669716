// The partitioner's own reading of the grid counts, on one process.
#include <gtest/gtest.h>

#include <string>

#include "grid/partition.hpp"
#include "state/parallel_state.hpp"
#include "state/subdomain_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

// Counts that cannot be in the file stop the run before the owner table is sized by them.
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
