// A restart continues a run bitwise: run A goes 2N steps; run B goes N steps, its restart
// files are joined and it continues with ihot = 2 to step 2N, on the same or another process
// count. At 2N every restart variable, the output records after step N (merged by global
// number), the station files and the step lines of "mirror.out" are the same as A's.
// korvel-processors: 4
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "run_outputs.hpp"
#include "test_support.hpp"

using korvel::fixtures::case_files;
using korvel::fixtures::ElemKind;
using korvel::fixtures::GridSpec;
using korvel::fixtures::ParamFile;
using korvel::test::gather_restart;
using korvel::test::Gathered;
using korvel::test::lines_of;
using korvel::test::merge_outputs;
using korvel::test::Merged;
using korvel::test::run_korvel;
using korvel::test::run_program;
using korvel::test::RunResult;

namespace {

constexpr int half = 6;  // N: steps of the first part

struct ContinuationCase {
  const char* name;
  void (*setup)(ParamFile&);
  int nproc_a, nproc_b;
  bool tide = false;  // an M2 tide on the open boundary instead of no forcing
};
void PrintTo(const ContinuationCase& c, std::ostream* os) { *os << c.name; }

GridSpec case_grid() {
  GridSpec g;
  g.nx = 6, g.ny = 4;
  g.kind = ElemKind::triangles;
  g.jitter = 0.15;
  // A shoal in the east whose top is near the surface.
  g.depth = [](double x, double y) { return x > 450.0 && y > 150.0 ? -0.08 : 8.0 + 0.01 * x; };
  return g;
}

std::map<std::string, std::string> inputs(const ContinuationCase& c, int steps, int ihot) {
  ParamFile p = ParamFile().steps(steps, 90).set("nspool", 2).set("ihfskip", half).set("hotout", 1)
                    .set("hotout_write", half).set("iout_sta", 1).set("nspool_sta", 2)
                    .set("ihot", ihot).set("ic_elev", 1).set("hvel_side", 1).set("vert_elem", 1).set("temp", 1);
  c.setup(p);
  auto files = case_files(p, case_grid());
  // A surface tilted to the east starts a seiche that floods and drains the shoal.
  const auto g = korvel::fixtures::make_grid(case_grid());
  std::vector<double> eta(g.x.size());
  for (std::size_t i = 0; i < eta.size(); ++i) eta[i] = 0.4 * (g.x[i] / 600.0 - 0.5);
  files["elev.ic"] = korvel::fixtures::gr3_text(g, eta, "elev.ic");
  if (c.tide) {
    // One open segment (the west side) with an elevation tide of 0.3 m.
    const auto& nodes = g.open_bnd.at(0).nodes;
    std::string b = "tidal boundary\n0 40. ntpot, tpot_min_depth\n1 nbfreq\nM2\n1.405189e-4 1.0 0.0\n";
    b += "1 nope\n" + std::to_string(nodes.size()) + " 3 0 0 0\nM2\n";
    for (std::size_t j = 0; j < nodes.size(); ++j) b += "0.3 " + std::to_string(10 * j) + ".0\n";
    files["bctides.in"] = b;
  }
  if (p.get("consv_check") == "1") {
    std::string regions;
    for (int e = 1; e <= g.ne(); ++e) regions += std::to_string(e) + " " + std::to_string(1 + e % 3) + "\n";
    files["fluxflag.prop"] = regions;
  }
  files["station.in"] =
      "1 1 1 1 1 1 1 1 1 ! flags\n3 ! stations\n1 150.0 120.0 -1.0\n2 520.0 250.0 -0.1\n"
      "3 330.0 60.0 -4.0\n";
  return files;
}

// The stepping lines of a run log without those of the steps up to `after`.
std::vector<std::string> step_lines_after(const std::string& log, int after) {
  char mark[96];
  std::snprintf(mark, sizeof mark, "TIME STEP= %12d;", after);
  std::vector<std::string> out;
  for (const auto& l : korvel::test::stepping_lines(log)) {
    out.push_back(l);
    if (l.rfind(mark, 0) == 0) out.clear();
  }
  return out;
}

}  // namespace

class RestartContinuation : public ::testing::TestWithParam<ContinuationCase> {};

TEST_P(RestartContinuation, ContinuesBitwise) {
  const ContinuationCase& c = GetParam();
  const RunResult a = run_korvel(inputs(c, 2 * half, 0), c.nproc_a);
  ASSERT_EQ(a.status, 0) << a.out;
  const RunResult b1 = run_korvel(inputs(c, half, 0), c.nproc_b);
  ASSERT_EQ(b1.status, 0) << b1.out;

  // Join B's restart files in a copy of its directory, then continue with them.
  const RunResult join = run_program("korvel_join_restart", b1.files, 0, {std::to_string(half)});
  ASSERT_EQ(join.status, 0) << join.out;
  auto files = inputs(c, 2 * half, 2);
  files["hotstart.nc"] = join.file("hotstart.nc");
  for (int k = 1; k <= 9; ++k) {
    const std::string s = "outputs/staout_" + std::to_string(k);
    files[s] = b1.file(s);
  }
  const RunResult b2 = run_korvel(files, c.nproc_b);
  ASSERT_EQ(b2.status, 0) << b2.out;

  // The restart files of step 2N.
  const Gathered ga = gather_restart(a, c.nproc_a, 2 * half);
  const Gathered gb = gather_restart(b2, c.nproc_b, 2 * half);
  ASSERT_EQ(ga.size(), gb.size());
  for (const auto& [name, items] : ga) EXPECT_TRUE(gb.count(name) && gb.at(name) == items) << name;

  // The output file of steps N+1 .. 2N (file 2), merged by global number.
  const Merged ma = merge_outputs(a, c.nproc_a, 2), mb = merge_outputs(b2, c.nproc_b, 2, 2);
  for (const auto& [name, by_file] : ma) {
    ASSERT_TRUE(mb.count(name) && by_file.count(2) && mb.at(name).count(2)) << name;
    EXPECT_TRUE(by_file.at(2) == mb.at(name).at(2)) << name;
  }

  for (int k = 1; k <= 9; ++k) {
    const std::string s = "outputs/staout_" + std::to_string(k);
    EXPECT_EQ(b2.file(s), a.file(s)) << s;
  }
  // The budget lines of the continued steps: the continued run's files hold only those (after
  // the header line of "total.dat"), the straight run's end with them.
  for (const char* budget : {"total.dat", "flux.dat", "total_TR.dat"}) {
    auto lb = lines_of(b2.file(budget));
    const auto all_a = lines_of(a.file(budget));
    if (std::string(budget) == "total.dat" && !lb.empty()) lb.erase(lb.begin());
    ASSERT_LE(lb.size(), all_a.size()) << budget;
    EXPECT_EQ(lb, std::vector<std::string>(all_a.end() - static_cast<long>(lb.size()), all_a.end()))
        << budget;
    if (std::string(budget) == "total.dat" && a.file("param.in").find("consv_check = 1") != std::string::npos) {
      EXPECT_FALSE(lb.empty());
    }
  }

  const auto la = step_lines_after(a.file("mirror.out"), half);
  EXPECT_EQ(la.size(), step_lines_after(a.file("mirror.out"), 0).size() / 2);
  EXPECT_EQ(step_lines_after(b2.file("mirror.out"), 0), la);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestartContinuation,
    ::testing::Values(
        ContinuationCase{"SameProcesses", [](ParamFile&) {}, 2, 2},
        ContinuationCase{"EulerianThreeThenTwo", [](ParamFile& p) { p.set("iupwind_mom", 1); }, 3, 2},
        ContinuationCase{"EulerianThreeThenOne", [](ParamFile& p) { p.set("iupwind_mom", 1); }, 3, 1},
        ContinuationCase{"EulerianThreeThenFour", [](ParamFile& p) { p.set("iupwind_mom", 1); }, 3, 4},
        ContinuationCase{"InundationShoreline", [](ParamFile& p) { p.set("inunfl", 1); }, 2, 2},
        ContinuationCase{"TideInsideTheRamp",
                         [](ParamFile& p) {
                           p.set("nramp", 1).set("dramp", 0.05).set("nramp_elev", 1).set("iupwind_mom", 1);
                         },
                         2, 3, true},
        ContinuationCase{"ViscosityAndBudgets",
                         [](ParamFile& p) { p.set("ihorcon", 1).set("consv_check", 1).set("iupwind_mom", 1); },
                         3, 2}),
    [](const auto& info) { return std::string(info.param.name); });
