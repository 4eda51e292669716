// The turbulence closures inside whole runs: the set-up and its stops, the progress lines of
// both closures, the itur = 1 warning, the discharge-fed channel of turbulence_cases.hpp with the
// same state on 1 to 4 processes, and a small stratified channel whose wind-mixed layer deepens,
// with the same state on 1 and 2 processes. The full-size cases (log layer, Kato-Phillips) are
// validation tests.
// korvel-processors: 4
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "run_outputs.hpp"
#include "test_support.hpp"
#include "turbulence_cases.hpp"

using korvel::fixtures::ParamFile;
using korvel::test::run_korvel;
using namespace korvel::test::turbulence;

namespace {

// Occurrences of `what` in `text`.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::map<std::string, std::string> turbulence_case(int itur, const char* met, const char* stab) {
  auto files = korvel::fixtures::case_files(
      ParamFile().set("itur", itur).set("turb_met", met).set("turb_stab", stab).steps(2, 100));
  const korvel::fixtures::Grid g = korvel::fixtures::make_grid();
  files["diffmin.gr3"] = korvel::fixtures::gr3_text(g, std::vector<double>(g.np(), 1e-6));
  files["diffmax.gr3"] = korvel::fixtures::gr3_text(g, std::vector<double>(g.np(), 1e-2));
  files["vvd.in"] = "profile\n1 1e-2 1e-4\n2 1e-2\n";
  return files;
}

}  // namespace

TEST(TurbulenceRun, ClosureSetUpAndItsStops) {
  auto ok = run_korvel(turbulence_case(3, "KE", "KC"), 2);
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_EQ(ok.file("fort.11"), "");
  EXPECT_EQ(count_of(ok.file("mirror.out"), " done MYG-UB...\n"), 2) << ok.file("mirror.out");

  struct C {
    int itur;
    const char* met;
    const char* stab;
    const char* msg;
  };
  const C cases[] = {
      {4, "KE", "KC", ": ABORT:  Compile with GOTM: 4"},
      {3, "MY", "KC", ": ABORT:  MY must use Galperins ASM: KC"},
      {-1, "KE", "KC", ": ABORT: input error: file vvd.in, line 3: expected the level number "
                       "and 2 real value(s) of level 2, found 1 real value(s)"},
  };
  for (const C& c : cases) {
    auto r = run_korvel(turbulence_case(c.itur, c.met, c.stab), 2);
    EXPECT_NE(r.status, 0) << c.msg;
    EXPECT_GE(count_of(r.file("fort.11"), c.msg), 1) << r.file("fort.11");
    EXPECT_NE(r.file("mirror.out").find("done reading param.in"), std::string::npos);
    EXPECT_EQ(r.file("mirror.out").find("done init (1)"), std::string::npos);
  }
}

// itur = 1 runs without vertical mixing, and says so in the run log and every warning file.
TEST(TurbulenceRun, NoClosureSaysSo) {
  auto r = run_korvel(korvel::fixtures::case_files(ParamFile().set("itur", 1).steps(2, 100)), 2);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string line = " itur = 1: no closure sets dfv and dfh, which stay 0: no vertical mixing\n";
  EXPECT_NE(r.file("mirror.out").find(line), std::string::npos) << r.file("mirror.out");
  for (const char* w : {"outputs/nonfatal_0000", "outputs/nonfatal_0001"})
    EXPECT_NE(r.file(w).find(line), std::string::npos) << w;
}

// The P&P closure in a run: its line in every step.
TEST(TurbulenceRun, PacanowskiPhilanderLineEveryStep) {
  auto r = run_korvel(korvel::fixtures::case_files(ParamFile().set("itur", 2).steps(3, 100)), 2);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string& log = r.file("mirror.out");
  EXPECT_EQ(count_of(log, " done turbulence closure (PP)...\n"), 3) << log;
}

// The channel on 1 to 4 processes: q2, xl and the four coefficients of every resident node
// (interface nodes from each of their processes) in the restart files, bit for bit.
TEST(ChannelTurbulence, SameStateOnOneToFourProcesses) {
  const int steps = 12;
  const auto files = channel_case("KE", steps);
  korvel::test::Gathered first;
  for (int np = 1; np <= 4; ++np) {
    auto r = run_korvel(files, np);
    ASSERT_EQ(r.status, 0) << r.out;
    korvel::test::Gathered g = korvel::test::gather_restart(r, np, steps);
    korvel::test::Gathered turb;
    for (const char* v : {"q2", "xl", "dfv", "dfh", "dfq1", "dfq2"}) turb[v] = g.at(v);
    if (np == 1) {
      first = turb;
      EXPECT_EQ(first.at("q2").size(), 63u);
    } else {
      for (const auto& [name, items] : first) EXPECT_TRUE(turb.at(name) == items) << name << " on " << np;
    }
  }
}

// A short, small Kato-Phillips channel: 6 km x 1 km, 20 m deep, 20 levels, 40 steps of
// 60 s. The wind mixes the top down: the largest gradient lies a few levels below the surface
// and deeper after 40 min than after 20 min; the whole state after 40 min is bitwise the same
// on 1 and 2 processes.
TEST(KatoPhillips, MixedLayerDeepensAndSameStateOnOneAndTwoProcesses) {
  const int steps = 40;
  const KatoCase c = kato_case("KE", "KC", 6000.0, 1000.0, 1000.0, 20.0, 20, steps, 60.0, 20);
  korvel::test::Gathered first;
  for (int np = 1; np <= 2; ++np) {
    auto r = run_korvel(c.files, np, {}, true, {}, 900);
    ASSERT_EQ(r.status, 0) << r.out;
    const korvel::test::Merged m = korvel::test::merge_outputs(r, np, 1);
    const int centre = node_at(c.grid, 3000.0, 0.0);
    const double d1 = gradient_depth(m, 0, centre), d2 = gradient_depth(m, 1, centre);
    EXPECT_GT(d1, 1.5) << np;
    EXPECT_GT(d2, d1 + 0.5) << np;
    EXPECT_LT(d2, 10.0) << np;
    EXPECT_NEAR(wind_ustar(m, 1, centre), 0.01, 1e-4);
    const korvel::test::Gathered g = korvel::test::gather_restart(r, np, steps);
    if (np == 1) {
      first = g;
    } else {
      for (const auto& [name, items] : first) EXPECT_TRUE(g.at(name) == items) << name;
    }
  }
}
