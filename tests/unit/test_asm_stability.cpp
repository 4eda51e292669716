// Stability functions of the turbulence closure at one node: the Gh = 0 values at the bottom
// and surface levels, the clamp of Gh, positivity across the clamp range and the stops.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "numerics/asm_stability.hpp"
#include "state/closure_state.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;

namespace {

constexpr int nvrt = 6, kbot = 2;
constexpr double xl0 = 0.7, q20 = 0.04;

struct Kind {
  const char* stab;
  double sigma_k, sigma_psi;
  double cm, ch, cq, cpsi;  // at Gh = 0
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.stab; }

// "GA" with the "MY" Schmidt numbers (0, unused), "KC" with those of "KE" and of "UB".
const Kind kinds[] = {
    {"GA", 0.0, 0.0, 0.5561677477541807, 0.6985225218160912, 0.2828427166893039,
     0.2828427166893039},
    {"KC", 1.0, double(1.3f), 0.5543717019517375, 0.6984800799396408, 0.5543717019517375,
     0.5543717019517375 / double(1.3f)},
    {"KC", double(0.8f), double(1.07f), 0.5543717019517375, 0.6984800799396408,
     0.5543717019517375 / double(0.8f), 0.5543717019517375 / double(1.07f)},
};

// One node whose column (levels kbot..nvrt) has a density that changes by `drho` per level
// over levels 1 m apart.
class AsmStability : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    saved_ = param;
    param.turb_stab = GetParam().stab;
    gls = ClosureConstants();
    gls.sigma_k = GetParam().sigma_k;
    gls.sigma_psi = GetParam().sigma_psi;
    vgrid.nvrt = nvrt;
    lev.node_bottom.resize(1);
    lev.node_bottom(1) = kbot;
    lev.zcor.resize(nvrt, 1);
    fld.water_density.resize(nvrt, 1);
    mix.q2.resize(nvrt, 1);
    mix.xl.resize(nvrt, 1);
    mix.q2.fill(q20);
    mix.xl.fill(xl0);
    set_stratification(0.5);
  }
  void TearDown() override {
    korvel::test::reset_model_state(saved_);
  }
  static void set_stratification(double drho) {
    for (int k = 1; k <= nvrt; ++k) {
      lev.zcor(k, 1) = -10.0 + k;
      fld.water_density(k, 1) = 1020.0 + drho * (nvrt - k);
    }
  }
  static StabilityCoefficients at(int k) {
    StabilityCoefficients c;
    asm_stability(1, k, c.cm, c.ch, c.cq, c.cpsi);
    return c;
  }

 private:
  Settings saved_;
};

// Bottom and surface levels see no gradient: the Gh = 0 values times xl sqrt(q2), bitwise.
TEST_P(AsmStability, BottomAndSurfaceUseGhZero) {
  const Kind& e = GetParam();
  const double s = xl0 * std::sqrt(q20);
  for (int k : {kbot, nvrt}) {
    SCOPED_TRACE(k);
    const StabilityCoefficients c = at(k);
    EXPECT_EQ(c.cm, e.cm * s);
    EXPECT_EQ(c.ch, e.ch * s);
    EXPECT_EQ(c.cq, e.cq * s);
    EXPECT_EQ(c.cpsi, e.cpsi * s);
  }
  // The interior level of the same stable column is not at Gh = 0.
  EXPECT_LT(at(kbot + 1).ch, e.ch * s);
}

// Strong gradients of either sign reach the bounds; the interior coefficients then equal the
// stability functions at the bound.
TEST_P(AsmStability, StrongGradientsAreClamped) {
  const Kind& e = GetParam();
  const double s = xl0 * std::sqrt(q20);
  EXPECT_EQ(stability_gh(xl0, q20, 1020.0, -1e6), gh_min);
  EXPECT_EQ(stability_gh(xl0, q20, 1020.0, 1e6), gh_max);
  for (double drho : {50.0, -50.0}) {
    set_stratification(drho);
    const double gh = drho > 0 ? gh_min : gh_max;
    const StabilityCoefficients f = stability_functions(e.stab, gh, e.sigma_k, e.sigma_psi);
    const StabilityCoefficients c = at(4);
    EXPECT_EQ(c.cm, f.cm * s) << drho;
    EXPECT_EQ(c.ch, f.ch * s) << drho;
    EXPECT_EQ(c.cq, f.cq * s) << drho;
    EXPECT_EQ(c.cpsi, f.cpsi * s) << drho;
  }
  EXPECT_EQ(gh_min, -0.28);
  EXPECT_EQ(gh_max, 0.0233);
}

// Every coefficient stays finite and positive over the whole clamp range.
TEST_P(AsmStability, FinitePositiveAcrossTheRange) {
  const Kind& e = GetParam();
  for (int n = 0; n <= 1000; ++n) {
    const double gh = gh_min + (gh_max - gh_min) * n / 1000.0;
    const StabilityCoefficients c = stability_functions(e.stab, gh, e.sigma_k, e.sigma_psi);
    for (double v : {c.cm, c.ch, c.cq, c.cpsi}) {
      ASSERT_TRUE(std::isfinite(v) && v > 0.0) << "gh " << gh << " value " << v;
    }
  }
}

TEST_P(AsmStability, LevelsOutsideTheColumnStop) {
  double a, b, c, d;
  EXPECT_EQ(abort_message([&] { asm_stability(1, kbot - 1, a, b, c, d); }),
            " Wrong input level: 1");
  EXPECT_EQ(abort_message([&] { asm_stability(1, nvrt + 1, a, b, c, d); }),
            " Wrong input level: 7");
}

INSTANTIATE_TEST_SUITE_P(Kinds, AsmStability, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<Kind>& i) {
                           return std::string(i.param.stab) + std::to_string(i.index);
                         });

TEST(AsmStabilityKind, UnknownStops) {
  EXPECT_EQ(abort_message([] { stability_functions("XY", 0.0, 1.0, 1.0); }), " Unknown ASM: XY");
  EXPECT_EQ(abort_message([] { stability_functions("ga", 0.0, 1.0, 1.0); }), " Unknown ASM: ga");
}

}  // namespace
