// Tridiagonal systems with several right-hand sides (Thomas algorithm, no pivoting).
#pragma once

namespace korvel {

// Solves the n equations
//   sub(j) sol(k, j-1) + diag(j) sol(k, j) + super(j) sol(k, j+1) = rhs(k, j),  j = 1..n,
// for the right-hand sides k = 1..m at once. The diagonals and the workspace hold nmax entries
// (entry j at [j-1]); rhs and sol are (nvec, nmax) tables stored right-hand side fastest, so
// that (k, j) is at [(j-1) * nvec + (k-1)]. sub(1) and super(n) are not read; rhs is not
// changed; only sol(1..m, 1..n) and gam(2..n) (the elimination factors) are written.
// Stops the run with "TRIDAG: n must be >= 1" (n < 1), "TRIDAG: Increase # of columns"
// (m > nvec), "TRIDAG:  b(1)=0" (diag(1) is a zero of either sign) or "TRIDAG: failed" (a later
// pivot is zero, tested after the whole forward sweep), in that order. No allocation.
void tridag(int nmax, int nvec, int n, int m, const double* sub, const double* diag,
            const double* super, const double* rhs, double* sol, double* gam);

}  // namespace korvel
