// Lock exchange on a coarse channel of 1 km cells (see lock_exchange_case.hpp): the whole
// state after 20 steps, gathered by global number, is bitwise the same on 1, 2, 3 and 4
// processes. The full channel with its front speeds runs in the validation tests.
// korvel-processors: 4
#include <gtest/gtest.h>

#include "lock_exchange_case.hpp"
#include "test_support.hpp"

using korvel::test::joined_restart;
using korvel::test::run_korvel;
using korvel::test::RunResult;
using namespace korvel::test::lock_exchange;

namespace {

// The checked build is far too slow for hours of the full channel: a coarse channel of 1 km
// cells and 6 levels over 20 steps checks the same bits on 1 to 4 processes.
TEST(LockExchange, CoarseChannelSameStateOnOneToFourProcesses) {
  LockCase c = lock_case(32, 2, 1000.0, 6, 20, 20);
  const RunResult r1 = run_korvel(c.files, 1, {}, true, {}, 900);
  ASSERT_EQ(r1.status, 0) << r1.out;
  const auto first = joined_restart(r1, 20);
  ASSERT_TRUE(first.count("tr_el"));
  expect_same_state_on_two_to_four(c, 20, first);
}

}  // namespace
