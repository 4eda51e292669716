// A closed basin fed by one point source: every step adds dt ramp_ss Q to the water volume, to
// the solver's tolerance, on one and two processes. Fresh sources bring their water without
// salt: the fresh water found in the basin is what they brought, a tracer they bring at the
// basin's value stays uniform, and the salinity stays within its bounds.
// korvel-processors: 2
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "run_outputs.hpp"
#include "source_basin_case.hpp"
#include "test_support.hpp"

namespace fx = korvel::fixtures;

namespace {

TEST(SourcesRun, ClosedBasinGrowsByTheRampedInflow) {
  const int steps = 20;
  const double dt = 100.0, q = 2.0, dramp_ss = 0.01;  // ramp period 864 s
  fx::GridSpec spec;
  spec.open_sides = 0;
  spec.depth = [](double, double) { return 10.0; };
  const fx::Grid g = fx::make_grid(spec);
  fx::ParamFile p = fx::ParamFile().steps(steps, dt).set("if_source", 1).set("nramp_ss", 1)
                        .set("dramp_ss", dramp_ss).set("hotout", 1).set("hotout_write", steps)
                        .set("ihfskip", steps);
  auto files = fx::case_files(p, spec);
  files["source_sink.in"] = "1\n5\n\n0\n";
  files["vsource.th"] = "0 2\n86400 2\n";
  files["msource.th"] = "0 -99 -99\n86400 -99 -99\n";
  // The water added: dt ramp_ss(t) Q at the time of every step.
  double want = 0.0;
  for (int it = 1; it <= steps; ++it) want += dt * std::tanh(2.0 * it * dt / 86400.0 / dramp_ss) * q;
  // Integral of each node's shape function: a third of each triangle's area.
  std::vector<double> w(static_cast<std::size_t>(g.np()));
  for (int e = 1; e <= g.ne(); ++e) {
    const auto at = [&](int k) { return static_cast<std::size_t>(g.node(e, k) - 1); };
    const double a = 0.5 * std::abs((g.x[at(2)] - g.x[at(1)]) * (g.y[at(3)] - g.y[at(1)]) -
                                    (g.x[at(3)] - g.x[at(1)]) * (g.y[at(2)] - g.y[at(1)]));
    for (int k = 1; k <= 3; ++k) w[at(k)] += a / 3.0;
  }
  for (const int nproc : {1, 2}) {
    const auto r = korvel::test::run_korvel(files, nproc);
    ASSERT_EQ(r.status, 0) << r.out << r.file("fort.11");
    const auto eta = korvel::test::gather_restart(r, nproc, steps).at("eta2");
    double volume = 0.0;
    for (int i = 1; i <= g.np(); ++i) {
      double e = 0.0;
      std::memcpy(&e, eta.at(i).data(), sizeof e);
      volume += w[static_cast<std::size_t>(i - 1)] * e;
    }
    EXPECT_NEAR(volume, want, 1e-8 * want) << nproc << " processes";
  }
}

}  // namespace

namespace {

namespace sb = korvel::test::source_basin;

class FreshSources : public ::testing::TestWithParam<sb::SourceCase> {};

// Salinity of every layer of every element at the end, from the restart files.
std::vector<double> salinities(const korvel::test::RunResult& r, int nproc, int it) {
  std::vector<double> s;
  const auto state = korvel::test::gather_restart(r, nproc, it);
  for (const auto& [elem, bytes] : state.at("tr_el")) {
    std::vector<double> v(bytes.size() / sizeof(double));
    std::memcpy(v.data(), bytes.data(), bytes.size());
    for (std::size_t k = 1; k < v.size(); k += 2) s.push_back(v[k]);
  }
  return s;
}

}  // namespace

// 20 steps of 300 s: the volume grows by the inflow, the temperature the sources bring (15 or
// -99) stays the basin's, the fresh water present, volume - salt / 30, is what the sources
// brought, the salt stays (both to round-off), and the salinity stays within [0, 30]. The last
// state is the same on one and two processes.
TEST_P(FreshSources, BringTheirWaterAndNoSalt) {
  const sb::SourceCase c = GetParam();
  const int steps = 20;
  const double dt = 300.0, q = sb::net_flow(c), v0 = 8.0e8;
  const auto files = sb::files(c, steps, dt);
  const auto r = korvel::test::run_korvel(files, 1);
  ASSERT_EQ(r.status, 0) << r.out << r.file("fort.11");
  const sb::Budget b = sb::budget(r);
  ASSERT_EQ(b.volume.size(), static_cast<std::size_t>(steps));
  ASSERT_EQ(b.salt.size(), static_cast<std::size_t>(steps));
  for (int k = 1; k <= steps; ++k) {
    const auto i = static_cast<std::size_t>(k - 1);
    const double added = q * dt * k;
    EXPECT_NEAR(b.volume[i] - v0, added, 1e-9 * added) << "step " << k;
    EXPECT_NEAR(b.heat[i], sb::temperature * b.volume[i], 1e-12 * b.heat[i]) << "step " << k;
    EXPECT_NEAR(b.volume[i] - b.salt[i] / sb::salinity, added, 1e-9 * added) << "step " << k;
    EXPECT_NEAR(b.salt[i], sb::salinity * v0, 1e-12 * sb::salinity * v0) << "step " << k;
  }
  const std::vector<double> s = salinities(r, 1, steps);
  EXPECT_GE(*std::min_element(s.begin(), s.end()), 0.0);
  EXPECT_LE(*std::max_element(s.begin(), s.end()), sb::salinity * (1.0 + 1e-13));
  EXPECT_LT(*std::min_element(s.begin(), s.end()), sb::salinity - 1.0);
  const auto r2 = korvel::test::run_korvel(files, 2);
  ASSERT_EQ(r2.status, 0) << r2.out;
  EXPECT_EQ(r2.file("total_TR.dat"), r.file("total_TR.dat"));
  EXPECT_TRUE(korvel::test::gather_restart(r2, 2, steps).at("tr_el") ==
              korvel::test::gather_restart(r, 1, steps).at("tr_el"));
}
INSTANTIATE_TEST_SUITE_P(
    Cases, FreshSources,
    ::testing::Values(sb::SourceCase{"OneSource", korvel::fixtures::ElemKind::triangles, {{83, 100.0, 15.0}}},
                      sb::SourceCase{"SeveralSources", korvel::fixtures::ElemKind::triangles,
                                     {{83, 50.0, 15.0}, {7, 30.0, -99.0}, {83, 20.0, -99.0}}},
                      sb::SourceCase{"Quadrilaterals", korvel::fixtures::ElemKind::quads, {{43, 100.0, -99.0}}}),
    [](const auto& i) { return std::string(i.param.name); });
