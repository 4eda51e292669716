// The kernels of the idealised set-ups: the change of local frame of a horizontal vector, the
// bump of latitude and the wave-current bottom boundary layer (its edge cases, a converged
// layer and its two reachable stops).
#include <gtest/gtest.h>

#include <cmath>

#include "numerics/zonal_flow.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;

namespace {

const double pi = 3.141592653589793;

struct WblOut {
  double z0a = -7, fw = -7, delta = -7;
  int iterations = -7, error = -7;
};

WblOut run_wbl(double taux, double tauy, double z0, double ub, double omega, double wdir) {
  WblOut o;
  wbl(taux, tauy, z0, ub, omega, wdir, o.z0a, o.fw, o.delta, o.iterations, o.error);
  return o;
}

}  // namespace

TEST(RotateVectorFrames, EqualFramesAndSwappedAxes) {
  // An orthonormal frame (columns are the axes) and the same frame with its first two axes
  // swapped.
  const double c = std::cos(0.3), s = std::sin(0.3);
  const double a[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
  const double b[9] = {-s, c, 0, c, s, 0, 0, 0, 1};
  double u = 0, v = 0;
  rotate_vector_frames(1.5, -2.25, a, a, u, v);
  EXPECT_NEAR(u, 1.5, 1e-15);
  EXPECT_NEAR(v, -2.25, 1e-15);
  rotate_vector_frames(1.5, -2.25, a, b, u, v);
  EXPECT_NEAR(u, -2.25, 1e-15);
  EXPECT_NEAR(v, 1.5, 1e-15);
}

TEST(BumpFunction, PeakAndSupport) {
  EXPECT_NEAR(bump_function(pi / 6.0, 3.5), 3.5, 3.5e-15);
  EXPECT_GT(bump_function(0.0, 1.0), 0.0);
  EXPECT_GT(bump_function(1.5, 1.0), 0.0);
  for (double phi : {-pi / 6.0, -1.0, pi / 2.0, 2.0}) EXPECT_EQ(bump_function(phi, 1.0), 0.0) << phi;
}

TEST(Wbl, NothingToSolve) {
  // Orbital velocity below 1e-3: no wave friction.
  WblOut o = run_wbl(0.1, 0.0, 0.001, 5e-4, 0.5, 0.0);
  EXPECT_EQ(o.fw, -1.0);
  EXPECT_EQ(o.error, 1);
  EXPECT_EQ(o.z0a, 0.001);
  EXPECT_EQ(o.delta, -1.0);
  EXPECT_EQ(o.iterations, 0);
  // A current stress of 10^4 times the wave stress: error 1 without iterating.
  const WblOut w = run_wbl(0.0, 0.0, 0.001, 0.5, 0.5, 0.0);
  const double tauw = w.fw * 0.5 * 0.5 / 2.0;
  o = run_wbl(1.0001e4 * tauw, 0.0, 0.001, 0.5, 0.5, 0.0);
  EXPECT_EQ(o.error, 1);
  EXPECT_EQ(o.iterations, 0);
  EXPECT_EQ(o.z0a, 0.001);
  EXPECT_EQ(o.delta, -1.0);
}

TEST(Wbl, ZeroCurrentAndZeroRoughness) {
  // No current: mu = 0 and CR = 1, so z0a = delta * (delta/z0)^0 = delta.
  WblOut o = run_wbl(0.0, 0.0, 0.001, 0.5, 0.5, 30.0);
  EXPECT_EQ(o.error, 0);
  EXPECT_EQ(o.iterations, 0);
  EXPECT_GT(o.delta, 0.0);
  EXPECT_EQ(o.z0a, o.delta);
  // Smooth bed: the fixed exponent and the closed-form layer thickness.
  o = run_wbl(0.01, 0.02, 0.0, 0.5, 0.5, 0.0);
  EXPECT_EQ(o.fw, std::exp(-double(7.3f)));
  const double ustar = std::sqrt(o.fw * 0.5 * 0.5 / 2.0);
  EXPECT_EQ(o.delta, 0.09382811328512597 * ustar / 0.5);
  EXPECT_EQ(o.z0a, o.delta);
}

TEST(Wbl, ConvergedLayer) {
  const double taux = 0.002, tauy = 0.001;
  for (double wdir : {0.0, 45.0, 120.0}) {
    const WblOut o = run_wbl(taux, tauy, 0.002, 0.4, 0.6, wdir);
    SCOPED_TRACE(wdir);
    ASSERT_EQ(o.error, 0);
    EXPECT_GE(o.iterations, 1);
    EXPECT_LE(o.iterations, 100);
    EXPECT_GT(o.fw, 0.0);
    EXPECT_GT(o.delta, 0.0);
    EXPECT_GT(o.z0a, 0.002);  // the waves raise the apparent roughness
    // At convergence mu = tau_c / tau_w to 1 %: recover mu from z0a and delta.
    const double tauc = std::hypot(taux, tauy);
    const double tauw = o.fw * 0.4 * 0.4 / 2.0;
    const double costh = std::cos(std::atan2(tauy, taux) + wdir * pi / 180.0 + pi / 2.0);
    // z0a = delta (delta/z0)^(-sqrt(mu/CR)) with CR = sqrt(1 + 2 mu |cos| + mu^2).
    const double q = std::log(o.delta / o.z0a) / std::log(o.delta / 0.002);  // sqrt(mu/CR)
    double mu = 0.0;
    for (int it = 0; it < 200; ++it) mu = q * q * std::sqrt(1.0 + 2.0 * mu * std::fabs(costh) + mu * mu);
    EXPECT_LE(std::fabs(mu * tauw / tauc - 1.0), 0.0100001);
  }
}

TEST(Wbl, StopsOnBadInputsAndAHugeExponent) {
  EXPECT_EQ(abort_message([] { run_wbl(0.1, 0.0, -1.0, 0.5, 0.5, 0.0); }),
            " WBL: check inputs: -1.0 0.5 0.5");
  EXPECT_EQ(abort_message([] { run_wbl(0.1, 0.0, 0.001, -0.5, 0.5, 0.0); }),
            " WBL: check inputs: 0.001 -0.5 0.5");
  EXPECT_EQ(abort_message([] { run_wbl(0.1, 0.0, 0.001, 0.5, 0.0, 0.0); }),
            " WBL: check inputs: 0.001 0.5 0.0");
  const std::string m = abort_message([] { run_wbl(0.1, 0.0, 1e18, 1.0, 1.0, 0.0); });
  EXPECT_EQ(m.rfind(" WBL: exponent too large (1):", 0), 0u) << m;
}
