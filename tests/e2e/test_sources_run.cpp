// A closed basin fed by one point source: every step adds dt ramp_ss Q to the water volume, to
// the solver's tolerance, on one and two processes.
// korvel-processors: 2
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "run_outputs.hpp"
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
