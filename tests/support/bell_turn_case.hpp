// The backtracking test through the binary: a cosine bell in a square of triangles, 10 m deep
// and closed, turns about the origin (one turn is 100 steps of 30 s); its peak and its position
// after the run, and the agreement of 2 and 4 processes with one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "run_outputs.hpp"
#include "test_support.hpp"

namespace korvel::test::bell_turn {

namespace fx = korvel::fixtures;

inline constexpr double pi = 3.14159265358979323846;
inline constexpr double bell_x = 2000.0, bell_y = 0.0, bell_r = 1000.0;

inline double bell(double x, double y) {
  const double r = std::hypot(x - bell_x, y - bell_y);
  return r < bell_r ? 0.5 * (1.0 + std::cos(pi * r / bell_r)) : 0.0;
}

// A square of n x n cells of triangles centred on the origin, 10 m deep, closed.
inline fx::GridSpec square(int n, double dx) {
  fx::GridSpec s;
  s.nx = s.ny = n;
  s.dx = s.dy = dx;
  s.x0 = s.y0 = -0.5 * n * dx;
  s.kind = fx::ElemKind::triangles;
  s.open_sides = 0u;
  s.depth = [](double, double) { return 10.0; };
  return s;
}

struct BellCase {
  const char* name;
  int cells;      // per side of the square
  double dx;      // cell size [m]
  int steps;      // of 30 s; restart files at the last step
  bool bell;      // check the peak and its position (else only the process counts)
  // Agreement with the 1-process field, relative to the peak, on nproc processes. Over a whole
  // turn on the fine grid 4 processes differ from 1 by some 5e-6 of the peak: paths handed from
  // process to process by the backtracking end at slightly different feet. The test tracer adds
  // nothing to that (its node sums run in ball order over exchanged side values).
  double agree4 = 1e-10;
  double agree(int nproc) const { return nproc == 4 ? agree4 : 1e-10; }
};
inline void PrintTo(const BellCase& c, std::ostream* os) { *os << c.name; }

struct BellRun {
  korvel::test::RunResult r;
  std::map<int, std::vector<double>> tr_nd;  // restart tr_nd of the last step by global node
};

// Backtracking sub-steps of 3 s keep the foot of every path on its circle to a few metres per
// turn; runs are given 15 minutes (a loaded machine).
inline BellRun run_bell(const BellCase& c, int nproc) {
  const fx::GridSpec s = square(c.cells, c.dx);
  const fx::Grid g = fx::make_grid(s);
  fx::ParamFile p = fx::ParamFile()
                        .steps(c.steps, 30.0)
                        .set("ibtrack_test", 1)
                        .set("ibcc", 1)
                        .set("itransport", 0)
                        .set("inter_mom", 0)
                        .set("dtb_min", 3.0)
                        .set("dtb_max", 3.0)
                        .set("temp", 1)
                        .set("nspool", 1)
                        .set("ihfskip", c.steps)
                        .set("hotout", 1)
                        .set("hotout_write", c.steps);
  auto files = fx::case_files(p, s);
  fx::VgridSigma v;
  v.nvrt = 2;
  files["vgrid.in"] = fx::vgrid_sigma_text(g, v);
  std::vector<double> t(static_cast<std::size_t>(g.np())), sal(t.size(), 30.0);
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = bell(g.x[i], g.y[i]);
  files["temp.ic"] = fx::gr3_text(g, t, "temperature", false);
  files["salt.ic"] = fx::gr3_text(g, sal, "salinity", false);
  BellRun out;
  out.r = run_korvel(files, nproc, {}, true, {}, 900);
  if (out.r.status != 0) return out;
  const auto restart = korvel::test::gather_restart(out.r, nproc, c.steps);
  for (const auto& [node, bytes] : restart.at("tr_nd")) {
    std::vector<double> vals(bytes.size() / sizeof(double));
    std::memcpy(vals.data(), bytes.data(), bytes.size());
    out.tr_nd[node] = vals;
  }
  return out;
}

// Runs the case on 1, 2 and 4 processes: the bell keeps its peak at every step and, after one
// turn, is back within one element of its start; 2 and 4 processes give the 1-process field to
// `agree` of the peak.
inline void expect_bell_turns(const BellCase& c) {
  const fx::Grid g = fx::make_grid(square(c.cells, c.dx));
  const BellRun one = run_bell(c, 1);
  ASSERT_EQ(one.r.status, 0) << one.r.out;
  double peak0 = 0.0;
  for (std::size_t i = 0; i < g.x.size(); ++i) peak0 = std::max(peak0, bell(g.x[i], g.y[i]));
  // A node's restart values are (tracer, level): tracer 1 at the surface (level 2) is entry 2.
  int at = 0;
  double peak = -1.0;
  for (const auto& [node, v] : one.tr_nd)
    if (v.at(2) > peak) peak = v[2], at = node;
  ASSERT_GT(at, 0);
  if (c.bell) {
    const auto merged = korvel::test::merge_outputs(one.r, 1, 1);
    const auto& temp = merged.at("temp").at(1);
    ASSERT_EQ(temp.size(), static_cast<std::size_t>(c.steps));
    for (const auto& [rec, nodes] : temp) {
      double top = 0.0;
      for (const auto& [node, levels] : nodes) top = std::max(top, static_cast<double>(levels.back()));
      EXPECT_GE(top, 0.9 * peak0) << "record " << rec;
      EXPECT_LE(top, 1.1 * peak0) << "record " << rec;
    }
    const double px = g.x[static_cast<std::size_t>(at - 1)], py = g.y[static_cast<std::size_t>(at - 1)];
    EXPECT_LE(std::hypot(px - bell_x, py - bell_y), c.dx * std::sqrt(2.0)) << "peak at " << px << " " << py;
  }
  for (int nproc : {2, 4}) {
    const BellRun many = run_bell(c, nproc);
    ASSERT_EQ(many.r.status, 0) << many.r.out;
    ASSERT_EQ(many.tr_nd.size(), one.tr_nd.size());
    double worst = 0.0;
    for (const auto& [node, v] : one.tr_nd)
      for (std::size_t j = 0; j < v.size(); ++j) worst = std::max(worst, std::fabs(v[j] - many.tr_nd.at(node)[j]));
    EXPECT_LE(worst, c.agree(nproc) * peak) << nproc << " processes";
  }
}

class BtrackTest : public ::testing::TestWithParam<BellCase> {};

}  // namespace korvel::test::bell_turn
