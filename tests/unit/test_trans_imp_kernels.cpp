// Kernels of the implicit-vertical transport: the limited side-flux factor of the TVD branch and
// the iterated implicit vertical advection of one column.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "transport/trans_imp.hpp"
#include "transport/trans_imp_vertical.hpp"

using namespace korvel;

namespace {

// ---- Limited side flux ---------------------------------------------------------------------

struct FactorCase {
  const char* name;
  double r_j;
  std::vector<double> r_out;  // ratios of the outflow sides of the prism the rule names
  TvdCoefficientRule rule;
  double want;
};
void PrintTo(const FactorCase& c, std::ostream* os) { *os << c.name; }

class LimitedSideFactor : public ::testing::TestWithParam<FactorCase> {};

TEST_P(LimitedSideFactor, MatchesHandValue) {
  const FactorCase& c = GetParam();
  EXPECT_DOUBLE_EQ(limited_side_factor(c.r_j, c.r_out.data(), static_cast<int>(c.r_out.size()), c.rule), c.want);
}

constexpr auto down = TvdCoefficientRule::downwind_prism;
constexpr auto up = TvdCoefficientRule::upwind_prism;
// With the downwind element's one outflow side of ratio r_o; the upwind rule sums over the
// outflow sides of the upwind element, side j (ratio r_j) its only one.
INSTANTIATE_TEST_SUITE_P(
    Cases, LimitedSideFactor,
    ::testing::Values(FactorCase{"down_0_0", 0.0, {0.0}, down, 1.0}, FactorCase{"down_1_1", 1.0, {1.0}, down, 1.0},
                      FactorCase{"down_quarter_quarter", 0.25, {0.25}, down, 1.75},
                      FactorCase{"down_4_4", 4.0, {4.0}, down, 0.25}, FactorCase{"down_quarter_none", 0.25, {}, down, 0.75},
                      FactorCase{"down_0_quarter", 0.0, {0.25}, down, 2.0},
                      FactorCase{"down_small_ratio_counts", 0.0, {1e-6}, down, 2.0},
                      FactorCase{"down_negative_ratio", 0.5, {-3.0}, down, 0.5},
                      FactorCase{"up_negative", -2.0, {-2.0}, up, 1.0}, FactorCase{"up_1", 1.0, {1.0}, up, 1.0},
                      FactorCase{"up_quarter", 0.25, {0.25}, up, 1.75}, FactorCase{"up_4", 4.0, {4.0}, up, 0.25},
                      FactorCase{"up_below_cut", 9e-6, {9e-6}, up, 1.0 - 9e-6}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- Vertical advection of a column ----------------------------------------------------------

// A column of n layers above bottom index kb = 1 (levels 1..n+1): face fluxes F(1..nvrt), layer
// volumes vol(2..nvrt).
struct Column {
  int nvrt;
  std::vector<double> F, vol, T0, T;
  VerticalColumnWork w;
  explicit Column(int layers) : nvrt(layers + 1), F(nvrt, 0.0), vol(nvrt, 1.0), T0(nvrt, 0.0), T(nvrt, 0.0) { w.size(nvrt); }
  int solve(bool upwind, double dt, double eps1 = 1e-4, double eps2 = 1e-14) {
    for (int k = 2; k <= nvrt; ++k) w.layer_vol[k - 1] = vol[k - 1];
    T = T0;
    return vertical_advection_column(1, nvrt, dt, F.data(), T0.data(), T.data(), upwind, eps1, eps2, ColumnTag{3, 1, 7}, w);
  }
};

TEST(VerticalColumn, UpwindSolvesTwiceToHandValues) {
  Column c(3);
  c.F = {0.0, 0.5, 0.5, 0.0};  // bed, two interior faces, surface
  c.T0 = {0.0, 1.0, 2.0, 3.0};
  EXPECT_EQ(c.solve(true, 1.0), 2);
  EXPECT_DOUBLE_EQ(c.T[1], 1.0);
  EXPECT_DOUBLE_EQ(c.T[2], 5.0 / 3.0);
  EXPECT_DOUBLE_EQ(c.T[3], 23.0 / 9.0);
}

// A sharp step in a column with steady upward flow: implicit upwind at Courant number 0.5 per
// step and the limited scheme, against the step moved exactly.
struct StepRun {
  double lo = 1e300, hi = -1e300, l1 = 0.0;
  int most_solves = 0;
};
StepRun carry_step_up(bool upwind, double eps1, double eps2) {
  const int layers = 60, steps = 40;
  Column c(layers);
  for (int k = 1; k <= c.nvrt; ++k) c.F[k - 1] = 0.5;
  for (int k = 2; k <= c.nvrt; ++k) c.T0[k - 1] = k <= 11 ? 1.0 : 0.0;
  StepRun r;
  for (int s = 0; s < steps; ++s) {
    r.most_solves = std::max(r.most_solves, c.solve(upwind, 1.0, eps1, eps2));
    c.T0 = c.T;
  }
  const double front = 10.0 + 0.5 * steps;  // layers 2..front+1 hold 1 exactly
  for (int k = 2; k <= c.nvrt; ++k) {
    const double exact = k - 1 <= front ? 1.0 : 0.0;
    r.lo = std::min(r.lo, c.T0[k - 1]);
    r.hi = std::max(r.hi, c.T0[k - 1]);
    r.l1 += std::fabs(c.T0[k - 1] - exact);
  }
  return r;
}

TEST(VerticalColumn, LimitedStepStaysInBoundsAndBeatsUpwind) {
  const StepRun up = carry_step_up(true, 1e-4, 1e-14);
  const StepRun tvd = carry_step_up(false, 1e-4, 1e-14);
  std::printf("step carried up 20 layers: L1 upwind %.4f, limited %.4f, most solves %d\n", up.l1, tvd.l1, tvd.most_solves);
  EXPECT_GE(tvd.lo, -1e-14);
  EXPECT_LE(tvd.hi, 1.0 + 1e-14);
  EXPECT_LT(tvd.l1, up.l1);
  EXPECT_GT(tvd.most_solves, 2);
}

// Negative tolerances never settle: 50 solves, the last pure upwind, so the result is the
// upwind one to the bit.
TEST(VerticalColumn, NegativeTolerancesGiveFiftySolvesAndUpwind) {
  Column a(8), b(8);
  for (Column* c : {&a, &b}) {
    for (int k = 1; k <= c->nvrt; ++k) c->F[k - 1] = k == 5 ? -0.3 : 0.4 + 0.05 * k;
    for (int k = 2; k <= c->nvrt; ++k) c->T0[k - 1] = std::sin(0.9 * k) + (k > 5 ? 2.0 : 0.0);
  }
  EXPECT_EQ(a.solve(false, 1.0, -1.0, -1.0), 50);
  b.solve(true, 1.0);
  EXPECT_EQ(0, std::memcmp(a.T.data(), b.T.data(), sizeof(double) * a.T.size()));
}

// A layer of no volume with flow straight through it cannot take a Courant cap.
TEST(VerticalColumn, ThroughFlowLayerWithoutVolumeStops) {
  Column c(3);
  c.F = {0.0, 0.5, 0.5, 0.5};
  c.T0 = {0.0, 1.0, 2.0, 3.0};
  c.vol[3] = 0.0;  // the top layer, whose surface face takes a cap at once
  EXPECT_EQ(test::abort_message([&] { c.solve(false, 1.0); }), "TRANS_IMP: tmp<=0(1)");
}

}  // namespace
