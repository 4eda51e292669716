// Harmonic fit of a tidal record for the whole-run tidal tests.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace korvel::test {

// Least-squares fit of y(t) = c0 + a cos(w t) + b sin(w t) + c cos(w0 t) + d sin(w0 t): the
// amplitude and phase [rad] of the w component (w0 takes up a free oscillation of the basin).
inline std::array<double, 2> tidal_component(const std::vector<double>& t,
                                             const std::vector<double>& y, double w, double w0) {
  constexpr int n = 5;
  double m[n][n + 1] = {};
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double f[n] = {1.0, std::cos(w * t[i]), std::sin(w * t[i]), std::cos(w0 * t[i]),
                         std::sin(w0 * t[i])};
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) m[r][c] += f[r] * f[c];
      m[r][n] += f[r] * y[i];
    }
  }
  for (int p = 0; p < n; ++p)  // the normal equations are symmetric positive definite
    for (int r = p + 1; r < n; ++r) {
      const double q = m[r][p] / m[p][p];
      for (int c = p; c <= n; ++c) m[r][c] -= q * m[p][c];
    }
  double x[n];
  for (int r = n - 1; r >= 0; --r) {
    double s = m[r][n];
    for (int c = r + 1; c < n; ++c) s -= m[r][c] * x[c];
    x[r] = s / m[r][r];
  }
  return {std::hypot(x[1], x[2]), std::atan2(x[2], x[1])};
}

}  // namespace korvel::test
