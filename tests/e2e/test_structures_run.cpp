// Runs with hydraulic structures and point sources: a one-process pre-processing run reads
// "hydraulics.in" and "source_sink.in", stops with its completion line and reads nothing
// after them (no property file, no series exists in its directory); a bad "hydraulics.in"
// stops the run, and so do reference nodes that run against their structure; block_nudge 0
// warns. Transfers and weirs between closed basins move water from one to the other and stop
// when the face they draw from is dry; the budget's volume is the water the basins hold.
// korvel-processors: 4
// korvel-validation: StructuresRun.TransferIntoADryBasin
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>
#include <sstream>
#include <string>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "numbering_file.hpp"
#include "run_outputs.hpp"
#include "runtime/netcdf_file.hpp"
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

namespace {

// Two closed basins of 10 m depth joined by a transfer on the cells between the node columns
// 4 and 5 of a 10 x 3 grid of 100 m triangles: the structure's elements take no part in the
// continuity equation, so the transfer is the only way between them.
constexpr int tnx = 10, tny = 3, tcol = 4;
int tnode(int i, int j) { return j * (tnx + 1) + i + 1; }

// Depth of the basins [m]: 10 m, or (dry_east) the east basin's bed 0.2 m above the still
// water.
double basin_depth(double x, bool dry_east) { return dry_east && x > 100.0 * tcol ? -0.2 : 10.0; }

korvel::fixtures::GridSpec transfer_grid(bool dry_east = false) {
  korvel::fixtures::GridSpec g;
  g.nx = tnx;
  g.ny = tny;
  g.open_sides = 0;
  g.depth = [dry_east](double x, double) { return basin_depth(x, dry_east); };
  return g;
}

// The run of `steps` steps of 100 s with the transfer of q (and its series when given); the
// restart of the last step is written.
std::map<std::string, std::string> transfer_files(int steps, double q, const std::string& series,
                                                  bool dry_east = false, double thetai = 0.6) {
  auto f = case_files(ParamFile().steps(steps, 100.0).set("ihydraulics", 1).set("ihfskip", steps)
                          .set("thetai", thetai).set("hotout", 1).set("hotout_write", steps)
                          .set("ic_elev", dry_east ? 1 : 0),
                      transfer_grid(dry_east));
  if (dry_east) {
    // The dry basin's surface starts at its bed, so that all the water it gets is depth.
    const korvel::fixtures::Grid g = korvel::fixtures::make_grid(transfer_grid(true));
    std::vector<double> eta0(g.x.size());
    for (std::size_t n = 0; n < eta0.size(); ++n) eta0[n] = std::max(0.0, -g.dp[n]);
    f["elev.ic"] = korvel::fixtures::gr3_text(g, eta0);
  }
  std::ostringstream o;
  o << "1\n0.5\n1 xfer\n" << tny + 1 << " " << tnode(tcol, 1) << " " << tnode(tcol + 1, 1) << "\n";
  for (int j = 0; j <= tny; ++j) o << tnode(tcol, j) << " " << tnode(tcol + 1, j) << "\n";
  o << "transfer\n1\n" << q << "\n" << (series.empty() ? 0 : 1) << "\n";
  f["hydraulics.in"] = o.str();
  if (!series.empty()) f["xfer.th"] = series;
  return f;
}

// The elevation records of a run on nproc processes, by global node: eta[record][node - 1].
std::vector<std::vector<float>> elevations(const korvel::test::RunResult& r, int nproc, int np) {
  std::vector<std::vector<float>> eta;
  for (int p = 0; p < nproc; ++p) {
    const std::string tag = korvel::test::rank_text(p);
    const korvel::test::Numbering n = korvel::test::read_numbering(r.file("outputs/local_to_global_" + tag));
    korvel::NcFile f = korvel::NcFile::open((r.dir / ("outputs/kvlout_" + tag + "_1.nc")).string());
    const std::size_t nrec = f.dim_len("time"), npl = n.iplg.size();
    std::vector<float> all(nrec * npl);
    f.get_var(f.var_id("elev"), all.data());
    eta.resize(nrec, std::vector<float>(static_cast<std::size_t>(np)));
    for (std::size_t k = 0; k < nrec; ++k)
      for (std::size_t i = 0; i < npl; ++i)
        eta[k][static_cast<std::size_t>(n.iplg[i] - 1)] = all[k * npl + i];
  }
  return eta;
}

// Per record: the water volume of each basin above its start (still water at 0, or at the bed
// of a dry basin), area/3 times the change of the water depth at the element's nodes summed
// over the basin's elements; a dry node holds no water.
std::vector<std::array<double, 2>> basin_volumes(const std::vector<std::vector<float>>& eta,
                                                 bool dry_east = false) {
  const korvel::fixtures::Grid g = korvel::fixtures::make_grid(transfer_grid(dry_east));
  const auto water = [&](std::size_t k, std::size_t n) {
    const double dp = g.dp[n];
    return std::max(0.0, eta[k][n] + dp) - std::max(0.0, dp);
  };
  std::vector<std::array<double, 2>> v(eta.size(), {0.0, 0.0});
  for (int e = 1; e <= g.ne(); ++e) {
    int imax = 0, imin = tnx;
    for (int p = 1; p <= 3; ++p) {
      const int i = (g.node(e, p) - 1) % (tnx + 1);
      imax = std::max(imax, i);
      imin = std::min(imin, i);
    }
    if (imin == tcol && imax == tcol + 1) continue;  // a structure element
    const std::size_t side = imax <= tcol ? 0 : 1;
    const auto& nm = g.nm[static_cast<std::size_t>(e - 1)];
    const auto at = [&](int p) { return static_cast<std::size_t>(nm[static_cast<std::size_t>(p)] - 1); };
    const double area = 0.5 * std::fabs((g.x[at(1)] - g.x[at(0)]) * (g.y[at(2)] - g.y[at(0)]) -
                                        (g.x[at(2)] - g.x[at(0)]) * (g.y[at(1)] - g.y[at(0)]));
    for (std::size_t k = 0; k < eta.size(); ++k)
      for (int p = 0; p < 3; ++p) v[k][side] += area / 3.0 * water(k, at(p));
  }
  return v;
}

}  // namespace

TEST(StructuresRun, TransferMovesItsFlowBetweenClosedBasins) {
  const double q = 20.0, dt = 100.0;
  const int np = (tnx + 1) * (tny + 1);
  auto r = run_korvel(transfer_files(30, q, ""), 1);
  ASSERT_EQ(r.status, 0) << r.out << r.file("fort.11");
  const auto eta = elevations(r, 1, np);
  const auto v = basin_volumes(eta);
  ASSERT_EQ(v.size(), 30u);
  for (std::size_t k = 1; k < v.size(); ++k) {
    // What one basin loses the other gains (to the precision of the 4-byte records), and
    // once the face velocities have followed the structure the flow is the transfer's.
    EXPECT_NEAR(v[k][0] - v[k - 1][0], -(v[k][1] - v[k - 1][1]), 0.05) << k;
    if (k >= 10) {
      EXPECT_NEAR(v[k][0] - v[k - 1][0], -q * dt, 1e-3 * q * dt) << k;
      EXPECT_NEAR(v[k][1] - v[k - 1][1], q * dt, 1e-3 * q * dt) << k;
    }
  }
  // The same run on 2 to 4 processes (one of the cuts runs through the structure): the same
  // records, and the same velocities and elevations at the end, bit for bit.
  const auto end = korvel::test::gather_restart(r, 1, 30);
  for (int nproc : {2, 3, 4}) {
    auto rp = run_korvel(transfer_files(30, q, ""), nproc);
    ASSERT_EQ(rp.status, 0) << rp.out;
    EXPECT_EQ(elevations(rp, nproc, np), eta) << nproc;
    const auto endp = korvel::test::gather_restart(rp, nproc, 30);
    for (const char* name : {"eta2", "su2", "sv2"}) {
      EXPECT_TRUE(endp.at(name) == end.at(name)) << name << " on " << nproc;
    }
  }
}

// The transfer into a dry basin: the water it brings wets the face and spreads, and what the
// wet basin loses the dry one gains.
TEST(StructuresRun, TransferIntoADryBasin) {
  const double q = 5.0, dt = 100.0;
  const int steps = 500, np = (tnx + 1) * (tny + 1);
  auto r = run_korvel(transfer_files(steps, q, "", true), 2);
  ASSERT_EQ(r.status, 0) << r.out << r.file("fort.11");
  const auto eta = elevations(r, 2, np);
  const korvel::fixtures::Grid g = korvel::fixtures::make_grid(transfer_grid(true));
  // The nodes of the downstream face (node column tcol + 1) are wet within a few steps.
  for (int j = 0; j <= tny; ++j) {
    const std::size_t n = static_cast<std::size_t>(tnode(tcol + 1, j) - 1);
    EXPECT_GT(eta[5][n] + g.dp[n], 0.01) << "face node " << n + 1;
  }
  const auto v = basin_volumes(eta, true);
  const double moved = q * dt * steps;
  EXPECT_NEAR(v.back()[1], moved, 0.01 * moved);
  EXPECT_NEAR(-v.back()[0], v.back()[1], 0.01 * moved);
}

// A series switches the transfer off after an hour: the structure's elements then join the
// basins and the two levels agree.
TEST(StructuresRun, TransferSwitchedOffThenTheLevelsAgree) {
  const double q = 2.0;
  const int steps = 180, np = (tnx + 1) * (tny + 1);
  auto r = run_korvel(transfer_files(steps, q, "0 1 2\n3600 0 2\n", false, 1.0), 2);
  ASSERT_EQ(r.status, 0) << r.out << r.file("fort.11");
  const auto eta = elevations(r, 2, np);
  // Mean elevation of the node columns west and east of the structure.
  const auto level = [&](std::size_t k, bool east) {
    double s = 0.0;
    int c = 0;
    for (int n = 1; n <= np; ++n) {
      const int i = (n - 1) % (tnx + 1);
      if (east ? i <= tcol + 1 : i >= tcol) continue;
      s += eta[k][static_cast<std::size_t>(n - 1)];
      ++c;
    }
    return s / c;
  };
  // Step 35 (record 34) is the last with the transfer: about q 3600 m3 moved across.
  const double apart = level(34, false) - level(34, true);
  EXPECT_LT(apart, -0.9 * q * 3600.0 * (1.0 / 1.2e5 + 1.0 / 1.5e5));
  const double end = level(eta.size() - 1, false) - level(eta.size() - 1, true);
  EXPECT_LT(std::abs(end), 0.05 * std::abs(apart));
}

namespace {

// Two closed basins joined by one structure on the cells between the node columns tcol and
// tcol + 1 of the 10 x 3 grid: the west one `west_depth` deep, the east one 10 m with its
// surface at `east_eta`; the structure's keyword and parameter lines and its reference nodes
// as given. Outputs every step, the restart of the last step.
struct TwoBasins {
  const char* name;
  std::string definition;  // keyword, count and parameter lines
  double west_depth = 10.0, east_eta = 0.0;
  int steps = 10;
  int up = tnode(tcol, 1), down = tnode(tcol + 1, 1);
  double block_nudge = 0.5;
  bool budget = false;  // the conservation check ("total.dat")
};
void PrintTo(const TwoBasins& c, std::ostream* os) { *os << c.name; }

korvel::fixtures::GridSpec two_basin_grid(double west_depth) {
  korvel::fixtures::GridSpec g = transfer_grid();
  g.depth = [west_depth](double x, double) { return x <= 100.0 * tcol ? west_depth : 10.0; };
  return g;
}

std::map<std::string, std::string> two_basin_files(const TwoBasins& c) {
  const korvel::fixtures::GridSpec spec = two_basin_grid(c.west_depth);
  auto f = case_files(ParamFile().steps(c.steps, 100.0).set("ihydraulics", 1).set("ihfskip", c.steps)
                          .set("hotout", 1).set("hotout_write", c.steps).set("ic_elev", 1),
                      spec);
  const korvel::fixtures::Grid g = korvel::fixtures::make_grid(spec);
  std::vector<double> eta0(g.x.size());
  for (std::size_t n = 0; n < eta0.size(); ++n) eta0[n] = g.x[n] <= 100.0 * tcol ? 0.0 : c.east_eta;
  f["elev.ic"] = korvel::fixtures::gr3_text(g, eta0);
  if (c.budget) {
    f["param.in"] = ParamFile().steps(c.steps, 100.0).set("ihydraulics", 1).set("ihfskip", c.steps)
                        .set("hotout", 1).set("hotout_write", c.steps).set("ic_elev", 1)
                        .set("consv_check", 1).text();
    f["fluxflag.prop"] = korvel::fixtures::prop_text(g, std::vector<double>(static_cast<std::size_t>(g.ne()), 1.0));
  }
  std::ostringstream o;
  o << "1\n" << c.block_nudge << "\n1 xfer\n" << tny + 1 << " " << c.up << " " << c.down << "\n";
  for (int j = 0; j <= tny; ++j) o << tnode(tcol, j) << " " << tnode(tcol + 1, j) << "\n";
  o << c.definition << "0\n";
  f["hydraulics.in"] = o.str();
  return f;
}

// Integral of the elevation over the elements the elevation system holds (all but the
// structure's), from node elevations by global number: each triangle's area over three at each
// node.
double system_volume(const korvel::fixtures::Grid& g, const std::function<double(int)>& eta) {
  double v = 0.0;
  for (int e = 1; e <= g.ne(); ++e) {
    int imax = 0, imin = tnx;
    for (int p = 1; p <= 3; ++p) {
      const int i = (g.node(e, p) - 1) % (tnx + 1);
      imax = std::max(imax, i);
      imin = std::min(imin, i);
    }
    if (imin == tcol && imax == tcol + 1) continue;
    const auto at = [&](int p) { return static_cast<std::size_t>(g.node(e, p) - 1); };
    const double area = 0.5 * std::fabs((g.x[at(2)] - g.x[at(1)]) * (g.y[at(3)] - g.y[at(1)]) -
                                        (g.x[at(3)] - g.x[at(1)]) * (g.y[at(2)] - g.y[at(1)]));
    for (int p = 1; p <= 3; ++p) v += area / 3.0 * eta(g.node(e, p));
  }
  return v;
}

class DrainingBasin : public ::testing::TestWithParam<TwoBasins> {};

}  // namespace

// A structure asked for more water than the west basin (2 m deep) holds: a transfer of
// 50 m3/s, and a weir whose crest lies 3 m below that basin's bed with the east basin's surface
// below the crest. The structure takes the water while the face holds some and stops when it
// is dry: no node ever falls below its bed, what the west basin gives the east one gains, and
// the basins together keep their water.
TEST_P(DrainingBasin, StructureStopsWhenTheFaceIsDry) {
  const TwoBasins c = GetParam();
  const int np = (tnx + 1) * (tny + 1);
  auto r = run_korvel(two_basin_files(c), 2);
  ASSERT_EQ(r.status, 0) << r.out << r.file("fort.11");
  const korvel::fixtures::Grid g = korvel::fixtures::make_grid(two_basin_grid(c.west_depth));
  const auto eta = elevations(r, 2, np);
  ASSERT_EQ(eta.size(), static_cast<std::size_t>(c.steps));
  double lowest = 1e30;
  for (const auto& rec : eta)
    for (std::size_t n = 0; n < rec.size(); ++n) lowest = std::min(lowest, rec[n] + g.dp[n]);
  EXPECT_GE(lowest, -1e-5) << "a node below its bed";  // the records hold 4-byte reals
  // The last state in full precision.
  const auto end = korvel::test::gather_restart(r, 2, c.steps).at("eta2");
  const auto eta_end = [&](int n) {
    double e = 0.0;
    std::memcpy(&e, end.at(n).data(), sizeof e);
    return e;
  };
  for (int n = 1; n <= np; ++n) EXPECT_GE(eta_end(n) + g.dp[static_cast<std::size_t>(n - 1)], 0.0) << "node " << n;
  const double held = c.west_depth * 100.0 * tcol * 100.0 * tny;  // the west basin's water
  const auto start = [&](int n) { return g.x[static_cast<std::size_t>(n - 1)] <= 100.0 * tcol ? 0.0 : c.east_eta; };
  EXPECT_NEAR(system_volume(g, eta_end), system_volume(g, start), 1e-9 * held);
  // The water the east basin gained: at least nine tenths of what the west one held.
  const auto east = [&](const std::function<double(int)>& e) {
    return system_volume(g, [&](int n) { return g.x[static_cast<std::size_t>(n - 1)] > 100.0 * tcol ? e(n) : 0.0; });
  };
  const double gained = east(eta_end) - east(start);
  EXPECT_GT(gained, 0.9 * held);
  EXPECT_LT(gained, held);
  // The same bits on one and three processes (the limit of a flow is one for all).
  const auto two = korvel::test::gather_restart(r, 2, c.steps);
  for (const int nproc : {1, 3}) {
    const auto other = run_korvel(two_basin_files(c), nproc);
    ASSERT_EQ(other.status, 0) << other.out;
    const auto o = korvel::test::gather_restart(other, nproc, c.steps);
    for (const char* name : {"eta2", "su2", "sv2"}) EXPECT_TRUE(o.at(name) == two.at(name)) << name << " on " << nproc;
  }
}
INSTANTIATE_TEST_SUITE_P(
    Structures, DrainingBasin,
    ::testing::Values(TwoBasins{"Transfer", "transfer\n1\n50\n", 2.0, 0.0, 120},
                      TwoBasins{"Weir", "weir\n1\n-5.0 10.0\n0.6 1 1\n", 2.0, -8.0, 300}),
    [](const auto& i) { return std::string(i.param.name); });

// A structure whose reference nodes run against its direction (from the first to the second
// node of each pair) stops at start-up, with its nodes on the faces or away from them; away
// from the faces and the right way it runs.
TEST(StructuresRun, ReferenceNodesAgainstTheStructureStopTheRun) {
  struct Case {
    int up, down;
    bool stops;
  };
  for (const Case k : {Case{tnode(tcol + 1, 1), tnode(tcol, 1), true},
                       Case{tnode(tcol + 3, 2), tnode(tcol - 2, 1), true},
                       Case{tnode(tcol - 2, 1), tnode(tcol + 3, 2), false}}) {
    TwoBasins c{"Weir", "weir\n1\n-1.0 5.0\n0.6 1 1\n", 10.0, -0.5, 2};
    c.up = k.up;
    c.down = k.down;
    const auto r = run_korvel(two_basin_files(c), 1);
    const std::string want = "hydraulics.in: structure 1 (xfer): up_node " + std::to_string(k.up) +
                             " and down_node " + std::to_string(k.down) + " run against the structure";
    if (k.stops) {
      EXPECT_NE(r.status, 0) << k.up;
      EXPECT_NE(r.file("fort.11").find(want), std::string::npos) << r.file("fort.11");
    } else {
      EXPECT_EQ(r.status, 0) << r.out << r.file("fort.11");
    }
  }
}

// block_nudge 0 is accepted with a warning: no structure flow is ever imposed.
TEST(StructuresRun, ZeroBlockNudgeWarns) {
  TwoBasins c{"Weir", "weir\n1\n-1.0 5.0\n0.6 1 1\n", 10.0, -0.5, 2};
  c.block_nudge = 0.0;
  const auto r = run_korvel(two_basin_files(c), 1);
  ASSERT_EQ(r.status, 0) << r.out << r.file("fort.11");
  const std::string want = " hydraulics.in: block_nudge = 0: no structure flow is ever imposed, the structures stay shut\n";
  EXPECT_NE(r.file("outputs/nonfatal_0000").find(want), std::string::npos) << r.file("outputs/nonfatal_0000");
  EXPECT_NE(r.file("mirror.out").find(want), std::string::npos);
}

// The volume of "total.dat" counts the water the elevation system holds: not the structure's
// elements, whose surface is the mean of the two faces'. A transfer between two wet basins
// keeps it.
TEST(StructuresRun, BudgetVolumeLeavesTheStructureOut) {
  TwoBasins c{"Transfer", "transfer\n1\n20\n", 10.0, 0.0, 30};
  c.budget = true;
  const auto r = run_korvel(two_basin_files(c), 2);
  ASSERT_EQ(r.status, 0) << r.out << r.file("fort.11");
  std::istringstream in(r.file("total.dat"));
  std::string line;
  std::vector<double> volume;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    double day = 0.0, v = 0.0;
    if (w >> day >> v) volume.push_back(v);
  }
  ASSERT_EQ(volume.size(), 30u);
  // The basins hold 10 m over 4 + 5 columns of 3 cells of 100 m.
  EXPECT_NEAR(volume.front(), 10.0 * 9.0 * 3.0 * 1.0e4, 1e-6);
  for (const double v : volume) EXPECT_NEAR(v, volume.front(), 1e-12 * volume.front());
}
