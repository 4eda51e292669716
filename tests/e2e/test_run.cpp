// korvel-processors: 4
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "casegen/case_files.hpp"
#include "casegen/param_gen.hpp"
#include "test_support.hpp"

using korvel::fixtures::case_files;
using korvel::fixtures::ParamFile;
using korvel::test::lines_of;
using korvel::test::run_korvel;

namespace {

ParamFile base_param(double rnday, double dt) {
  return ParamFile().set("rnday", rnday).set("dt", dt).set("wtiminc", dt).set("step_nu_tr", dt);
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(Version, PrintsVersionWithoutLauncher) {
  for (const char* arg : {"-v", "-version", "-vvvvvvvvvvvv"}) {
    auto r = run_korvel({}, 0, {arg}, false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " \n korvel v5.6.1; svn revision 4752M\n") << arg;
    EXPECT_TRUE(r.files.empty());
  }
}

TEST(Version, OtherArgumentsAreNoVersionRequest) {
  for (const char* arg : {"-V", "--v", "v"}) {
    auto r = run_korvel({}, 0, {arg});
    EXPECT_NE(r.status, 0) << arg;  // proceeds to a run, which lacks param.in
    EXPECT_NE(r.out.find("param.in"), std::string::npos) << arg;
  }
}

// "-h" and "--help" print the usage text and stop with status 0 before any run (no launcher,
// no file touched); an argument that only begins with them is no help request.
TEST(Help, PrintsUsageWithoutLauncher) {
  for (const char* arg : {"-h", "--help"}) {
    auto r = run_korvel({}, 0, {arg}, false);
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(r.out.rfind("Usage: mpiexec -n N korvel", 0), 0u) << r.out;
    for (const char* part : {"korvel -v", "\"param.in\"", "\"mirror.out\"", "\"fort.11\"",
                             "outputs/nonfatal_NNNN", "local_to_global_NNNN"})
      EXPECT_NE(r.out.find(part), std::string::npos) << arg << ": " << part;
    EXPECT_TRUE(r.files.empty()) << arg;
  }
  for (const char* arg : {"-hx", "--helpme", "-H"}) {
    auto r = run_korvel({}, 0, {arg});
    EXPECT_NE(r.status, 0) << arg;  // proceeds to a run, which lacks param.in
    EXPECT_NE(r.out.find("param.in"), std::string::npos) << arg;
  }
}

TEST(Abort, MissingParamOnTwoProcesses) {
  auto r = run_korvel({}, 2);
  EXPECT_NE(r.status, 0);
  const std::string& f11 = r.file("fort.11");
  // Each process that reached the check before the first abort ended the job wrote its line;
  // the lines follow one another, none over another. How many processes got that far is a
  // race (the first abort kills the others, possibly between their two writes), so only the
  // first line is certain.
  const std::string line = ": ABORT: input error: cannot open file param.in";
  EXPECT_GE(count(r.out, line), 1) << r.out;
  const auto lines = lines_of(f11);
  EXPECT_GE(lines.size(), 1u) << f11;
  EXPECT_LE(lines.size(), 2u) << f11;
  for (const auto& l : lines)
    EXPECT_TRUE(l == "   0" + line || l == "   1" + line) << l;
}

TEST(Abort, MissingOutputsDirectory) {
  auto r = run_korvel(case_files(base_param(1, 100)), 1, {}, false);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("   0: ABORT: cannot open file outputs/nonfatal_0000"), std::string::npos)
      << r.out;
}

TEST(Run, ThreeStepsOnFourProcesses) {
  auto r = run_korvel(case_files(ParamFile().steps(3, 100)), 4);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto log = lines_of(r.file("mirror.out"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().rfind("Run begins at ", 0), 0u);
  EXPECT_EQ(log.back().rfind("Run completed successfully at ", 0), 0u);
  EXPECT_EQ(count(r.file("mirror.out"), "TIME STEP="), 3);
  EXPECT_NE(r.file("mirror.out").find("TIME STEP=            3;  TIME=           300.000000"),
            std::string::npos);
  for (int p = 0; p < 4; ++p) EXPECT_TRUE(r.has("outputs/nonfatal_000" + std::to_string(p)));
  EXPECT_EQ(r.file("fort.11"), "");
  // The budget header only (consv_check 0), right-aligned in 200 columns; times in days.
  const std::string header =
      "Time (days), volume, mass, potential E, kinetic E, total E, friction loss (Joule), "
      "energy leak (Joule)";
  EXPECT_EQ(r.file("total.dat"), std::string(200 - header.size(), ' ') + header + "\n");
}

TEST(Run, BadTimeSettingsStop) {
  struct C { double rnday, dt; const char* msg; };
  const C cases[] = {{1, 0, "dt must be positive"},
                     {1, -5, "dt must be positive"},
                     {-1, 100, "rnday must not be negative"},
                     {1e6, 0.001, "32-bit range"}};
  for (const auto& c : cases) {
    auto r = run_korvel(case_files(base_param(c.rnday, c.dt)), 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.msg), std::string::npos) << r.out;
    EXPECT_NE(r.file("fort.11").find(c.msg), std::string::npos);
  }
}

TEST(Run, PreprocessingNeedsOneProcess) {
  auto r = run_korvel(case_files(base_param(1, 100).set("ipre", 1)), 2);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("ipre/=0 is not enabled for nproc>1"), std::string::npos) << r.out;
}

// A run with no step still ends the run (completion line) and stops normally; a "-v" that is
// not the first argument is no version request.
TEST(Run, NoStepAndSecondArgument) {
  struct C { int steps; std::vector<std::string> args; };
  const C cases[] = {{0, {}}, {2, {"run", "-v"}}};
  for (const auto& c : cases) {
    auto r = run_korvel(case_files(ParamFile().steps(c.steps, 100)), 1, c.args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("korvel v5.6.1"), std::string::npos) << r.out;
    const std::string& log = r.file("mirror.out");
    EXPECT_EQ(count(log, "TIME STEP="), c.steps) << log;
    const auto lines = lines_of(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Run completed successfully at ", 0), 0u) << log;
  }
}

// The README's example: the grids of korvel_make_case with the example's "param.in", on two
// processes, runs to its end without a fatal line; the warning files hold only the kriging
// report that every process writes (the example uses no kriging).
TEST(Example, ReadmeCaseRunsOnTwoProcesses) {
  const auto made = korvel::test::run_program("korvel_make_case", {}, 0, {"."}, false);
  ASSERT_EQ(made.status, 0) << made.out;
  std::map<std::string, std::string> files = made.files;
  ASSERT_TRUE(files.count("hgrid.gr3") && files.count("vgrid.in"));
  // The example's settings, over its first 20 steps.
  std::string param = korvel::test::read_file(korvel::test::example_case_dir() / "param.in");
  const auto at = param.find("\nrnday = ");
  ASSERT_NE(at, std::string::npos);
  param.replace(at + 1, param.find('\n', at + 1) - at - 1, "rnday = 0.025");
  files["param.in"] = param;
  ASSERT_TRUE(files.count("fluxflag.prop"));
  auto r = run_korvel(files, 2);
  ASSERT_EQ(r.status, 0) << r.out << r.file("fort.11");
  EXPECT_EQ(r.file("fort.11"), "");
  for (const char* w : {"outputs/nonfatal_0000", "outputs/nonfatal_0001"})
    EXPECT_EQ(r.file(w),
              " Max. # of Kriging points =  3\n Max. error in inverting Kriging maxtrice=  0.0\n")
        << w;
  const auto log = lines_of(r.file("mirror.out"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().rfind("Run completed successfully at ", 0), 0u) << r.file("mirror.out");
  // A budget record and a flux record of the two regions every step.
  EXPECT_EQ(lines_of(r.file("total.dat")).size(), 21u);
  const auto flux = lines_of(r.file("flux.dat"));
  ASSERT_EQ(flux.size(), 20u);
  EXPECT_EQ(flux.back().size(), 16u + 2 * 15);
}
