// The turbulence set-up inside a whole run on two processes: a closure that starts, and the
// stops of the closure choice and of a short profile file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "test_support.hpp"

using korvel::fixtures::ParamFile;
using korvel::test::run_korvel;

namespace {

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
  const std::string& log = ok.file("mirror.out");
  int lines = 0;
  for (auto p = log.find(" done MYG-UB...\n"); p != std::string::npos;
       p = log.find(" done MYG-UB...\n", p + 1))
    ++lines;
  EXPECT_EQ(lines, 2) << log;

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
    const std::string& f11 = r.file("fort.11");
    int n = 0;
    for (std::size_t p = f11.find(c.msg); p != std::string::npos; p = f11.find(c.msg, p + 1)) ++n;
    EXPECT_GE(n, 1) << f11;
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
  int n = 0;
  for (auto p = log.find(" done turbulence closure (PP)...\n"); p != std::string::npos;
       p = log.find(" done turbulence closure (PP)...\n", p + 1))
    ++n;
  EXPECT_EQ(n, 3) << log;
}
