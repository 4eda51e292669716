// The open-boundary netCDF series during the run, on every process: files whose values encode
// (component, level, node, record) put each value at its place of elev_bc_value, u_bc_node,
// v_bc_node and tr_bc_value, interpolated at the step's own time (cold and hot starts, an
// interval of dt and of 3 dt), bitwise the same on every process; a step at the later
// record's time reads nothing; after a start at t0 the first record read is n + 3; with an
// interval of dt a file holding exactly the needed records runs to its end and the next step
// stops; two tracer modules share one ratio; the ratio and counting messages.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/boundary_nc_file.hpp"
#include "init/init_phases.hpp"
#include "init/tracer_modules.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/netcdf_file.hpp"
#include "runtime/parallel.hpp"
#include "state/grid_state.hpp"
#include "state/obc_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::fixtures::nc_series_code;
using korvel::fixtures::NcSeriesSpec;
using korvel::test::abort_message;

namespace {

constexpr double kDt = 100.0;
constexpr int kNvrt = 3;

// The salinity file's values differ from the temperature file's by a half.
float sal_code(int c, int k, int j, int r) { return nc_series_code(c, k, j, r) + 0.5f; }

// The value a file of codes gives at time t (records `interval` apart): linear in time.
double code_at(int c, int k, int p, double t, double interval) {
  return nc_series_code(c, k, p, 1) + 10000.0 * t / interval;
}

// Segments (nodes): 1 (3) elevation 4, temperature 0; 2 (2) elevation 5, flow -4;
// 3 (2) flow 5, temperature 4; 4 (3) elevation 1, temperature 4, salinity 4; salinity 4 also
// on segment 1. Module 3 has segments of kind 4 and no tracers: it is skipped.
constexpr int kNond[4] = {3, 2, 2, 3};
constexpr int kIet[4] = {4, 5, 0, 1};
constexpr int kIfl[4] = {0, -4, 5, 0};
constexpr int kTem[4] = {0, 0, 4, 4};
constexpr int kSal[4] = {4, 0, 0, 4};

class NcSeriesSteps : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = param; }
  void TearDown() override {
    close_kept_netcdf();
    korvel::test::reset_model_state(saved_);
  }
  // Files of `records` records `interval` apart, on which files: 1 elevation, 2 velocity,
  // 4 tracers (a mask); the series positioned at step iths.
  void start(double interval, int iths, int records, int files = 7) {
    param = Settings();
    setup_tracer_modules();  // TEM and SAL, one tracer each
    param.dt = kDt;
    vgrid.nvrt = kNvrt;
    grd.nope_global = 4, grd.mnond_global = 3, grd.neta_global = 7;
    grd.nond_global.resize(4);
    obc = ObcForcing();
    obc.iettype.resize(4), obc.ifltype.resize(4), obc.itrtype.resize(11, 4);
    for (int k = 1; k <= 4; ++k) {
      grd.nond_global(k) = kNond[k - 1];
      if (files & 1) obc.iettype(k) = kIet[k - 1];
      if (files & 2) obc.ifltype(k) = kIfl[k - 1];
      if (files & 4) obc.itrtype(1, k) = kTem[k - 1], obc.itrtype(2, k) = kSal[k - 1];
    }
    obc.itrtype(3, 2) = 4;
    if (files & 1) obc.n_elev_nc_bnd = 2, obc.n_elev_nc_nodes = 5;
    if (files & 2) obc.n_uv_nc_bnd = 2, obc.n_uv_nc_nodes = 4;
    if (files & 4) obc.n_tr_nc_nodes(1) = 5, obc.n_tr_nc_nodes(2) = 6;
    obc.n_tr_nc_nodes(3) = 2;
    obc.n_elev_th_bnd = 0;
    obc.th_dt.resize(2, 5), obc.th_time.resize(2, 2, 5), obc.th_value.resize(4, 2, 2, 5);
    obc.ath2.resize(2, kNvrt, 7, 2, 5);
    obc.elev_bc_value.resize(3, 4), obc.u_bc_node.resize(kNvrt, 3, 4), obc.v_bc_node.resize(kNvrt, 3, 4);
    obc.tr_bc_value.resize(2, kNvrt, 3, 4);
    for (auto* a : {&obc.u_bc_node, &obc.v_bc_node}) a->fill(-7.0);
    obc.elev_bc_value.fill(-7.0);
    obc.tr_bc_value.fill(-7.0);
    if (par.myrank == 0) {
      NcSeriesSpec s;
      s.records = records;
      s.step = static_cast<float>(interval);
      s.nodes = 5;
      fixtures::write_nc_series("elev2D.th.nc", s);
      s.nodes = 4, s.levels = kNvrt, s.comps = 2;
      fixtures::write_nc_series("uv3D.th.nc", s);
      s.nodes = 5, s.comps = 1;
      fixtures::write_nc_series("TEM_3D.th.nc", s);
      s.nodes = 6, s.value = sal_code;
      fixtures::write_nc_series("SAL_3D.th.nc", s);
    }
    parallel_barrier();
    run.iths = iths;
    run.time = iths * kDt;
    init_boundary_series();
  }
  static void step(int it) {
    run.it = it;
    run.time = it * kDt;
    step_boundary_nc_series();
  }
  // Every value the phase wrote, compared with the files' series at time t.
  static std::vector<double> check_values(double t, double interval) {
    std::vector<double> all;
    auto expect = [&](double got, double want, const char* what, int j, int k) {
      EXPECT_NEAR(got, want, 1e-9 * std::abs(want)) << what << " node " << j << " segment " << k << " time " << t;
      all.push_back(got);
    };
    int pe = 0, pu = 0, pt = 0, ps = 0;
    for (int k = 1; k <= 4; ++k)
      for (int j = 1; j <= kNond[k - 1]; ++j) {
        if (kIet[k - 1] >= 4) {
          ++pe;
          expect(obc.elev_bc_value(j, k), code_at(1, 1, pe, t, interval), "elevation", j, k);
        } else {
          EXPECT_EQ(obc.elev_bc_value(j, k), -7.0);
        }
        if (kIfl[k - 1] != 0) ++pu;
        if (kTem[k - 1] == 4) ++pt;
        if (kSal[k - 1] == 4) ++ps;
        for (int l = 1; l <= kNvrt; ++l) {
          if (kIfl[k - 1] != 0) {
            expect(obc.u_bc_node(l, j, k), code_at(1, l, pu, t, interval), "u", j, k);
            expect(obc.v_bc_node(l, j, k), code_at(2, l, pu, t, interval), "v", j, k);
          } else {
            EXPECT_EQ(obc.u_bc_node(l, j, k), -7.0);
          }
          if (kTem[k - 1] == 4)
            expect(obc.tr_bc_value(1, l, j, k), code_at(1, l, pt, t, interval), "temperature", j, k);
          else
            EXPECT_EQ(obc.tr_bc_value(1, l, j, k), -7.0);
          if (kSal[k - 1] == 4)
            expect(obc.tr_bc_value(2, l, j, k), code_at(1, l, ps, t, interval) + 0.5, "salinity", j, k);
          else
            EXPECT_EQ(obc.tr_bc_value(2, l, j, k), -7.0);
        }
      }
    return all;
  }
  korvel::test::TempDir dir{korvel::test::all_processes};
  Settings saved_;
};

struct StartCase {
  const char* name;
  int intervals;  // record interval in steps
  int iths;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class NcSeriesRuns : public NcSeriesSteps, public ::testing::WithParamInterface<StartCase> {};

// Eight steps and on to the end of the file, which holds exactly the records the run needs.
TEST_P(NcSeriesRuns, FollowTheFilesToTheirEnd) {
  const StartCase& c = GetParam();
  const double interval = c.intervals * kDt;
  const int last = c.iths + 8;
  const int records = static_cast<int>(std::ceil(last * kDt / interval)) + 1;
  start(interval, c.iths, records);
  const int n = static_cast<int>(c.iths * kDt / interval);
  bool first_read = true;
  std::vector<double> values;
  for (int it = c.iths + 1; it <= last; ++it) {
    const double later = obc.th3d_time(2, 1);
    step(it);
    const double t = run.time;
    for (const int slot : {1, 2, 5}) {
      // At most one record per step, none while the time has not passed the later record.
      EXPECT_EQ(obc.th3d_time(2, slot), t > later ? later + interval : later) << "step " << it;
    }
    if (t > later && first_read) {
      first_read = false;
      EXPECT_EQ(obc.ath2(1, 1, 2, 2, 1), nc_series_code(1, 1, 2, n + 3));
      EXPECT_EQ(obc.ath2(2, 3, 4, 2, 2), nc_series_code(2, 3, 4, n + 3));
      EXPECT_EQ(obc.ath2(2, 2, 6, 2, 5), sal_code(1, 2, 6, n + 3));
    }
    const std::vector<double> v = check_values(t, interval);
    values.insert(values.end(), v.begin(), v.end());
  }
  EXPECT_FALSE(first_read);
  // Bitwise the same on every process.
  std::vector<double> ref = values;
  MPI_Bcast(ref.data(), static_cast<int>(ref.size()), MPI_DOUBLE, 0, par.comm);
  EXPECT_EQ(std::memcmp(ref.data(), values.data(), values.size() * sizeof(double)), 0);
  // The last record holds the time of the last step exactly when the interval is dt; the run
  // stops at the first step past it.
  if (c.intervals == 1) {
    EXPECT_EQ(obc.th3d_time(2, 1), last * kDt);
  }
  int it = last + 1;
  while (it * kDt <= (records - 1) * interval) step(it++);
  const std::string msg = abort_message([it] { step(it); });
  EXPECT_EQ(msg.rfind(" step: time_series1 elev2D.th.nc ", 0), 0u) << msg;
}

const StartCase kStarts[] = {
    {"ColdIntervalDt", 1, 0},
    {"ColdIntervalThreeDt", 3, 0},
    {"HotIntervalDt", 1, 7},
    {"HotIntervalThreeDt", 3, 7},
};
INSTANTIATE_TEST_SUITE_P(Table, NcSeriesRuns, ::testing::ValuesIn(kStarts),
                         [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
  const char* name;
  int files;
  const char* message;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class NcSeriesEnds : public NcSeriesSteps, public ::testing::WithParamInterface<EndCase> {};

// A file that ends early stops with its read message. The velocity and tracer files are read
// by process 0 alone, so only a one-process run can stop there without the others waiting.
TEST_P(NcSeriesEnds, FileEndingEarlyStops) {
  const EndCase& c = GetParam();
  if (c.files != 1 && par.nproc > 1) GTEST_SKIP() << "read by process 0 alone";
  start(kDt, 0, 3, c.files);
  step(1), step(2);
  const std::string msg = abort_message([] { step(3); });
  EXPECT_EQ(msg.rfind(c.message, 0), 0u) << msg;
}

const EndCase kEnds[] = {
    {"Elevation", 1, " step: time_series1 elev2D.th.nc "},
    {"Velocity", 2, " step: time_series4 uv3D.th.nc "},
    {"Tracers", 4, " step: time_series6 TEM_3D.th.nc "},
};
INSTANTIATE_TEST_SUITE_P(Files, NcSeriesEnds, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NcSeriesSteps, RatioAndCountingMessages) {
  start(3 * kDt, 0, 4);
  obc.th3d_time(1, 1) = -1000.0;
  obc.th3d_time(2, 1) = 1e6;
  EXPECT_EQ(abort_message([] { step(1); }), ff("STEP: rat out in elev2D.th:", 1100.0 / 300.0, kDt, -1000.0, 1e6));
  obc.th3d_time(1, 1) = 0.0, obc.th3d_time(2, 1) = 300.0;
  obc.th3d_time(1, 2) = 150.0;
  EXPECT_EQ(abort_message([] { step(1); }), ff("STEP: rat out in uv3D.th:", -50.0 / 300.0, kDt, 150.0, 300.0));
  obc.th3d_time(1, 2) = 0.0;
  obc.th3d_time(1, 5) = 500.0, obc.th3d_time(2, 5) = 800.0;
  EXPECT_EQ(abort_message([] { step(1); }), ff("STEP: rat out in tr3D.th:", -400.0 / 300.0, kDt, 500.0, 800.0));
  obc.th3d_time(1, 5) = 0.0, obc.th3d_time(2, 5) = 300.0;
  struct Fault {
    int* count;
    int value;
    const char* message;
  };
  const Fault faults[] = {{&obc.n_elev_nc_bnd, 1, "Wrong counting 7"},
                          {&obc.n_elev_nc_nodes, 4, "Wrong counting nodes"},
                          {&obc.n_uv_nc_bnd, 1, "Wrong counting 6"},
                          {&obc.n_uv_nc_nodes, 3, "Wrong counting vel"},
                          {&obc.n_tr_nc_nodes(2), 5, "Wrong counting tr"}};
  for (const Fault& f : faults) {
    const int keep = *f.count;
    *f.count = f.value;
    EXPECT_EQ(abort_message([] { step(1); }), f.message);
    *f.count = keep;
  }
  step(1);
  check_values(kDt, 3 * kDt);
}

}  // namespace
