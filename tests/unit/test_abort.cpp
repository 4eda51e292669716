#include <gtest/gtest.h>

#include "runtime/abort.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;

TEST(Abort, LineLayout) {
  EXPECT_EQ(abort_line(7, "nvrt<2"), "   7: ABORT: nvrt<2");
  EXPECT_EQ(abort_line(12345, "x"), "12345: ABORT: x");  // widens rather than asterisks
  const std::string l = mpi_error_line(0, 1);
  EXPECT_EQ(l.rfind("   0: MPI ERROR: ", 0), 0u);
  EXPECT_EQ(l.size(), 17u + 80u);
}

TEST(Abort, ErrmsgIsBounded) {
  std::string m = abort_message([] { abort_ff(std::string(5000, 'x'), 1); });
  EXPECT_EQ(m.size(), 2000u);
  EXPECT_EQ(m[0], ' ');
}

// Without a handler the abort really ends the process (here without MPI): the lines go to
// standard output and the exit status is never 0, whatever the code.
TEST(AbortDeathTest, ExitStatusIsNeverZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct C { int code; int status; };
  const C cases[] = {{0, 1}, {3, 3}, {256, 1}, {512, 1}};
  for (const auto& c : cases)
    EXPECT_EXIT(parallel_abort("stop", c.code), ::testing::ExitedWithCode(c.status), "")
        << c.code;
  EXPECT_EXIT(parallel_abort_mpi(0), ::testing::ExitedWithCode(1), "");
}
