// main() of the MPI tests: every rank runs every test; rank 0 reports, and the run fails when
// a test failed on any rank.
#include <gtest/gtest.h>
#include <mpi.h>

#include "runtime/parallel.hpp"
#include "state/parallel_state.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  korvel::parallel_init(&argc, &argv);
  if (korvel::par.myrank != 0) {
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
  }
  int failed = RUN_ALL_TESTS() != 0 ? 1 : 0;
  int any = 0;
  MPI_Allreduce(&failed, &any, 1, MPI_INT, MPI_MAX, korvel::par.comm);
  if (any && korvel::par.myrank == 0 && !failed)
    std::printf("a test failed on another rank\n");
  korvel::parallel_finalize();
  return any;
}
