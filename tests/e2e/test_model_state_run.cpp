// The initialisation with the whole model state on a mixed grid with two open boundaries,
// whose three-process run has a second ghost tier: every process count ends clean.
// korvel-processors: 3
#include <gtest/gtest.h>

#include <string>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "test_support.hpp"

namespace fx = korvel::fixtures;

TEST(ModelStateRun, MixedGridWithOpenBoundariesOnOneTwoAndThreeProcesses) {
  fx::GridSpec g;
  g.nx = 9;
  g.ny = 6;
  g.kind = fx::ElemKind::mixed;
  g.open_sides = fx::west | fx::east;
  for (int nproc : {1, 2, 3}) {
    SCOPED_TRACE("nproc " + std::to_string(nproc));
    auto r = korvel::test::run_korvel(fx::case_files(fx::ParamFile().steps(2, 100), g), nproc);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("fort.11"), "");
    EXPECT_NE(r.file("mirror.out").find("time stepping begins... 1 2"), std::string::npos)
        << r.file("mirror.out");
  }
}
