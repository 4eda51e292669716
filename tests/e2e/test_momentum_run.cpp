// Whole runs of the momentum and vertical velocity: a lake at rest stays at rest, and a closed
// basin released from a tilted surface keeps its volume and gives the same fields, bit for bit,
// on 1 to 4 processes.
// korvel-processors: 4
// korvel-validation: *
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
#include "grid_measures.hpp"
#include "run_outputs.hpp"
#include "test_support.hpp"

using korvel::fixtures::case_files;
using korvel::fixtures::ElemKind;
using korvel::fixtures::Grid;
using korvel::fixtures::GridSpec;
using korvel::fixtures::ParamFile;
using korvel::test::joined_restart;
using korvel::test::run_korvel;
using korvel::test::shape_integrals;
using korvel::test::stepping_lines;
using korvel::test::sigma_levels;
using korvel::test::RunResult;

namespace {

// Two table-driven tests turn a grid description and parameters into input files, put in their own
// vertical levels, run the program and judge the fields joined from the restart of the last step.
// The lake runs on two processes and must show no motion; the basin runs on one to four, with the
// one-process result as reference for the rest. Grid, levels and initial surface come from one
// GridSpec per case, so values stay matched to nodes by position.
const char* kind_name(ElemKind k) { return k == ElemKind::quads ? "Quads" : "Triangles"; }

// ---------------------------------------------------------------------------------------------
// Lake at rest: a closed basin of bumpy depth, no forcing, starting still at eta = 0.

struct LakeCase {
  const char* name;
  ElemKind kind;
  int nvrt;
  bool islands;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LakeCase.
void PrintTo(const LakeCase& c, std::ostream* os) { *os << c.name; }

class LakeAtRest : public ::testing::TestWithParam<LakeCase> {};

TEST_P(LakeAtRest, StaysStill) {
  const LakeCase& c = GetParam();
  GridSpec g;
  g.nx = 10;
  g.ny = 5;
  g.dx = g.dy = 1000.0;
  g.kind = c.kind;
  g.open_sides = 0;
  // A local copy lets the depth function capture the flag by value.
  const bool islands = c.islands;
  g.depth = [islands](double x, double y) {
    // Both bumps only add depth, so without islands the water is at least 5 - 0.7 = 4.3 m deep.
    double d = 5.0 + 45.0 * std::exp(-((x - 3000) * (x - 3000) + (y - 2500) * (y - 2500)) / 4e6) +
               20.0 * std::exp(-((x - 7500) * (x - 7500) + (y - 1500) * (y - 1500)) / 1e6) +
               0.7 * std::sin(0.013 * x + 0.029 * y);
    // A depth of -2 puts the bed 2 m above the still surface. With nodes at whole kilometres the
    // window catches (6000, 3000) and (6000, 4000).
    if (islands && std::abs(x - 6000) < 600 && std::abs(y - 3500) < 600) d = -2.0;
    return d;
  };
  // A uniform pressure exerts no net force, but differences and sums of values near 1e5 can leave
  // rounding, hence an exact check for 0 and a small bound for 101325.
  for (const double pref : {0.0, 101325.0}) {
    // The restart interval equals the 200 steps, so the restart read below is the final state.
    ParamFile p = ParamFile().steps(200, 100).set("nramp", 0).set("ibcc", 1)
                      .set("prmsl_ref", pref).set("nspool", 200).set("ihfskip", 200)
                      .set("hotout", 1).set("hotout_write", 200).set("ihorcon", 1)
                      .set("ncor", 0);
    auto files = case_files(p, g);
    files["vgrid.in"] = sigma_levels(korvel::fixtures::make_grid(g), c.nvrt);
    auto r = run_korvel(files, 2);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto f = joined_restart(r, 200);
    for (const char* name : {"eta2", "su2", "sv2", "we"}) {
      double mx = 0.0;
      for (const double v : f.at(name)) mx = std::max(mx, std::abs(v));
      if (pref == 0.0) {
        EXPECT_EQ(mx, 0.0) << name;
      } else {
        EXPECT_LT(mx, 1e-10) << name;
      }
    }
    if (islands) {
      // At least one dry side proves that the islands really emerged; otherwise the case would
      // only repeat the wet lake.
      double dry = 0;
      for (const double d : f.at("idry_s")) dry += d;
      EXPECT_GT(dry, 0.0);
    }
  }
}

// nvrt counts levels, not layers: 2 levels make one layer, 21 make twenty.
const LakeCase lake_cases[] = {
    {"TrianglesOneLayer", ElemKind::triangles, 2, false},
    {"QuadsTwentyLayersIslands", ElemKind::quads, 21, true},
    {"TrianglesTwentyLayersIslands", ElemKind::triangles, 21, true},
    {"QuadsOneLayer", ElemKind::quads, 2, false},
};

INSTANTIATE_TEST_SUITE_P(Table, LakeAtRest, ::testing::ValuesIn(lake_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A closed 10 km x 1 km basin, 10 m deep, released from eta = 0.01 cos(pi x / L).

struct BasinCase {
  ElemKind kind;
  int nvrt;
  int nx, ny;  // cells along and across the basin
  // Also used as the restart interval, so the restart holds the last step.
  int steps;
};

void PrintTo(const BasinCase& c, std::ostream* os) { *os << kind_name(c.kind) << c.nvrt; }

class TiltedBasin : public ::testing::TestWithParam<BasinCase> {};

TEST_P(TiltedBasin, VolumeKeptAndSameFieldsOnOneToFourProcesses) {
  const BasinCase& c = GetParam();
  GridSpec g;
  g.nx = c.nx;
  g.ny = c.ny;
  // Both table entries get square cells: 10000 / 20 = 1000 / 2 = 500 m, and 10000 / 30 = 1000 / 3
  // = 333.3 m.
  g.dx = 10000.0 / c.nx;
  g.dy = 1000.0 / c.ny;
  g.kind = c.kind;
  g.open_sides = 0;
  g.depth = [](double, double) { return 10.0; };
  const Grid grid = korvel::fixtures::make_grid(g);
  const double L = 10000.0;
  std::vector<double> eta0(static_cast<std::size_t>(grid.np()));
  // The surface starts at +0.01 m at x = 0 and -0.01 m at x = L, with zero slope at both end
  // walls.
  for (std::size_t i = 0; i < eta0.size(); ++i) eta0[i] = 0.01 * std::cos(M_PI * grid.x[i] / L);
  const int steps = c.steps;
  ParamFile p = ParamFile().steps(steps, 20).set("nramp", 0).set("ibcc", 1).set("ic_elev", 1)
                    .set("nspool", 50).set("ihfskip", steps).set("hotout", 1)
                    .set("hotout_write", steps).set("ncor", 0).set("coriolis", 0.0);
  auto files = case_files(p, g);
  files["vgrid.in"] = sigma_levels(grid, c.nvrt);
  files["elev.ic"] = korvel::fixtures::gr3_text(grid, eta0, "elev.ic");
  // Zero drag at every node; eta0 only supplies the node count.
  files["drag.gr3"] = korvel::fixtures::gr3_text(grid, std::vector<double>(eta0.size(), 0.0));

  const std::vector<double> w = shape_integrals(grid);
  double v0 = 0.0;
  // Each weight is the integral of a node's shape function, so the sum is the volume above eta =
  // 0.
  for (std::size_t i = 0; i < w.size(); ++i) v0 += eta0[i] * w[i];

  std::map<std::string, std::vector<double>> first;
  std::vector<std::string> first_log;
  for (int np = 1; np <= 4; ++np) {
    auto r = run_korvel(files, np);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto f = joined_restart(r, steps);
    // The sum below pairs values and weights by index, so both need one entry per global node.
    ASSERT_EQ(f.at("eta2").size(), w.size());
    double v = 0.0;
    for (std::size_t i = 0; i < w.size(); ++i) v += f.at("eta2")[i] * w[i];
    // The bound is relative to the whole water body, 1e-12 of 1e8 m3 = 1e-4 m3, because v0 itself
    // is close to zero.
    EXPECT_NEAR(v, v0, 1e-12 * L * 1000.0 * 10.0) << np << " processes";
    const auto log = stepping_lines(r.file("mirror.out"));
    if (np == 1) {
      first = f;
      first_log = log;
      double mx = 0.0;
      for (const double u : f.at("su2")) mx = std::max(mx, std::abs(u));
      // The long-wave period is 2 L / sqrt(9.81 * 10), about 2019 s, and the run ends at 2000 s,
      // when the velocity is again near zero; the threshold must stay low.
      EXPECT_GT(mx, 1e-5);  // the basin moves
      continue;
    }
    for (const char* name : {"eta2", "su2", "sv2", "we"}) {
      const auto& a = first.at(name);
      const auto& b = f.at(name);
      ASSERT_EQ(a.size(), b.size()) << name;
      std::size_t differ = 0;
      // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different.
      for (std::size_t i = 0; i < a.size(); ++i) differ += std::memcmp(&a[i], &b[i], sizeof(double)) != 0;
      EXPECT_EQ(differ, 0u) << name << " on " << np << " processes";
    }
    EXPECT_EQ(log, first_log) << np << " processes";
  }
}

INSTANTIATE_TEST_SUITE_P(Grids, TiltedBasin,
                         ::testing::Values(BasinCase{ElemKind::triangles, 6, 20, 2, 100},
                                           BasinCase{ElemKind::quads, 2, 30, 3, 100}),
                         [](const auto& info) {
                           // Kind and level count alone form the name, so each entry needs its own
                           // pair: here Triangles6 and Quads2.
                           return std::string(kind_name(info.param.kind)) +
                                  std::to_string(info.param.nvrt);
                         });

}  // namespace
