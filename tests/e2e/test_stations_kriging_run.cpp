// Stations and kriging in a whole initialisation: the run-log lines in their place, the nine
// station files, both kriging lines in every warning file, on 1 and 3 processes; a second-kind
// hot start without its station files stops naming the first missing one.
// korvel-processors: 3
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/param_gen.hpp"
#include "test_support.hpp"

using korvel::fixtures::case_files;
using korvel::fixtures::ParamFile;
using korvel::test::lines_of;
using korvel::test::run_korvel;

namespace {

// Resumes the search one character past the start of each match, so overlapping matches count too:
// "aa" in "aaa" gives 2.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Builds the same three-station input for each test; only ihot differs. Station 2, at x = -500, is
// the one the log must report as outside the domain.
std::map<std::string, std::string> station_case(int ihot) {
  ParamFile p;
  p.steps(2, 100).set("iout_sta", 1).set("inter_mom", 1).set("kr_co", 2).set("ihot", ihot);
  auto files = case_files(p);
  // Inside, outside, on a node.
  files["station.in"] =
      "1 1 1 0 0 0 0 0 0 ! flags\n3 ! stations\n1 150.0 120.0 -1.0\n2 -500.0 50.0 -1.0\n"
      "3 200.0 100.0 0.0\n";
  return files;
}

}  // namespace

TEST(StationsKrigingRun, LinesFilesAndWarningsOnOneAndThreeProcesses) {
  for (int nproc : {1, 3}) {
    SCOPED_TRACE("nproc " + std::to_string(nproc));
    auto r = run_korvel(station_case(0), nproc);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("fort.11"), "");
    const auto log = lines_of(r.file("mirror.out"));
    std::vector<std::string> mine;
    for (const auto& l : log) {
      // Stops at the start of time stepping, so that only lines logged during initialisation are
      // collected.
      if (l.rfind(" time stepping begins...", 0) == 0) break;
      if (l.find("Station") != std::string::npos || l.find("station") != std::string::npos ||
          l.find("done init (1)") != std::string::npos)
        mine.push_back(l);
    }
    // Comparing whole vectors fixes the order as well as the text, and fails on an extra or
    // repeated station line.
    EXPECT_EQ(mine, (std::vector<std::string>{" Station pts outside domain: 2",
                                              " done preparing station outputs",
                                              " done init (1)..."}));
    for (int k = 1; k <= 9; ++k) EXPECT_TRUE(r.has("outputs/staout_" + std::to_string(k))) << k;
    EXPECT_FALSE(r.has("outputs/staout_10"));
    // Each process has its own warning file, named by its rank. The fixed "000" prefix gives the
    // right four-digit name only for ranks below 10. An exact count of 1 catches both a missing
    // and a repeated line.
    for (int p = 0; p < nproc; ++p) {
      const std::string w = r.file("outputs/nonfatal_000" + std::to_string(p));
      EXPECT_EQ(count_of(w, " Max. # of Kriging points = "), 1) << w;
      // The odd spelling is part of the matched text and has to stay the same as what the program
      // writes.
      EXPECT_EQ(count_of(w, " Max. error in inverting Kriging maxtrice= "), 1) << w;
    }
  }
}

TEST(StationsKrigingRun, SecondKindHotStartNeedsTheStationFiles) {
  // The input map holds no outputs/staout files, so with ihot 2 the run has to fail at the first
  // of them.
  auto r = run_korvel(station_case(2), 2);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.file("fort.11").find("cannot open file outputs/staout_1"), std::string::npos)
      << r.file("fort.11") << r.out;
}
