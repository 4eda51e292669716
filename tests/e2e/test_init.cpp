// The initialisation as a whole: a complete generated case on 1, 2 and 3 processes, the run-log
// lines in order, the pre-processing stop and parameter faults on several processes.
// korvel-processors: 3
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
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

// Position of the first line at or after `from` that starts with `prefix`, or npos.
std::size_t find_line(const std::vector<std::string>& lines, const std::string& prefix,
                      std::size_t from) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return i;
  return std::string::npos;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::size_t index_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

std::vector<long> numbers_of(const std::string& line) {
  std::istringstream s(line);
  std::vector<long> v;
  long x;
  while (s >> x) v.push_back(x);
  return v;
}

}  // namespace

TEST(Init, CompleteCaseOnOneTwoAndThreeProcesses) {
  for (int nproc : {1, 2, 3}) {
    SCOPED_TRACE("nproc " + std::to_string(nproc));
    auto r = run_korvel(case_files(ParamFile().steps(4, 100)), nproc);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("fort.11"), "");
    for (int p = 0; p < nproc; ++p) EXPECT_TRUE(r.has("outputs/nonfatal_000" + std::to_string(p)));
    EXPECT_FALSE(r.has("outputs/nonfatal_000" + std::to_string(nproc)));

    const auto log = lines_of(r.file("mirror.out"));
    ASSERT_GE(log.size(), 7u) << r.file("mirror.out");
    EXPECT_EQ(log[0].rfind("Run begins at ", 0), 0u) << log[0];
    // The parameter phase, line by line.
    const std::vector<std::string> params = {
        " Barotropic model without ST calculation",
        " # of tracers in each module: 1 1 0 0 0 0 0 0 0 0 0",
        " Total # of tracers= 2",
        " Index ranges of each module: 1 1 2 2 3 2 3 2 3 2 3 2 3 2 3 2 3 2 3 2 3 2",
        " Total # of available global outputs= 29",
        " done reading param.in; s2_mxnbt in param.in = 3.5",
    };
    for (std::size_t i = 0; i < params.size(); ++i) EXPECT_EQ(log[i + 1], params[i]);
    // Later phases write lines of their own in between; these keep their order.
    std::size_t at = params.size();
    // The side-length range of the whole grid (100 m cells cut by diagonals), on every count.
    at = find_line(log, " Max. & min. sidelength= ", at + 1);
    ASSERT_NE(at, std::string::npos) << r.file("mirror.out");
    EXPECT_EQ(log[at], " Max. & min. sidelength=  141.4213562373095 100.0");
    for (const char* line : {" done init (1)...", " Done initializing variables",
                             " Done initializing outputs", " time stepping begins... 1 4"}) {
      at = find_line(log, line, at + 1);
      ASSERT_NE(at, std::string::npos) << line << "\n" << r.file("mirror.out");
      EXPECT_EQ(log[at], line);
    }
    // The time loop runs steps 1 to last_step.
    for (int it = 1; it <= 4; ++it) {
      at = find_line(log, "TIME STEP=", at + 1);
      ASSERT_NE(at, std::string::npos);
      EXPECT_NE(log[at].find(" " + std::to_string(it) + ";"), std::string::npos) << log[at];
    }
    EXPECT_EQ(count_of(r.file("mirror.out"), "TIME STEP="), 4);
    EXPECT_EQ(log.back().rfind("Run completed successfully at ", 0), 0u);
  }
}

TEST(Init, PreprocessingRunStopsBeforeTheProperties) {
  auto r = run_korvel(case_files(ParamFile().set("ipre", 1)), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" Pre-processing completed successfully!\n"), std::string::npos) << r.out;
  const std::string& log = r.file("mirror.out");
  EXPECT_NE(log.find("done reading param.in"), std::string::npos);
  EXPECT_EQ(log.find("done init (1)..."), std::string::npos) << log;
  EXPECT_EQ(log.find("TIME STEP="), std::string::npos);
  EXPECT_EQ(log.find("Run completed"), std::string::npos);
  EXPECT_EQ(r.file("fort.11"), "");
}

TEST(Init, ParameterFaultStopsEveryProcess) {
  struct C {
    ParamFile p;
    const char* msg;
  };
  const C cases[] = {
      {ParamFile().set("nspool", 0), ": ABORT: Zero nspool"},
      {ParamFile().remove("hvel_side"), ": ABORT:  Failed to find parameter: hvel_side"},
      {ParamFile().set("slvr_output_spool", 0),
       ": ABORT:  init: slvr_output_spool must be at least 1; slvr_output_spool = 0"},
  };
  for (const auto& c : cases) {
    auto r = run_korvel(case_files(c.p), 3);
    EXPECT_NE(r.status, 0);
    EXPECT_GE(count_of(r.out, c.msg), 1) << r.out;
    EXPECT_GE(count_of(r.file("fort.11"), c.msg), 1) << r.file("fort.11");
    EXPECT_EQ(r.file("mirror.out").find("time stepping begins"), std::string::npos);
  }
}

// Options that do not work with quadrilaterals pass the parameter phase and stop once the grid
// has been read; a grid of triangles runs with the same options.
TEST(Init, QuadrilateralGridOptionsStopAfterTheGrid) {
  korvel::fixtures::GridSpec mixed;
  mixed.kind = korvel::fixtures::ElemKind::mixed;
  struct C {
    ParamFile p;
    const char* msg;
  };
  const C cases[] = {
      {ParamFile().set("inunfl", 1), ": ABORT: INIT: quad grid does not work for certain options"},
      {ParamFile().set("indvel", -1), ": ABORT: INIT: quad grid does not work for certain options"},
      {ParamFile().set("ibtrack_test", 1),
       ": ABORT: INIT: btrack cannot have quads; ibtrack_test = 1 needs a grid of triangles"},
  };
  for (int nproc : {1, 2}) {
    for (const auto& c : cases) {
      auto r = run_korvel(case_files(c.p, mixed), nproc);
      EXPECT_NE(r.status, 0);
      EXPECT_GE(count_of(r.file("fort.11"), c.msg), 1) << r.out;
      EXPECT_NE(r.file("mirror.out").find("done reading param.in"), std::string::npos);
    }
  }
  auto r = run_korvel(case_files(ParamFile().set("inunfl", 1).steps(1, 100)), 1);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.file("fort.11"), "");
}

// The grid set-up's report blocks in the run log and the element-to-process map of a whole run
// on several processes.
TEST(PartitionRun, ReportBlocksAndMapOfAThreeProcessRun) {
  const int nproc = 3;
  auto r = run_korvel(case_files(ParamFile().steps(1, 100)), nproc);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto log = lines_of(r.file("mirror.out"));

  // The three blocks in this order, each after an empty line, with their exact headings.
  const std::size_t sizes = index_of(log, "**********Augmented Subdomain Sizes**********");
  const std::size_t global = index_of(log, "**********Global Boundary Sizes**********");
  const std::size_t sub = index_of(log, "**********Augmented Subdomain Boundary Sizes**********");
  ASSERT_LT(sizes, global) << r.file("mirror.out");
  ASSERT_LT(global, sub) << r.file("mirror.out");
  ASSERT_LT(sub + nproc + 2, log.size());
  for (std::size_t t : {sizes, global, sub}) EXPECT_EQ(log[t - 1], "");
  EXPECT_EQ(log[sizes + 1],
            " rank     nea      ne     neg     nea2     neg2     npa      np     npg     npa2"
            "     npg2     nsa      ns     nsg     nsa2     nsg2");
  EXPECT_EQ(log[global + 1], "    nope    neta   nland    nvel");
  EXPECT_EQ(log[global + 2].size(), 32u);
  EXPECT_EQ(log[sub + 1], "    rank    nope    neta   nland    nvel");
  long ne_sum = 0;
  for (int p = 0; p < nproc; ++p) {
    const std::string& row = log[sizes + 2 + p];
    EXPECT_EQ(row.size(), 5u + 15 * 8) << row;
    const auto v = numbers_of(row);
    ASSERT_EQ(v.size(), 16u) << row;
    EXPECT_EQ(v[0], p);
    ne_sum += v[2];
    const std::string& brow = log[sub + 2 + p];
    EXPECT_EQ(brow.size(), 40u) << brow;
    EXPECT_EQ(numbers_of(brow).at(0), p);
  }
  EXPECT_EQ(log[sub + 2 + nproc], "");

  // One line per global element, in order, naming a rank of the run; every rank owns some.
  const auto map = lines_of(r.file("outputs/global_to_local.prop"));
  ASSERT_EQ(static_cast<long>(map.size()), ne_sum);
  std::vector<int> owned(nproc, 0);
  for (std::size_t i = 0; i < map.size(); ++i) {
    ASSERT_EQ(map[i].size(), 13u) << map[i];
    const auto v = numbers_of(map[i]);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0], static_cast<long>(i) + 1);
    ASSERT_GE(v[1], 0);
    ASSERT_LT(v[1], nproc);
    ++owned[static_cast<std::size_t>(v[1])];
  }
  for (int p = 0; p < nproc; ++p) EXPECT_GT(owned[static_cast<std::size_t>(p)], 0) << p;
  for (int p = 0; p < nproc; ++p) {
    const auto v = numbers_of(log[sizes + 2 + p]);
    EXPECT_EQ(v[2], owned[static_cast<std::size_t>(p)]) << "rank " << p;
  }
}
