#include <gtest/gtest.h>
#include <mpi.h>

#include <fstream>

#include "runtime/parallel.hpp"
#include "state/parallel_state.hpp"
#include "test_support.hpp"

using namespace korvel;

// Two ordered sections: each rank appends its rank to a shared file inside the section; the
// file must list 0..n-1 for the first section and then 0..n-1 again for the second.
TEST(RoundRobin, SectionsRunInRankOrder) {
  const std::string path = "rrsync_order_np" + std::to_string(par.nproc) + ".txt";
  if (par.myrank == 0) std::ofstream(path, std::ios::trunc).close();
  parallel_barrier();
  auto mark = [&](int section) {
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
    std::remove(path.c_str());
  }
  parallel_barrier();
}
