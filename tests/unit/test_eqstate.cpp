// Equation of state of sea water and the mean density profile at element levels.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "numerics/eqstate.hpp"
#include "numerics/splines.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/tsic_state.hpp"
#include "state/vgrid_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::TempDir;

namespace {

struct Check {
  double s, t, p;
  double model;      // single-precision coefficients
  double published;  // the standard's check value
};

// The check values of the standard: the published table reproduces them to their five
// decimals; the model's single-precision coefficients give their own values.
TEST(Eos80, CheckValues) {
  const Check checks[] = {{0, 5, 0, 999.966747125, 999.96675},
                          {35, 5, 0, 1027.675461309, 1027.67547},
                          {35, 25, 0, 1023.343054853, 1023.34306},
                          {0, 5, 1000, 1044.128010194, 1044.12802},
                          {35, 5, 1000, 1069.489132425, 1069.48914},
                          {35, 25, 1000, 1062.538166966, 1062.53817}};
  for (const Check& c : checks) {
    EXPECT_NEAR(eos80_density(c.s, c.t, c.p), c.model, 1e-8) << c.s << " " << c.t << " " << c.p;
    EXPECT_NEAR(eos80_density(eos80_published, c.s, c.t, c.p), c.published, 5e-6)
        << c.s << " " << c.t << " " << c.p;
  }
  // Every coefficient is its single-precision value.
  EXPECT_EQ(eos80_single.rho_w[0], 999.8425903320313);
  EXPECT_EQ(eos80_single.k_w[0], 19652.2109375);
}

// The run's settings and the validity limits, with a warning file to read back.
class Eqstate : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = param;
    fld.valid_tmin = -5, fld.valid_tmax = 40, fld.valid_smin = 0, fld.valid_smax = 42;
    param.ieos_type = 0, param.ieos_pres = 1, param.rho0 = 1025;
    param.eos_a = -0.2, param.eos_b = 1030;
    ASSERT_TRUE(open_unit(unit_nonfatal, "nonfatal_0000", OpenStatus::replace));
  }
  void TearDown() override {
    close_unit(unit_nonfatal);
    param = saved_;
  }
  std::string warnings() {
    flush_unit(unit_nonfatal);
    return dir_.read("nonfatal_0000");
  }
  TempDir dir_;
  Settings saved_;
};

TEST_F(Eqstate, FullEquationWithPressure) {
  EXPECT_NEAR(eqstate(3, 1, 5, 35, -1000), 1032.283686360, 1e-8);
  // z = 0 gives p = 0 and the one-atmosphere density; without the pressure effect z is ignored.
  EXPECT_EQ(eqstate(3, 1, 5, 35, 0), eos80_density(35, 5, 0));
  param.ieos_pres = 0;
  EXPECT_EQ(eqstate(3, 1, 5, 35, -1000), eos80_density(35, 5, 0));
  EXPECT_EQ(warnings(), "");
}

TEST_F(Eqstate, DryMarkerStopsJustBelowMinus98) {
  param.ieos_type = 1;
  EXPECT_EQ(abort_message([] { eqstate(3, 17, -99, 35, -3); }),
            " EQSTATE: Impossible dry (7): -99.0 35.0 3 17");
  EXPECT_EQ(abort_message([] { eqstate(4, 8, 10, -99, -3); }),
            " EQSTATE: Impossible dry (7): 10.0 -99.0 4 8");
  // -98 is no dry marker: it is clamped to the lowest valid temperature, with a warning.
  EXPECT_EQ(eqstate(1, 2, -98, 35, -3), param.eos_a * -5 + param.eos_b);
  EXPECT_EQ(warnings(), " Invalid temp. or salinity for density: -98.0 35.0 1 2\n");
}

TEST_F(Eqstate, OutOfRangeIsClampedAfterOneWarning) {
  param.ieos_type = 1;
  EXPECT_EQ(eqstate(1, 4, 45, 10, -2), param.eos_a * 40 + param.eos_b);
  // The limits themselves are valid.
  EXPECT_EQ(eqstate(1, 5, 40, 42, -2), param.eos_a * 40 + param.eos_b);
  EXPECT_EQ(eqstate(1, 6, -5, 0, -2), param.eos_a * -5 + param.eos_b);
  param.ieos_type = 0;
  EXPECT_EQ(eqstate(2, 9, 12, 50, -10), eqstate(2, 9, 12, 42, -10));
  // Not a number is no valid value either.
  EXPECT_EQ(eqstate(2, 3, std::nan(""), 35, -10), eqstate(2, 3, 40, 35, -10));
  EXPECT_EQ(warnings(),
            " Invalid temp. or salinity for density: 45.0 10.0 1 4\n"
            " Invalid temp. or salinity for density: 12.0 50.0 2 9\n"
            " Invalid temp. or salinity for density: NaN 35.0 2 3\n");
}

// A sweep with the last valid input remembered gives eqstate's value for every input, and
// every invalid input its own warning, repeats included.
TEST_F(Eqstate, RememberedInputGivesTheSameDensitiesAndWarnings) {
  struct In { double t, s, z; };
  const In sweep[] = {{5, 35, -10}, {5, 35, -10}, {5, 35, -20}, {-0.0, 35, -20}, {0.0, 35, -20},
                      {45, 35, -20}, {45, 35, -20}, {5, 35, -10}, {12, 30, -10}};
  for (int pres : {0, 1}) {
    param.ieos_pres = pres;
    EqstateMemo memo;
    for (std::size_t i = 0; i < std::size(sweep); ++i) {
      const In& c = sweep[i];
      const double want = eqstate(1, 1, c.t, c.s, c.z);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(memo(1, 1, c.t, c.s, c.z)),
                std::bit_cast<std::uint64_t>(want))
          << "pressure " << pres << ", input " << i;
    }
  }
  // Each 45 degrees twice per sweep, by eqstate and by the memo: eight warnings.
  const std::string w = warnings();
  std::size_t count = 0;
  for (std::size_t at = w.find("Invalid"); at != std::string::npos; at = w.find("Invalid", at + 1))
    ++count;
  EXPECT_EQ(count, 8u) << w;
}

TEST_F(Eqstate, UnknownType) {
  param.ieos_type = 2;
  EXPECT_EQ(abort_message([] { eqstate(3, 1, 5, 35, -10); }), " EQSTATE: unknown ieos_type 2");
}

// Three elements over a ten-level column: one dry, one wet reaching the profile's bottom
// exactly, one wet whose surface layers rise above the profile's top.
class ProfileToElem : public Eqstate {
 protected:
  void SetUp() override {
    Eqstate::SetUp();
    saved_vgrid_ = vgrid;
    saved_dom_ = dom;
    vgrid.nvrt = 10;
    dom.nea = 3;
    dom.ielg.resize(3);
    dom.ielg(1) = 31, dom.ielg(2) = 7, dom.ielg(3) = 12;
    lev.idry_e.resize(3);
    lev.elem_bottom.resize(3);
    lev.zcor_elem.resize(10, 3);
    fld.density_mean_elem.resize(10, 3);
    lev.idry_e(2) = 1;
    lev.elem_bottom(1) = 3, lev.elem_bottom(3) = 1;
    for (int k = 1; k <= 10; ++k) {
      lev.zcor_elem(k, 1) = k < 3 ? 555.0 : -30.0 + (k - 3) * 30.0 / 7;  // -30 .. 0
      lev.zcor_elem(k, 3) = -12.0 + (k - 1) * 13.0 / 9;                  // -12 .. 1
    }
    tsic.nz_r = 4;
    const double z[] = {-30, -18, -6, -0.5}, t[] = {6, 9, 15, 21}, s[] = {34.5, 34, 32, 30};
    tsic.tsic_z.resize(4), tsic.tsic_temp.resize(4), tsic.tsic_salt.resize(4);
    tsic.tsic_spline2.resize(4, 2);
    std::vector<double> yp(4);
    for (int i = 1; i <= 4; ++i)
      tsic.tsic_z(i) = z[i - 1], tsic.tsic_temp(i) = t[i - 1], tsic.tsic_salt(i) = s[i - 1];
    cubic_sp(4, z, t, 0, 0, tsic.tsic_spline2.ptr(1, 1), yp.data());
    cubic_sp(4, z, s, 0, 0, tsic.tsic_spline2.ptr(1, 2), yp.data());
  }
  void TearDown() override {
    vgrid = saved_vgrid_;
    dom = saved_dom_;
    lev = LevelsState();
    fld = ModelFields();
    tsic = TsicProfile();
    Eqstate::TearDown();
  }
  // The profile at height z, clamped into it.
  static double profile(int col, double z) {
    const Array1<double>& v = col == 1 ? tsic.tsic_temp : tsic.tsic_salt;
    double out = 0;
    eval_cubic(4, tsic.tsic_z.ptr(1), v.ptr(1), tsic.tsic_spline2.ptr(1, col), 1, &z, 0,
               tsic.tsic_z(1), tsic.tsic_z(4), &out);
    return out;
  }
  VgridState saved_vgrid_;
  Subdomain saved_dom_;
};

TEST_F(ProfileToElem, LayerMiddlesThroughTheEquationOfState) {
  ts_profile_to_elem();
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(fld.density_mean_elem(k, 2), -99.0) << k;
  for (int e : {1, 3}) {
    const int kb = lev.elem_bottom(e);
    for (int k = 1; k <= 10; ++k) {
      const int kk = std::max(k, kb + 1);
      const double zm = (lev.zcor_elem(kk - 1, e) + lev.zcor_elem(kk, e)) / 2;
      EXPECT_EQ(fld.density_mean_elem(k, e),
                eqstate(5, dom.ielg(e), profile(1, zm), profile(2, zm), zm))
          << e << " " << k;
    }
  }
  // Above the profile's top the top values hold: the pressure alone changes the density.
  const double ztop = (lev.zcor_elem(9, 3) + lev.zcor_elem(10, 3)) / 2;
  ASSERT_GT(ztop, -0.5);
  EXPECT_EQ(fld.density_mean_elem(10, 3), eqstate(5, 12, 21, 30, ztop));
  EXPECT_EQ(warnings(), "");
}

TEST_F(ProfileToElem, ElementDeeperThanTheProfileStops) {
  lev.zcor_elem(3, 1) = -30.000001;
  EXPECT_EQ(abort_message([] { ts_profile_to_elem(); }), "MISC: 2.ele. depth too big for ts.ic");
}

}  // namespace
