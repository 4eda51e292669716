// Hot start and the start-up series, through whole initialisations of generated cases: a
// restart input written here with netCDF-C loads on every holder on 1, 2 and 3 processes
// (also from floats); a cold start written out and read back with ihot 1 and 2 gives the same
// state bit for bit; faulty restart inputs stop with their messages; the station files of a
// continued run are cut after the stored records; "wind.th" and "sflux.th" are positioned;
// the bed deformation reached at the start step, the densities of dry nodes and the flags of
// imposed elevation.
// korvel-processors: 3
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "fixtures/hotstart_file.hpp"
#include "probe_dump.hpp"
#include "test_support.hpp"

namespace fx = korvel::fixtures;
using korvel::test::HotstartData;
using korvel::test::HotstartFaults;
using korvel::test::lines_of;
using korvel::test::abort_text;
using korvel::test::run_probe;
using korvel::test::probe_differences;
using korvel::test::probe_dump;
using korvel::test::probe_values;
using korvel::test::ProbeDump;
using korvel::test::RunResult;

namespace {

using Files = std::map<std::string, std::string>;

constexpr int nvrt = 10;  // levels of the generated "vgrid.in"

// The text of a restart input.
std::string hot_text(const HotstartData& d, const HotstartFaults& faults = {}) {
  korvel::test::TempDir tmp(false);
  const std::string path = (tmp.path() / "h.nc").string();
  korvel::test::write_hotstart(path, d, faults);
  return korvel::test::read_file(path);
}

// Stored values that name their item, level and tracer, exact in single precision.
double coded(int g, int k, int m) { return 1.0 + 8.0 * m + g / 4096.0 + k / 131072.0; }
double coded_eta(int g) { return 0.25 + g / 16384.0; }

// Every field of the layout filled with the codes; flags wet.
HotstartData coded_file(const fx::Grid& g, double time, int iths, int ifile) {
  HotstartData d = korvel::test::hotstart_from(g, nvrt, 2);
  d.time = time;
  d.iths = iths;
  d.ifile = ifile;
  for (auto& [name, v] : d.real) {
    const bool tracer = name.rfind("tr_", 0) == 0;
    const std::size_t per = name == "eta2" ? 1 : tracer ? nvrt * 2 : nvrt;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const int item = static_cast<int>(i / per) + 1;
      const std::size_t r = i % per;
      if (name == "eta2")
        v[i] = coded_eta(item);
      else if (tracer)
        v[i] = coded(item, static_cast<int>(r / 2) + 1, static_cast<int>(r % 2) + 1);
      else
        v[i] = coded(item, static_cast<int>(r) + 1, 0);
    }
  }
  return d;
}

// The default case with a restart input and the given settings.
Files hot_case(fx::ParamFile p, const std::string& hot, const fx::GridSpec& spec = {}) {
  Files f = fx::case_files(p, spec);
  f["hotstart.nc"] = hot;
  return f;
}


}  // namespace

// A restart input written here: every held item of every process receives its stored values.
class HotFileLoads : public ::testing::TestWithParam<bool> {};

TEST_P(HotFileLoads, OnEveryHolderOfOneTwoThreeProcesses) {
  const fx::Grid g = fx::make_grid(fx::GridSpec());
  HotstartFaults faults;
  faults.floats = GetParam();
  const std::string hot = hot_text(coded_file(g, 700.0, 7, 3), faults);
  const int ns = korvel::test::side_count(g);
  for (int nproc : {1, 2, 3}) {
    SCOPED_TRACE("nproc " + std::to_string(nproc));
    // Step 7 in output file 3: written with ihfskip 3.
    auto r = run_probe(
        hot_case(fx::ParamFile().set("ihot", 2).set("ihfskip", 3).steps(10, 100), hot), nproc);
    ASSERT_EQ(r.status, 0) << r.out;
    const ProbeDump d = probe_dump(r, nproc);
    EXPECT_EQ(probe_values(d, "run"), (std::vector<double>{7, 700, 3, 1, 1}));
    EXPECT_NE(r.file("mirror.out").find(" hot start at time= 700.0 7  ; stack #= 3\n"),
              std::string::npos)
        << r.file("mirror.out");
    auto expect_levels = [&](const char* name, int n, int tracers) {
      int seen = 0;
      for (int item = 1; item <= n; ++item) {
        const std::string key = std::string(name) + " " + std::to_string(item);
        if (!d.count(key)) continue;
        ++seen;
        const std::vector<double> v = probe_values(d, key);
        ASSERT_EQ(v.size(), static_cast<std::size_t>(nvrt * std::max(tracers, 1))) << key;
        for (int k = 1; k <= nvrt; ++k)
          for (int m = 1; m <= std::max(tracers, 1); ++m)
            ASSERT_EQ(v[static_cast<std::size_t>((k - 1) * std::max(tracers, 1) + m - 1)],
                      coded(item, k, tracers ? m : 0))
                << key << " level " << k << " tracer " << m;
      }
      EXPECT_EQ(seen, n) << name;  // every item has a holder
    };
    for (const char* name : {"q2", "xl", "dfv", "dfh", "dfq1", "dfq2"}) expect_levels(name, g.np(), 0);
    expect_levels("tr_nd", g.np(), 2);
    expect_levels("tr_nd0", g.np(), 2);
    expect_levels("we", g.ne(), 0);
    expect_levels("tr_el", g.ne(), 2);
    expect_levels("su2", ns, 0);
    expect_levels("sv2", ns, 0);
    for (int i = 1; i <= g.np(); ++i)
      EXPECT_EQ(probe_values(d, "eta2 " + std::to_string(i)), std::vector<double>{coded_eta(i)});
    // The first output file of a continued run is the stored one.
    EXPECT_TRUE(r.has("outputs/kvlout_0000_3.nc"));
  }
}

INSTANTIATE_TEST_SUITE_P(Stored, HotFileLoads, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "Floats" : "Doubles"; });

// The state a cold start leaves, written as a restart input and read back with ihot 1 and
// ihot 2 (stored step 0), is the cold start's state bit for bit on 1, 2 and 3 processes,
// with everything the closing phase recomputes.
TEST(HotStart, ColdStateRoundTripsBitwise) {
  fx::ParamFile p = fx::ParamFile().set("ibcc", 0).set("itransport", 1).set("ic_elev", 1);
  Files cold = fx::case_files(p);
  const fx::Grid g = fx::make_grid(fx::GridSpec());
  std::vector<double> eta(static_cast<std::size_t>(g.np())), t(eta.size()), s(eta.size());
  for (int i = 0; i < g.np(); ++i) {
    eta[static_cast<std::size_t>(i)] = 0.1 * std::sin(0.3 * i);
    t[static_cast<std::size_t>(i)] = 12.0 + 0.1 * i;
    s[static_cast<std::size_t>(i)] = 30.0 - 0.2 * i;
  }
  // Node ids counting down: the values still go by line order.
  std::string elev = "elevation\n0 " + std::to_string(g.np()) + "\n";
  for (int i = 1; i <= g.np(); ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "%d 0.0 0.0 %.17g\n", g.np() + 1 - i,
                  eta[static_cast<std::size_t>(i - 1)]);
    elev += line;
  }
  cold["elev.ic"] = elev;
  cold["temp.ic"] = fx::gr3_text(g, t, "temperature", false);
  cold["salt.ic"] = fx::gr3_text(g, s, "salinity", false);

  auto base = run_probe(cold, 1);
  ASSERT_EQ(base.status, 0) << base.out;
  const ProbeDump want = probe_dump(base, 1);
  ASSERT_TRUE(base.has("hotstart_out.nc"));
  for (int i = 1; i <= g.np(); ++i)
    EXPECT_EQ(probe_values(want, "eta2 " + std::to_string(i)),
              std::vector<double>{eta[static_cast<std::size_t>(i - 1)]});
  for (int nproc : {2, 3}) {
    auto r = run_probe(cold, nproc);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(probe_differences(want, probe_dump(r, nproc)), "") << "cold start, nproc " << nproc;
  }
  for (int ihot : {1, 2}) {
    Files hot = cold;
    hot["param.in"] = fx::ParamFile(p).set("ihot", ihot).text();
    hot["hotstart.nc"] = base.file("hotstart_out.nc");
    for (int nproc : {1, 2, 3}) {
      auto r = run_probe(hot, nproc);
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(probe_differences(want, probe_dump(r, nproc)), "")
          << "ihot " << ihot << ", nproc " << nproc;
    }
  }
}

// Faulty restart inputs, each with its message.
struct HotFault {
  std::string name;
  HotstartFaults faults;
  std::string message;  // the start of the text after "ABORT: "
  bool text_file = false;
  double time = 0.0;
  int iths = 0, ifile = 1;
};
void PrintTo(const HotFault& c, std::ostream* os) { *os << c.name; }

std::vector<HotFault> hot_faults() {
  std::vector<HotFault> v;
  HotstartFaults f;
  f.nvert_len = 9;
  v.push_back({"NVertWrong", f, " init: nc dim mismatch, 20 24 43 9 2 20 24 43 10 2"});
  f = {};
  f.no_ntracers_dim = true;
  v.push_back({"NtracersMissing", f, " init: nc dim mismatch, 20 24 43 10 -999 20 24 43 10 2"});
  v.push_back({"TextFile", {}, " init: hotstart.nc not found", true});
  const std::map<std::string, std::pair<std::string, std::string>> msg = {
      {"time", {"init: nc time1", "init: nc time2"}},
      {"iths", {"init: nc iths1", "init: nc iths2"}},
      {"ifile", {"init: nc ifile1", "init: nc ifile2"}},
      {"idry_e", {"init: nc idry_e", "init: nc idry_e2"}},
      {"we", {"init: nc we", "init: nc we2"}},
      {"tr_el", {"init: nc tr_el", "init: nc tr_el2"}},
      {"idry_s", {"init: nc idry_s", "init: nc idry_s2"}},
      {"su2", {"init: nc su2", "init: nc su2b"}},
      {"sv2", {"init: nc sv2", "init: nc sv2b"}},
      {"tr_nd", {"init: nc tr_nd", "init: nc tr_nd2"}},
      {"tr_nd0", {"init: nc tr_nd0", "init: nc tr_nd0b"}},
      {"idry", {"init: nc idry", "init: nc idry2"}},
      {"eta2", {"init: nc eta2", "init: nc eta2b"}},
      {"q2", {"init: nc node1", "init: nc node2"}},
      {"dfq2", {"init: nc node1", "init: nc node2"}},
  };
  for (const auto& [var, m] : msg) {
    f = {};
    f.omit = var;
    v.push_back({"Missing_" + var, f, " " + m.first + " hotstart.nc"});
    f = {};
    f.reshape = var;
    v.push_back({"Shape_" + var, f, " " + m.second + " hotstart.nc variable " + var + " has shape"});
  }
  // Stored values a continued run cannot start from.
  v.push_back({"TimeNaN", {}, " init: hotstart.nc: variable time is not a time of the run: NaN",
               false, std::numeric_limits<double>::quiet_NaN()});
  v.push_back({"TimeNegative", {}, " init: hotstart.nc: variable time is not a time of the run: -1.0",
               false, -1.0});
  v.push_back({"TimeHuge", {}, " init: hotstart.nc: variable time gives more than 2^31 time-step",
               false, 1e300});
  v.push_back({"IthsNegative", {}, " init: hotstart.nc: variable iths is not a step of the run: -1",
               false, 0.0, -1});
  v.push_back({"IfileZero", {}, " init: hotstart.nc: variable ifile is not an output file number: 0",
               false, 0.0, 0, 0});
  return v;
}

class HotFaults : public ::testing::TestWithParam<HotFault> {};

TEST_P(HotFaults, StopWithTheirMessage) {
  const HotFault& c = GetParam();
  const fx::Grid g = fx::make_grid(fx::GridSpec());
  HotstartData d = korvel::test::hotstart_from(g, nvrt, 2);
  d.time = c.time;
  d.iths = c.iths;
  d.ifile = c.ifile;
  const std::string hot = c.text_file ? std::string("not a netCDF file\n") : hot_text(d, c.faults);
  auto r = korvel::test::run_korvel(hot_case(fx::ParamFile().set("ihot", 2), hot), 1);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(abort_text(r).rfind(c.message, 0), 0u) << abort_text(r) << "\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(Files, HotFaults, ::testing::ValuesIn(hot_faults()),
                         [](const auto& i) { return i.param.name; });

// ihot = 1: the stored step and time are not used, the stored file number is only logged, and
// the run writes output file 1.
TEST(HotStart, FirstKindLogsTheStoredFileAndWritesFileOne) {
  const fx::Grid g = fx::make_grid(fx::GridSpec());
  auto r = korvel::test::run_korvel(
      hot_case(fx::ParamFile().set("ihot", 1).steps(2, 100), hot_text(coded_file(g, 900, 9, 5))), 2);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string& log = r.file("mirror.out");
  const auto at = log.find(" hot start at time= 0.0 0  ; stack #= 5\n");
  ASSERT_NE(at, std::string::npos) << log;
  // Its place: after the cold start's lines, before the variables are done.
  EXPECT_LT(log.find(" done initializing cold start"), at);
  EXPECT_GT(log.find(" Done initializing variables"), at);
  EXPECT_NE(log.find(" time stepping begins... 1 2"), std::string::npos);
  EXPECT_TRUE(r.has("outputs/kvlout_0000_1.nc"));
  EXPECT_FALSE(r.has("outputs/kvlout_0000_5.nc"));
}

// Station files of a continued run (ihot 2, stored step 100, every 10th step): each flagged
// file ends right after its tenth stored record, whatever the record's line count; the others
// are untouched; a flagged file with fewer records stops the run naming it.
struct StationCut {
  std::string name;
  int stations;
  int stored_records;  // records in each file before the run
  int nx = 4, ny = 3;  // grid cells (at least as many elements as stations)
};
void PrintTo(const StationCut& c, std::ostream* os) { *os << c.name; }

class StationFiles : public ::testing::TestWithParam<StationCut> {};

TEST_P(StationFiles, CutAfterTheStoredRecords) {
  const StationCut& c = GetParam();
  fx::GridSpec spec;
  spec.nx = c.nx;
  spec.ny = c.ny;
  const fx::Grid g = fx::make_grid(spec);
  // No step runs: the last step is the stored one.
  Files f = hot_case(fx::ParamFile().set("ihot", 2).set("iout_sta", 1).set("nspool_sta", 10)
                         .steps(100, 100),
                     hot_text(coded_file(g, 10000.0, 100, 2)), spec);
  std::string st = "1 0 1 0 0 0 0 0 0 ! flags\n" + std::to_string(c.stations) + " ! stations\n";
  for (int i = 1; i <= c.stations; ++i) st += std::to_string(i) + " 150.0 120.0 -1.0\n";
  f["station.in"] = st;
  const int lines_per_record = 1 + (c.stations - 1) / 6000;
  std::vector<std::string> stored(10);
  for (int k = 1; k <= 9; ++k) {
    std::string text;
    for (int rec = 1; rec <= c.stored_records; ++rec)
      for (int l = 1; l <= lines_per_record; ++l)
        text += "file " + std::to_string(k) + " record " + std::to_string(rec) + " line " +
                std::to_string(l) + "\n";
    f["outputs/staout_" + std::to_string(k)] = text;
    stored[static_cast<std::size_t>(k)] = text;
  }
  auto r = korvel::test::run_korvel(f, 1);
  if (c.stored_records < 10) {
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(abort_text(r).rfind(" init: station file outputs/staout_1 holds fewer records", 0), 0u)
        << abort_text(r);
    return;
  }
  ASSERT_EQ(r.status, 0) << r.out;
  for (int k = 1; k <= 9; ++k) {
    const std::string name = "outputs/staout_" + std::to_string(k);
    const std::string& old = stored[static_cast<std::size_t>(k)];
    if (k == 1 || k == 3) {
      const std::size_t keep = static_cast<std::size_t>(10 * lines_per_record);
      const auto lines = lines_of(old);
      std::string want;
      for (std::size_t i = 0; i < keep; ++i) want += lines[i] + "\n";
      EXPECT_EQ(r.file(name), want) << name;
    } else {
      EXPECT_EQ(r.file(name), old) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Records, StationFiles,
                         ::testing::Values(StationCut{"OneLine", 2, 15},
                                           StationCut{"TwoLines", 6001, 12, 60, 51},
                                           StationCut{"ShortFile", 2, 9}),
                         [](const auto& i) { return i.param.name; });

// With itur 3 the stored turbulence is raised to its floors: a stored q2 of 0 becomes q2min,
// a stored xl of 0 the node's smallest mixing length; larger stored values stay.
TEST(HotStart, TurbulenceFloors) {
  const fx::Grid g = fx::make_grid(fx::GridSpec());
  HotstartData d = coded_file(g, 0.0, 0, 1);
  for (int k = 0; k < nvrt; ++k) d.real["q2"][static_cast<std::size_t>(k)] = 0.0;  // node 1
  for (int k = 0; k < nvrt; ++k) d.real["xl"][static_cast<std::size_t>(k)] = 0.0;
  Files f = hot_case(fx::ParamFile().set("ihot", 1).set("itur", 3).set("turb_met", "KE")
                         .set("turb_stab", "KC"),
                     hot_text(d));
  f["diffmin.gr3"] = fx::gr3_text(g, std::vector<double>(static_cast<std::size_t>(g.np()), 1e-6));
  f["diffmax.gr3"] = fx::gr3_text(g, std::vector<double>(static_cast<std::size_t>(g.np()), 1e-2));
  auto r = run_probe(f, 2);
  ASSERT_EQ(r.status, 0) << r.out;
  const ProbeDump p = probe_dump(r, 2);
  const std::vector<double> q1 = probe_values(p, "q2 1"), x1 = probe_values(p, "xl 1");
  ASSERT_EQ(q1.size(), static_cast<std::size_t>(nvrt));
  EXPECT_GT(q1[0], 0.0);
  EXPECT_LT(q1[0], 1.0);
  for (int k = 1; k <= nvrt; ++k) {
    EXPECT_EQ(q1[static_cast<std::size_t>(k - 1)], q1[0]);  // q2min at every level
    EXPECT_GT(x1[static_cast<std::size_t>(k - 1)], 0.0);
  }
  for (int i = 2; i <= g.np(); ++i) {
    const std::vector<double> q = probe_values(p, "q2 " + std::to_string(i));
    for (int k = 1; k <= nvrt; ++k) EXPECT_EQ(q[static_cast<std::size_t>(k - 1)], coded(i, k, 0));
  }
}
