// Atmospheric forcing and wind stress of the step: the drag table, the two stress branches, the
// record advance of nws = 0, 1, 3 and 4.
#include <gtest/gtest.h>

#include "fixtures/kernel_state.hpp"
#include "fixtures/sflux_files.hpp"
#include "forcing/atmosphere.hpp"
#include "runtime/text_series.hpp"
#include "runtime/units.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/forcing_state.hpp"
#include "state/vgrid_state.hpp"
#include "state/levels_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "step/step_atmosphere.hpp"
#include "step/step_phases.hpp"
#include "state_reset.hpp"
#include "state_table.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::TempDir;

namespace {

// The comparison is exact, so the order of operations and the precision of the constants inside
// wind_drag_coefficient matter: a change in the last digit fails here.
TEST(WindDrag, BoundsAndMiddle) {
  EXPECT_EQ(wind_drag_coefficient(3.0), 0.0009880000352859497);
  EXPECT_EQ(wind_drag_coefficient(20.0), 0.001870000034570694);
  EXPECT_EQ(wind_drag_coefficient(60.0), 0.003760000228881836);
}

// Inputs for three nodes, indexed from 1. Only dry(3) is set, so nodes 1 and 2 count as wet
// through the initial value of the array.
struct StressCase {
  Array1<double> u{3}, v{3}, tx{3}, ty{3}, f{3};
  Array1<int> dry{3};
  Array2<double> ws{2, 3};
  StressCase() {
    u(1) = 20.0, v(1) = 0.0;  // 20 m/s east
    u(2) = 0.0, v(2) = 0.0;   // calm
    u(3) = 3.0, v(3) = 4.0;   // 5 m/s, dry
    dry(3) = 1;
    // tx and ty differ in sign and size, so a swapped component or a lost sign shows. With f = 2.0
    // a squared factor shows up as 4.
    for (int i = 1; i <= 3; ++i) tx(i) = 0.1 * i, ty(i) = -0.2 * i, f(i) = 2.0;
  }
};

TEST(WindStress, SpeedBranchAndBulkBranch) {
  StressCase c;
  // With the flag false the stress comes from the wind speed: drag * speed * component * 0.001293
  // * 0.5, about 4.84e-4 at node 1. Neither f nor the density 1025 enters the expected value. The
  // constant is widened from single precision to match the kernel bit for bit.
  wind_stress_kernel(3, false, 0.5, 1025.0, c.u, c.v, c.tx, c.ty, c.f, c.dry, c.ws);
  EXPECT_EQ(c.ws(1, 1), 0.001870000034570694 * 20.0 * 20.0 * double(0.001293f) * 0.5);
  EXPECT_EQ(c.ws(2, 1), 0.0);
  EXPECT_EQ(c.ws(1, 2), 0.0);
  EXPECT_EQ(c.ws(2, 2), 0.0);
  EXPECT_GT(c.ws(2, 3), 0.0);  // dry nodes too
  // c.ws still holds the first call's results, so the zeros expected at dry node 3 prove that this
  // branch overwrites them and does not merely skip the node.
  wind_stress_kernel(3, true, 0.5, 1025.0, c.u, c.v, c.tx, c.ty, c.f, c.dry, c.ws);
  // The given stress is ramped by 0.5, divided by the density, reversed in sign and multiplied by
  // f squared: -(0.5 * 0.1 / 1025) * 4, about -1.95e-4.
  EXPECT_EQ(c.ws(1, 1), -(0.5 * 0.1 / 1025.0) * 4.0);
  EXPECT_EQ(c.ws(2, 2), -(0.5 * -0.4 / 1025.0) * 4.0);
  EXPECT_EQ(c.ws(1, 3), 0.0);
  EXPECT_EQ(c.ws(2, 3), 0.0);
}

// Sets up a small serial mesh with the air arrays sized to it and both log units open. Each test
// then chooses nws and places the records itself.
class StepAtmosphere : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = param;
    // The domain has to be installed before dom.npa is read for the array sizes below.
    korvel::test::install_serial_domain(
        korvel::test::rectangle_mesh(2, 1, korvel::test::MeshKind::triangles), 1);
    const int n = dom.npa;
    for (Array1<double>* a : {&air.wind_u1, &air.wind_v1, &air.wind_u2, &air.wind_v2,
                              &air.wind_u, &air.wind_v, &air.air_pressure1, &air.air_pressure2,
                              &air.air_pressure, &air.windfactor})
      a->resize(n);
    air.wind_stress.resize(2, n);
    air.windfactor.fill(1.0);
    lev.idry.resize(n);
    // One record interval spans two steps, so a step can fall halfway between records.
    param.wtiminc = 100.0;
    param.dt = 50.0;
    ASSERT_TRUE(open_unit(unit_mirror, "mirror.out", OpenStatus::replace));
    ASSERT_TRUE(open_unit(unit_nonfatal, "nonfatal_0000", OpenStatus::replace));
  }
  // Some tests have already closed a unit to read its file, so close_unit must accept a unit that
  // is no longer open.
  void TearDown() override {
    close_unit(unit_mirror);
    close_unit(unit_nonfatal);
    close_text_series();
    korvel::test::reset_model_state(saved_);
  }
  // The relative file names of the units and series resolve here. As a member it exists before
  // SetUp opens the files and outlives their closing in TearDown.
  TempDir dir_;
  Settings saved_;
};

TEST_F(StepAtmosphere, NoForcingZeroesWindsKeepsPressure) {
  param.nws = 0;
  air.wind_u.fill(3.0);
  air.wind_u2.fill(3.0);
  air.air_pressure.fill(101000.0);
  step_atmosphere();
  step_wind_stress();
  for (int i = 1; i <= dom.npa; ++i) {
    EXPECT_EQ(air.wind_u(i), 0.0);
    EXPECT_EQ(air.wind_u2(i), 0.0);
    EXPECT_EQ(air.air_pressure(i), 101000.0);
    EXPECT_EQ(air.wind_stress(1, i), 0.0);
  }
  // The unit is closed first so that buffered text reaches the file. The exact match also shows
  // that step_atmosphere logs nothing for nws = 0.
  close_unit(unit_mirror);
  EXPECT_EQ(dir_.read("mirror.out"), " done adjusting wind stress ...\n");
}

TEST_F(StepAtmosphere, UniformWindAdvancesAtTheLaterTime) {
  param.nws = 1;
  // Records at 0 and 100 were read at the start; the step reads on from the third. The third
  // record's time is off: one warning.
  dir_.write("wind.th", "0 1 0\n100 2 0\n250 4 2\n300 8 0\n");
  air.wind_th = open_text_series("wind.th");
  double t = 0.0, uv[2];
  // Moves the file position past the first two records. The values read are dropped, and the
  // matching state is set by hand below.
  for (int r = 0; r < 2; ++r) text_series(air.wind_th).read_record(t, uv, 2);
  air.wind_t1 = 0.0, air.wind_t2 = 100.0;
  air.wind_u1.fill(1.0), air.wind_u2.fill(2.0);
  run.time = 50.0;
  step_atmosphere();
  // Halfway between the records: 0.5 * 1 + 0.5 * 2 = 1.5.
  EXPECT_EQ(air.wind_u(1), 1.5);
  run.time = 100.0;  // equal to wind_t2: advances
  step_atmosphere();
  EXPECT_EQ(air.wind_t1, 100.0);
  // The new time is the old one plus wtiminc, not the 250 written in the file. The next record, at
  // 300, therefore fits the interval and adds no second warning.
  EXPECT_EQ(air.wind_t2, 200.0);
  // At the moment of an advance the weight of the new record 2 is zero, so the result is the old
  // record 2, now record 1.
  EXPECT_EQ(air.wind_u(1), 2.0);
  EXPECT_EQ(air.wind_u2(2), 4.0);
  EXPECT_EQ(air.wind_v2(2), 2.0);
  run.time = 200.0;
  step_atmosphere();
  EXPECT_EQ(air.wind_u(1), 4.0);
  close_unit(unit_nonfatal);
  EXPECT_EQ(korvel::test::lines_of(dir_.read("nonfatal_0000")).size(), 1u);
  // The file ends: the next advance stops the run naming the file.
  run.time = 400.0;
  const std::string m = korvel::test::abort_message([] { step_atmosphere(); });
  EXPECT_NE(m.find("wind.th"), std::string::npos) << m;
}

TEST_F(StepAtmosphere, NodeWindsAndPressureFromTheRecord) {
  param.nws = 4;
  const int np = grd.np_global;
  std::string rec1 = "0", rec2 = "100", rec3 = "200";
  // A record holds three blocks after its time, each in global node order: u as g, v as 10 + g,
  // pressure as 100000 + g. The offsets reveal a mixed-up block or node.
  for (int k = 0; k < 3; ++k)
    for (int g = 1; g <= np; ++g) {
      rec1 += " 0";
      rec2 += " 0";
      rec3 += " " + std::to_string(k == 2 ? 100000 + g : 10 * k + g);
    }
  dir_.write("wind.th", rec1 + "\n" + rec2 + "\n" + rec3 + "\n");
  air.wind_th = open_text_series("wind.th");
  double t = 0.0;
  std::vector<double> buf(3 * np);
  for (int r = 0; r < 2; ++r) text_series(air.wind_th).read_record(t, buf.data(), 3 * np);
  air.wind_t1 = 0.0, air.wind_t2 = 100.0;
  run.time = 100.0;
  step_atmosphere();
  for (int l = 1; l <= dom.npa; ++l) {
    // The file is ordered by global node number, so the local index must be mapped before
    // comparing.
    const int g = dom.iplg(l);
    EXPECT_EQ(air.wind_u2(l), g);
    EXPECT_EQ(air.wind_v2(l), 10 + g);
    EXPECT_EQ(air.air_pressure2(l), 100000 + g);
    // The interpolated pressure equals record 1, which took over the zeros that record 2 held
    // before the advance.
    EXPECT_EQ(air.air_pressure(l), 0.0);
  }
}

// nws 3 with the heat budget: at the advance the fluxes come from the old record 2 and the
// "sflux.th" values read in the step before; record 1 takes record 2; one line every step.
TEST_F(StepAtmosphere, GriddedRecordsWithHeatBudget) {
  param.nws = 3, param.ihconsv = 1, param.rho0 = 1000.0;
  param.start_year = 2000, param.start_month = 1, param.start_day = 1;
  param.start_hour = param.utc_start = 0.0;
  param.wtiminc = 3600.0, param.dt = 1800.0;
  // A plane grid placed at lon/lat 0..2, 0..1 degrees.
  const int n = dom.npa;
  dom.xlon.resize(n), dom.ylat.resize(n);
  // 0.017 is close to pi / 180, so the angles are in radians: x = 2 gives 0.034, about 1.95
  // degrees.
  for (int i = 1; i <= n; ++i) dom.xlon(i) = dom.x(i) * 0.017, dom.ylat(i) = dom.y(i) * 0.017;
  dir_.write("sflux/sflux_inputs.txt", "&sflux_inputs /\n");
  korvel::test::SfluxFileSpec s = korvel::test::regular_sflux_grid(5, 4, -1, -1, 1, 1);
  // Times are in days, so 1/24 is one wtiminc of 3600 s.
  s.times = {0.0, 1.0 / 24, 2.0 / 24, 3.0 / 24};
  for (const char* v : {"uwind", "vwind", "prmsl", "stmp", "spfh", "dlwrf", "dswrf"}) {
    const std::string name = v;
    // rec counts from 1: the wind is 3 at 0 s, 6 at 3600 s and 9 at 7200 s.
    s.fields.push_back({name, [name](int rec, int, int) {
                          return name == "prmsl" ? 101325.0 : name == "stmp" ? 290.0 + rec
                               : name == "spfh"  ? 0.005 : 3.0 * rec;
                        }});
  }
  korvel::test::write_sflux_file(korvel::test::sflux_file_path("sflux_air_1", 1), s);
  korvel::test::write_sflux_file(korvel::test::sflux_file_path("sflux_rad_1", 1), s);
  dir_.write("windrot_geo2proj.gr3", "t\n0 0\n");
  // Gives global node 1 the value 2.0, the factor by which the "sflux.th" values are multiplied in
  // the fluxes checked below.
  dir_.write("sflux.gr3", "t\n0 1\n1 0 0 2.0\n");
  dir_.write("sflux.th", "0 10 20\n1800 11 21\n3600 12 22\n5400 13 23\n");
  for (Array1<double>* a : {&air.air_temperature, &air.air_temperature2, &air.specific_humidity,
                            &air.specific_humidity2, &air.solar_radiation, &air.sensible_flux,
                            &air.latent_heat, &air.upward_longwave, &air.downward_longwave,
                            &air.tau_air_x, &air.tau_air_y, &air.total_heat_flux, &air.albedo})
    a->resize(n);
  vgrid.nvrt = 1;
  fld.tr_nd.resize(2, 1, n);
  fld.uu_node.resize(1, n);
  fld.vv_node.resize(1, n);
  // The sflux reader's state is global, so it is cleared here and again at the end to keep one
  // test's files out of another.
  sflux.reset();
  // The start: records at 0 and 3600 s, "sflux.th" at its first line.
  air.wind_t1 = 0.0, air.wind_t2 = 3600.0;
  get_wind(0.0, air.wind_u1, air.wind_v1, air.air_pressure1, air.air_temperature,
           air.specific_humidity);
  get_wind(3600.0, air.wind_u2, air.wind_v2, air.air_pressure2, air.air_temperature2,
           air.specific_humidity2);
  air.sflux_th = open_text_series("sflux.th");
  double t = 0.0, f[2];
  text_series(air.sflux_th).read_line_record(t, f, 2);
  air.sflux_th_flux1 = f[0], air.sflux_th_flux2 = f[1];
  // Kept before the steps, because the advance replaces record 2.
  const double t2_old = air.air_temperature2(1);
  run.time = 1800.0, run.it = 1;
  step_atmosphere();  // no advance; reads the line of 1800 s
  EXPECT_EQ(air.sflux_th_flux1, 11.0);
  // The mean of 3 and 6, as 1800 s lies halfway between the records.
  EXPECT_NEAR(air.wind_u(1), 4.5, 1e-6);  // the times pass through single precision
  run.time = 3600.0, run.it = 2;
  step_atmosphere();  // advance: fluxes with (11, 21), then the line of 3600 s
  int g1 = 0;
  ASSERT_TRUE(dom.node_local(1, g1));
  // 2.0 * 11, from the line of 1800 s. Reading the next line before computing the fluxes would
  // give 24 instead.
  EXPECT_EQ(air.sensible_flux(g1), 22.0);
  EXPECT_EQ(air.solar_radiation(g1), 42.0);
  // The same flux as sensible_flux with its sign reversed.
  EXPECT_EQ(air.total_heat_flux(g1), -22.0);
  EXPECT_EQ(air.sflux_th_flux1, 12.0);
  EXPECT_EQ(air.air_temperature(1), t2_old);
  EXPECT_EQ(air.wind_t2, 7200.0);
  EXPECT_NEAR(air.wind_u2(1), 9.0, 1e-6);
  step_wind_stress();
  close_unit(unit_mirror);
  const std::string log = dir_.read("mirror.out");
  EXPECT_NE(log.find(" heat budge model completes...\n"), std::string::npos);
  // The expected line is 32 characters long with its newline, so this checks that it ends the log.
  // A change of the message needs a new length here.
  EXPECT_EQ(log.substr(log.size() - 32), " done adjusting wind stress ...\n");
  close_unit(unit_nonfatal);
  // The record times match the interval, so no warning is written.
  EXPECT_EQ(dir_.read("nonfatal_0000"), "");
  sflux.reset();
}

}  // namespace
