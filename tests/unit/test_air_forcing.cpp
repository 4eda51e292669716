// The air fields, radiation and surface fluxes and the precipitation of the gridded datasets at
// the nodes of a small longitude/latitude grid.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "fixtures/kernel_state.hpp"
#include "fixtures/sflux_files.hpp"
#include "forcing/air_fields.hpp"
#include "forcing/atmosphere.hpp"
#include "runtime/input_file.hpp"
#include "runtime/units.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/forcing_state.hpp"
#include "state/levels_state.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"
#include "state_reset.hpp"
#include "state_table.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::SfluxFileSpec;
using korvel::test::sflux_file_path;
using korvel::test::TempDir;
using korvel::test::write_sflux_file;

namespace {

// A node file listing the first `angles.size()` nodes with these values (np_file on line 2
// may be given apart).
std::string listed_gr3(const std::vector<double>& values, int np_file = -1) {
  std::string s = "title\n0 " + std::to_string(np_file < 0 ? values.size() : np_file) + "\n";
  for (std::size_t i = 0; i < values.size(); ++i)
    s += std::to_string(i + 1) + " 0.0 0.0 " + std::to_string(values[i]) + "\n";
  return s;
}

// A dataset over lon -1..4, lat -1..3 (one-degree points) with constant fields per record.
SfluxFileSpec constant_fields(std::vector<std::pair<std::string, double>> f) {
  SfluxFileSpec s = korvel::test::regular_sflux_grid(6, 5, -1, -1, 1, 1);
  s.times = {0.0, 1.0};
  // Each field grows by 1 from one record to the next: uwind 1.0 is 1.0 in record 1 and 2.0 in
  // record 2, hence 1.5 half a day in. `value` is captured by copy because f is gone when the
  // functions are called.
  for (const auto& [name, value] : f)
    s.fields.push_back({name, [value](int rec, int, int) { return value + (rec - 1); }});
  return s;
}

// Serial run on 12 nodes whose datasets and log live in a temporary directory. The kernels work on
// global state, so SetUp must size every array they touch and TearDown must put the settings back.
// Tests call get_wind before fluxes(), which takes the air values left in u_, v_, p_, t_ and q_.
class AirForcingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before any setting changes, since TearDown hands this copy to the reset.
    saved_ = param;
    // Nodes at lon 0..3, lat 0..2 degrees.
    korvel::test::install_serial_domain(
        korvel::test::rectangle_mesh(3, 2, korvel::test::MeshKind::triangles, 1.0, 1.0, 0.0, 0.0),
        2);
    // With this start, model time 0 falls on the first record and 43200 s halfway to the second.
    param.start_year = 2000, param.start_month = 1, param.start_day = 1;
    param.start_hour = param.utc_start = 0.0;
    sflux.reset();
    ASSERT_TRUE(open_unit(unit_mirror, "mirror.out", OpenStatus::replace));
    dir_.write("sflux/sflux_inputs.txt", "&sflux_inputs /\n");
    write_sflux_file(sflux_file_path("sflux_air_1", 1),
                     constant_fields({{"uwind", 1.0}, {"vwind", 0.0}, {"prmsl", 101325.0},
                                      {"stmp", 300.0}, {"spfh", 0.004}}));
    write_sflux_file(sflux_file_path("sflux_rad_1", 1),
                     constant_fields({{"dlwrf", 300.0}, {"dswrf", 500.0}}));
    const int n = dom.npa;
    for (Array1<double>* a : {&u_, &v_, &p_, &t_, &q_}) a->resize(n);
    // Two levels, so index 2 in the tests below is the surface.
    vgrid.nvrt = 2;
    fld.tr_nd.resize(2, 2, n);
    fld.uu_node.resize(2, n);
    fld.vv_node.resize(2, n);
    lev.idry.resize(n);
    air.albedo.resize(n);
    for (Array1<double>* a : {&air.solar_radiation, &air.sensible_flux, &air.latent_heat,
                              &air.upward_longwave, &air.downward_longwave, &air.tau_air_x,
                              &air.tau_air_y})
      a->resize(n);
  }
  void TearDown() override {
    // The log is closed here, while dir_ still exists; members are destroyed only after TearDown.
    close_unit(unit_mirror);
    korvel::test::reset_model_state(saved_);
  }
  // Evaluates the fluxes at time 0. heat and solar matter to the nws 3 test, where sflux.gr3
  // scales them; the nws 2 test leaves them at 0.
  void fluxes(int nws, double heat = 0.0, double solar = 0.0) {
    compute_surface_fluxes(0.0, u_, v_, p_, t_, q_, air.solar_radiation, air.sensible_flux,
                           air.latent_heat, air.upward_longwave, air.downward_longwave,
                           air.tau_air_x, air.tau_air_y, nws, heat, solar);
  }
  // Entered on construction, so the relative file names in SetUp and in the tests resolve inside
  // it.
  TempDir dir_;
  Settings saved_;
  Array1<double> u_, v_, p_, t_, q_;
};

TEST(WindRotation, TurnsClockwise) {
  double u = 1.0, v = 0.0;
  rotate_wind(u, v, 90.0 * 0.017453292519943295);
  EXPECT_NEAR(u, 0.0, 1e-15);
  EXPECT_NEAR(v, -1.0, 1e-15);
  u = 3.0, v = 4.0;
  // Clockwise by 30 degrees: u = 3 cos 30 + 4 sin 30 = 4.598 and v = 4 cos 30 - 3 sin 30 = 1.964.
  rotate_wind(u, v, 30.0 * 0.017453292519943295);
  EXPECT_NEAR(u, 4.598076211353316, 1e-14);
  EXPECT_NEAR(v, 1.9641016151377555, 1e-14);
  u = 0.0, v = 0.0;
  rotate_wind(u, v, 1.0);
  EXPECT_EQ(std::hypot(u, v), 0.0);
}

TEST_F(AirForcingTest, WindsRotatedTemperatureInCelsius) {
  // Global node 1 turned by 90 degrees; node 2 by 0; the others are not listed.
  dir_.write("windrot_geo2proj.gr3", listed_gr3({90.0, 0.0}));
  get_wind(0.0, u_, v_, p_, t_, q_);
  get_wind(43200.0, u_, v_, p_, t_, q_);  // half a day: (1.5, 0.5) m/s
  // The rotation angles are kept after the first call, so two calls load the file once.
  EXPECT_EQ(input_loads("windrot_geo2proj.gr3"), 1);
  for (int k = 1; k <= dom.npa; ++k) {
    const int g = dom.iplg(k);
    if (g == 1) {
      // A clockwise quarter turn takes (u, v) to (v, -u), here (1.5, 0.5) to (0.5, -1.5). Unlisted
      // nodes keep their wind.
      EXPECT_NEAR(u_(k), 0.5, 1e-14);
      EXPECT_NEAR(v_(k), -1.5, 1e-14);
    } else {
      EXPECT_NEAR(u_(k), 1.5, 1e-14) << g;
      EXPECT_NEAR(v_(k), 0.5, 1e-14) << g;
    }
    // The conversion uses the single-precision 273.15, so the expected value is built from floats;
    // a double 273.15 would break the exact comparison.
    EXPECT_EQ(t_(k), double(300.5f) - double(273.15f));
    EXPECT_EQ(p_(k), 101325.5);
  }
  // Going back in time must give the first record again: 300 K less the single-precision offset.
  get_wind(0.0, u_, v_, p_, t_, q_);
  EXPECT_EQ(t_(1), 26.850006103515625);
}

TEST_F(AirForcingTest, RotationFileCountsChecked) {
  // The grid has 4 by 3 = 12 nodes, so a stated count of 13 is just past the limit.
  dir_.write("windrot_geo2proj.gr3", listed_gr3({0.0}, grd.np_global + 1));
  const std::string m = abort_message([&] { get_wind(0.0, u_, v_, p_, t_, q_); });
  EXPECT_NE(m.find("windrot_geo2proj.gr3"), std::string::npos) << m;
  EXPECT_NE(m.find("the node count 13 is outside 0..12"), std::string::npos) << m;
}

TEST_F(AirForcingTest, RadiationLongwaveAndDryNodes) {
  // An empty list is valid, 0 being the lower limit of the count, and leaves all winds unrotated.
  dir_.write("windrot_geo2proj.gr3", listed_gr3({}));
  get_wind(0.0, u_, v_, p_, t_, q_);
  for (int k = 1; k <= dom.npa; ++k) {
    air.albedo(k) = 0.1;
    fld.tr_nd(1, 2, k) = 20.0;
    fld.tr_nd(2, 2, k) = 35.0;
  }
  // Albedo 1 absorbs nothing, and 1.5 would give (1 - 1.5) * 500 = -250, which is cut off at 0.
  air.albedo(1) = 1.0;
  air.albedo(2) = 1.5;
  fld.tr_nd(1, 2, 3) = 0.0;
  lev.idry(4) = 1;
  // Distinct marker values on the dry node show that its turbulent fluxes and stress are left
  // untouched, while its radiation is still filled in.
  air.sensible_flux(4) = 7.0, air.latent_heat(4) = 8.0, air.tau_air_x(4) = 9.0, air.tau_air_y(4) = 10.0;
  fluxes(2);
  EXPECT_EQ(input_loads("sflux.gr3"), 0);
  EXPECT_EQ(air.solar_radiation(1), 0.0);
  EXPECT_EQ(air.solar_radiation(2), 0.0);
  EXPECT_EQ(air.solar_radiation(5), (1.0 - 0.1) * 500.0);
  EXPECT_EQ(air.downward_longwave(5), 300.0);
  // Upward longwave follows the fourth power of the absolute surface temperature: node 3 is at 0
  // degC, node 5 at 20 degC.
  EXPECT_NEAR(air.upward_longwave(3), 315.63694742083834, 1e-12);
  EXPECT_NEAR(air.upward_longwave(5), 418.73822900258654, 1e-12);
  // Water at 20 degC under air at 26.85 degC and dry: sensible heat enters the water, latent
  // heat leaves it; the stress opposes the wind.
  EXPECT_LT(air.sensible_flux(5), 0.0);
  EXPECT_GT(air.latent_heat(5), 0.0);
  EXPECT_LT(air.tau_air_x(5), 0.0);
  EXPECT_EQ(air.sensible_flux(4), 7.0);
  EXPECT_EQ(air.latent_heat(4), 8.0);
  EXPECT_EQ(air.tau_air_x(4), 9.0);
  EXPECT_EQ(air.tau_air_y(4), 10.0);
  EXPECT_EQ(air.downward_longwave(4), 300.0);
}

TEST_F(AirForcingTest, ConstantFluxesOfNws3) {
  dir_.write("windrot_geo2proj.gr3", listed_gr3({}));
  get_wind(0.0, u_, v_, p_, t_, q_);
  for (int k = 1; k <= dom.npa; ++k) fld.tr_nd(1, 2, k) = 10.0, fld.tr_nd(2, 2, k) = 30.0;
  // Node 1 gets factor 0 and node 2 factor 2; the other nodes are unlisted and keep the fluxes
  // computed from the air fields.
  dir_.write("sflux.gr3", listed_gr3({0.0, 2.0}));
  fluxes(3, 40.0, 200.0);
  fluxes(3, 40.0, 200.0);
  // Unlike the rotation file, this one is read again on every call.
  EXPECT_EQ(input_loads("sflux.gr3"), 2);
  for (int k = 1; k <= dom.npa; ++k) {
    const int g = dom.iplg(k);
    if (g > 2) {
      EXPECT_EQ(air.downward_longwave(k), 300.0);
      continue;
    }
    const double f = g == 1 ? 0.0 : 2.0;
    // For node 2 this is 40 * 2 = 80, and the solar radiation 200 * 2 = 400; the remaining heat
    // terms are zeroed.
    EXPECT_EQ(air.sensible_flux(k), 40.0 * f);
    EXPECT_EQ(air.solar_radiation(k), 200.0 * f);
    EXPECT_EQ(air.latent_heat(k), 0.0);
    EXPECT_EQ(air.upward_longwave(k), 0.0);
    EXPECT_EQ(air.downward_longwave(k), 0.0);
    if (g == 1) {
      // The net surface heat gain, without solar radiation, must vanish where the factor is 0.
      EXPECT_EQ(-air.sensible_flux(k) - air.latent_heat(k) - air.upward_longwave(k) +
                    air.downward_longwave(k),
                0.0);
    }
  }
}

TEST_F(AirForcingTest, PrecipitationBlend) {
  write_sflux_file(sflux_file_path("sflux_prc_1", 1), constant_fields({{"prate", 1.0}}));
  // Source 2 covers lon 0..1.5 only; its records half a day apart fit its 24-hour window.
  SfluxFileSpec s2 = korvel::test::regular_sflux_grid(4, 4, 0, 0, 0.5, 1);
  s2.times = {0.0, 0.5};
  s2.fields = {{"prate", [](int, int, int) { return 3.0; }}};
  write_sflux_file(sflux_file_path("sflux_prc_2", 1), s2);
  Array1<double> rate(dom.npa);
  get_precip_flux(0.0, rate);
  for (int k = 1; k <= dom.npa; ++k) {
    const double lon = dom.xlon(k) / 0.017453292519943295;
    // Nodes sit at whole degrees, so 1.6 separates lon 0 and 1, inside source 2, from lon 2 and 3,
    // outside it.
    if (lon < 1.6) {
      // Where both sources cover a node they are weighted 1 to 99, giving 298 / 100 = 2.98;
      // elsewhere source 1 stands alone.
      EXPECT_EQ(rate(k), (1.0 + 99.0 * 3.0) / 100.0) << k;
    } else {
      EXPECT_EQ(rate(k), 1.0) << k;
    }
  }
}

}  // namespace
