// The start-up positions of the air series and the closing phase of the initialisation,
// through whole initialisations of generated cases: the time stamps of "wind.th", records of
// node winds spread over lines on every holder, a hot start in the middle of the series,
// "sflux.th" at a stored step with the initial surface fluxes, and the depths, densities and
// imposed-elevation flags at the start step.
// korvel-processors: 3
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "fixtures/hotstart_file.hpp"
#include "probe_dump.hpp"
#include "test_support.hpp"

namespace fx = korvel::fixtures;
using korvel::test::abort_text;
using korvel::test::run_probe;
using korvel::test::probe_differences;
using korvel::test::probe_dump;
using korvel::test::probe_values;
using korvel::test::ProbeDump;
using korvel::test::RunResult;

namespace {

using Files = std::map<std::string, std::string>;


// A restart input of the default grid at a stored time and step: everything wet and at rest,
// 10 degrees and 0 psu, or `eta` where given.
std::string hot_text(const fx::Grid& g, double time, int iths,
                     const std::map<int, double>& eta = {}) {
  korvel::test::HotstartData d = korvel::test::hotstart_from(g, 10, 2);
  d.time = time;
  d.iths = iths;
  d.ifile = iths / 100 + 1;  // the output file of the stored step with the ihfskip of 100
  for (const char* name : {"tr_nd", "tr_nd0", "tr_el"})
    for (std::size_t i = 0; i < d.real[name].size(); ++i) d.real[name][i] = i % 2 == 0 ? 10.0 : 0.0;
  for (const auto& [node, e] : eta) d.real["eta2"][static_cast<std::size_t>(node - 1)] = e;
  korvel::test::TempDir tmp(false);
  const std::string path = (tmp.path() / "h.nc").string();
  korvel::test::write_hotstart(path, d);
  return korvel::test::read_file(path);
}

std::string real(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// Node winds of record r: x, y and pressure of global node i.
double wind_x(int r, int i) { return 10.0 * r + i / 64.0; }
double wind_y(int r, int i) { return -10.0 * r - i / 32.0; }
double pressure(int r, int i) { return 1.0e5 + 100.0 * r + i; }

// "wind.th" of nws 4: records 0..n-1 at r * interval, seven numbers to a line, so that the
// records break across lines anywhere; the first two stamps are t0 and t1.
std::string node_wind_th(int np, int n, double interval, double t0, double t1) {
  std::string s;
  for (int r = 0; r < n; ++r) {
    std::vector<double> v = {r == 0 ? t0 : r == 1 ? t1 : r * interval};
    for (int i = 1; i <= np; ++i) v.push_back(wind_x(r, i));
    for (int i = 1; i <= np; ++i) v.push_back(wind_y(r, i));
    for (int i = 1; i <= np; ++i) v.push_back(pressure(r, i));
    for (std::size_t k = 0; k < v.size(); ++k) s += real(v[k]) + (k % 7 == 6 ? "\n" : " ");
    s += "\n";
  }
  return s;
}

// "wind.th" of nws 1: record r is (r * interval, r + 0.5, -r), with the given first two stamps.
std::string uniform_wind_th(int n, double interval, double t0, double t1) {
  std::string s;
  for (int r = 0; r < n; ++r) {
    const double t = r == 0 ? t0 : r == 1 ? t1 : r * interval;
    s += real(t) + " " + real(r + 0.5) + " " + real(-r) + "\n";
  }
  return s;
}

}  // namespace

// nws 1 and 4 on a cold start: the first two stamps must lie within 1e-4 s of 0 and wtiminc.
struct Stamps {
  std::string name;
  int nws;
  double t0, t1;
  std::string message;  // empty: accepted
};
void PrintTo(const Stamps& c, std::ostream* os) { *os << c.name; }

class WindStamps : public ::testing::TestWithParam<Stamps> {};

TEST_P(WindStamps, AcceptedWithinTheTolerance) {
  const Stamps& c = GetParam();
  const fx::Grid g = fx::make_grid(fx::GridSpec());
  Files f = fx::case_files(fx::ParamFile().set("nws", c.nws).set("wtiminc", 200.0));
  if (c.nws == 1) {
    f["wind.th"] = uniform_wind_th(4, 200.0, c.t0, c.t1);
  } else {
    f["wind.th"] = node_wind_th(g.np(), 3, 200.0, c.t0, c.t1);
  }
  auto r = run_probe(f, 1);
  if (!c.message.empty()) {
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(abort_text(r), c.message) << r.out;
    return;
  }
  ASSERT_EQ(r.status, 0) << r.out;
  const ProbeDump d = probe_dump(r, 1);
  EXPECT_EQ(probe_values(d, "air"), (std::vector<double>{0.0, 200.0, 0.0, 0.0}));
  EXPECT_EQ(probe_values(d, "wind_next")[0], 400.0);
  const double u2 = c.nws == 1 ? 1.5 : wind_x(1, 7);
  EXPECT_EQ(probe_values(d, "wind_u2 7"), std::vector<double>{u2});
}

INSTANTIATE_TEST_SUITE_P(
    Records, WindStamps,
    ::testing::Values(Stamps{"Uniform5em5", 1, 5e-5, 200.0, ""},
                      Stamps{"Uniform2em4", 1, 2e-4, 200.0, "check time stamp in wind.th"},
                      Stamps{"UniformSecondLate", 1, 0.0, 200.0002, "check time stamp in wind.th"},
                      Stamps{"UniformSecondClose", 1, 0.0, 200.00005, ""},
                      Stamps{"Node5em5", 4, -5e-5, 200.0, ""},
                      Stamps{"Node2em4", 4, 2e-4, 200.0, "check time stamp in wind.th (4)"}),
    [](const auto& i) { return i.param.name; });

// Node winds spread over lines reach every holder of every node, on 1, 2 and 3 processes, on
// a cold start (records 0 and 1) and on a hot start at 3 wtiminc (records 3 and 4, the next
// read returns record 5); uniform winds the same way.
TEST(WindSeries, HeldRecordsOnEveryHolder) {
  const fx::Grid g = fx::make_grid(fx::GridSpec());
  for (int nws : {1, 4}) {
    for (int ihot : {0, 2}) {
      fx::ParamFile p = fx::ParamFile().set("nws", nws).set("wtiminc", 200.0).set("ihot", ihot);
      Files f = fx::case_files(p);
      f["wind.th"] = nws == 4 ? node_wind_th(g.np(), 7, 200.0, 0.0, 200.0) : uniform_wind_th(7, 200.0, 0.0, 200.0);
      if (ihot) f["hotstart.nc"] = hot_text(g, 600.0, 6);
      const int r1 = ihot ? 3 : 0;
      ProbeDump first;
      for (int nproc : {1, 2, 3}) {
        SCOPED_TRACE("nws " + std::to_string(nws) + ", ihot " + std::to_string(ihot) +
                     ", nproc " + std::to_string(nproc));
        auto r = run_probe(f, nproc);
        ASSERT_EQ(r.status, 0) << r.out;
        const ProbeDump d = probe_dump(r, nproc);
        EXPECT_EQ(probe_values(d, "air"),
                  (std::vector<double>{r1 * 200.0, (r1 + 1) * 200.0, 0.0, 0.0}));
        const std::vector<double> next = probe_values(d, "wind_next");
        ASSERT_EQ(next.size(), 2u);
        EXPECT_EQ(next[0], (r1 + 2) * 200.0);
        for (int i = 1; i <= g.np(); ++i) {
          const std::string n = " " + std::to_string(i);
          const double u1 = nws == 4 ? wind_x(r1, i) : r1 + 0.5;
          const double v1 = nws == 4 ? wind_y(r1, i) : -r1;
          const double u2 = nws == 4 ? wind_x(r1 + 1, i) : r1 + 1.5;
          const double v2 = nws == 4 ? wind_y(r1 + 1, i) : -(r1 + 1);
          EXPECT_EQ(probe_values(d, "wind_u1" + n), std::vector<double>{u1});
          EXPECT_EQ(probe_values(d, "wind_v1" + n), std::vector<double>{v1});
          EXPECT_EQ(probe_values(d, "wind_u2" + n), std::vector<double>{u2});
          EXPECT_EQ(probe_values(d, "wind_v2" + n), std::vector<double>{v2});
          // nws 1 leaves the pressures of the fill phase.
          EXPECT_EQ(probe_values(d, "air_pressure1" + n),
                    std::vector<double>{nws == 4 ? pressure(r1, i) : 0.0});
          EXPECT_EQ(probe_values(d, "air_pressure2" + n),
                    std::vector<double>{nws == 4 ? pressure(r1 + 1, i) : 0.0});
        }
        if (nproc == 1) first = d;
        EXPECT_EQ(probe_differences(first, d), "");
      }
    }
  }
}

// nws 3: "sflux.th" gives the record of the start step (line 2 on a cold start, line 102 on
// a hot start at step 100, and the next read returns line 103); both air records come from
// the gridded fields at wind_t1 and wind_t2; the heat budget starts from the fluxes of the
// first record.
TEST(SurfaceFluxSeries, RecordOfTheStartStepAndTheInitialFluxes) {
  const fx::Grid g = fx::make_grid(fx::GridSpec());
  std::string sflux = "constant fluxes\n";
  for (int k = 0; k <= 120; ++k)
    sflux += real(k * 100.0) + " " + real(k + 0.25) + " " + real(-k - 0.5) + " line " +
             std::to_string(k + 2) + "\n";
  for (int ihot : {0, 2}) {
    SCOPED_TRACE("ihot " + std::to_string(ihot));
    fx::ParamFile p = fx::ParamFile().set("nws", 3).set("ihconsv", 1).set("ihot", ihot);
    Files f = fx::case_files(p);
    f["sflux.th"] = sflux;
    f["hgrid.ll"] = f["hgrid.gr3"];
    f["albedo.gr3"] = fx::gr3_text(g, std::vector<double>(static_cast<std::size_t>(g.np()), 0.1));
    f["watertype.gr3"] = fx::gr3_text(g, std::vector<double>(static_cast<std::size_t>(g.np()), 1.0));
    if (ihot) f["hotstart.nc"] = hot_text(g, 10000.0, 100);
    auto r = run_probe(f, 2);
    ASSERT_EQ(r.status, 0) << r.out;
    const ProbeDump d = probe_dump(r, 2);
    const int k = ihot ? 100 : 0;  // the record's step; it is line k + 2
    const double t1 = ihot ? 10000.0 : 0.0;
    EXPECT_EQ(probe_values(d, "air"), (std::vector<double>{t1, t1 + 100.0, k + 0.25, -k - 0.5}));
    EXPECT_EQ(probe_values(d, "sflux_next"),
              (std::vector<double>{(k + 1) * 100.0, k + 1.25, -k - 1.5}));
    // The doubles of the forcing routines: wind from the node number and the time; the heat
    // flux from the record's values.
    for (int i : {1, 9, 20}) {
      const std::string n = " " + std::to_string(i);
      EXPECT_EQ(probe_values(d, "wind_u1" + n), std::vector<double>{1.0 + i / 1024.0 + t1 / 8.0});
      EXPECT_EQ(probe_values(d, "wind_u2" + n),
                std::vector<double>{1.0 + i / 1024.0 + (t1 + 100.0) / 8.0});
      EXPECT_EQ(probe_values(d, "air_temperature2" + n),
                std::vector<double>{15.0 + (t1 + 100.0) / 64.0});
      EXPECT_EQ(probe_values(d, "total_heat_flux" + n),
                std::vector<double>{-(k + 0.25) - 2.0 - 3.0 + (100.0 + i)});
    }
    EXPECT_NE(r.file("mirror.out").find(" done computing initial density...\n heat budge model "
                                        "completes...\n time stepping begins..."),
              std::string::npos)
        << r.file("mirror.out");
  }
}

// imm 1, ibdef 10: the depth at a stored step is the initial depth less the share of the
// "bdef.gr3" displacement reached (4/10 at step 4, all of it from step 10 on); the side and
// element depths follow; dry nodes and elements keep the density -99; the imposed-elevation
// flags mark the nodes of the segment with an elevation condition only; 1 to 3 processes agree.
TEST(DiagnosticState, DepthsDensitiesAndFlagsAtTheStartStep) {
  fx::GridSpec spec;
  spec.open_sides = fx::west | fx::east;
  const fx::Grid g = fx::make_grid(spec);
  std::vector<double> bdef(static_cast<std::size_t>(g.np()));
  for (int i = 1; i <= g.np(); ++i) bdef[static_cast<std::size_t>(i - 1)] = 0.5 + i / 8.0;
  // West: constant elevation; east: none.
  std::string bct = "two segments\n0 40.\n0\n2 nope\n";
  bct += std::to_string(g.open_bnd[0].nodes.size()) + " 2 0 0 0\n0.0\n";
  bct += std::to_string(g.open_bnd[1].nodes.size()) + " 0 0 0 0\n";
  // Two nodes of the shallow west edge dry.
  const std::map<int, double> dry = {{6, -100.0}, {11, -100.0}};
  for (int iths : {4, 25}) {
    SCOPED_TRACE("iths " + std::to_string(iths));
    Files f = fx::case_files(fx::ParamFile().set("imm", 1).set("ibdef", 10).set("ihot", 2), spec);
    f["bdef.gr3"] = fx::gr3_text(g, bdef);
    f["bctides.in"] = bct;
    f["hotstart.nc"] = hot_text(g, iths * 100.0, iths, dry);
    ProbeDump first;
    for (int nproc : {1, 2, 3}) {
      SCOPED_TRACE("nproc " + std::to_string(nproc));
      auto r = run_probe(f, nproc);
      ASSERT_EQ(r.status, 0) << r.out;
      const ProbeDump d = probe_dump(r, nproc);
      std::vector<double> dp(static_cast<std::size_t>(g.np()) + 1);
      for (int i = 1; i <= g.np(); ++i) {
        const double b = bdef[static_cast<std::size_t>(i - 1)];
        const double reached = b / 10.0 * std::min(iths, 10);
        dp[static_cast<std::size_t>(i)] = g.dp[static_cast<std::size_t>(i - 1)] - reached;
        const std::string n = " " + std::to_string(i);
        EXPECT_EQ(probe_values(d, "bed_deform_old" + n), std::vector<double>{reached});
        EXPECT_EQ(probe_values(d, "dp" + n), std::vector<double>{dp[static_cast<std::size_t>(i)]});
        if (iths == 25) {
          EXPECT_NEAR(reached, b, 1e-14 * b);
        }
        const std::vector<double> rho = probe_values(d, "water_density" + n);
        // Dry nodes (the two, and any node left without a wet element) keep -99.
        const bool node_dry = probe_values(d, "idry" + n) == std::vector<double>{1};
        if (dry.count(i)) {
          EXPECT_TRUE(node_dry) << i;
        }
        if (node_dry) {
          EXPECT_EQ(rho, std::vector<double>(10, -99.0));
        } else {
          EXPECT_GT(rho[9], 990.0);
        }
      }
      for (int e = 1; e <= g.ne(); ++e) {
        double m = 1e300;
        bool has_dry = false;
        for (int p = 1; p <= g.i34[static_cast<std::size_t>(e - 1)]; ++p) {
          m = std::min(m, dp[static_cast<std::size_t>(g.node(e, p))]);
          has_dry = has_dry || dry.count(g.node(e, p)) != 0;
        }
        EXPECT_EQ(probe_values(d, "dpe " + std::to_string(e)), std::vector<double>{m});
        if (has_dry) {
          EXPECT_EQ(probe_values(d, "density_elem " + std::to_string(e)),
                    std::vector<double>(10, -99.0));
        }
      }
      std::vector<int> flag(static_cast<std::size_t>(g.np()) + 1, 0);
      for (int n : g.open_bnd[0].nodes) flag[static_cast<std::size_t>(n)] = 1;
      for (int i = 1; i <= g.np(); ++i)
        EXPECT_EQ(probe_values(d, "elev_bc_flag " + std::to_string(i)),
                  std::vector<double>{double(flag[static_cast<std::size_t>(i)])})
            << "node " << i;
      if (nproc == 1) first = d;
      EXPECT_EQ(probe_differences(first, d), "");
    }
  }
}

// The smallest complete cold start: the five inputs and outputs/, nothing else, runs to the
// end on 1, 2 and 3 processes with the run-log lines of the initialisation in order; without
// any one of them the run stops naming it.
TEST(SmallestColdStart, RunsAndNamesEachMissingInput) {
  const Files files = fx::case_files(fx::ParamFile().steps(3, 100));
  ASSERT_EQ(files.size(), 5u);
  const std::vector<std::string> order = {
      "Run begins at ",
      " Barotropic model without ST calculation",
      " # of tracers in each module:",
      " Total # of tracers=",
      " Index ranges of each module:",
      " Total # of available global outputs=",
      " done reading param.in; s2_mxnbt in param.in =",
      " Max. & min. sidelength= ",
      " done init (1)...",
      " done init. tracers..",
      " done initializing cold start",
      " Done initializing variables",
      " Done initializing outputs",
      " done computing initial vgrid...",
      " done computing initial nodal vel...",
      " done computing initial density...",
      " time stepping begins... 1 3",
  };
  for (int nproc : {1, 2, 3}) {
    SCOPED_TRACE("nproc " + std::to_string(nproc));
    auto r = korvel::test::run_korvel(files, nproc);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto log = korvel::test::lines_of(r.file("mirror.out"));
    std::size_t at = 0;
    for (const std::string& want : order) {
      while (at < log.size() && log[at].rfind(want, 0) != 0) ++at;
      ASSERT_LT(at, log.size()) << "missing or out of order: " << want << "\n"
                                << r.file("mirror.out");
      if (want == " time stepping begins... 1 3") {
        EXPECT_EQ(log[at], want);
      }
      ++at;
    }
    EXPECT_EQ(log.back().rfind("Run completed successfully at ", 0), 0u);
  }
  for (const auto& [name, text] : files) {
    SCOPED_TRACE("without " + name);
    Files less = files;
    less.erase(name);
    auto r = korvel::test::run_korvel(less, 2);
    EXPECT_NE(r.status, 0);
    // The vertical-grid reader keeps its documented message, which names its unit.
    const std::string named = name == "vgrid.in" ? "AQUIRE_VGIRD: open(19) failure" : name;
    EXPECT_NE(r.out.find(named), std::string::npos) << r.out;
  }
  auto r = korvel::test::run_korvel(files, 1, {}, false);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("outputs/"), std::string::npos) << r.out;
}
