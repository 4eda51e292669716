// The commands that README.md shows, run as a user runs them, and what the README says of
// their results. The README's command lines are exactly those of the table below; each is run
// here, except the two scripts that build and test this source tree (CI runs them, and a test
// cannot rebuild the build it runs in) and the fuzzing script, which the test "readme_fuzz"
// runs where clang is installed (label "fuzz"). "sh scripts/example.sh" is run through its last
// line, examples/run-example.sh, on a copy of examples/ with the programs of this build.
// korvel-processors: 4
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/netcdf_file.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using korvel::NcFile;
using korvel::test::lines_of;
using korvel::test::read_file;
using korvel::test::run_korvel;
using korvel::test::run_shell;
using korvel::test::TempDir;

namespace {

// The lines of the README's ```sh blocks and the texts of its ```python blocks.
struct Blocks {
  std::vector<std::string> commands;
  std::vector<std::string> python;
};

Blocks readme_blocks() {
  Blocks b;
  std::string kind, text;
  for (const std::string& line : lines_of(read_file(korvel::test::source_dir() / "README.md"))) {
    if (kind.empty()) {
      if (line.rfind("```", 0) == 0) kind = line.substr(3), text.clear();
      continue;
    }
    if (line == "```") {
      if (kind == "python") b.python.push_back(text);
      kind.clear();
      continue;
    }
    if (kind == "sh" && !line.empty()) b.commands.push_back(line);
    text += line + "\n";
  }
  return b;
}

// The example of examples/ run by its script in a copy of examples/ under `dir`; the run
// directory is dir/examples/run.
fs::path run_example(const TempDir& dir) {
  const fs::path ex = dir.path() / "examples";
  fs::create_directories(ex / "case");
  for (const auto& e : fs::directory_iterator(korvel::test::source_dir() / "examples" / "case"))
    fs::copy_file(e.path(), ex / "case" / e.path().filename());
  fs::copy_file(korvel::test::source_dir() / "examples" / "run-example.sh", ex / "run-example.sh");
  std::string out;
  const int st = run_shell(dir.path(), "sh examples/run-example.sh '" +
                                           (korvel::test::bin_dir() / "korvel").string() + "'",
                           out);
  EXPECT_EQ(st, 0) << out;
  return ex / "run";
}

// The run directory's files, by name relative to it (the outputs/ ones as "outputs/...").
std::map<std::string, std::string> files_of(const fs::path& run) {
  std::map<std::string, std::string> f;
  for (const auto& e : fs::recursive_directory_iterator(run))
    if (e.is_regular_file()) f[fs::relative(e.path(), run).generic_string()] = read_file(e.path());
  return f;
}

// Debian's Python, where scripts/install-deps.sh installs xarray, else the one on the path.
std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

bool have_python_xarray(const fs::path& dir) {
  std::string out;
  return run_shell(dir, python() + " -c 'import numpy, xarray, netCDF4'", out) == 0;
}

}  // namespace

TEST(Readme, CommandsAreThoseThisFileRuns) {
  const Blocks b = readme_blocks();
  const std::vector<std::string> want = {
      "sh scripts/example.sh",               // ExampleAsDescribed (its last line)
      "sh scripts/test.sh",                  // CI
      "mpiexec -n 4 build/bin/korvel",       // ExampleAsDescribed
      "build/bin/korvel -v",                 // VersionAndHelp
      "build/bin/korvel -h",                 // VersionAndHelp
      "build/bin/korvel_join_restart STEP",  // JoinRestartAndContinue
      "sh scripts/fuzz.sh 5",                // readme_fuzz
  };
  EXPECT_EQ(b.commands, want);
  EXPECT_EQ(b.python.size(), 1u);  // the merge recipe, ExampleAsDescribed
}

TEST(Readme, VersionAndHelp) {
  auto v = run_korvel({}, 0, {"-v"}, false);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, " \n korvel v5.6.1; svn revision 4752M\n");
  auto h = run_korvel({}, 0, {"-h"}, false);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out.rfind("Usage: mpiexec -n N korvel", 0), 0u) << h.out;
  EXPECT_TRUE(v.files.empty() && h.files.empty());
}

// The example on two processes, as the README describes its files; the merge recipe on its
// outputs; the same case on four processes gives the same budgets.
TEST(Readme, ExampleAsDescribed) {
  TempDir dir(false);
  const fs::path run = run_example(dir);
  const auto f = files_of(run);
  const auto log = lines_of(f.at("mirror.out"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("Run completed successfully at ", 0), 0u);
  EXPECT_EQ(f.at("fort.11"), "");
  EXPECT_NE(f.at("fort.33").find("JCG converged in"), std::string::npos);
  // 200 steps of 108 s: a budget line per step after the header, a flux line per step whose
  // first column (region 1 into region 0) is 0, a tracer line per step.
  const auto total = lines_of(f.at("total.dat"));
  ASSERT_EQ(total.size(), 201u);
  EXPECT_NE(total[0].find("Time (days), volume, mass"), std::string::npos);
  const auto flux = lines_of(f.at("flux.dat"));
  ASSERT_EQ(flux.size(), 200u);
  for (const auto& l : flux) EXPECT_EQ(l.substr(16, 15), "     0.0000E+00") << l;
  EXPECT_EQ(lines_of(f.at("total_TR.dat")).size(), 200u);
  for (const char* name :
       {"outputs/nonfatal_0000", "outputs/nonfatal_0001", "outputs/local_to_global_0000",
        "outputs/local_to_global_0001", "outputs/global_to_local.prop", "outputs/maxelev_0000",
        "outputs/maxdahv_0001", "outputs/kvlout_0000_1.nc", "outputs/kvlout_0001_2.nc"})
    EXPECT_TRUE(f.count(name)) << name;
  // nspool 20, ihfskip 200: ten records in file 1, none in file 2, whose step 200 opened it.
  {
    NcFile one = NcFile::open((run / "outputs/kvlout_0000_1.nc").string());
    EXPECT_EQ(one.dim_len("time"), 10u);
    EXPECT_EQ(one.get_att_text(one.var_id("time"), "units"), "seconds since 2000-01-01 08:00:00");
    NcFile two = NcFile::open((run / "outputs/kvlout_0000_2.nc").string());
    EXPECT_EQ(two.dim_len("time"), 0u);
  }

  if (have_python_xarray(run)) {
    korvel::test::write_file(run / "merge.py", readme_blocks().python.at(0));
    std::string out;
    ASSERT_EQ(run_shell(run, python() + " merge.py", out), 0) << out;
    // The last record at 6 h after the start, 08:00 in universal time, decoded to a date.
    EXPECT_EQ(out.rfind("2000-01-01T14:00:00", 0), 0u) << out;
  } else {
    std::printf("python3 with numpy, xarray and netCDF4 is not installed: the merge recipe is "
                "not run\n");
  }

  std::map<std::string, std::string> inputs;
  for (const char* name : {"param.in", "hgrid.gr3", "vgrid.in", "bctides.in", "drag.gr3",
                           "fluxflag.prop"})
    inputs[name] = f.at(name);
  const auto four = run_korvel(inputs, 4);
  ASSERT_EQ(four.status, 0) << four.out;
  for (const char* name : {"total.dat", "flux.dat", "total_TR.dat"})
    EXPECT_EQ(four.file(name), f.at(name)) << name;
}

// The restart recipe: restart files at step 100 of the example, joined by
// korvel_join_restart, continue on three processes with ihot = 2 to the same budgets.
TEST(Readme, JoinRestartAndContinue) {
  const auto made = korvel::test::run_program("korvel_make_case", {}, 0, {"."}, false);
  ASSERT_EQ(made.status, 0) << made.out;
  std::map<std::string, std::string> inputs = made.files;
  std::string param = read_file(korvel::test::example_case_dir() / "param.in");
  const auto set = [&](const std::string& key, const std::string& value) {
    const auto at = param.find("\n" + key + " = ");
    ASSERT_NE(at, std::string::npos) << key;
    param.replace(at + 1, param.find('\n', at + 1) - at - 1, key + " = " + value);
  };
  set("ihfskip", "100");
  set("hotout", "1");
  set("hotout_write", "100");
  inputs["param.in"] = param;
  const auto straight = run_korvel(inputs, 2);
  ASSERT_EQ(straight.status, 0) << straight.out;
  ASSERT_TRUE(straight.has("outputs/hotstart_0000_100.nc"));

  std::string out;
  ASSERT_EQ(run_shell(straight.dir,
                      "'" + (korvel::test::bin_dir() / "korvel_join_restart").string() + "' 100",
                      out),
            0)
      << out;
  ASSERT_TRUE(fs::exists(straight.dir / "hotstart.nc"));
  set("ihot", "2");
  inputs["param.in"] = param;
  inputs["hotstart.nc"] = read_file(straight.dir / "hotstart.nc");
  const auto continued = run_korvel(inputs, 3);
  ASSERT_EQ(continued.status, 0) << continued.out;
  const auto steps = korvel::test::stepping_lines(continued.file("mirror.out"));
  ASSERT_FALSE(steps.empty());
  EXPECT_NE(continued.file("mirror.out").find("TIME STEP=          101;"), std::string::npos);
  const auto a = lines_of(straight.file("flux.dat")), b = lines_of(continued.file("flux.dat"));
  ASSERT_EQ(b.size(), 100u);
  EXPECT_EQ(b, std::vector<std::string>(a.begin() + 100, a.end()));
  EXPECT_TRUE(continued.has("outputs/kvlout_0002_2.nc"));
}
