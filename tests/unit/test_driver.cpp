// The floating-point mode of the run.
#include <gtest/gtest.h>

#include <cfloat>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "app/driver.hpp"

using namespace korvel;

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
