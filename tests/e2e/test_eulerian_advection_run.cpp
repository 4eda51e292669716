// Whole runs with the Eulerian momentum advection (iupwind_mom = 1): a uniform current through
// a channel keeps its velocity, as with the backtracking, on 1 and 4 processes; the example
// case, whose S levels meet a Z level millimetres above the bed at some nodes, runs its first
// 16 steps of 108 s with bounded velocities and the same bits on 1 and 4 processes (a centred
// explicit vertical derivative of u w grew there by 2.5 a step and stopped the run at step 11).
// korvel-processors: 4
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "run_outputs.hpp"
#include "test_support.hpp"
#include "uniform_current_case.hpp"

using korvel::test::RunResult;

namespace {

using Files = std::map<std::string, std::string>;

// ---------------------------------------------------------------- uniform current

struct UniformCase {
  const char* name;
  int iupwind_mom, nproc;
};
void PrintTo(const UniformCase& c, std::ostream* os) { *os << c.name; }

class UniformCurrent : public ::testing::TestWithParam<UniformCase> {};

// 0.5 m/s (see uniform_current_case.hpp), 20 steps of 60 s.
TEST_P(UniformCurrent, KeepsItsVelocity) {
  const auto [du, dv] = korvel::test::uniform_current::deviation(0.5, GetParam().iupwind_mom, 60.0,
                                                                20, GetParam().nproc);
  EXPECT_GE(du, 0.0);
  EXPECT_LE(du, 1e-12);
  EXPECT_LE(dv, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Advection, UniformCurrent,
                         ::testing::Values(UniformCase{"Backtracking", 0, 1},
                                           UniformCase{"Eulerian", 1, 1},
                                           UniformCase{"EulerianFourProcesses", 1, 4}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- example case

TEST(EulerianExample, FirstSixteenStepsOnOneAndFourProcesses) {
  // 16 steps of 108 s, a restart record at the last.
  const Files files = korvel::test::example_case({{"iupwind_mom", "1"}, {"rnday", "0.02"},
                                                  {"hotout", "1"}, {"hotout_write", "16"},
                                                  {"nspool", "16"}, {"ihfskip", "16"}});
  std::map<std::string, std::string> first;
  for (const int nproc : {1, 4}) {
    SCOPED_TRACE("nproc " + std::to_string(nproc));
    const RunResult r = korvel::test::run_korvel(files, nproc);
    ASSERT_EQ(r.status, 0) << r.out << r.file("fort.11");
    const auto g = korvel::test::gather_restart(r, nproc, 16);
    double umax = 0.0;
    for (const char* name : {"su2", "sv2"})
      for (const auto& [side, bytes] : g.at(name)) {
        std::vector<double> v(bytes.size() / sizeof(double));
        std::memcpy(v.data(), bytes.data(), bytes.size());
        for (const double x : v) umax = std::max(umax, std::abs(x));
      }
    EXPECT_LT(umax, 0.1);  // the backtracking reaches 0.02 m/s in the 6 hours
    for (const char* name : {"su2", "sv2", "eta2", "we"})
      for (const auto& [item, bytes] : g.at(name)) {
        const std::string key = std::string(name) + " " + std::to_string(item);
        if (nproc == 1)
          first[key] = bytes;
        else
          EXPECT_EQ(first.at(key), bytes) << key;
      }
  }
}

}  // namespace
