#include "transport/weno_kernels.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

namespace korvel {

void inverse(const double* a, double* ainv, int n, int& status) {
  assert(n >= 1 && n <= 6 && "inverse: n out of range");
  status = 0;
  for (int i = 0; i < n * n; ++i) ainv[i] = 0.0;
  // b(i, j), i = 1..n, j = 1..2n, the augmented matrix [a | I].
  double b[6][12] = {};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 2 * n; ++j)
      b[i][j] = j < n ? a[j * n + i] : (j - n == i ? 1.0 : 0.0);
  const int w = 2 * n;
  for (int i = 0; i < n - 1; ++i) {
    // The largest entry of the column from the diagonal down becomes the pivot: without the
    // exchange, a pivot that is only a rounding residue of 0 (the centre offsets of a symmetric
    // stencil come out as 1e-16 instead of 0) or merely small spoils the whole inverse.
    int p = i;
    for (int k = i + 1; k < n; ++k)
      if (std::fabs(b[k][i]) > std::fabs(b[p][i])) p = k;
    if (b[p][i] == 0.0) {
      status = 1;
      return;
    }
    if (p != i)
      for (int j = i; j < w; ++j) std::swap(b[i][j], b[p][j]);
    if (b[i][i] != 1.0) {
      const double piv = b[i][i];
      for (int j = i; j < w; ++j) b[i][j] /= piv;
    }
    for (int k = i + 1; k < n; ++k) {
      const double f = b[k][i];
      if (f == 0.0) continue;
      for (int j = i; j < w; ++j) b[k][j] -= f * b[i][j];
    }
  }
  if (b[n - 1][n - 1] == 0.0) {
    status = 1;
    return;
  }
  if (b[n - 1][n - 1] != 1.0) {
    const double p = b[n - 1][n - 1];
    for (int j = n - 1; j < w; ++j) b[n - 1][j] /= p;
  }
  for (int i = n - 1; i >= 1; --i)
    for (int k = 0; k < i; ++k) {
      const double f = b[k][i];
      for (int j = i; j < w; ++j) b[k][j] -= f * b[i][j];
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) ainv[j * n + i] = b[i][n + j];
}

double det3(const double* m) {
  auto e = [m](int i, int j) { return m[(j - 1) * 3 + (i - 1)]; };
  return e(1, 1) * (e(2, 2) * e(3, 3) - e(2, 3) * e(3, 2)) -
         e(1, 2) * (e(2, 1) * e(3, 3) - e(2, 3) * e(3, 1)) +
         e(1, 3) * (e(2, 1) * e(3, 2) - e(2, 2) * e(3, 1));
}

double det6(const double* m) {
  double b[6][6] = {};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) b[i][j] = m[j * 6 + i];
  double det = 1.0;
  for (int c = 0; c < 6; ++c) {
    int p = c;
    for (int r = c + 1; r < 6; ++r)
      if (std::fabs(b[r][c]) > std::fabs(b[p][c])) p = r;
    if (b[p][c] == 0.0) return 0.0;
    if (p != c) {
      for (int j = 0; j < 6; ++j) std::swap(b[p][j], b[c][j]);
      det = -det;
    }
    det *= b[c][c];
    for (int r = c + 1; r < 6; ++r) {
      const double f = b[r][c] / b[c][c];
      for (int j = c; j < 6; ++j) b[r][j] -= f * b[c][j];
    }
  }
  return det;
}

double side_quad_fraction(int nquad, int iq) {
  if (nquad == 1) return 0.5;
  return iq == 1 ? 0.21132486540518713 : 0.7886751345948129;
}

}  // namespace korvel
