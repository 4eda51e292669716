// Bulk turbulent fluxes of one node, the saturation vapour pressure and the profile functions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "forcing/bulk_fluxes.hpp"
#include "runtime/units.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;

namespace {

// Checks the bulk flux code at two levels: whole nodes against a table of reference results, then
// the pieces on their own. A row of kBulk, built by inputs(), goes through bulk_node_fluxes in the
// parameterised test, which compares all four outputs. The BulkParts tests call the vapour
// pressure, profile and speed check functions directly. Only the speed test touches outside state,
// as its warnings go to a unit opened in a temporary directory.
struct BulkCase {
  const char* name;
  BulkInputs in;
  double sensible, latent, tau_x, tau_y;
};
void PrintTo(const BulkCase& c, std::ostream* os) { *os << c.name; }

// Defaults mean still water at 101325 Pa. Every argument is a double, so two swapped values would
// still compile; keep the order sea, air, wind, pressure, current.
BulkInputs inputs(double ts, double s, double ta, double qa, double ua, double va,
                  double p = 101325.0, double uw = 0.0, double vw = 0.0) {
  BulkInputs in;
  in.t_sea = ts, in.s_sea = s, in.t_air = ta, in.q_air = qa, in.u_air = ua, in.v_air = va;
  in.p = p, in.u_water = uw, in.v_water = vw;
  return in;
}

class Bulk : public ::testing::TestWithParam<BulkCase> {};

// Reference values from an independent evaluation of the same formulas.
TEST_P(Bulk, FluxesMatchTheReference) {
  const BulkCase& c = GetParam();
  const BulkFluxes f = bulk_node_fluxes(c.in);
  // 1e-12 relative; a zero stays exactly zero.
  auto near = [](double got, double want) {
    // EXPECT_EQ compares by value, so a result of -0.0 also passes.
    if (want == 0.0) {
      EXPECT_EQ(got, 0.0);
    } else {
      EXPECT_NEAR(got, want, 1e-12 * std::abs(want));
    }
  };
  near(f.sensible, c.sensible);
  near(f.latent, c.latent);
  near(f.tau_x, c.tau_x);
  near(f.tau_y, c.tau_y);
}

const BulkCase kBulk[] = {
    {"unstable", inputs(20, 35, 10, 0.004, 10, 0), 196.2726009126711, 499.9594557949201,
     -0.2012244800764557, 0.0},
    {"moving_water", inputs(22, 30, 15, 0.008, 6, -8, 100800, 0.3, -0.2), 126.28238049736758,
     369.95510750242875, -0.10356332729425095, 0.14171823735002761},
    {"stable_capped", inputs(5, 30, 20, 0.012, 3, 0), -11.239330562496676, -12.513417402200838,
     -0.001139282529071035, 0.0},
    {"air_with_water", inputs(20, 35, 10, 0.004, 0.5, 0.5, 101325, 0.5, 0.5), 34.72581482906609,
     88.45605246602821, 0.0, 0.0},
};
INSTANTIATE_TEST_SUITE_P(Cases, Bulk, ::testing::ValuesIn(kBulk),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(BulkParts, VapourPressure) {
  EXPECT_EQ(vapour_pressure_polynomial(0.0), 611.5836791992188);
  EXPECT_NEAR(vapour_pressure_polynomial(20.0), 2339.726747769578, 1e-12 * 2339.7);
  EXPECT_NEAR(vapour_pressure_polynomial(-90.0), 0.053448835409085405, 1e-15);
  EXPECT_EQ(vapour_pressure_polynomial(-90.0), vapour_pressure_polynomial(-85.0));
  // The float constant is widened on purpose: 273.16f and 273.16 are different doubles, and the
  // exact match with the value at 0 degrees depends on which one is used.
  EXPECT_EQ(saturation_vapor_pressure(double(273.16f)), 611.5836791992188);
}

TEST(BulkParts, ProfilesContinuousAcrossRegimes) {
  // Momentum at 10 m: bounds -1.574, 0, 1; heat at 2 m: -0.465, 0, 1. Within 1e-9 on either
  // side the functions differ by their slope (below 15) times 2e-9 only: no jump.
  const double d = 1e-9, z0 = 2e-4, tol = 3e-8;
  for (double b : {double(-1.574f), 0.0, 1.0}) {
    const double lo = b - d, hi = b + d;
    EXPECT_NEAR(momentum_profile(lo, 10.0 / lo, z0), momentum_profile(hi, 10.0 / hi, z0), tol) << b;
  }
  // The bound is the widened float, about -0.4650000036. Plain -0.465 lies 3.6e-9 away, more than
  // d, so both points would fall on one side and a jump would go unseen.
  for (double b : {double(-0.465f), 0.0, 1.0}) {
    const double lo = b - d, hi = b + d;
    EXPECT_NEAR(heat_profile(lo, 2.0 / lo, z0), heat_profile(hi, 2.0 / hi, z0), tol) << b;
  }
  EXPECT_NEAR(psi_m_unstable(-1e-12), 0.0, 1e-10);
  EXPECT_NEAR(psi_h_unstable(-1e-12), 0.0, 1e-10);
}

TEST(BulkParts, SpeedLimits) {
  korvel::test::TempDir dir;
  ASSERT_TRUE(open_unit(unit_nonfatal, "nonfatal_0000", OpenStatus::replace));
  check_bulk_speeds(3, 60.0, 0.0, 0.0, 0.0);
  check_bulk_speeds(4, 0.0, 0.0, 6.0, 0.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(abort_message([] { check_bulk_speeds(1, 150.0, 0.0, 0.0, 0.0); }),
            " speed_air exceeds  100.0");
  // NaN makes every ordered comparison false, so a bare "speed > 100" would let it through; the
  // check must stop on it as well.
  EXPECT_EQ(abort_message([&] { check_bulk_speeds(1, nan, 0.0, 0.0, 0.0); }),
            " speed_air exceeds  100.0");
  EXPECT_EQ(abort_message([&] { check_bulk_speeds(7, 1.0, 0.0, nan, 1.0); }),
            " speed_water exceeds  20.0 7 NaN 1.0");
  close_unit(unit_nonfatal);
  // Only the two warnings are in the file; the three aborts in between add nothing to it.
  EXPECT_EQ(dir.read("nonfatal_0000"), "\n speed_air exceeds  50.0\n\n speed_water exceeds  5.0 4\n");
}

}  // namespace
