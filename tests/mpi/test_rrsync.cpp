#include <gtest/gtest.h>
#include <mpi.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "runtime/parallel.hpp"
#include "state/parallel_state.hpp"
#include "test_support.hpp"

using namespace korvel;

// Two ordered sections: each rank appends its rank to a shared file inside the section; the
// file must list 0..n-1 for the first section and then 0..n-1 again for the second. Process 0
// holds its turn for a while before it writes, so that without the ordering another process
// writes first, every time.
TEST(RoundRobin, SectionsRunInRankOrder) {
  const korvel::test::TempDir dir(korvel::test::all_processes);
  const std::string path = "rrsync_order.txt";
  if (par.myrank == 0) std::ofstream(path, std::ios::trunc).close();
  parallel_barrier();
  auto mark = [&](int section) {
    if (par.myrank == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream f(path, std::ios::app);
    f << section << ":" << par.myrank << "\n";
  };
  parallel_rrsync(1);
  mark(1);
  parallel_rrsync(2);
  mark(2);
  parallel_rrsync(-2);
  if (par.myrank == 0) {
    std::string expect;
    for (int s = 1; s <= 2; ++s)
      for (int r = 0; r < par.nproc; ++r) expect += std::to_string(s) + ":" + std::to_string(r) + "\n";
    EXPECT_EQ(korvel::test::read_file(path), expect);
  }
}
