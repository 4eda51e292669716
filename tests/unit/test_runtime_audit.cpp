// The floating-point mode of the run and the end of run on one process: the warning of an excessive diffusion number, the completion
// line of the run log and the closing of the units.
#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "output/model_finalize.hpp"
#include "app/driver.hpp"
#include "runtime/units.hpp"
#include "state/run_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::lines_of;
using korvel::test::TempDir;

TEST(ModelFinalize, DiffusionWarningCompletionLineAndUnits) {
  struct C { double max_diff; const char* warning; };
  const C cases[] = {{0.0, nullptr}, {0.5, nullptr}, {0.75, " MAIN: max. diffusion # exceeds 0.5: 0.75"}};
  for (const auto& c : cases) {
    TempDir dir;
    std::filesystem::create_directory("outputs");
    ASSERT_TRUE(open_unit(unit_nonfatal, "nonfatal_0000", OpenStatus::replace));
    ASSERT_TRUE(open_unit(unit_mirror, "mirror.out", OpenStatus::replace));
    run.max_diff_number = c.max_diff;
    model_finalize();
    EXPECT_FALSE(unit_is_open(unit_nonfatal));
    EXPECT_FALSE(unit_is_open(unit_mirror));
    const auto warn = lines_of(dir.read("nonfatal_0000"));
    if (c.warning) {
      ASSERT_EQ(warn.size(), 1u) << c.max_diff;
      EXPECT_EQ(warn[0], c.warning);
    } else {
      EXPECT_TRUE(warn.empty()) << c.max_diff;
    }
    const auto log = lines_of(dir.read("mirror.out"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("Run completed successfully at ", 0), 0u) << log[0];
    EXPECT_EQ(log[0].size(), 30u + 8u + 2u + 10u) << log[0];
  }
  run.max_diff_number = 0.0;
}

#if defined(__x86_64__) || defined(__i386__)
// After the mode is set, denormal results are flushed to zero and denormal operands count as
// zero.
TEST(FloatingPointMode, FlushesAndIgnoresDenormals) {
  const unsigned saved = _mm_getcsr();
  volatile double half = 0.5, one = 1.0, smallest = DBL_MIN;
  volatile double denormal = smallest * half;
  ASSERT_NE(denormal, 0.0);  // the default mode keeps denormals
  set_fp_mode();
  volatile double flushed = smallest * half;
  volatile double operand = denormal * one;
  _mm_setcsr(saved);
  EXPECT_EQ(flushed, 0.0);
  EXPECT_EQ(operand, 0.0);
}
#endif
