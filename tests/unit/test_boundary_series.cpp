// The open-boundary series at start-up: text series land in their slots of th_value; netCDF
// series (classic and netCDF-4, written here with netCDF-C) whose values encode component,
// level, node and record land at the right ath2 entries for all four kinds of file, positioned
// at random start times; and every check message, the new shape checks included.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fixtures/boundary_nc_file.hpp"
#include "init/init_phases.hpp"
#include "init/tracer_modules.hpp"
#include "runtime/netcdf_file.hpp"
#include "runtime/text_series.hpp"
#include "state/grid_state.hpp"
#include "state/obc_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::TempDir;

namespace {

constexpr int kNvrt = 3;

using korvel::fixtures::write_nc_series;
using NcSpec = korvel::fixtures::NcSeriesSpec;

// All four indices count from 1, so record r holds the values for time (r - 1) times the file's
// step.
float code(int c, int k, int j, int r) { return korvel::fixtures::nc_series_code(c, k, j, r); }
void write_nc(const std::string& path, const NcSpec& s) { write_nc_series(path, s); }

// Tests fill the global param, run, vgrid, grd and obc, write their files, then call
// init_boundary_series() and read obc back. The last index of the obc arrays is the slot: 1 for
// elevation, 2 for flow or velocity, 5 for tracers.
class BoundarySeries : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the lines below change param, because TearDown hands this copy to
    // reset_model_state().
    saved_ = param;
    setup_tracer_modules();  // TEM and SAL, one tracer each
    param.dt = 100.0;
    run.time = 0.0;
    vgrid.nvrt = kNvrt;
    grd.nope_global = 4;
    grd.neta_global = 9;
    // A fresh ObcForcing drops the counts and series handles of the previous test, so a test gets
    // just the kinds of series it switches on itself.
    obc = ObcForcing();
    // th_dt is indexed by tracer and slot; th_time adds the time level (1 earlier, 2 later)
    // between them, and th_value puts the boundary first. ath2 runs over component, level, node,
    // time level and slot. The 4 boundaries and 9 nodes match nope_global and neta_global above.
    obc.th_dt.resize(2, 5);
    obc.th_time.resize(2, 2, 5);
    obc.th_value.resize(4, 2, 2, 5);
    obc.ath2.resize(2, kNvrt, 9, 2, 5);
  }
  void TearDown() override {
    close_text_series();
    close_kept_netcdf();
    korvel::test::reset_model_state(saved_);
  }
  TempDir dir;
  Settings saved_;
};

// The start at 200 s falls differently in each file. It is a record time of elev.th (step 100), so
// that record becomes the earlier level and 300 the later one. In flux.th (step 150) it lies
// between records, which gives 150 and 300. The tracer files (step 200) give 200 and 400.
TEST_F(BoundarySeries, TextSeriesLandInTheirSlots) {
  dir.write("elev.th", "0 1 2\n100 3 4\n200 5 6\n300 7 8\n");
  dir.write("flux.th", "0 -1\n150 -2\n300 -3\n");
  dir.write("TEM_1.th", "0 11 12 13\n200 21 22 23\n400 31 32 33\n");
  dir.write("SAL_1.th", "0 41 42 43\n200 51 52 53\n400 61 62 63\n");
  obc.n_elev_th_bnd = 2, obc.n_flux_th_bnd = 1, obc.n_tr_th_bnd(1) = 3, obc.n_tr_th_bnd(2) = 3;
  obc.tr_th_series.resize(2);
  // Tracer series are opened by the test and passed in as handles, whereas elev.th and flux.th are
  // opened during init_boundary_series(), which is why only those two handles are checked at the
  // end.
  obc.tr_th_series(1) = open_text_series("TEM_1.th");
  obc.tr_th_series(2) = open_text_series("SAL_1.th");
  run.time = 200.0;
  init_boundary_series();
  const ObcForcing& o = obc;
  EXPECT_EQ(o.th_dt(1, 1), 100.0);
  EXPECT_EQ(o.th_time(1, 1, 1), 200.0);
  EXPECT_EQ(o.th_time(1, 2, 1), 300.0);
  EXPECT_EQ(o.th_value(2, 1, 1, 1), 6.0);
  EXPECT_EQ(o.th_value(1, 1, 2, 1), 7.0);
  EXPECT_EQ(o.th_dt(1, 2), 150.0);
  EXPECT_EQ(o.th_time(1, 1, 2), 150.0);
  EXPECT_EQ(o.th_value(1, 1, 2, 2), -3.0);
  for (int t = 1; t <= 2; ++t) {
    EXPECT_EQ(o.th_dt(t, 5), 200.0);
    EXPECT_EQ(o.th_time(t, 1, 5), 200.0);
    EXPECT_EQ(o.th_time(t, 2, 5), 400.0);
    for (int j = 1; j <= 3; ++j) {
      // The formula rebuilds the file's digits: tracer 2, boundary 3 gives 60 - 30 + 20 + 3 = 53,
      // the last value of the 200 s row in SAL_1.th. The later level is 10 higher, 63.
      EXPECT_EQ(o.th_value(j, t, 1, 5), 30.0 * t - 30 + 20 + j) << t << j;
      EXPECT_EQ(o.th_value(j, t, 2, 5), 30.0 * t - 30 + 30 + j) << t << j;
    }
  }
  EXPECT_GT(o.elev_th_series, 0);
  EXPECT_GT(o.flux_th_series, 0);
}

struct NcCase {
  std::string name;
  bool netcdf4;
  int kind;  // 0 elevation, 1 velocity, 2 temperature and salinity
  std::uint32_t seed;
};
// GoogleTest finds this overload by argument lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const NcCase& c, std::ostream* os) { *os << c.name; }

class NcSeries : public BoundarySeries, public ::testing::WithParamInterface<NcCase> {};

TEST_P(NcSeries, RecordsLandAtTheirEntries) {
  const NcCase& c = GetParam();
  std::mt19937 gen(c.seed);
  // Whole multiples of dt from 100 to 1200 s are exact in single precision, so the cast to the
  // file's float step loses nothing and the times below can be compared with EXPECT_EQ. The
  // interval also never drops below dt, which the dt_wrong case shows being refused.
  const double interval = param.dt * std::uniform_int_distribution<int>(1, 12)(gen);
  run.time = param.dt * std::uniform_int_distribution<int>(0, 40)(gen);
  // Whole intervals before the start. With an interval of 300 and a start at 1000, n is 3, and the
  // start lies between record 4 at 900 s and record 5 at 1200 s.
  const int n = static_cast<int>(run.time / interval);
  NcSpec s;
  s.netcdf4 = c.netcdf4;
  s.step = static_cast<float>(interval);
  // Records n + 1 and n + 2 must exist. Elevation files end exactly there, while velocity and
  // tracer files carry one and two spare records.
  s.records = n + 2 + c.kind;
  s.nodes = c.kind == 0 ? 9 : c.kind == 1 ? 5 : 4;
  s.levels = c.kind == 0 ? 1 : kNvrt;
  s.comps = c.kind == 1 ? 2 : 1;
  int slot = 1;
  if (c.kind == 0) {
    write_nc("elev2D.th.nc", s);
    obc.n_elev_nc_bnd = 2, obc.n_elev_nc_nodes = s.nodes;
  } else if (c.kind == 1) {
    write_nc("uv3D.th.nc", s);
    obc.n_uv_nc_bnd = 1, obc.n_uv_nc_nodes = s.nodes;
    slot = 2;
  } else {
    // Both files come from the same spec and hold the same codes, so the values cannot tell them
    // apart; the path check at the end ties the second tracer to its own file.
    write_nc("TEM_3D.th.nc", s);
    write_nc("SAL_3D.th.nc", s);
    obc.n_tr_nc_nodes(1) = obc.n_tr_nc_nodes(2) = s.nodes;
    slot = 5;
  }
  init_boundary_series();
  const ObcForcing& o = obc;
  EXPECT_EQ(o.th3d_dt(slot), interval);
  EXPECT_EQ(o.th3d_time(1, slot), n * interval);
  EXPECT_EQ(o.th3d_time(2, slot), (n + 1) * interval);
  // The bracket is closed on the left and open on the right: a start on a record time takes that
  // record as the earlier one.
  EXPECT_LE(o.th3d_time(1, slot), run.time);
  EXPECT_LT(run.time, o.th3d_time(2, slot));
  // Walks the whole slot, not just the part the file fills, so a value written outside the file's
  // nodes, levels or components shows up as a nonzero entry.
  for (int r = 1; r <= 2; ++r)
    for (int j = 1; j <= 9; ++j)
      for (int k = 1; k <= kNvrt; ++k)
        for (int cc = 1; cc <= 2; ++cc) {
          // A tracer file has one component, yet both component entries of ath2 are filled, one
          // per tracer, hence the exception for kind 2.
          const bool held = j <= s.nodes && k <= s.levels && (c.kind == 2 || cc <= s.comps);
          // Tracers: the component index is the global tracer index, each from its own file.
          const float want = held ? code(c.kind == 2 ? 1 : cc, k, j, n + r) : 0.0f;
          EXPECT_EQ(o.ath2(cc, k, j, r, slot), want) << r << " " << j << " " << k << " " << cc;
        }
  const int id = c.kind == 0 ? o.ncid_elev_nc : c.kind == 1 ? o.ncid_uv_nc : o.ncid_tr_nc(2);
  EXPECT_EQ(kept_netcdf(id).path(), c.kind == 0 ? "elev2D.th.nc" : c.kind == 1 ? "uv3D.th.nc" : "SAL_3D.th.nc");
}

// The two late cases repeat elev_classic and uv_nc4 with another seed, and so with other draws of
// interval and start.
INSTANTIATE_TEST_SUITE_P(Files, NcSeries,
                         ::testing::Values(NcCase{"elev_classic", false, 0, 1}, NcCase{"elev_nc4", true, 0, 2},
                                           NcCase{"uv_classic", false, 1, 3}, NcCase{"uv_nc4", true, 1, 4},
                                           NcCase{"tr_classic", false, 2, 5}, NcCase{"tr_nc4", true, 2, 6},
                                           NcCase{"elev_late", false, 0, 7}, NcCase{"uv_late", true, 1, 8}),
                         [](const auto& i) { return i.param.name; });

// With hourly records, 7200 s is two whole intervals, so records 3 and 4 are loaded.
TEST_F(BoundarySeries, ExampleOfTwoHoursIn) {
  NcSpec s;
  s.nodes = 9;
  write_nc("elev2D.th.nc", s);
  obc.n_elev_nc_bnd = 1, obc.n_elev_nc_nodes = 9;
  run.time = 7200.0;
  init_boundary_series();
  EXPECT_EQ(obc.th3d_time(1, 1), 7200.0);
  EXPECT_EQ(obc.th3d_time(2, 1), 10800.0);
  EXPECT_EQ(obc.ath2(1, 1, 4, 1, 1), code(1, 1, 4, 3));
  EXPECT_EQ(obc.ath2(1, 1, 4, 2, 1), code(1, 1, 4, 4));
}

struct NcBad {
  std::string name;
  int kind;         // 0 elevation, 1 velocity, 2 tracers
  NcSpec spec;
  std::string message;  // the message, or its start when it ends with the library's text
  double start = 0.0;
  float sal_step = 0.0f;  // a different "time_step" for "SAL_3D.th.nc"
};
void PrintTo(const NcBad& c, std::ostream* os) { *os << c.name; }

class NcBadFiles : public BoundarySeries, public ::testing::WithParamInterface<NcBad> {};

TEST_P(NcBadFiles, StopWithTheirMessage) {
  const NcBad& b = GetParam();
  NcSpec s = b.spec;
  if (b.kind == 0) {
    // The "open" case is recognised by its name and leaves the file out, so renaming it in the
    // table would make the file appear.
    if (b.name != "open") write_nc("elev2D.th.nc", s);
    obc.n_elev_nc_bnd = 1, obc.n_elev_nc_nodes = 3;
  } else if (b.kind == 1) {
    write_nc("uv3D.th.nc", s);
    obc.n_uv_nc_bnd = 1, obc.n_uv_nc_nodes = 3;
  } else {
    write_nc("TEM_3D.th.nc", s);
    // Changed only after the temperature file is written, so the two files disagree in their step
    // and nothing else.
    if (b.sal_step != 0.0f) s.step = b.sal_step;
    write_nc("SAL_3D.th.nc", s);
    obc.n_tr_nc_nodes(1) = obc.n_tr_nc_nodes(2) = 3;
  }
  run.time = b.start;
  const std::string m = abort_message([] { init_boundary_series(); });
  // Only the start is compared, since some messages go on with text from the netCDF library.
  EXPECT_EQ(m.substr(0, b.message.size()), b.message);
}

NcSpec uv() {
  NcSpec s;
  s.levels = kNvrt, s.comps = 2;
  return s;
}
NcSpec tr() {
  NcSpec s;
  s.levels = kNvrt;
  return s;
}
// The spec is taken by value, so each case alters its own copy. The plain function pointer accepts
// only lambdas without captures.
NcSpec with(NcSpec s, void (*f)(NcSpec&)) {
  f(s);
  return s;
}

// Each entry departs from a valid setup in one respect, so that no other check stops the run
// first. The default file holds six hourly records: a start at 6 h needs record 7 at once and
// fails on the first read, while a start at 5 h finds record 6 and fails on the second.
const NcBad kNcBad[] = {
    {"open", 0, NcSpec(), " init: elev2D.th.nc elev2D.th.nc No such file"},
    {"no_nodes_dim", 0, with(NcSpec(), [](NcSpec& s) { s.nodes_dim = false; }),
     " init: # of open nodes(1): elev2D.th.nc has no dimension nOpenBndNodes"},
    {"nodes_len", 1, with(uv(), [](NcSpec& s) { s.nodes = 4; }),
     " init: # of open nodes(2): uv3D.th.nc dimension nOpenBndNodes, length 4 expected 3"},
    {"no_time_step", 2, with(tr(), [](NcSpec& s) { s.time_step = false; }), "init: nc dt5"},
    {"time_step_two", 0, with(NcSpec(), [](NcSpec& s) { s.step_values = 2; }),
     " init: nc dt2: elev2D.th.nc time_step holds 2 values, expected 1"},
    {"dt_wrong", 1, with(uv(), [](NcSpec& s) { s.step = 50.0f; }), "INIT: uv3D.th dt wrong"},
    {"no_series", 2, with(tr(), [](NcSpec& s) { s.series = false; }), "init: time_series5"},
    {"three_dims", 0, with(NcSpec(), [](NcSpec& s) { s.series_dims = 3; }),
     " init: time_series: elev2D.th.nc time_series has 3 dimensions, expected 4"},
    {"levels", 1, with(uv(), [](NcSpec& s) { s.levels = 1; }),
     " init: time_series3: uv3D.th.nc dimension nLevels of time_series, length 1 expected 3"},
    {"components", 2, with(tr(), [](NcSpec& s) { s.comps = 2; }),
     " init: time_series5: TEM_3D.th.nc dimension nComponents of time_series, length 2 expected 1"},
    {"record1", 0, NcSpec(), " init: time_series1 elev2D.th.nc ", 6 * 3600.0},
    {"record2", 0, NcSpec(), " init: time_series2 elev2D.th.nc ", 5 * 3600.0},
    {"record2_uv", 1, uv(), " init: time_series4 uv3D.th.nc ", 5 * 3600.0},
    {"record2_tr", 2, tr(), " init: time_series7 TEM_3D.th.nc ", 5 * 3600.0},
    {"shared_dt", 2, tr(), " INIT: tracer models must share dt for tr3D.th: 2 3600.0 3601", 0.0, 3601.0f},
};
// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Messages, NcBadFiles, ::testing::ValuesIn(kNcBad),
                         [](const auto& i) { return i.param.name; });

// The checks run one after another on the same state, so each block switches off what stopped the
// previous one. Here 10 velocity nodes exceed the 9 that ath2 holds, while the 3 nodes of the
// second tracer would fit.
TEST_F(BoundarySeries, SizeOfAth2AndTextChecks) {
  obc.n_uv_nc_nodes = 10;
  obc.n_tr_nc_nodes(2) = 3;
  EXPECT_EQ(abort_message([] { init_boundary_series(); }),
            " INIT: Dimension overflow for ath2: 0 10 0 3 0 0 0 0 0 0 0 0 0");
  obc.n_uv_nc_nodes = 0;
  obc.n_tr_nc_nodes(2) = 0;
  // A step of 50 s is shorter than dt = 100.
  dir.write("elev.th", "0 1\n50 2\n");
  obc.n_elev_th_bnd = 1;
  EXPECT_EQ(abort_message([] { init_boundary_series(); }), "INIT: check elev.th");
  obc.n_elev_th_bnd = 0;
  obc.n_flux_th_bnd = 1;
  EXPECT_EQ(abort_message([] { init_boundary_series(); }), "input error: cannot open file flux.th");
  // The step equals dt here, so it is the first time, 60 instead of 0, that is refused.
  dir.write("flux.th", "60 1\n160 2\n");
  EXPECT_EQ(abort_message([] { init_boundary_series(); }), "INIT: check flux.th");
  obc.n_flux_th_bnd = 0;
  dir.write("TEM_1.th", "0 1 1\n50 2 2\n100 3 3\n");
  obc.n_tr_th_bnd(1) = 2;
  obc.tr_th_series.resize(2);
  obc.tr_th_series(1) = open_text_series("TEM_1.th");
  EXPECT_EQ(abort_message([] { init_boundary_series(); }), "INIT: check type I");
}

}  // namespace
