// The backtracking test through the binary (see bell_turn_case.hpp): a cosine bell in a 6 km
// square of 50 m triangles turns once about the origin in 100 steps of 30 s, keeping its peak
// and coming back to its start; 1, 2 and 4 processes agree.
#include <gtest/gtest.h>

#include <string>

#include "bell_turn_case.hpp"

using namespace korvel::test::bell_turn;

TEST_P(BtrackTest, CosineBellTurnsAndProcessCountsAgree) { expect_bell_turns(GetParam()); }

// One turn is 100 steps of 30 s.
const BellCase bell_cases[] = {{"Fine50mOneTurn", 120, 50.0, 100, true, 1e-5}};
INSTANTIATE_TEST_SUITE_P(Grids, BtrackTest, ::testing::ValuesIn(bell_cases),
                         [](const auto& info) { return std::string(info.param.name); });
