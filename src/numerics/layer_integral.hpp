// Integral over one layer of the Lagrange polynomial through values at neighbouring levels.
#pragma once

#include "state/array.hpp"

namespace korvel {

// Integral from sigma(k) to sigma(k+1) of the polynomial that interpolates (sigma(j), f(j)) at
// the levels j = max(k - m, l1) .. min(k + m, l2) (degree 1..6).
//   nmax        number of levels; l1 < l2 the usable level range, 1 <= l1, l2 <= nmax
//   m           half-width of the stencil, 1..3; k the layer, l1 <= k < l2
//   sigma       (nmax) vertical coordinate of each level
//   sigmap      (nmax, >= 2m+1) sigmap(i, p) = sigma(i)^p
//   denom       (nmax, nmax, -4:4) Lagrange denominators: denom(l1, k, j - k) must hold the
//               product over the stencil levels n /= j of (sigma(j) - sigma(n)). The entry is
//               indexed by l1, k and j - k only: it encodes neither m nor l2, so the caller
//               fills the table for the one m and l2 it then calls with.
//   f           (nmax) values at the levels
//   work        (>= 2m) scratch; coef (>= 2m+1) scratch for the polynomial coefficients
// Inconsistent ranges stop the run.
double rint_lag(int nmax, int l1, int l2, int m, int k, const Array1<double>& sigma,
                const Array2<double>& sigmap, const Array3<double>& denom,
                const Array1<double>& f, Array1<double>& work, Array1<double>& coef);

// True exactly when a = b.
inline bool same_integer(int a, int b) { return a == b; }

}  // namespace korvel
