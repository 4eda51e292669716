// A tide runs up a frictionless channel closed at its head: 50 km x 1 km, 10 m deep, an M2
// tide of 0.1 m at the open mouth, ramped up over a day. The standing wave of the long-wave
// theory has the head/mouth amplitude ratio 1/cos(kL), k = w/sqrt(gH), and no phase
// difference. The channel is one row of 1 km cells and the step 600 s (kL = 0.71, k dx =
// 0.014, w dt = 0.084: the resolution error stays far below the tolerance) so that the run
// stays short in the checked build.
// korvel-processors: 2
// korvel-validation: *
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "run_outputs.hpp"
#include "tidal_fit.hpp"
#include "test_support.hpp"

using korvel::fixtures::ElemKind;
using korvel::fixtures::Grid;
using korvel::fixtures::GridSpec;
using korvel::fixtures::ParamFile;
using korvel::test::tidal_component;

namespace {

TEST(TidalChannel, HeadToMouthAmplitudeRatio) {
  constexpr double L = 50000.0, H = 10.0, w = 1.405189e-4, dt = 600.0, amp = 0.1;
  constexpr int steps = 720, spool = 1;  // five days; the fit takes the last three
  GridSpec g;
  g.nx = 50, g.ny = 1;
  g.dx = g.dy = 1000.0;
  g.kind = ElemKind::quads;
  g.open_sides = korvel::fixtures::west;
  g.depth = [](double, double) { return H; };
  const Grid grid = korvel::fixtures::make_grid(g);
  ParamFile p = ParamFile().steps(steps, dt).set("nramp", 1).set("dramp", 1.0).set("ncor", 0)
                    .set("coriolis", 0.0).set("nspool", spool).set("ihfskip", steps)
                    .set("dtb_max", dt);
  auto files = korvel::fixtures::case_files(p, g);
  files["bctides.in"] = korvel::fixtures::tide_bctides_text(grid, w, amp);
  files["drag.gr3"] = korvel::fixtures::gr3_text(grid, std::vector<double>(static_cast<std::size_t>(grid.np()), 0.0));
  // A long run: the limit of a run is raised to what the test's own limit leaves.
  const auto r = korvel::test::run_korvel(files, 2, {}, true, {}, 560);
  ASSERT_EQ(r.status, 0) << r.out;

  int mouth = 0, head = 0;  // the nodes at (0, 0) and (L, 0)
  for (int i = 1; i <= grid.np(); ++i) {
    const auto k = static_cast<std::size_t>(i - 1);
    if (grid.y[k] != 0.0) continue;
    if (grid.x[k] == 0.0) mouth = i;
    if (grid.x[k] == L) head = i;
  }
  ASSERT_GT(mouth, 0);
  ASSERT_GT(head, 0);
  const auto m = korvel::test::merge_outputs(r, 2, 1);
  const auto& rec = m.at("elev").at(1);
  ASSERT_EQ(rec.size(), static_cast<std::size_t>(steps / spool));
  std::vector<double> t, at_mouth, at_head;
  for (int q = 0; q < steps / spool; ++q) {
    const double time = (q + 1) * spool * dt;
    if (time < 2 * 86400.0) continue;
    t.push_back(time);
    at_mouth.push_back(rec.at(q).at(mouth).at(0));
    at_head.push_back(rec.at(q).at(head).at(0));
  }
  const double c = std::sqrt(9.81 * H), w0 = M_PI * c / (2 * L);
  const auto fm = tidal_component(t, at_mouth, w, w0);
  const auto fh = tidal_component(t, at_head, w, w0);
  EXPECT_NEAR(fm[0], amp, 0.01 * amp);  // the mouth follows the imposed tide
  const double want = 1 / std::cos(w / c * L);  // 1.318
  EXPECT_NEAR(fh[0] / fm[0], want, 0.03 * want);
  double dphase = std::remainder(fh[1] - fm[1], 2 * M_PI);
  EXPECT_LT(std::abs(dphase) * 180 / M_PI, 3.0);
}

}  // namespace
