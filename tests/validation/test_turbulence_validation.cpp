// The turbulence closures against the analytic cases, at full size (see turbulence_cases.hpp):
// the log layer, bed stress and mid-depth viscosity of a steady channel flow fed by a discharge,
// and the depth of the wind-mixed layer in a stratified closed channel (Kato-Phillips).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "run_outputs.hpp"
#include "test_support.hpp"
#include "turbulence_cases.hpp"

using korvel::test::run_korvel;
using namespace korvel::test::turbulence;

namespace {

struct LogLayer {
  const char* met;
  double nu_mid;  // the mid-depth viscosity the closure attains, over kappa u* H / 4
};
void PrintTo(const LogLayer& c, std::ostream* os) { *os << c.met; }

class ChannelLogLayer : public ::testing::TestWithParam<LogLayer> {};

}  // namespace

// Steady channel flow after 12 h at the middle of the channel, with u* = sqrt(g H S) from the
// surface slope between 2 and 8 km:
// - the depth mean carries the discharge;
// - the bed stress Cd u(kb+1)^2 balances g S (H - dzb): the layer between the bed and the
//   lowest solved level holds no momentum and feels no pressure gradient, so the bed takes
//   1 - dzb / H = 0.947 of g H S here (0.974, 0.987, 0.994 on 40, 80, 160 levels);
// - in the lower 20 % above the bottom layer the velocity follows (u*/kappa) ln(z/z0) with
//   1/kappa within 10 % of 2.5 (KE 2.60, KL 2.73);
// - the mid-depth viscosity is the closure's own value, below the parabolic kappa u* H / 4 of
//   a log law through the whole depth: the surface takes q2 = q2min without wind and a mixing
//   length of kappa dz there, which lowers the viscosity of the upper half. The shortfall is the
//   closure's and not the grid's: over kappa u* H / 4 it is KE 0.849, KL 0.805 on 20 levels,
//   0.860 / 0.808 on 40, 0.863 / 0.808 on 80, 0.861 / 0.805 on 160 levels, and 0.842 / 0.795
//   with steps of 30 s; near the bed the viscosity is the parabola's (0.204 against 0.197 at
//   the first level above the bottom layer).
TEST_P(ChannelLogLayer, LogProfileAndMidDepthViscosity) {
  const int steps = 288;
  auto r = run_korvel(channel_case(GetParam().met, steps), 1, {}, true, {}, 550);
  ASSERT_EQ(r.status, 0) << r.out;
  const korvel::test::Merged m = korvel::test::merge_outputs(r, 1, 1);
  const korvel::fixtures::Grid g = korvel::fixtures::make_grid(channel_spec());
  const int rec = static_cast<int>(m.at("zcor").at(1).size()) - 1;
  auto field = [&](const char* name, int node) { return m.at(name).at(1).at(rec).at(node); };
  // Least-squares slope of ln-heights against the velocity, and of the surface along x.
  struct Fit {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    void add(double x, double y) { sx += x, sy += y, sxx += x * x, sxy += x * y, ++n; }
    double slope() const { return (n * sxy - sx * sy) / (n * sxx - sx * sx); }
  };
  Fit surface;
  for (double x = 2000.0; x <= 8000.0; x += 500.0)
    surface.add(x, double(field("elev", node_at(g, x, 250.0))[0]));
  const double slope = -surface.slope();
  const int mid = node_at(g, 5000.0, 250.0);
  const auto z = field("zcor", mid), uv = field("hvel", mid), nu = field("viscosity", mid);
  // Height of level k above the bed, and the x velocity there.
  const auto level = [&](int k) { return double(z[static_cast<std::size_t>(k - 1)]) + 5.0; };
  const auto u = [&](int k) { return double(uv[static_cast<std::size_t>(2 * (k - 1))]); };
  const int nvrt = static_cast<int>(z.size());
  const double H = level(nvrt), dzb = level(2);
  const double ustar = std::sqrt(9.81 * H * slope);

  double depth_mean = 0.0;
  for (int k = 2; k <= nvrt; ++k) depth_mean += 0.5 * (u(k) + u(k - 1)) * (level(k) - level(k - 1));
  EXPECT_NEAR(depth_mean / H, kq / (500.0 * H), 0.005 * kq / (500.0 * H));

  const double cd = double(field("bottom_drag_coef", mid)[0]);
  const double bed_balance = 9.81 * slope * (H - dzb);
  EXPECT_NEAR(cd * u(2) * u(2), bed_balance, 0.015 * bed_balance) << "Cd " << cd;

  Fit log_law;
  for (int k = 2; level(k) <= 0.2 * H + 1e-6; ++k) log_law.add(std::log(level(k) / 1e-3), u(k));
  ASSERT_GE(log_law.n, 3);
  EXPECT_NEAR(log_law.slope() / ustar, 2.5, 0.25) << "u* " << ustar << " slope " << slope;

  // The viscosity at H / 2, between the two levels around it.
  int k = 2;
  while (level(k + 1) < 0.5 * H) ++k;
  const double w = (0.5 * H - level(k)) / (level(k + 1) - level(k));
  const double nu_mid = (1.0 - w) * double(nu[static_cast<std::size_t>(k - 1)]) +
                        w * double(nu[static_cast<std::size_t>(k)]);
  const double parabola = 0.4 * ustar * H / 4.0;
  EXPECT_NEAR(nu_mid / parabola, GetParam().nu_mid, 0.05 * GetParam().nu_mid);
}

INSTANTIATE_TEST_SUITE_P(Members, ChannelLogLayer,
                         ::testing::Values(LogLayer{"KE", 0.85}, LogLayer{"KL", 0.805}),
                         [](const auto& i) { return std::string(i.param.met); });

namespace {

struct KatoMember {
  const char *met, *stab;
};
void PrintTo(const KatoMember& c, std::ostream* os) { *os << c.met << "-" << c.stab; }

class KatoPhillips : public ::testing::TestWithParam<KatoMember> {};

}  // namespace

// The full channel: 60 km x 2 km of 500 m cells, 50 m deep, 50 levels, 30 h of 30 s steps on 4
// processes. At the centre the depth of the largest density gradient follows
// 1.05 u* sqrt(t / N) within 15 % from 6 h to 30 h, u* from the wind stress. Depths at 30 h
// against the 34.5 m of the formula: KE-KC 32.49, KL-KC 32.48, KW-KC 32.20, UB-KC 32.38, MY-GA
// 31.96 (KE, KL, KW, UB with "GA": 31.82, 31.83, 31.58, 31.77). The cells must be small: with
// 2 km cells KE-KC reaches 31.0 m with 30 s steps and only 24.3 m with 10 s steps, where the
// return flow below the mixed layer at the centre has fallen to 0.10 m/s (0.19 m/s with 30 s
// steps, u*^2 t / H = 0.22 m/s without the end walls): the more steps, the further the
// upwelling and downwelling at the end walls reach towards the centre through the
// interpolation of every step. Cells of 1 km give 28.8, 32.5, 32.5 m with steps of 10, 30,
// 60 s, cells of 500 m 32.40, 32.49, 32.49 m.
TEST_P(KatoPhillips, MixedLayerDepthFollowsTheFormula) {
  const double dt = 30.0;
  const int steps = 3600, every = 720;
  const KatoCase c =
      kato_case(GetParam().met, GetParam().stab, 60000.0, 2000.0, 500.0, 50.0, 50, steps, dt, every);
  auto r = run_korvel(c.files, 4, {}, true, {}, 900);
  ASSERT_EQ(r.status, 0) << r.out;
  const korvel::test::Merged m = korvel::test::merge_outputs(r, 4, 1);
  const int centre = node_at(c.grid, 30000.0, 0.0);
  ASSERT_GT(centre, 0);
  ASSERT_EQ(m.at("temp").at(1).size(), 5u);
  for (int rec = 0; rec < 5; ++rec) {
    const double t = (rec + 1) * every * dt;
    const double want = 1.05 * wind_ustar(m, rec, centre) * std::sqrt(t / kato_n);
    EXPECT_NEAR(gradient_depth(m, rec, centre), want, 0.15 * want) << "after " << t / 3600.0 << " h";
  }
}

INSTANTIATE_TEST_SUITE_P(Members, KatoPhillips,
                         ::testing::Values(KatoMember{"KE", "KC"}, KatoMember{"KL", "KC"},
                                           KatoMember{"KW", "KC"}, KatoMember{"UB", "KC"},
                                           KatoMember{"MY", "GA"}),
                         [](const auto& i) { return std::string(i.param.met) + i.param.stab; });
