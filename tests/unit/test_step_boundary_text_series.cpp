// The open-boundary text series during the run ("elev.th", "flux.th", tracer files): positioned
// by the start-up for a cold or a hot start, then stepped; the values between records follow
// the file's (linear) series, at most one record is read per step, a step at the later
// record's time reads nothing, only the first node (and level) entry of a type-1 segment is
// written; the ratio and counting messages, a file that ends early, and the warning for record
// times off the fixed interval.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "init/init_phases.hpp"
#include "init/tracer_modules.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/text_series.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/obc_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::TempDir;

namespace {

constexpr double kDt = 100.0;

// Series value j of a file at time t (linear, so interpolation reproduces it).
double elev_at(int j, double t) { return 0.1 * j + 1e-4 * t; }
double flux_at(double t) { return -250.0 - 0.01 * t; }
double tr_at(int m, double t) { return 10.0 * m + 2e-3 * t; }

// Records every `interval` seconds up to `last`; `late` shifts the time written in record 3.
std::string series(int n, double interval, double last, double (*f)(int, double), double late = 0) {
  std::ostringstream o;
  o.precision(17);
  int r = 0;
  for (double t = 0; t <= last; t += interval) {
    o << (++r == 3 ? t + late : t);
    for (int j = 1; j <= n; ++j) o << " " << f(j, t);
    o << "\n";
  }
  return o.str();
}

// Segments: 1 elev.th / flux.th / TEM, 2 other kinds, 3 elev.th / SAL.
class TextSeriesSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = param;
    setup_tracer_modules();  // TEM and SAL, one tracer each
    param.dt = kDt;
    vgrid.nvrt = 2;
    grd.nope_global = 3;
    grd.mnond_global = 2;
    obc = ObcForcing();
    obc.iettype.resize(3), obc.ifltype.resize(3), obc.itrtype.resize(11, 3);
    obc.iettype(1) = 1, obc.iettype(2) = 2, obc.iettype(3) = 1;
    obc.ifltype(1) = 1, obc.ifltype(2) = 2;
    obc.itrtype(1, 1) = 1, obc.itrtype(2, 3) = 1, obc.itrtype(1, 2) = 2;
    obc.n_elev_th_bnd = 2, obc.n_flux_th_bnd = 1, obc.n_tr_th_bnd(1) = 1, obc.n_tr_th_bnd(2) = 1;
    obc.th_dt.resize(2, 5);
    obc.th_time.resize(2, 2, 5);
    obc.th_value.resize(3, 2, 2, 5);
    obc.elev_bc_value.resize(2, 3);
    obc.flux_bc_value.resize(3);
    obc.tr_bc_value.resize(2, 2, 2, 3);
    obc.elev_bc_value.fill(-7.0);
    obc.flux_bc_value.fill(-7.0);
    obc.tr_bc_value.fill(-7.0);
    open_unit_or_abort(unit_nonfatal, "nonfatal", OpenStatus::replace);
  }
  void TearDown() override {
    close_unit(unit_nonfatal);
    close_text_series();
    korvel::test::reset_model_state(saved_);
  }
  // Writes the four files (records every `interval` s) and positions them at step `iths`.
  void start(double interval, int iths, double last = 4000.0, double late = 0.0) {
    dir.write("elev.th", series(2, interval, last, elev_at, late));
    dir.write("flux.th", series(1, interval, last, [](int, double t) { return flux_at(t); }));
    dir.write("TEM_1.th", series(1, interval, last, [](int, double t) { return tr_at(1, t); }));
    dir.write("SAL_1.th", series(1, interval, last, [](int, double t) { return tr_at(2, t); }));
    obc.tr_th_series.resize(2);
    obc.tr_th_series(1) = open_text_series("TEM_1.th");
    obc.tr_th_series(2) = open_text_series("SAL_1.th");
    run.iths = iths;
    run.time = iths * kDt;
    init_boundary_series();
  }
  void step(int it) {
    run.it = it;
    run.time = it * kDt;
    step_boundary_text_series();
  }
  TempDir dir;
  Settings saved_;
};

struct StartCase {
  const char* name;
  double interval;
  int iths;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class TextSeriesRuns : public TextSeriesSteps, public ::testing::WithParamInterface<StartCase> {};

TEST_P(TextSeriesRuns, FollowTheSeries) {
  const StartCase& c = GetParam();
  start(c.interval, c.iths);
  for (int it = c.iths + 1; it <= c.iths + 8; ++it) {
    const double later = obc.th_time(1, 2, 1);
    step(it);
    const double t = run.time;
    // At most one record per step; none while the time has not passed the later record.
    EXPECT_EQ(obc.th_time(1, 2, 1), t > later ? later + c.interval : later) << "step " << it;
    if (it == 1) {
      EXPECT_DOUBLE_EQ((t - obc.th_time(1, 1, 1)) / c.interval, kDt / c.interval);
    }
    EXPECT_NEAR(obc.elev_bc_value(1, 1), elev_at(1, t), 1e-12) << "step " << it;
    EXPECT_NEAR(obc.elev_bc_value(1, 3), elev_at(2, t), 1e-12) << "step " << it;
    EXPECT_NEAR(obc.flux_bc_value(1), flux_at(t), 1e-9) << "step " << it;
    EXPECT_NEAR(obc.tr_bc_value(1, 1, 1, 1), tr_at(1, t), 1e-12) << "step " << it;
    EXPECT_NEAR(obc.tr_bc_value(2, 1, 1, 3), tr_at(2, t), 1e-12) << "step " << it;
  }
  // Only the first node entry of a type-1 segment, only its first level; other kinds untouched.
  EXPECT_EQ(obc.elev_bc_value(2, 1), -7.0);
  EXPECT_EQ(obc.elev_bc_value(1, 2), -7.0);
  EXPECT_EQ(obc.flux_bc_value(2), -7.0);
  EXPECT_EQ(obc.tr_bc_value(1, 2, 1, 1), -7.0);
  EXPECT_EQ(obc.tr_bc_value(1, 1, 2, 1), -7.0);
  EXPECT_EQ(obc.tr_bc_value(1, 1, 1, 2), -7.0);
  EXPECT_EQ(obc.tr_bc_value(2, 1, 1, 1), -7.0);
  EXPECT_EQ(dir.read("nonfatal"), "");
}

const StartCase kStarts[] = {
    {"ColdIntervalDt", kDt, 0},
    {"ColdIntervalThreeDt", 3 * kDt, 0},
    {"HotIntervalDt", kDt, 7},
    {"HotIntervalThreeDt", 3 * kDt, 7},
};
INSTANTIATE_TEST_SUITE_P(Table, TextSeriesRuns, ::testing::ValuesIn(kStarts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextSeriesSteps, RatioOutOfRangeStopsWithItsValues) {
  start(3 * kDt, 0);
  obc.th_time(1, 1, 1) = -1000.0;  // as if a record had been skipped
  obc.th_time(1, 2, 1) = 1e6;
  run.it = 1, run.time = kDt;
  EXPECT_EQ(abort_message([] { step_boundary_text_series(); }),
            ff("STEP: rat out in elev.th:", 1100.0 / 300.0, kDt, -1000.0, 1e6));
  obc.n_elev_th_bnd = 0;
  obc.th_time(1, 2, 2) = 1e6;
  obc.th_time(1, 1, 2) = 150.0;
  EXPECT_EQ(abort_message([] { step_boundary_text_series(); }),
            ff("STEP: ratio out of range while interpolating flux.th. Probably times are not "
               "equally spaced or dt has changesd from a prior run (ratio, time, th times):",
               -50.0 / 300.0, kDt, 150.0, 1e6));
  obc.n_flux_th_bnd = 0;
  obc.th_time(2, 1, 5) = 500.0;
  obc.th_time(2, 2, 5) = 800.0;
  EXPECT_EQ(abort_message([] { step_boundary_text_series(); }),
            ff("STEP: rat out in htr_.th:", -400.0 / 300.0, kDt, 500.0, 800.0));
}

TEST_F(TextSeriesSteps, MoreSegmentsThanTheCountStop) {
  start(kDt, 0);
  obc.iettype(2) = 1;
  EXPECT_EQ(abort_message([this] { step(1); }), "Wrong counting 1");
  obc.iettype(2) = 2, obc.ifltype(3) = 1;
  EXPECT_EQ(abort_message([this] { step(1); }), "Wrong counting 2");
  obc.ifltype(3) = 0, obc.itrtype(2, 1) = 1;
  EXPECT_EQ(abort_message([this] { step(1); }), "Wrong counting 5");
}

TEST_F(TextSeriesSteps, FileEndingEarlyStopsNamingRecordAndStep) {
  start(kDt, 0, 300.0);
  step(1), step(2), step(3);
  const std::string msg = abort_message([this] { step(4); });
  EXPECT_NE(msg.find("elev.th"), std::string::npos) << msg;
  EXPECT_NE(msg.find("file ends early"), std::string::npos) << msg;
  EXPECT_NE(msg.find("at step 4"), std::string::npos) << msg;
}

TEST_F(TextSeriesSteps, RecordTimeOffTheIntervalWarnsOnce) {
  start(kDt, 0, 4000.0, 7.5);
  for (int it = 1; it <= 6; ++it) step(it);
  close_unit(unit_nonfatal);
  const std::string w = dir.read("nonfatal");
  EXPECT_EQ(korvel::test::lines_of(w).size(), 1u) << w;
  EXPECT_NE(w.find("elev.th"), std::string::npos) << w;
  open_unit_or_abort(unit_nonfatal, "nonfatal2", OpenStatus::replace);
}

}  // namespace
