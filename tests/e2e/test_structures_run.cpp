// Runs with hydraulic structures and point sources: a one-process pre-processing run reads
// "hydraulics.in" and "source_sink.in", stops with its completion line and reads nothing
// after them (no property file, no series exists in its directory); a bad "hydraulics.in"
// stops the run.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "casegen/case_files.hpp"
#include "casegen/param_gen.hpp"
#include "test_support.hpp"

using korvel::fixtures::case_files;
using korvel::fixtures::ParamFile;
using korvel::test::run_korvel;

namespace {

// Node (i, j) of the default 4 x 3 grid.
int node(int i, int j) { return j * 5 + i + 1; }

// One weir on the cells between the node columns 1 and 2, with a time series.
std::string hydraulics_text(double block_nudge) {
  std::ostringstream o;
  o << "1\n" << block_nudge << "\n1 weir1\n4 " << node(1, 1) << " " << node(2, 1) << "\n";
  for (int j = 0; j <= 3; ++j) o << node(1, j) << " " << node(2, j) << "\n";
  o << "weir\n1\n-1.0 5.0\n0.6 1 1\n1\n";
  return o.str();
}

std::map<std::string, std::string> files(double block_nudge) {
  auto f = case_files(
      ParamFile().set("ipre", 1).set("ihydraulics", 1).set("if_source", 1));
  f.erase("drag.gr3");  // a property file: a pre-processing run never reads it
  f["hydraulics.in"] = hydraulics_text(block_nudge);
  f["source_sink.in"] = "2\n1\n7\n\n1\n24\n";
  return f;
}

}  // namespace

TEST(StructuresRun, PreprocessingWithStructuresAndSources) {
  auto r = run_korvel(files(0.5), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" Pre-processing completed successfully!\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.file("fort.11"), "");
  EXPECT_EQ(r.file("mirror.out").find("done init (1)..."), std::string::npos);
}

TEST(StructuresRun, BadHydraulicsFileStopsTheRun) {
  auto r = run_korvel(files(1.0), 1);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("0: ABORT: MAIN: wrong block_nudge"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Pre-processing completed"), std::string::npos) << r.out;
  auto f = files(0.5);
  f["hydraulics.in"].replace(f["hydraulics.in"].find("weir1"), 5, "../w");
  r = run_korvel(f, 1);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("hydraulics.in, line 3: structure name '../w' may not hold"), std::string::npos)
      << r.out;
}
