// korvel-processors: 2
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/param_gen.hpp"
#include "test_support.hpp"

using korvel::fixtures::case_files;
using korvel::fixtures::ParamFile;
using korvel::test::lines_of;
using korvel::test::stepping_lines;
using korvel::test::run_korvel;

namespace {

// The lines of the built phases of one step with every optional feature off, in phase order;
// grows as phases get built.
const std::vector<std::string> step_lines = {
    " done adjusting wind stress ...", " done flow b.c.", " done hvis... ", " done backtracking",
    " done 1st preparation", " done 2nd preparation",
    " done solver;  etatot= 0.0 ; average |eta|= 0.0", " done solving momentum eq...",
    " done solving w", " done solving transport equation", " done recomputing levels...",
    " done density and flux calculation..."};

}  // namespace

class StepLog : public ::testing::TestWithParam<int> {};

// Builds the whole expected log and compares it line by line: 12 phase lines and one closing line
// per step make 13 x 12 = 156 lines.
TEST_P(StepLog, PhaseLinesInOrderThenClosingLine) {
  const int nproc = GetParam();
  ParamFile p = ParamFile().steps(12, 90).set("wtiminc", 90).set("step_nu_tr", 90);
  auto r = run_korvel(case_files(p), nproc);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto got = stepping_lines(r.file("mirror.out"));
  std::vector<std::string> want;
  for (int it = 1; it <= 12; ++it) {
    want.insert(want.end(), step_lines.begin(), step_lines.end());
    char line[96];
    // The widths give 52 characters plus the terminator, which fits the 96-byte buffer.
    std::snprintf(line, sizeof line, "TIME STEP= %12d;  TIME= %20.6f", it, it * 90.0);
    want.push_back(line);
  }
  // Has to be fatal: the loop below indexes got by the length of want and would read past its end
  // if the log were shorter.
  ASSERT_EQ(got.size(), want.size()) << r.file("mirror.out");
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i;
  // Checks the expected text itself against a literal, so a slip in the format above can't go
  // unnoticed: 12 steps of 90 s end at 1080 s.
  EXPECT_EQ(want.back(), "TIME STEP=           12;  TIME=          1080.000000");
}

// The suffix puts the process count in the test name, np1 or np2.
INSTANTIATE_TEST_SUITE_P(Procs, StepLog, ::testing::Values(1, 2),
                         [](const auto& info) { return "np" + std::to_string(info.param); });
