// Flux regions, nudging factors, vegetation, TVD flags and the nudging series on one process:
// values, messages with their values, the records loaded around the start time, and the
// step's reading of the later records with the interpolated target.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/subdomain_builder.hpp"
#include "init/init_phases.hpp"
#include "init/init_scratch.hpp"
#include "init/nudging_files.hpp"
#include "runtime/netcdf_file.hpp"
#include "state/fields_state.hpp"
#include "state/momentum_state.hpp"
#include "state/nudging_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"
#include "state_reset.hpp"
#include "step/step_phases.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// Seventeen significant digits bring a double back unchanged from text, which the case one step
// above 0.25 depends on. The longest such text has 24 characters and fits the buffer.
std::string real(double x) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", x);
  return b;
}

// Writes one line per value with x and y zero. The counts are a separate argument, elements before
// nodes, so that a case can make them disagree with the mesh.
std::string gr3(const std::vector<double>& v, const std::string& counts = "4 6") {
  std::string s = "title\n" + counts + "\n";
  for (std::size_t i = 0; i < v.size(); ++i) s += std::to_string(i + 1) + " 0 0 " + real(v[i]) + "\n";
  return s;
}

std::string prop(const std::vector<double>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += std::to_string(i + 1) + " " + real(v[i]) + "\n";
  return s;
}

const std::vector<double> ones{1, 1, 1, 1, 1, 1};
const std::vector<double> zeros(6, 0.0);
// The vector is taken by value, so the shared constants stay unchanged. Items count from 1, like
// the node and element numbers in the messages.
std::vector<double> with(std::vector<double> v, int item, double x) {
  v[static_cast<std::size_t>(item - 1)] = x;
  return v;
}

// The 2 x 1 rectangle of triangles (6 nodes, 4 elements) on one process; modules TEM and SAL
// with one tracer each, 2 levels.
class NudgingTest : public ::testing::Test {
 protected:
  // Also called by hand within a test, after TearDown, to start afresh. It therefore replaces each
  // global state object that it uses or sizes its arrays again, instead of relying on what an
  // earlier case left.
  void SetUp() override {
    grd = GridState();
    fill_whole_grid(grd, rectangle_mesh(2, 1, MeshKind::triangles));
    dom = build_rank(grd, block_map(grd.ne_global, 1), 0, 1);
    const int npa = dom.npa;
    param = Settings();
    // This makes 1 / dt = 0.25, the limit that the elevation and velocity factors are tested
    // against.
    param.dt = 4.0;
    // With 1 here tvd.prop is not read; the TVD cases switch to 2.
    param.itr_met = 1;
    param.ntracers = 2;
    param.ntr_module(1) = 1;
    param.ntr_module(2) = 1;
    param.tr_modname(1) = "TEM";
    param.tr_modname(2) = "SAL";
    // First and last tracer of each module: TEM owns tracer 1 alone and SAL tracer 2 alone.
    param.tr_range(1, 1) = param.tr_range(2, 1) = 1;
    param.tr_range(1, 2) = param.tr_range(2, 2) = 2;
    vgrid.nvrt = 2;
    nud = NudgingVegetation();
    nud.elev_nudge.resize(npa);
    nud.uv_nudge.resize(npa);
    nud.tr_nudge_factor.resize(n_tr_modules, npa);
    nud.sav_drag_factor.resize(npa);
    nud.sav_height.resize(npa);
    nud.sav_density.resize(npa);
    // Indexed by tracer, level and local node, the tracer counted over all modules.
    nud.tr_nudge_rec1.resize(2, 2, npa);
    nud.tr_nudge_rec2.resize(2, 2, npa);
    init_scratch.rwork_p_global.resize(grd.np_global);
    fld = ModelFields();
    fld.itvd_e.resize(dom.nea);
    mom.krig_flag_e.resize(dom.nea);  // the kriging flags open the phase
    run = RunState();
  }
  void TearDown() override {
    // The series file stays open between the records that the steps read. It has to be closed
    // before the same path is written again in a test that restarts the fixture, and before the
    // directory goes away.
    close_kept_netcdf();
    korvel::test::reset_model_state(Settings());
  }
  TempDir dir_;
};

// Finds a value by global node number. The -999 for a node that is not held equals no expected
// value, so a missing node fails the comparison.
template <class A>
double node_value(const A& a, int g) {
  for (int l = 1; l <= dom.npa; ++l)
    if (dom.iplg(l) == g) return a(l);
  return -999;
}

TEST_F(NudgingTest, FluxRegions) {
  // Flags are truncated towards zero: -1.5 becomes -1 and 2.9 becomes 2, which is also the largest
  // region.
  dir_.write("fluxflag.prop", prop({-1.5, 0, 2.9, 1}));
  init_flux_regions();
  EXPECT_EQ(fld.max_flux_region, 2);
  const int want[] = {-1, 0, 2, 1};
  for (int l = 1; l <= dom.nea; ++l) EXPECT_EQ(fld.iflux_e(l), want[dom.ielg(l) - 1]);
  dir_.write("fluxflag.prop", prop({1, -2, 1, 1}));
  EXPECT_EQ(abort_message([] { init_flux_regions(); }), "MAIN: fluxflag.prop has <-1");
  // Truncation gives 0, -1, 0 and -1. Nothing is below -1, so the first check passes, but no
  // region is positive and the second one stops.
  dir_.write("fluxflag.prop", prop({0, -1, 0.99, -1.9}));
  EXPECT_EQ(abort_message([] { init_flux_regions(); }), "INIT: fluxflag.prop flag wrong");
  // 3e9 is above 2147483647, the largest 32-bit integer, and must be caught before it is
  // converted.
  dir_.write("fluxflag.prop", prop({1, 1, 3e9, 1}));
  EXPECT_EQ(abort_message([] { init_flux_regions(); }),
            " INIT: fluxflag.prop flag beyond the 32-bit range at element 3 3e+09");
  // This value is outside the 32-bit range too, but a negative one is reported as being below -1.
  dir_.write("fluxflag.prop", prop({1, 1, -1e300, 1}));
  EXPECT_EQ(abort_message([] { init_flux_regions(); }), "MAIN: fluxflag.prop has <-1");
}

// One input of phase 20: what switches it on, the files written, and the message (empty:
// the phase passes and `verify` checks the result).
struct Case {
  std::string name;
  // Runs in the test body, not when the cases are built, because it changes param after SetUp has
  // reset it and writes into the test's own directory.
  std::function<void()> set;
  std::string message;
  // The default lets a case that expects a message, or only a clean pass, leave this out; the test
  // looks whether it is set before calling it.
  std::function<void()> verify = {};
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class NudgingCaseTest : public NudgingTest, public ::testing::WithParamInterface<Case> {};

TEST_P(NudgingCaseTest, ValueOrMessage) {
  GetParam().set();
  if (GetParam().message.empty()) {
    init_nudging_and_flags();
    if (GetParam().verify) GetParam().verify();
  } else {
    // Only the start is compared, so a case may give just the leading part of a message. An actual
    // message that is shorter than the expected one still fails.
    EXPECT_EQ(abort_message([] { init_nudging_and_flags(); }).substr(0, GetParam().message.size()),
              GetParam().message);
  }
}

// The returned lambda copies the values and counts, which must outlive this call because it runs
// only when the test does.
auto elev = [](const std::vector<double>& v, const std::string& counts = "4 6") {
  return [=] { param.inu_elev = 1; write_file("elev_nudge.gr3", gr3(v, counts)); };
};
auto uv = [](const std::vector<double>& v) {
  return [=] { param.inu_uv = 1; write_file("uv_nudge.gr3", gr3(v)); };
};
// Module 2 is SAL. With inu = 1 only the factors are needed; with 2 the series SAL_nu.nc must
// exist as well.
auto tracer = [](int inu, const std::vector<double>& v, const std::string& counts = "4 6") {
  return [=] { param.inu_tr(2) = inu; write_file("SAL_nudge.gr3", gr3(v, counts)); };
};
// The counts go into sav_N.gr3 alone, so the count case has one wrong file between two right ones.
auto sav = [](const std::vector<double>& d, const std::vector<double>& n,
              const std::vector<double>& h, const std::string& counts = "4 6") {
  return [=] {
    param.isav = 1;
    param.sav_cd = 1.13;
    write_file("sav_D.gr3", gr3(d));
    write_file("sav_N.gr3", gr3(n, counts));
    write_file("sav_h.gr3", gr3(h));
  };
};
auto tvd = [](const std::vector<double>& v) {
  return [=] { param.itr_met = 2; write_file("tvd.prop", prop(v)); };
};
// The smallest double above 0.25, so the limit is tested as inclusive without any tolerance.
const double quarter_up = std::nextafter(0.25, 1.0);

// Elevation and velocity factors may reach 1 / dt = 0.25, whereas a tracer factor may reach 1
// whatever dt is. TVD flags are rounded to the nearest integer, halves away from zero, and must
// give 0 or 1: 0.5 and 1.49 pass as 1, -0.49 as 0, while -0.5 and 1.5 become -1 and 2 and stop.
// The messages show the value as read, not the rounded one.
INSTANTIATE_TEST_SUITE_P(
    Inputs, NudgingCaseTest,
    ::testing::Values(
        Case{"elev_one_over_dt", elev(with(zeros, 3, 0.25)), "",
             [] { EXPECT_EQ(node_value(nud.elev_nudge, 3), 0.25); }},
        Case{"elev_above", elev(with(zeros, 3, quarter_up)),
             " Wrong nudging factor at node (1): 3 " + real(quarter_up)},
        Case{"elev_negative", elev(with(zeros, 6, -1)), " Wrong nudging factor at node (1): 6 -1.0"},
        Case{"elev_count", elev(zeros, "4 5"), "Check elev_nudge.gr3"},
        Case{"uv_above", uv(with(zeros, 2, 0.3)), " Wrong nudging factor at node (2): 2 0.3"},
        Case{"tracer_one_any_dt", tracer(1, {1, 1, 0, 0.5, 1, 1}), "",
             [] {
               for (int l = 1; l <= dom.npa; ++l)
                 EXPECT_EQ(nud.tr_nudge_factor(2, l), (std::vector<double>{1, 1, 0, 0.5, 1, 1})[dom.iplg(l) - 1]);
             }},
        Case{"tracer_above_one", tracer(1, with(ones, 4, 1.0000001)),
             " Wrong nudging factor at node (1): 4 1.0000001"},
        Case{"tracer_count", tracer(1, ones, "3 6"), "Check tracer_nudge.gr3"},
        Case{"tracer_no_series", tracer(2, ones), " init: nudging input not found: SAL_nu.nc"},
        Case{"sav_values", sav({0.01, 2, 1, 0, 1, 1}, {0, 3, 1, 1, 1, 1}, {2, 4, 1, 1, 0, 1}), "",
             [] {
               // A zero in any of the three inputs clears all three at that node: node 1 has no
               // density, node 4 no diameter and node 5 no height.
               const double d[] = {0, 2, 1, 0, 0, 1}, n[] = {0, 3, 1, 0, 0, 1}, h[] = {0, 4, 1, 0, 0, 1};
               for (int l = 1; l <= dom.npa; ++l) {
                 const int g = dom.iplg(l) - 1;
                 // Compared exactly, so the factors are multiplied in the order the result is
                 // expected to use; node 2 gives 2 * 0.5 * 3 * 1.13 = 3.39.
                 EXPECT_EQ(nud.sav_drag_factor(l), d[g] * 0.5 * n[g] * 1.13);
                 EXPECT_EQ(nud.sav_density(l), n[g]);
                 EXPECT_EQ(nud.sav_height(l), h[g]);
               }
             }},
        Case{"sav_count", sav(ones, ones, ones, "4 7"), "INIT: Check sav_.gr3"},
        Case{"sav_illegal", sav(ones, ones, with(ones, 5, -2)), " INIT: illegal sav_: 5 1.0 1.0 -2.0"},
        Case{"tvd_rounded", tvd({0.4, 0.5, 1.49, -0.49}), "",
             [] {
               const int want[] = {0, 1, 1, 0};
               for (int l = 1; l <= dom.nea; ++l) EXPECT_EQ(fld.itvd_e(l), want[dom.ielg(l) - 1]);
             }},
        Case{"tvd_minus_half", tvd({1, 1, -0.5, 1}), " Unknown TVD flag: 3 -0.5"},
        Case{"tvd_1_5", tvd({1, 1.5, 1, 1}), " Unknown TVD flag: 2 1.5"},
        Case{"tvd_huge", tvd({1, 1, 1, 4e15}), " Unknown TVD flag: 4 4e+15"},
        Case{"tvd_not_read_upwind", [] { fld.itvd_e.fill(7); }, "",
             [] { for (int l = 1; l <= dom.nea; ++l) EXPECT_EQ(fld.itvd_e(l), 0); }}),
    [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// The value of a "_nu.nc" series at record r, node i, level l and tracer j.
float encoded(int r, int i, int l, int j) { return float(r * 10000 + i * 100 + l * 10 + j); }

// A "_nu.nc" series whose value encodes record, node, level and tracer; record r's time (in
// days) is (r - 1) * `step` seconds, plus `offset` seconds from record 3 on.
void write_series(const std::string& path, int nrec, int np, int nvrt, int ntr,
                  bool var = true, double step = 86400.0, double offset = 0.0) {
  NcFile f = NcFile::create(path);
  const int t = f.def_dim("time", NC_UNLIMITED), n = f.def_dim("node", np),
            k = f.def_dim("nLevels", nvrt), m = f.def_dim("one", ntr);
  const int tv = f.def_var("time", NC_DOUBLE, {t});
  // Under the other name the file is valid netCDF, but the lookup of the concentration variable
  // fails.
  const int v = f.def_var(var ? "tracer_concentration" : "other", NC_FLOAT, {t, n, k, m});
  f.enddef();
  std::vector<float> data;
  std::vector<double> days;
  for (int r = 1; r <= nrec; ++r) {
    // With a step of 4 and an offset of 0.02, record 3 is stored as 8.02 / 86400 days.
    days.push_back(((r - 1) * step + (r >= 3 ? offset : 0.0)) / 86400.0);
    // The loops run from the slowest to the fastest dimension of the file, so the values are
    // pushed in the order put_vara takes them. Even record 5 stays near 50000, which a float holds
    // exactly.
    for (int i = 1; i <= np; ++i)
      for (int l = 1; l <= nvrt; ++l)
        for (int j = 1; j <= ntr; ++j) data.push_back(encoded(r, i, l, j));
  }
  f.put_vara(v, {0, 0, 0, 0}, {std::size_t(nrec), std::size_t(np), std::size_t(nvrt), std::size_t(ntr)},
             data.data());
  f.put_vara(tv, {0}, {std::size_t(nrec)}, days.data());
  // Closed here so that the complete file is on disk before the model opens it.
  f.close();
}

class NudgingSeriesTest : public NudgingTest {
 protected:
  // SAL_nu.nc must already be written, since the phase stops when a module with inu_tr = 2 has no
  // series. The interval of 86400 matches the default step of write_series.
  void open_series() {
    param.inu_tr(2) = 2;
    param.step_nu_tr = 86400;
    dir_.write("SAL_nudge.gr3", gr3(ones));
    init_nudging_and_flags();
  }
};

TEST_F(NudgingSeriesTest, ColdStartHoldsRecordsOneAndTwo) {
  write_series("SAL_nu.nc", 3, 6, 2, 1);
  open_series();
  init_tracer_nudging_series();
  // The time held is that of the later record, here record 2 at one day.
  EXPECT_EQ(nud.nudge_time, 86400.0);
  for (int l = 1; l <= dom.npa; ++l)
    for (int k = 1; k <= 2; ++k) {
      // The first index is 2, SAL's place among all tracers, while the file counts its own tracers
      // from 1; hence the final + 1.
      EXPECT_EQ(nud.tr_nudge_rec1(2, k, l), 10000 + dom.iplg(l) * 100 + k * 10 + 1);
      EXPECT_EQ(nud.tr_nudge_rec2(2, k, l), 20000 + dom.iplg(l) * 100 + k * 10 + 1);
      EXPECT_EQ(nud.tr_nudge_rec1(1, k, l), 0.0f);  // TEM does not nudge
    }
}

TEST_F(NudgingSeriesTest, HotStartHoldsTheRecordsAroundItsTime) {
  write_series("SAL_nu.nc", 3, 6, 2, 1);
  open_series();
  // This lies between record 2 at 86400 s and record 3 at 172800 s, so these two must be loaded.
  run.time = 100000.0;
  init_tracer_nudging_series();
  EXPECT_EQ(nud.nudge_time, 172800.0);
  for (int l = 1; l <= dom.npa; ++l) {
    EXPECT_EQ(nud.tr_nudge_rec1(2, 2, l), 20000 + dom.iplg(l) * 100 + 21);
    EXPECT_EQ(nud.tr_nudge_rec2(2, 2, l), 30000 + dom.iplg(l) * 100 + 21);
  }
}

TEST_F(NudgingSeriesTest, ShapeAndReadFaults) {
  struct C { int nrec, np, nvrt, ntr; bool var; std::string message; };
  const C cases[] = {
      {3, 7, 2, 1, true, " init: nudging input SAL_nu.nc: the node dimension of tracer_concentration has length 7 ; expected 6"},
      {3, 6, 3, 1, true, " init: nudging input SAL_nu.nc: the level dimension of tracer_concentration has length 3 ; expected 2"},
      {3, 6, 2, 2, true, " init: nudging input SAL_nu.nc: the tracer dimension of tracer_concentration has length 2 ; expected 1"},
      {3, 6, 2, 1, false, "init: nudging(1)"},
      {1, 6, 2, 1, true, " init: nudging nc(2) SAL_nu.nc"}};
  for (const C& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case needs a fresh fixture: the file of the previous one must be closed before
    // write_series creates it anew under the same name.
    TearDown();
    SetUp();
    write_series("SAL_nu.nc", c.nrec, c.np, c.nvrt, c.ntr, c.var);
    // A wrong shape is not noticed at this point; the stop must come from the loading of the
    // records below.
    open_series();
    const std::string got = abort_message([] { init_tracer_nudging_series(); });
    EXPECT_EQ(got.substr(0, c.message.size()), c.message);
  }
}

}  // namespace

namespace {

// The step's reading of the later records and the interpolated target.
class NudgingInputsTest : public NudgingSeriesTest {
 protected:
  void start(int nrec, double step, double offset = 0.0) {
    write_series("SAL_nu.nc", nrec, 6, 2, 1, true, step, offset);
    open_series();
    // Replaces the one-day interval set by open_series, and must do so before the records around
    // the start time are chosen.
    param.step_nu_tr = step;
    init_tracer_nudging_series();
    nud.tr_nudge_target.resize(2, 2, dom.npa);
  }
  // Keeps step number and time consistent: with dt = 4, step 2 is at 8 s. Steps have to be taken
  // in order, because the records held are carried from one call to the next.
  void step_to(int it) {
    run.it = it;
    run.time = it * param.dt;
    step_tracer_nudging_inputs();
  }
};

struct ReadCase {
  const char* name;
  // The number of time steps in one record interval.
  int step_over_dt;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
class NudgingInputsRead : public NudgingInputsTest,
                          public ::testing::WithParamInterface<ReadCase> {};

// Every record is read once, in turn, up to the file's end; the target lies between the two
// records around the time.
TEST_P(NudgingInputsRead, EachRecordOnceToTheEnd) {
  const int nrec = 5, ratio = GetParam().step_over_dt;
  const double step = ratio * param.dt;
  start(nrec, step);
  // With 3 steps per interval the five records span 12 steps; with 1 they span 4.
  const int last = (nrec - 1) * ratio;  // the last step within the file
  for (int it = 1; it <= last; ++it) {
    step_to(it);
    // Rounds up, because a step exactly at a record's time still has that record as the later one.
    // With ratio 3, step 3 holds record 2 and step 4 moves on to record 3.
    const int rec = (it + ratio - 1) / ratio + 1;  // the later record held
    ASSERT_EQ(nud.nudge_time, (rec - 1) * step) << it;
    // The weight of the earlier record, 0 when the later one is reached. With ratio 3, step 4 is
    // at 16 s and the later record at 24 s, so w = 8 / 12.
    const double w = (nud.nudge_time - run.time) / step;
    for (int n = 1; n <= dom.npa; ++n)
      for (int l = 1; l <= 2; ++l) {
        const int g = dom.iplg(n);
        ASSERT_EQ(nud.tr_nudge_target(2, l, n),
                  float(w * encoded(rec - 1, g, l, 1) + (1 - w) * encoded(rec, g, l, 1)))
            << it;
        ASSERT_EQ(nud.tr_nudge_target(1, l, n), 0.0f);  // TEM does not nudge from a file
      }
  }
  // One step further a sixth record is needed, which the file does not have.
  const std::string m = abort_message([&] { step_to(last + 1); });
  EXPECT_EQ(m.find(" STEP: time2 SAL_nu.nc"), 0u) << m;
}
INSTANTIATE_TEST_SUITE_P(Steps, NudgingInputsRead,
                         ::testing::Values(ReadCase{"StepIsDt", 1}, ReadCase{"StepIsThreeDt", 3}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(NudgingInputsTest, RecordTimeWithinOneHundredthOfASecond) {
  // Record 3 is stored at 8.005 s instead of 8 s, which is within the tolerance.
  start(4, 4.0, 0.005);
  for (int it = 1; it <= 3; ++it) step_to(it);
  // The time held is the nominal 12 s, not the 12.005 s of the file, so small deviations do not
  // add up.
  EXPECT_EQ(nud.nudge_time, 12.0);
  TearDown();
  SetUp();
  start(4, 4.0, 0.02);
  // Step 1 needs only records 1 and 2, which the offset leaves alone; step 2 reads record 3 and
  // finds 8.02 s where 8 s is due.
  step_to(1);
  const std::string m = abort_message([&] { step_to(2); });
  EXPECT_EQ(m.find(" STEP, wrong nudging time (2): 8.02"), 0u) << m;
}

TEST_F(NudgingInputsTest, StepLongerThanTheRecordIntervalStops) {
  start(6, 4.0);
  // Changed only after the start, so the records are still 4 s apart while each step now covers 8
  // s.
  param.dt = 8.0;
  step_to(1);  // time 8: the record of time 8 is the later one, w = 0
  // One step reads at most one record: at 16 s the later one is at 12 s, which gives w = (12 - 16)
  // / 4 = -1.
  const std::string m = abort_message([&] { step_to(2); });  // the next is of time 12
  EXPECT_EQ(m, " Impossible 82: -1.0");
}

TEST_F(NudgingInputsTest, FactorsOnlyModuleIsNotRead) {
  start(3, 4.0);
  // Switched after the start, so the first two records are loaded and the later time is 4 s; the
  // steps must then leave both that time and the target as they are.
  param.inu_tr(2) = 1;
  for (int it = 1; it <= 5; ++it) step_to(it);  // past the file's end: nothing is read
  EXPECT_EQ(nud.nudge_time, 4.0);
  EXPECT_EQ(nud.tr_nudge_target(2, 1, 1), 0.0f);
}

}  // namespace
