// Whole runs with open-boundary flow and elevation forcing: a river of 250 m3/s through a
// channel with Manning drag reaches the uniform flow (the sections of "flux.dat" carry the
// discharge, the depth mean is Q / (B H), the surface slope balances the drag); a basin filled
// through its one open side gains dt |Q| of volume every step on 1 and 3 processes; a long-wave
// pulse leaves through a Flather side almost without reflection; boundary nodes of elevation
// kinds 1 ("elev.th") and 4 ("elev2D.th.nc") carry their series interpolated at every step.
// korvel-processors: 3
// korvel-validation: OpenBoundaryRuns.RiverReachesUniformFlow
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "fixtures/boundary_nc_file.hpp"
#include "grid_measures.hpp"
#include "run_outputs.hpp"
#include "test_support.hpp"

using korvel::fixtures::case_files;
using korvel::fixtures::ElemKind;
using korvel::fixtures::Grid;
using korvel::fixtures::GridSpec;
using korvel::fixtures::ParamFile;
using korvel::test::lines_of;
using korvel::test::run_korvel;
using korvel::test::RunResult;
using korvel::test::sigma_levels;

namespace {

// One open segment of "bctides.in": its header kinds and the lines of its blocks.
struct OpenSegment {
  int iettype = 0, ifltype = 0;
  std::string lines;  // the elevation and flow blocks
};

// "bctides.in" without tidal potential or forcing frequencies, tracer kinds 0.
std::string bctides(const Grid& g, const std::vector<OpenSegment>& segs) {
  std::string s = "open-boundary runs\n0 40. ntpot, tpot_min_depth\n0 nbfreq\n";
  s += std::to_string(g.open_bnd.size()) + " nope\n";
  for (std::size_t k = 0; k < g.open_bnd.size(); ++k) {
    const OpenSegment& o = segs.at(k);
    s += std::to_string(g.open_bnd[k].nodes.size()) + " " + std::to_string(o.iettype) + " " +
         std::to_string(o.ifltype) + " 0 0\n" + o.lines;
  }
  return s;
}

// The numbers of every line of a text file.
std::vector<std::vector<double>> table_of(const std::string& text) {
  std::vector<std::vector<double>> rows;
  for (const std::string& l : lines_of(text)) {
    std::istringstream in(l);
    std::vector<double> row;
    double v = 0.0;
    while (in >> v) row.push_back(v);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

std::vector<double> node_values(const Grid& g, double (*f)(double x, double y)) {
  std::vector<double> v;
  for (int n = 0; n < g.np(); ++n) v.push_back(f(g.x[static_cast<std::size_t>(n)], g.y[static_cast<std::size_t>(n)]));
  return v;
}

// ---------------------------------------------------------------- river

constexpr double kQ = 250.0, kManning = 0.025, kDepth = 5.0, kWidth = 500.0;

GridSpec channel_spec() {
  GridSpec s;
  s.nx = 20, s.ny = 2, s.dx = 500.0, s.dy = 250.0;
  s.kind = ElemKind::quads;
  s.open_sides = korvel::fixtures::east | korvel::fixtures::west;
  s.depth = [](double, double) { return kDepth; };
  return s;
}

// 250 m3/s enter at the west end (segment 2, discharge -250: the normal points out), the east
// end (segment 1) holds the elevation 0, Manning drag; 2 days of 600 s, the discharge ramped
// in over half a day. The bottom level carries no velocity and the drag acts on the level
// above it, so a bottom layer of 1 % of the depth keeps that level's velocity, the depth mean
// and the sections' depth integrals close to one another.
TEST(OpenBoundaryRuns, RiverReachesUniformFlow) {
  const GridSpec gs = channel_spec();
  const Grid g = korvel::fixtures::make_grid(gs);
  const int steps = 288;
  ParamFile p = ParamFile().steps(steps, 600.0).set("nramp", 1).set("dramp", 0.5).set("bfric", -1)
                    .set("hmin_man", 1.0).set("coriolis", 0.0).set("dfv0", 0.5).set("consv_check", 1)
                    .set("nspool", 24).set("ihfskip", steps);
  auto files = case_files(p, gs);
  std::string levels = "1 !ivcor\n6 !nvrt\n";
  for (int node = 1; node <= g.np(); ++node) levels += std::to_string(node) + " 1 -1.0 -0.99 -0.8 -0.55 -0.25 0.0\n";
  files["vgrid.in"] = levels;
  files["bctides.in"] = bctides(g, {{2, 0, "0.0\n"}, {0, 2, "-250.0\n"}});
  files["manning.gr3"] = korvel::fixtures::gr3_text(g, std::vector<double>(static_cast<std::size_t>(g.np()), kManning));
  // Regions 0..3 of 2.5 km each: sections at 2.5, 5 and 7.5 km.
  std::vector<double> region;
  for (int e = 1; e <= g.ne(); ++e) region.push_back(std::floor(korvel::test::element_mean(g, e, g.x) / 2500.0));
  files["fluxflag.prop"] = korvel::fixtures::prop_text(g, region);
  const RunResult r = run_korvel(files, 2, {}, true, {}, 550);
  ASSERT_EQ(r.status, 0) << r.out;

  const auto flux = table_of(r.file("flux.dat"));
  ASSERT_EQ(flux.size(), static_cast<std::size_t>(steps));
  ASSERT_EQ(flux.back().size(), 4u);
  for (std::size_t m = 1; m <= 3; ++m) EXPECT_NEAR(std::abs(flux.back()[m]), kQ, 0.005 * kQ) << "section " << m;

  const auto out = korvel::test::merge_outputs(r, 2, 1);
  const auto& last_elev = out.at("elev").at(1).rbegin()->second;
  const auto& last_dahv = out.at("dahv").at(1).rbegin()->second;
  const double u_mean = kQ / (kWidth * kDepth);
  // Least-squares slope of the surface away from the ends, and the mean depth there.
  double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;
  for (int node = 1; node <= g.np(); ++node) {
    const double x = g.x[static_cast<std::size_t>(node - 1)];
    if (x < 1500.0 || x > 8500.0) continue;
    const auto& d = last_dahv.at(node);
    EXPECT_NEAR(d[0], u_mean, 0.01 * u_mean) << "node " << node;
    EXPECT_NEAR(d[1], 0.0, 0.01 * u_mean) << "node " << node;
    const double e = last_elev.at(node)[0];
    sx += x, sy += e, sxx += x * x, sxy += x * e, n += 1;
  }
  const double slope = -(n * sxy - sx * sy) / (n * sxx - sx * sx);
  const double h = kDepth + sy / n;
  const double cd = 9.81 * kManning * kManning / std::pow(h, static_cast<double>(0.333f));
  const double balance = cd * u_mean * u_mean / (9.81 * h);
  EXPECT_NEAR(slope, balance, 0.05 * balance) << "drag coefficient " << cd;
}

// ---------------------------------------------------------------- filling basin

struct BasinCase {
  const char* name;
  int nproc;
  ElemKind kind;
  double jitter;
};
void PrintTo(const BasinCase& c, std::ostream* os) { *os << c.name; }

class FillingBasin : public ::testing::TestWithParam<BasinCase> {};

// A basin closed but for its west side, where 250 m3/s flow in from the first step (no ramp,
// fully implicit): the volume B1 of "total.dat" grows by dt |Q| every step. (B1 takes an
// element's volume from the mean of its nodes, which is the volume of a bilinear
// quadrilateral only when it is a parallelogram: the jittered grid is of triangles.)
TEST_P(FillingBasin, GainsTheInflowEveryStep) {
  GridSpec gs;
  gs.nx = 20, gs.ny = 5;
  gs.kind = GetParam().kind;
  gs.jitter = GetParam().jitter;
  gs.open_sides = korvel::fixtures::west;
  const Grid g = korvel::fixtures::make_grid(gs);
  const double dt = 100.0;
  const int steps = 12;
  ParamFile p = ParamFile().steps(steps, dt).set("nramp", 0).set("thetai", 1.0).set("consv_check", 1)
                    .set("ihfskip", steps);
  auto files = case_files(p, gs);
  files["bctides.in"] = bctides(g, {{0, 2, "-250.0\n"}});
  files["fluxflag.prop"] = korvel::fixtures::prop_text(g, std::vector<double>(static_cast<std::size_t>(g.ne()), 1.0));
  const RunResult r = run_korvel(files, GetParam().nproc);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto total = table_of(r.file("total.dat"));
  ASSERT_EQ(total.size(), static_cast<std::size_t>(steps));
  const double added = dt * kQ;
  for (std::size_t i = 1; i < total.size(); ++i)
    EXPECT_NEAR(total[i][1] - total[i - 1][1], added, 1e-9 * added) << "step " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(Processes, FillingBasin,
                         ::testing::Values(BasinCase{"Mixed1", 1, ElemKind::mixed, 0.0},
                                           BasinCase{"Mixed3", 3, ElemKind::mixed, 0.0},
                                           BasinCase{"JitteredTriangles3", 3,
                                                     ElemKind::triangles, 0.15}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- Flather

constexpr double kPulse = 0.1, kPulseX = 15000.0;

double pulse(double x, double) { return kPulse * std::exp(-std::pow((x - kPulseX) / 700.0, 2)); }

// A hump of water at rest 15 km along a 20 km channel 10 m deep, closed at the west end, with
// a Flather side (mean elevation and velocity 0) at the east end: the half that runs east
// leaves; after 1000 s what it left behind in the east half is the reflection, while the half
// that runs west is still far away.
TEST(OpenBoundaryRuns, PulseLeavesThroughFlatherSide) {
  GridSpec gs;
  gs.nx = 100, gs.ny = 3, gs.dx = 200.0, gs.dy = 300.0;
  gs.kind = ElemKind::quads;
  gs.open_sides = korvel::fixtures::east;
  gs.depth = [](double, double) { return 10.0; };
  const Grid g = korvel::fixtures::make_grid(gs);
  const int steps = 55;
  ParamFile p = ParamFile().steps(steps, 20.0).set("nramp", 0).set("ic_elev", 1).set("coriolis", 0.0)
                    .set("nspool", 5).set("ihfskip", steps);
  auto files = case_files(p, gs);
  const int nvrt = 2;
  files["vgrid.in"] = sigma_levels(g, nvrt);
  files["drag.gr3"] = korvel::fixtures::gr3_text(g, std::vector<double>(static_cast<std::size_t>(g.np()), 0.0));
  files["elev.ic"] = korvel::fixtures::gr3_text(g, node_values(g, pulse), "elev.ic");
  std::string flather = "mean elevation\n";
  const std::size_t nodes = g.open_bnd.at(0).nodes.size();
  for (std::size_t j = 0; j < nodes; ++j) flather += "0.0\n";
  flather += "mean normal velocity\n";
  for (std::size_t j = 0; j < nodes; ++j) flather += "0.0 0.0\n";
  files["bctides.in"] = bctides(g, {{0, -1, flather}});
  const RunResult r = run_korvel(files, 2);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto out = korvel::test::merge_outputs(r, 2, 1);
  const auto& recs = out.at("elev").at(1);
  // At 200 s the east-going half is whole (amplitude about kPulse / 2) ...
  double half = 0.0;
  for (const auto& [node, v] : recs.at(1)) {
    if (g.x[static_cast<std::size_t>(node - 1)] > kPulseX) half = std::max(half, static_cast<double>(v[0]));
  }
  EXPECT_NEAR(half, kPulse / 2, 0.1 * kPulse);
  // ... and at 1100 s what remains east of 10 km is its reflection.
  double left = 0.0;
  for (const auto& [node, v] : recs.rbegin()->second) {
    if (g.x[static_cast<std::size_t>(node - 1)] > 10000.0) left = std::max(left, std::abs(static_cast<double>(v[0])));
  }
  EXPECT_LT(left, 0.05 * half) << "largest elevation left east of 10 km";
}

// ---------------------------------------------------------------- elevation series

constexpr double kDt = 100.0;

// "elev.th" every 3 dt and "elev2D.th.nc" every 2 dt, values that are not linear in time.
double elev_th_value(int r) { return 0.05 * std::sin(0.7 * r); }
float elev_nc_value(int, int, int p, int r) { return static_cast<float>(0.01 * p + 0.03 * std::cos(1.3 * r)); }
double between(double t, double interval, const std::function<double(int r)>& f) {
  const int r = static_cast<int>(t / interval) + 1;  // the record at or before t (from 1)
  const double w = (t - (r - 1) * interval) / interval;
  return (1.0 - w) * f(r) + w * f(r + 1);
}

// The west nodes (segment 2, kind 1) follow "elev.th", the east nodes (segment 1, kind 4) their
// own series of "elev2D.th.nc", at every step, on 2 processes.
TEST(OpenBoundaryRuns, ElevationSeriesAtTheBoundaryNodes) {
  GridSpec gs;
  gs.nx = 10, gs.ny = 3;
  gs.kind = ElemKind::mixed;
  gs.open_sides = korvel::fixtures::east | korvel::fixtures::west;
  const Grid g = korvel::fixtures::make_grid(gs);
  const int steps = 10;
  ParamFile p = ParamFile().steps(steps, kDt).set("nramp", 0).set("ihfskip", steps);
  auto files = case_files(p, gs);
  files["bctides.in"] = bctides(g, {{4, 0, ""}, {1, 0, ""}});
  std::string th;
  char line[96];
  for (int r = 1; r <= 6; ++r) {
    std::snprintf(line, sizeof line, "%.1f %.17g\n", (r - 1) * 3 * kDt, elev_th_value(r));
    th += line;
  }
  files["elev.th"] = th;
  const std::size_t east = g.open_bnd.at(0).nodes.size();
  const RunResult r = run_korvel(files, 2, {}, true, [&](const std::filesystem::path& dir) {
    korvel::fixtures::NcSeriesSpec s;
    s.nodes = static_cast<int>(east);
    s.records = steps / 2 + 1;
    s.step = static_cast<float>(2 * kDt);
    s.value = elev_nc_value;
    korvel::fixtures::write_nc_series((dir / "elev2D.th.nc").string(), s);
  });
  ASSERT_EQ(r.status, 0) << r.out;
  const auto out = korvel::test::merge_outputs(r, 2, 1);
  const auto& recs = out.at("elev").at(1);
  ASSERT_EQ(recs.size(), static_cast<std::size_t>(steps));
  for (const auto& [rec, nodes] : recs) {
    const double t = (rec + 1) * kDt;
    for (std::size_t j = 0; j < east; ++j) {
      const int p = static_cast<int>(j) + 1;
      const double want = between(t, 2 * kDt, [p](int rr) { return static_cast<double>(elev_nc_value(1, 1, p, rr)); });
      EXPECT_NEAR(nodes.at(g.open_bnd[0].nodes[j])[0], want, 1e-6) << "east node " << p << " time " << t;
    }
    for (const int node : g.open_bnd.at(1).nodes)
      EXPECT_NEAR(nodes.at(node)[0], between(t, 3 * kDt, elev_th_value), 1e-6) << "west node " << node << " time " << t;
  }
}

}  // namespace
