/*
 * Runs compute_ramps once per table row, on default settings altered by that row and at one model
 * time, and compares the tide, baroclinic, wind and source factors it leaves in a StepState.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "step/step_phases.hpp"

using korvel::Settings;
using korvel::StepState;

namespace {

struct RampCase {
  const char* name;
  void (*setup)(Settings&);
  double t;
  double tide, baroc, wind, ss;  // expected; a negative value means tanh(2t/86400/d) of its d
};

double expect_of(double v, double t) {
  return v < 0 ? std::tanh(2.0 * t / 86400.0 / -v) : v;
}

// Rows set only what they need, so the other expected factors rest on the Settings defaults;
// changing a default can break unrelated rows.
const RampCase cases[] = {
    {"AllOff", [](Settings& p) { p.ibcc = 1; p.nws = 0; p.if_source = 0; p.nramp = 0; },
     5000.0, 1.0, 0.0, 1.0, 0.0},
    {"TideRampOnlyForOne", [](Settings& p) { p.nramp = 1; p.dramp = 0.5; p.ibcc = 1; },
     5000.0, -0.5, 0.0, 1.0, 0.0},
    {"TideTwoGivesOne", [](Settings& p) { p.nramp = 2; p.dramp = 0.5; p.ibcc = 1; },
     5000.0, 1.0, 0.0, 1.0, 0.0},
    {"BarocTwoRamps", [](Settings& p) { p.ibcc = 0; p.nrampbc = 2; p.drampbc = 2.0; },
     7200.0, 1.0, -2.0, 1.0, 0.0},
    {"BarocNoRampIsOne", [](Settings& p) { p.ibcc = 0; p.nrampbc = 0; p.drampbc = 2.0; },
     7200.0, 1.0, 1.0, 1.0, 0.0},
    {"WindRampNeedsWinds", [](Settings& p) { p.ibcc = 1; p.nws = 0; p.nrampwind = 1;
                                             p.drampwind = 1.0; },
     9000.0, 1.0, 0.0, 1.0, 0.0},
    {"WindRamp", [](Settings& p) { p.ibcc = 1; p.nws = 2; p.nrampwind = 3; p.drampwind = 1.5; },
     9000.0, 1.0, 0.0, -1.5, 0.0},
    {"SourceRampOne", [](Settings& p) { p.ibcc = 1; p.if_source = 1; p.nramp_ss = 1;
                                        p.dramp_ss = 0.25; },
     3000.0, 1.0, 0.0, 1.0, -0.25},
    {"SourceRampTwoGivesOne", [](Settings& p) { p.ibcc = 1; p.if_source = 1; p.nramp_ss = 2;
                                                p.dramp_ss = 0.25; },
     3000.0, 1.0, 0.0, 1.0, 1.0},
    {"SourceOffGivesZero", [](Settings& p) { p.ibcc = 1; p.if_source = 0; p.nramp_ss = 1;
                                             p.dramp_ss = 0.25; },
     3000.0, 1.0, 0.0, 1.0, 0.0},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in RampCase's namespace to
// print the name instead of raw bytes.
void PrintTo(const RampCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class Ramps : public ::testing::TestWithParam<RampCase> {};

TEST_P(Ramps, Factors) {
  const RampCase& c = GetParam();
  Settings p;
  c.setup(p);
  StepState s;
  korvel::compute_ramps(p, c.t, s);
  // EXPECT_DOUBLE_EQ allows 4 ULPs, which absorbs rounding from a different order of the
  // divisions.
  EXPECT_DOUBLE_EQ(s.ramp_tide, expect_of(c.tide, c.t));
  EXPECT_DOUBLE_EQ(s.ramp_baroc, expect_of(c.baroc, c.t));
  EXPECT_DOUBLE_EQ(s.ramp_wind, expect_of(c.wind, c.t));
  EXPECT_DOUBLE_EQ(s.ramp_ss, expect_of(c.ss, c.t));
}

// Row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, Ramps, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });
