// Fresh-water sources in a closed basin of salinity 30 over two days (see source_basin_case.hpp):
// one source of 100 m3/s, several (two in one element, temperatures at -99), a source with a
// sink in its element, a sink far from it, quadrilaterals, a buoyant river (density on), also
// on an irregular grid of triangles, and the four transport schemes. The volume grows by the
// net inflow to the solver's tolerance, the temperature the sources bring at the basin's value
// stays uniform, the salinity stays within [0, 30], and the fresh water found in the basin,
// volume - salt / 30, is what the sources brought while the salt stays, both to round-off. The
// whole state is bitwise the same on 1 and 4 processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "run_outputs.hpp"
#include "source_basin_case.hpp"
#include "test_support.hpp"

namespace {

namespace sb = korvel::test::source_basin;
using korvel::fixtures::ElemKind;

constexpr int steps = 576;  // two days of 300 s
constexpr double dt = 300.0, v0 = 8.0e8;

struct Case {
  sb::SourceCase c;
  double fresh_tol;  // of the fresh water the sources brought, relative
  double salt_tol;   // of the salt, relative
  bool sink_away = false;  // a sink that takes the basin's water, not the sources'
  double above = 1e-13;    // how far the salinity may pass 30, relative
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.c.name; }

class SourceBasin : public ::testing::TestWithParam<Case> {};

std::vector<double> salinities(const korvel::test::RunResult& r, int nproc) {
  std::vector<double> s;
  const auto state = korvel::test::gather_restart(r, nproc, steps);
  for (const auto& [elem, bytes] : state.at("tr_el")) {
    std::vector<double> v(bytes.size() / sizeof(double));
    std::memcpy(v.data(), bytes.data(), bytes.size());
    for (std::size_t k = 1; k < v.size(); k += 2) s.push_back(v[k]);
  }
  return s;
}

TEST_P(SourceBasin, FreshWaterArrivesAndTheSaltStays) {
  const Case k = GetParam();
  const double t = steps * dt, q = sb::net_flow(k.c);
  const auto r = korvel::test::run_korvel(sb::files(k.c, steps, dt), 1);
  ASSERT_EQ(r.status, 0) << r.out << r.file("fort.11");
  const sb::Budget b = sb::budget(r);
  ASSERT_EQ(b.volume.size(), static_cast<std::size_t>(steps));
  const double v = b.volume.back(), heat = b.heat.back(), salt = b.salt.back();
  EXPECT_NEAR(v - v0, q * t, 1e-9 * q * t);
  EXPECT_NEAR(heat, sb::temperature * v, 1e-12 * heat);
  const std::vector<double> s = salinities(r, 1);
  EXPECT_GE(*std::min_element(s.begin(), s.end()), 0.0);
  EXPECT_LE(*std::max_element(s.begin(), s.end()), sb::salinity * (1.0 + k.above));
  const double fresh = v - salt / sb::salinity, salt0 = sb::salinity * v0;
  // A sink away from the sources takes the water around it, mostly salty.
  if (k.sink_away) {
    const double taken = (sb::inflow(k.c) - q) * t;
    EXPECT_LT(salt, salt0);
    EXPECT_GT(salt, salt0 - sb::salinity * taken);
    EXPECT_LE(fresh, sb::inflow(k.c) * t * (1.0 + k.fresh_tol));
    EXPECT_GE(fresh, sb::inflow(k.c) * t - taken);
    return;
  }
  EXPECT_NEAR(fresh, q * t, k.fresh_tol * q * t);
  EXPECT_NEAR(salt, salt0, k.salt_tol * salt0);
}
// Round-off over 576 steps is about 1e-13 of the fresh water and 1e-14 of the salt.
constexpr double fresh_tol = 1e-10, salt_tol = 1e-12;
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceBasin,
    ::testing::Values(
        Case{{"OneSource", ElemKind::triangles, {{83, 100.0, 15.0}}}, fresh_tol, salt_tol},
        Case{{"SeveralSources", ElemKind::triangles, {{83, 50.0, 15.0}, {7, 30.0, -99.0}, {83, 20.0, -99.0}}},
             fresh_tol, salt_tol},
        Case{{"SinkBesideTheSource", ElemKind::triangles, {{83, 100.0, 15.0}, {83, -40.0, 0.0}}}, fresh_tol,
             salt_tol},
        Case{{"SinkAwayFromTheSource", ElemKind::triangles, {{83, 100.0, 15.0}, {150, -40.0, 0.0}}}, fresh_tol,
             0.0, true},
        Case{{"Quadrilaterals", ElemKind::quads, {{43, 100.0, -99.0}}}, fresh_tol, salt_tol},
        Case{{"BuoyantRiver", ElemKind::triangles, {{83, 100.0, 15.0}}, 0}, fresh_tol, salt_tol},
        Case{{"BuoyantRiverOnQuadrilaterals", ElemKind::quads, {{43, 100.0, -99.0}}, 0}, fresh_tol, salt_tol},
        Case{{"BuoyantRiverOnAnIrregularGrid", ElemKind::triangles, {{83, 100.0, 15.0}}, 0, 1, 0.2}, fresh_tol,
             salt_tol},
        Case{{"BuoyantRiverTvd", ElemKind::triangles, {{83, 100.0, 15.0}}, 0, 2}, fresh_tol, salt_tol},
        Case{{"BuoyantRiverTvdImplicit", ElemKind::triangles, {{83, 100.0, 15.0}}, 0, 3}, fresh_tol, salt_tol},
        // WENO is not monotone: it passes 30 by 1.1e-3 here (by 1.4e-2 before it kept its salt).
        Case{{"BuoyantRiverWeno", ElemKind::triangles, {{83, 100.0, 15.0}}, 0, 4}, fresh_tol, salt_tol, false,
             2e-3}),
    [](const auto& i) { return std::string(i.param.c.name); });

// Several sources and a sink: the state after two days has the same bits on 1 and 4 processes.
TEST(SourceBasinProcs, SameBitsOnOneAndFourProcesses) {
  const sb::SourceCase c{"Several", ElemKind::triangles,
                         {{83, 50.0, 15.0}, {7, 30.0, -99.0}, {83, 20.0, -99.0}, {150, -40.0, 0.0}}};
  const auto files = sb::files(c, steps, dt);
  const auto one = korvel::test::run_korvel(files, 1);
  const auto four = korvel::test::run_korvel(files, 4);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(four.status, 0) << four.out;
  EXPECT_EQ(one.file("total_TR.dat"), four.file("total_TR.dat"));
  const auto a = korvel::test::gather_restart(one, 1, steps), b = korvel::test::gather_restart(four, 4, steps);
  for (const char* name : {"eta2", "tr_el", "su2", "sv2", "we"}) EXPECT_TRUE(a.at(name) == b.at(name)) << name;
}

}  // namespace
