// Whole runs with the Eulerian momentum advection (iupwind_mom = 1): a uniform current through
// a channel keeps its velocity, as with the backtracking; the example case, whose S levels
// meet a Z level millimetres above the bed at some nodes, runs its first 30 steps of 108 s
// with bounded velocities and the same bits on 1 and 4 processes (the explicit vertical
// derivative of u w grew there by 2.5 a step and stopped the run at step 11).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "fixtures/hotstart_file.hpp"
#include "run_outputs.hpp"
#include "test_support.hpp"

using korvel::fixtures::ElemKind;
using korvel::fixtures::Grid;
using korvel::fixtures::GridSpec;
using korvel::fixtures::ParamFile;
using korvel::test::RunResult;

namespace {

using Files = std::map<std::string, std::string>;

// The text of "param.in" with the value of `key` replaced (the key must be there).
std::string with_key(std::string text, const std::string& key, const std::string& value) {
  const auto at = text.find("\n" + key + " = ");
  EXPECT_NE(at, std::string::npos) << key;
  if (at == std::string::npos) return text;
  const auto end = text.find('\n', at + 1);
  text.replace(at + 1, end - at - 1, key + " = " + value);
  return text;
}

// ---------------------------------------------------------------- uniform current

constexpr double kU = 0.5, kDepth = 5.0, kWidth = 500.0;
constexpr int kLevels = 8;  // sigma levels

struct UniformCase {
  const char* name;
  int iupwind_mom, nproc;
};
void PrintTo(const UniformCase& c, std::ostream* os) { *os << c.name; }

class UniformCurrent : public ::testing::TestWithParam<UniformCase> {};

// A channel 5 km by 500 m, 5 m deep, of jittered triangles and quadrilaterals, 8 sigma levels, without drag or
// rotation; a restart input puts 0.5 m/s along it at every side and level; the west end lets
// in Q = 0.5 B H and the east end holds the elevation 0. That state is steady: after 20 steps
// of 60 s every side level still carries (0.5, 0) to round-off.
TEST_P(UniformCurrent, KeepsItsVelocity) {
  const UniformCase& c = GetParam();
  GridSpec gs;
  gs.nx = 10, gs.ny = 2, gs.dx = 500.0, gs.dy = 250.0;
  gs.kind = ElemKind::mixed;
  gs.jitter = 0.1;
  gs.open_sides = korvel::fixtures::east | korvel::fixtures::west;
  gs.depth = [](double, double) { return kDepth; };
  const Grid g = korvel::fixtures::make_grid(gs);
  const int steps = 20;
  ParamFile p = ParamFile().steps(steps, 60.0).set("ihot", 1).set("nramp", 0).set("ncor", 0)
                    .set("coriolis", 0.0).set("iupwind_mom", c.iupwind_mom).set("hotout", 1)
                    .set("hotout_write", steps).set("ihfskip", steps);
  Files files = korvel::fixtures::case_files(p, gs);
  korvel::fixtures::VgridSigma levels;
  levels.nvrt = kLevels;
  files["vgrid.in"] = korvel::fixtures::vgrid_sigma_text(g, levels);
  files["drag.gr3"] = korvel::fixtures::gr3_text(g, std::vector<double>(static_cast<std::size_t>(g.np()), 0.0));
  // Segment 1 is the east end, segment 2 the west end (the walk starts along the south side).
  files["bctides.in"] = "uniform current\n0 40. ntpot, tpot_min_depth\n0 nbfreq\n2 nope\n" +
                        std::to_string(g.open_bnd.at(0).nodes.size()) + " 2 0 0 0\n0.0\n" +
                        std::to_string(g.open_bnd.at(1).nodes.size()) + " 0 2 0 0\n" +
                        std::to_string(-kU * kWidth * kDepth) + "\n";
  korvel::test::HotstartData d = korvel::test::hotstart_from(g, kLevels, 2);
  std::fill(d.real["su2"].begin(), d.real["su2"].end(), kU);
  {
    korvel::test::TempDir tmp(false);
    const std::string path = (tmp.path() / "h.nc").string();
    korvel::test::write_hotstart(path, d);
    files["hotstart.nc"] = korvel::test::read_file(path);
  }
  const RunResult r = korvel::test::run_korvel(files, c.nproc);
  ASSERT_EQ(r.status, 0) << r.out << r.file("fort.11");
  const auto state = korvel::test::joined_restart(r, steps);
  const auto& su2 = state.at("su2");
  const auto& sv2 = state.at("sv2");
  ASSERT_EQ(su2.size(), static_cast<std::size_t>(korvel::test::side_count(g) * kLevels));
  double du = 0.0, dv = 0.0;
  for (std::size_t i = 0; i < su2.size(); ++i) {
    du = std::max(du, std::abs(su2[i] - kU));
    dv = std::max(dv, std::abs(sv2[i]));
  }
  EXPECT_LE(du, 1e-12);
  EXPECT_LE(dv, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Advection, UniformCurrent,
                         ::testing::Values(UniformCase{"Backtracking", 0, 1},
                                           UniformCase{"Eulerian", 1, 1},
                                           UniformCase{"EulerianFourProcesses", 1, 4}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- example case

TEST(EulerianExample, FirstThirtyStepsOnOneAndFourProcesses) {
  const auto made = korvel::test::run_program("korvel_make_case", {}, 0, {"."}, false);
  ASSERT_EQ(made.status, 0) << made.out;
  Files files = made.files;
  std::string param = korvel::test::read_file(korvel::test::example_case_dir() / "param.in");
  param = with_key(param, "iupwind_mom", "1");
  param = with_key(param, "rnday", "0.0375");  // 30 steps of 108 s
  param = with_key(param, "hotout", "1");
  param = with_key(param, "hotout_write", "30");
  param = with_key(param, "nspool", "30");
  param = with_key(param, "ihfskip", "30");
  files["param.in"] = param;
  std::map<std::string, std::string> first;
  for (const int nproc : {1, 4}) {
    SCOPED_TRACE("nproc " + std::to_string(nproc));
    const RunResult r = korvel::test::run_korvel(files, nproc);
    ASSERT_EQ(r.status, 0) << r.out << r.file("fort.11");
    const auto g = korvel::test::gather_restart(r, nproc, 30);
    double umax = 0.0;
    for (const char* name : {"su2", "sv2"})
      for (const auto& [side, bytes] : g.at(name)) {
        std::vector<double> v(bytes.size() / sizeof(double));
        std::memcpy(v.data(), bytes.data(), bytes.size());
        for (const double x : v) umax = std::max(umax, std::abs(x));
      }
    EXPECT_LT(umax, 0.1);  // the backtracking's largest is 0.02 m/s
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
