/*
 * Solves tridiagonal systems by a forward elimination sweep and a backward substitution. The pivot
 * p is carried as a single scalar, while gam keeps the factors that the backward sweep needs.
 * Reduced right-hand sides go into sol and are corrected there in place.
 */
#include "numerics/tridag.hpp"

#include <cassert>
#include <cstddef>

#include "runtime/abort.hpp"

namespace korvel {

void tridag(int nmax, int nvec, int n, int m, const double* sub, const double* diag,
            const double* super, const double* rhs, double* sol, double* gam) {
  if (n < 1) parallel_abort("TRIDAG: n must be >= 1");
  assert(n <= nmax && "tridag: more rows than declared");
  if (m > nvec) parallel_abort("TRIDAG: Increase # of columns");
  double p = diag[0];
  if (p == 0.0) parallel_abort("TRIDAG:  b(1)=0");

  const std::ptrdiff_t ld = nvec;
  bool zero_pivot = false;
  if (m == 1) {
    // One right-hand side: the same operations without the loop over right-hand sides.
    sol[0] = rhs[0] / p;
    // With diag 2, 2, off-diagonals 1 and rhs 3, 3: gam[1] = 0.5, p = 1.5 and sol = 1.5, 1; the
    // backward sweep then makes the first 1.5 - 0.5 * 1 = 1.
    for (int j = 1; j < n; ++j) {
      gam[j] = super[j - 1] / p;
      p = diag[j] - sub[j] * gam[j];
      zero_pivot |= p == 0.0;
      sol[j * ld] = (rhs[j * ld] - sub[j] * sol[(j - 1) * ld]) / p;
    }
    if (zero_pivot) parallel_abort("TRIDAG: failed");
    for (int j = n - 2; j >= 0; --j) sol[j * ld] -= gam[j + 1] * sol[(j + 1) * ld];
    return;
  }
  for (int k = 0; k < m; ++k) sol[k] = rhs[k] / p;
  for (int j = 1; j < n; ++j) {
    gam[j] = super[j - 1] / p;
    p = diag[j] - sub[j] * gam[j];
    // A zero pivot is only noted here, so the divisions below may yield infinities or NaN; the
    // test after the loop keeps them out of the backward sweep.
    zero_pivot |= p == 0.0;
    const double a = sub[j];
    const double* r = rhs + j * ld;
    double* s = sol + j * ld;
    const double* s_prev = s - ld;
    for (int k = 0; k < m; ++k) s[k] = (r[k] - a * s_prev[k]) / p;
  }
  if (zero_pivot) parallel_abort("TRIDAG: failed");

  for (int j = n - 2; j >= 0; --j) {
    const double g = gam[j + 1];
    double* s = sol + j * ld;
    const double* s_next = s + ld;
    for (int k = 0; k < m; ++k) s[k] -= g * s_next[k];
  }
}

}  // namespace korvel
