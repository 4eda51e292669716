// The turbulence closures inside whole runs: the set-up and its stops, the progress lines of
// both closures, the itur = 1 warning, and a steady channel flow under the two-equation
// closure (log layer, mid-depth viscosity, the same state on 1 to 4 processes).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "run_outputs.hpp"
#include "test_support.hpp"

using korvel::fixtures::ParamFile;
using korvel::test::run_korvel;

namespace {

// Occurrences of `what` in `text`.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::map<std::string, std::string> turbulence_case(int itur, const char* met, const char* stab) {
  auto files = korvel::fixtures::case_files(
      ParamFile().set("itur", itur).set("turb_met", met).set("turb_stab", stab).steps(2, 100));
  const korvel::fixtures::Grid g = korvel::fixtures::make_grid();
  files["diffmin.gr3"] = korvel::fixtures::gr3_text(g, std::vector<double>(g.np(), 1e-6));
  files["diffmax.gr3"] = korvel::fixtures::gr3_text(g, std::vector<double>(g.np(), 1e-2));
  files["vvd.in"] = "profile\n1 1e-2 1e-4\n2 1e-2\n";
  return files;
}

}  // namespace

TEST(TurbulenceRun, ClosureSetUpAndItsStops) {
  auto ok = run_korvel(turbulence_case(3, "KE", "KC"), 2);
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_EQ(ok.file("fort.11"), "");
  EXPECT_EQ(count_of(ok.file("mirror.out"), " done MYG-UB...\n"), 2) << ok.file("mirror.out");

  struct C {
    int itur;
    const char* met;
    const char* stab;
    const char* msg;
  };
  const C cases[] = {
      {4, "KE", "KC", ": ABORT:  Compile with GOTM: 4"},
      {3, "MY", "KC", ": ABORT:  MY must use Galperins ASM: KC"},
      {-1, "KE", "KC", ": ABORT: input error: file vvd.in, line 3: expected the level number "
                       "and 2 real value(s) of level 2, found 1 real value(s)"},
  };
  for (const C& c : cases) {
    auto r = run_korvel(turbulence_case(c.itur, c.met, c.stab), 2);
    EXPECT_NE(r.status, 0) << c.msg;
    EXPECT_GE(count_of(r.file("fort.11"), c.msg), 1) << r.file("fort.11");
    EXPECT_NE(r.file("mirror.out").find("done reading param.in"), std::string::npos);
    EXPECT_EQ(r.file("mirror.out").find("done init (1)"), std::string::npos);
  }
}

// itur = 1 runs without vertical mixing, and says so in the run log and every warning file.
TEST(TurbulenceRun, NoClosureSaysSo) {
  auto r = run_korvel(korvel::fixtures::case_files(ParamFile().set("itur", 1).steps(2, 100)), 2);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string line = " itur = 1: no closure sets dfv and dfh, which stay 0: no vertical mixing\n";
  EXPECT_NE(r.file("mirror.out").find(line), std::string::npos) << r.file("mirror.out");
  for (const char* w : {"outputs/nonfatal_0000", "outputs/nonfatal_0001"})
    EXPECT_NE(r.file(w).find(line), std::string::npos) << w;
}

// The P&P closure in a run: its line in every step.
TEST(TurbulenceRun, PacanowskiPhilanderLineEveryStep) {
  auto r = run_korvel(korvel::fixtures::case_files(ParamFile().set("itur", 2).steps(3, 100)), 2);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string& log = r.file("mirror.out");
  EXPECT_EQ(count_of(log, " done turbulence closure (PP)...\n"), 3) << log;
}

namespace {

// A 10 km x 500 m channel, 5 m deep, 20 sigma levels, held at +eta_end at the west end and
// -eta_end at the east end (the surface slope drives a steady flow), log-law drag over a
// roughness of 1 mm, the two-equation closure turb_met with "KC", no Coriolis force, no
// horizontal viscosity; `steps` steps of 150 s from a cold start on the linear slope.
std::map<std::string, std::string> channel_case(const char* met, int steps) {
  korvel::fixtures::GridSpec gs;
  gs.nx = 20, gs.ny = 2, gs.dx = 500.0, gs.dy = 250.0;
  gs.depth = [](double, double) { return 5.0; };
  gs.open_sides = korvel::fixtures::west | korvel::fixtures::east;
  ParamFile p = ParamFile().steps(steps, 150.0).set("itur", 3).set("turb_met", met)
                    .set("turb_stab", "KC").set("xlsc0", 1.0).set("bfric", 1).set("dzb_min", 0.1)
                    .set("nramp", 0).set("ncor", 0).set("coriolis", 0.0).set("ic_elev", 1)
                    .set("nspool", steps).set("ihfskip", steps).set("vdff", 1)
                    .set("hotout", 1).set("hotout_write", steps);
  auto files = korvel::fixtures::case_files(p, gs);
  const korvel::fixtures::Grid g = korvel::fixtures::make_grid(gs);
  const double eta_end = 0.04;
  std::vector<double> eta0(static_cast<std::size_t>(g.np()));
  for (int n = 0; n < g.np(); ++n) eta0[static_cast<std::size_t>(n)] = eta_end * (1.0 - g.x[n] / 5000.0);
  files["elev.ic"] = korvel::fixtures::gr3_text(g, eta0, "elev.ic");
  files["rough.gr3"] = korvel::fixtures::gr3_text(g, std::vector<double>(eta0.size(), 1e-3));
  files["diffmin.gr3"] = korvel::fixtures::gr3_text(g, std::vector<double>(eta0.size(), 1e-6));
  files["diffmax.gr3"] = korvel::fixtures::gr3_text(g, std::vector<double>(eta0.size(), 1.0));
  files["vgrid.in"] = korvel::fixtures::vgrid_sigma_text(g, {20, {}});
  std::string bc = "channel\n0 40. ntpot, tpot_min_depth\n0 nbfreq\n2 nope\n";
  for (const auto& seg : g.open_bnd) {
    const bool west_end = g.x[static_cast<std::size_t>(seg.nodes.at(0) - 1)] < 1.0;
    bc += std::to_string(seg.nodes.size()) + " 2 0 0 0\n" + (west_end ? "0.04" : "-0.04") + "\n";
  }
  files["bctides.in"] = bc;
  return files;
}

struct LogLayer {
  const char* met;
};
void PrintTo(const LogLayer& c, std::ostream* os) { *os << c.met; }

class ChannelLogLayer : public ::testing::TestWithParam<LogLayer> {};

}  // namespace

// Steady channel flow after 6 h: near the bed the velocity follows (u*/kappa) ln(z/z0) with
// u* = sqrt(g H S) from the surface slope and 1/kappa within 10 % of 2.5, and the mid-depth
// viscosity is near kappa u* H / 4.
TEST_P(ChannelLogLayer, LogProfileAndMidDepthViscosity) {
  const int steps = 144;
  auto r = run_korvel(channel_case(GetParam().met, steps), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  const korvel::test::Merged m = korvel::test::merge_outputs(r, 1, 1);
  const korvel::fixtures::Grid g = korvel::fixtures::make_grid([] {
    korvel::fixtures::GridSpec gs;
    gs.nx = 20, gs.ny = 2, gs.dx = 500.0, gs.dy = 250.0;
    return gs;
  }());
  auto node_at = [&](double x, double y) {
    for (int n = 0; n < g.np(); ++n)
      if (std::abs(g.x[static_cast<std::size_t>(n)] - x) < 1.0 && std::abs(g.y[static_cast<std::size_t>(n)] - y) < 1.0)
        return n + 1;
    return 0;
  };
  const int rec = static_cast<int>(m.at("zcor").at(1).size()) - 1;
  auto field = [&](const char* name, int node) { return m.at(name).at(1).at(rec).at(node); };
  const int mid = node_at(5000.0, 250.0), up = node_at(3000.0, 250.0), down = node_at(7000.0, 250.0);
  const double slope = (double(field("elev", up)[0]) - double(field("elev", down)[0])) / 4000.0;
  const auto z = field("zcor", mid);
  const auto uv = field("hvel", mid);
  const auto nu = field("viscosity", mid);
  const int nvrt = static_cast<int>(z.size());
  const double H = double(z[static_cast<std::size_t>(nvrt - 1)]) + 5.0;
  const double ustar = std::sqrt(9.81 * H * slope);
  // Least-squares slope of u against ln(z) above the bottom layer up to 0.2 H.
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int n = 0;
  for (int k = 2; k <= nvrt; ++k) {
    const double zb = double(z[static_cast<std::size_t>(k - 1)]) + 5.0;
    if (zb > 0.2 * H + 1e-6) break;
    const double lx = std::log(zb / 1e-3), u = double(uv[static_cast<std::size_t>(2 * (k - 1))]);
    sx += lx, sy += u, sxx += lx * lx, sxy += lx * u, ++n;
  }
  ASSERT_GE(n, 3);
  const double a = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  EXPECT_NEAR(a / ustar, 2.5, 0.25) << "u* " << ustar << " slope " << slope;
  // The parabolic profile kappa u* z (1 - z / H) peaks at kappa u* H / 4 = 0.1 u* H; these
  // closures give about 0.08 to 0.085 u* H at mid-depth here (the mixing length shrinks
  // towards the free surface without wind).
  const double nu_mid = double(nu[static_cast<std::size_t>(nvrt / 2)]);
  EXPECT_NEAR(nu_mid, 0.4 * ustar * H / 4.0, 0.25 * 0.4 * ustar * H / 4.0);
}

INSTANTIATE_TEST_SUITE_P(Members, ChannelLogLayer, ::testing::Values(LogLayer{"KE"}, LogLayer{"KL"}),
                         [](const auto& i) { return std::string(i.param.met); });

// The channel on 1 to 4 processes: q2, xl and the four coefficients of every resident node
// (interface nodes from each of their processes) in the restart files, bit for bit.
TEST(ChannelTurbulence, SameStateOnOneToFourProcesses) {
  const int steps = 12;
  const auto files = channel_case("KE", steps);
  korvel::test::Gathered first;
  for (int np = 1; np <= 4; ++np) {
    auto r = run_korvel(files, np);
    ASSERT_EQ(r.status, 0) << r.out;
    korvel::test::Gathered g = korvel::test::gather_restart(r, np, steps);
    korvel::test::Gathered turb;
    for (const char* v : {"q2", "xl", "dfv", "dfh", "dfq1", "dfq2"}) turb[v] = g.at(v);
    if (np == 1) {
      first = turb;
      EXPECT_EQ(first.at("q2").size(), 63u);
    } else {
      for (const auto& [name, items] : first) EXPECT_TRUE(turb.at(name) == items) << name << " on " << np;
    }
  }
}
