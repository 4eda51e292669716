// Level heights of one node on both vertical grids: bottom level, seams, exact surface and
// bottom, untouched levels below the bottom, and every stop.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "grid/vgrid.hpp"
#include "numerics/zcoor.hpp"
#include "runtime/freefmt.hpp"
#include "state/vgrid_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::fixtures::VgridSz;
using korvel::test::abort_message;
using korvel::test::TempDir;

namespace {

constexpr double h0 = 0.01;
constexpr double sentinel = -12345.0;

// The S-Z grid of a "vgrid.in" as the reader builds it.
VgridState read_sz(const VgridSz& v) {
  TempDir dir;
  dir.write("vgrid.in", fixtures::vgrid_sz_text(v));
  aquire_vgrid();
  return vgrid;
}

// Default S-Z grid: nvrt 10, kz 3, h_s 20, h_c 10, Z levels -100, -60, -20.
const VgridState& sz_grid() {
  static const VgridState g = read_sz(VgridSz{});
  return g;
}

struct Column {
  int kb = -1;
  std::vector<double> z;
};

Column run(const VgridState& vg, double H, double eta, const std::vector<double>& sig = {},
           int kb_node = 0) {
  Column c;
  c.z.assign(static_cast<std::size_t>(vg.nvrt), sentinel);
  ZcoorNode n{H, eta, sig.empty() ? nullptr : sig.data(), kb_node};
  zcoor_column(2, n, h0, vg, c.kb, c.z.data());
  return c;
}
double at(const Column& c, int k) { return c.z[static_cast<std::size_t>(k - 1)]; }

// Surface and bottom exact, strictly increasing from the bottom up, untouched below it.
void expect_column_shape(const Column& c, int nvrt, double H, double eta) {
  ASSERT_GE(c.kb, 1);
  EXPECT_EQ(at(c, nvrt), eta);
  EXPECT_EQ(at(c, c.kb), -H);
  for (int k = c.kb + 1; k <= nvrt; ++k) EXPECT_LT(at(c, k - 1), at(c, k)) << "level " << k;
  for (int k = 1; k < c.kb; ++k) EXPECT_EQ(at(c, k), sentinel) << "level " << k;
}

struct SzCase {
  const char* name;
  double H, eta;
  int kb;  // expected bottom level
};
void PrintTo(const SzCase& c, std::ostream* os) { *os << c.name; }

class ZcoorSz : public ::testing::TestWithParam<SzCase> {};

TEST_P(ZcoorSz, BottomLevelAndSeams) {
  const SzCase& p = GetParam();
  const VgridState& vg = sz_grid();
  const Column c = run(vg, p.H, p.eta);
  EXPECT_EQ(c.kb, p.kb);
  expect_column_shape(c, vg.nvrt, p.H, p.eta);
  // Deeper than h_s: level kz stays at -h_s and the Z levels between are copied bitwise.
  if (p.H > vg.h_s) {
    EXPECT_EQ(at(c, vg.kz), -vg.h_s);
    for (int k = c.kb + 1; k < vg.kz; ++k) EXPECT_EQ(at(c, k), vg.ztot(k));
  } else {
    EXPECT_EQ(at(c, vg.kz), -p.H);
  }
}

const double just_below_hs = std::nextafter(20.0, 100.0);
INSTANTIATE_TEST_SUITE_P(
    Cases, ZcoorSz,
    ::testing::Values(SzCase{"at_h_s", 20.0, 0.3, 3}, SzCase{"just_deeper_than_h_s", just_below_hs, 0.3, 2},
                      SzCase{"on_z_level_2", 60.0, -0.5, 2}, SzCase{"just_above_z_level_2", 59.999, 1.0, 2},
                      SzCase{"just_below_z_level_2", 60.001, 1.0, 1}, SzCase{"on_z_level_1", 100.0, 0.0, 1},
                      SzCase{"stretched", 15.0, 2.0, 3}, SzCase{"shallow", 3.0, -1.0, 3}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Zcoor, DepthEqualToHcTakesPlainSigma) {
  const VgridState& vg = sz_grid();
  const double H = vg.h_c, eta = 0.7;
  const Column c = run(vg, H, eta);
  for (int k = vg.kz + 1; k < vg.nvrt; ++k) {
    const double s = vg.sigma(k - vg.kz + 1);
    EXPECT_EQ(at(c, k), s * (H + eta) + eta) << "level " << k;
  }
  // Just deeper, the surface test applies: at its threshold the run stops.
  const double H2 = vg.h_c + 1.0;
  const double thr = -vg.h_c - (H2 - vg.h_c) * vg.theta_f / vg.sinh_theta_f;
  EXPECT_EQ(abort_message([&] { run(vg, H2, thr); }),
            ff("ZCOOR: Pls choose a larger h_c:", thr, vg.h_c, 2));
  // Deeper than h_s the threshold still uses the full depth.
  const double H3 = 40.0;
  const double thr3 = -vg.h_c - (H3 - vg.h_c) * vg.theta_f / vg.sinh_theta_f;
  ASSERT_GT(thr3 + H3, h0);
  EXPECT_EQ(abort_message([&] { run(vg, H3, thr3); }),
            ff("ZCOOR: Pls choose a larger h_c:", thr3, vg.h_c, 2));
  const double above = std::nextafter(thr3, 0.0);
  EXPECT_EQ(at(run(vg, H3, above), vg.nvrt), above);
}

TEST(Zcoor, NoInteriorSLevels) {
  VgridSz v;
  v.nvrt = 4, v.kz = 3;
  const VgridState vg = read_sz(v);
  for (double H : {8.0, 15.0, 70.0}) {
    const Column c = run(vg, H, 0.25);
    expect_column_shape(c, vg.nvrt, H, 0.25);
    EXPECT_EQ(at(c, 3), -std::min(H, vg.h_s));
  }
}

TEST(Zcoor, PerNodeSigma) {
  VgridState vg;
  vg.ivcor = 1, vg.nvrt = 6, vg.kz = 1;
  // Node with bottom level 3: sigma at levels 3..6.
  std::vector<double> sig = {sentinel, sentinel, -1.0, -0.6, -0.25, 0.0};
  const double H = 7.5, eta = -0.4;
  const Column c = run(vg, H, eta, sig, 3);
  EXPECT_EQ(c.kb, 3);
  expect_column_shape(c, vg.nvrt, H, eta);
  for (int k = 4; k <= 5; ++k) EXPECT_EQ(at(c, k), (H + eta) * sig[static_cast<std::size_t>(k - 1)] + eta);
}

TEST(Zcoor, Stops) {
  const VgridState& vg = sz_grid();
  // Total depth exactly h0 is dry.
  EXPECT_EQ(abort_message([&] { run(vg, 5.0, h0 - 5.0); }), ff("ZCOOR: dry location:", 5.0, h0 - 5.0, 2));
  EXPECT_EQ(abort_message([&] { run(vg, 100.5, 0.0); }), ff("ZCOOR: Cannot find a bottom level:", 100.5, 2));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(abort_message([&] { run(vg, nan, 0.0); }).find("ZCOOR: Cannot find a bottom level:"),
            std::string::npos);
  VgridState bad = vg;
  bad.ivcor = 3;
  EXPECT_EQ(abort_message([&] { run(bad, 5.0, 0.0); }), "ZCOOR: unknown z-coor.");
}

}  // namespace
