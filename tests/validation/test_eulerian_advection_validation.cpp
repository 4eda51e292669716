// The Eulerian momentum advection (iupwind_mom = 1) over whole runs, against the backtracking
// and exact answers:
// - the example case (korvel_make_case with the example's "param.in") runs its 6 hours at
//   steps of 108, 27 and 10.8 s with the surface of the backtracking run: the mean |eta| of
//   every step within 1 % of that run's largest and the last within 1 % of its last (a centred
//   explicit derivative of u w, at its S levels a few millimetres above a Z level, stopped the
//   run after 11, 24 and 54 steps, sooner in model time for the smaller steps);
// - a uniform current of 1 m/s through a channel keeps its velocity over 50000 s;
// - a tidal channel 50 km long whose depth rises from 5 m at the mouth to 25 m at the head
//   (through the S-Z junction at 20 m), with drag, 2 rows of jittered triangles and
//   quadrilaterals: the M2 amplitudes at the mouth and the head within 2 % of the
//   backtracking's (with centred differences the run stopped after 226 of its 720 steps).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "run_outputs.hpp"
#include "test_support.hpp"
#include "tidal_fit.hpp"
#include "uniform_current_case.hpp"

using korvel::fixtures::ElemKind;
using korvel::fixtures::Grid;
using korvel::fixtures::GridSpec;
using korvel::fixtures::ParamFile;
using korvel::test::RunResult;

namespace {

using Files = std::map<std::string, std::string>;
constexpr int kProcs = 4;

// The "average |eta|=" value of every step of a run log.
std::vector<double> mean_abs_eta(const std::string& log) {
  std::vector<double> v;
  const std::string mark = "average |eta|=";
  for (const std::string& l : korvel::test::lines_of(log)) {
    const auto at = l.find(mark);
    if (at != std::string::npos) v.push_back(std::stod(l.substr(at + mark.size())));
  }
  return v;
}

// ---------------------------------------------------------------- example case

// The example case's six hours with momentum advection `iupwind_mom` and step dt.
RunResult example_run(int iupwind_mom, const std::string& dt) {
  return korvel::test::run_korvel(
      korvel::test::example_case({{"iupwind_mom", std::to_string(iupwind_mom)}, {"dt", dt}}), kProcs);
}

class EulerianExample : public ::testing::TestWithParam<const char*> {};

TEST_P(EulerianExample, RunsSixHoursWithTheBacktrackingSurface) {
  static const std::vector<double> reference = [] {
    const RunResult r = example_run(0, "108.");
    EXPECT_EQ(r.status, 0) << r.out;
    return mean_abs_eta(r.file("mirror.out"));
  }();
  ASSERT_EQ(reference.size(), 200u);
  const double dt = std::stod(GetParam());
  const RunResult r = example_run(1, GetParam());
  ASSERT_EQ(r.status, 0) << r.out << r.file("fort.11");
  const auto eta = mean_abs_eta(r.file("mirror.out"));
  ASSERT_EQ(eta.size(), static_cast<std::size_t>(std::lround(6 * 3600 / dt)));
  const double top = *std::max_element(reference.begin(), reference.end());
  for (std::size_t i = 0; i < eta.size(); ++i) ASSERT_LE(eta[i], 1.01 * top) << "step " << i + 1;
  EXPECT_NEAR(eta.back(), reference.back(), 0.01 * reference.back());
}

INSTANTIATE_TEST_SUITE_P(Steps, EulerianExample, ::testing::Values("108.", "27.", "10.8"),
                         [](const auto& i) {
                           std::string s = i.param;
                           std::replace(s.begin(), s.end(), '.', '_');
                           return "dt" + s;
                         });

// ---------------------------------------------------------------- uniform current

// 1 m/s through the channel of uniform_current_case.hpp (cells of 250 to 500 m), 50000 s at
// steps of 50 and 500 s (Courant numbers up to 2): every side level keeps (1, 0) to round-off.
// (The centred differences took it from round-off to the velocity limit within 400 steps of
// 50 s.)
TEST(EulerianUniformCurrent, KeepsItsVelocityOverLongRuns) {
  for (const double dt : {50.0, 500.0}) {
    SCOPED_TRACE(dt);
    const auto [du, dv] = korvel::test::uniform_current::deviation(
        1.0, 1, dt, static_cast<int>(50000.0 / dt), kProcs);
    EXPECT_GE(du, 0.0);
    EXPECT_LE(du, 1e-12);
    EXPECT_LE(dv, 1e-12);
  }
}

// ---------------------------------------------------------------- sloping tidal channel

constexpr double kL = 50000.0, kOmega = 1.405189e-4, kAmp = 0.1, kDt = 600.0;
constexpr int kSteps = 720;  // five days; the fit takes the last three

struct Tide {
  double mouth, head;  // M2 amplitudes [m]
};

Tide sloping_channel(int iupwind_mom) {
  GridSpec g;
  g.nx = 50, g.ny = 2;
  g.dx = 1000.0, g.dy = 500.0;
  g.kind = ElemKind::mixed;
  g.jitter = 0.1;
  g.open_sides = korvel::fixtures::west;
  g.depth = [](double x, double) { return 5.0 + 20.0 * x / kL; };
  const Grid grid = korvel::fixtures::make_grid(g);
  ParamFile p = ParamFile().steps(kSteps, kDt).set("nramp", 1).set("dramp", 1.0).set("ncor", 0)
                    .set("coriolis", 0.0).set("nspool", 1).set("ihfskip", kSteps)
                    .set("dtb_max", kDt).set("iupwind_mom", iupwind_mom);
  Files files = korvel::fixtures::case_files(p, g);  // drag 0.0025, S levels over Z at 20 m
  files["bctides.in"] = korvel::fixtures::tide_bctides_text(grid, kOmega, kAmp);
  const RunResult r = korvel::test::run_korvel(files, kProcs);
  EXPECT_EQ(r.status, 0) << r.out << r.file("fort.11");
  if (r.status != 0) return {0.0, 0.0};
  int mouth = 0, head = 0;  // the nodes at (0, 0) and (L, 0)
  for (int i = 1; i <= grid.np(); ++i) {
    const auto k = static_cast<std::size_t>(i - 1);
    if (grid.y[k] != 0.0) continue;
    if (grid.x[k] == 0.0) mouth = i;
    if (grid.x[k] == kL) head = i;
  }
  EXPECT_GT(mouth, 0);
  EXPECT_GT(head, 0);
  const auto m = korvel::test::merge_outputs(r, kProcs, 1);
  const auto& rec = m.at("elev").at(1);
  EXPECT_EQ(rec.size(), static_cast<std::size_t>(kSteps));
  std::vector<double> t, at_mouth, at_head;
  for (int q = 0; q < kSteps; ++q) {
    const double time = (q + 1) * kDt;
    if (time < 2 * 86400.0) continue;
    t.push_back(time);
    at_mouth.push_back(rec.at(q).at(mouth).at(0));
    at_head.push_back(rec.at(q).at(head).at(0));
  }
  // The free mode of the channel taken up beside the tide: a quarter wave at the mean depth.
  const double w0 = M_PI * std::sqrt(9.81 * 15.0) / (2 * kL);
  return {korvel::test::tidal_component(t, at_mouth, kOmega, w0)[0],
          korvel::test::tidal_component(t, at_head, kOmega, w0)[0]};
}

TEST(EulerianTidalChannel, SlopingChannelAmplitudesAsBacktracking) {
  const Tide bt = sloping_channel(0);
  const Tide eu = sloping_channel(1);
  ASSERT_GT(bt.mouth, 0.0);
  EXPECT_NEAR(eu.mouth, bt.mouth, 0.02 * bt.mouth);
  EXPECT_NEAR(eu.head, bt.head, 0.02 * bt.head);
  EXPECT_NEAR(eu.head / eu.mouth, bt.head / bt.mouth, 0.02 * bt.head / bt.mouth);
}

}  // namespace
