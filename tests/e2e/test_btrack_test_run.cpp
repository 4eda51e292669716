// The backtracking test through the binary (see bell_turn_case.hpp) on a coarse grid over a
// few steps: 1, 2 and 4 processes agree. The whole turn on the fine grid runs in the
// validation tests.
// korvel-processors: 4
// korvel-validation: *
#include <gtest/gtest.h>

#include <string>

#include "bell_turn_case.hpp"

using namespace korvel::test::bell_turn;

TEST_P(BtrackTest, CosineBellTurnsAndProcessCountsAgree) { expect_bell_turns(GetParam()); }

const BellCase bell_cases[] = {{"Coarse200mTenSteps", 30, 200.0, 10, false}};
INSTANTIATE_TEST_SUITE_P(Grids, BtrackTest, ::testing::ValuesIn(bell_cases),
                         [](const auto& info) { return std::string(info.param.name); });
