// An independent correctly rounded sum for checking the reproducible sums: the terms are
// accumulated in an exact floating-point expansion (error-free two-sums, zero components
// dropped), and the result is the double nearest to the expansion (ties to even), chosen among
// the neighbours of its approximate value by exact comparison. Terms must stay well inside the
// double range (no overflow in the two-sums).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace korvel::test {

using Expansion = std::vector<double>;  // nonoverlapping components, increasing magnitude

inline void two_sum(double a, double b, double& s, double& e) {
  s = a + b;
  const double bb = s - a;
  e = (a - (s - bb)) + (b - bb);
}

inline void expansion_add(Expansion& ex, double x) {
  Expansion out;
  out.reserve(ex.size() + 1);
  double q = x;
  for (double c : ex) {
    double s, h;
    two_sum(q, c, s, h);
    if (h != 0.0) out.push_back(h);
    q = s;
  }
  if (q != 0.0) out.push_back(q);
  ex.swap(out);
}

inline int expansion_sign(const Expansion& ex) {
  return ex.empty() ? 0 : (ex.back() > 0 ? 1 : -1);
}

inline Expansion expansion_abs(Expansion ex) {
  if (expansion_sign(ex) < 0)
    for (double& c : ex) c = -c;
  return ex;
}

inline double correctly_rounded(const std::vector<double>& terms) {
  Expansion ex;
  for (double t : terms) expansion_add(ex, t);
  if (ex.empty()) return 0.0;
  double approx = 0.0;
  for (double c : ex) approx += c;
  std::vector<double> cand{approx};
  for (int i = 0; i < 2; ++i) {
    cand.insert(cand.begin(), std::nextafter(cand.front(), -INFINITY));
    cand.push_back(std::nextafter(cand.back(), INFINITY));
  }
  auto dist = [&](double c) {
    Expansion d = ex;
    expansion_add(d, -c);
    return expansion_abs(d);
  };
  double best = cand[0];
  Expansion best_d = dist(best);
  for (std::size_t i = 1; i < cand.size(); ++i) {
    Expansion d = dist(cand[i]);
    Expansion diff = d;
    for (double c : best_d) expansion_add(diff, -c);
    const int s = expansion_sign(diff);
    std::uint64_t bits;
    std::memcpy(&bits, &cand[i], sizeof bits);
    if (s < 0 || (s == 0 && (bits & 1u) == 0)) {
      best = cand[i];
      best_d = d;
    }
  }
  return best;
}

}  // namespace korvel::test
