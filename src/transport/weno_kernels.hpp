// Small dense kernels of the WENO stencil builders: the Gauss-Jordan inverse, 3 x 3 and 6 x 6
// determinants, the quadrature fractions of a side and the beyond-the-side test. Matrices are
// column-major n x n arrays (a[(j - 1) n + (i - 1)] is entry (i, j)).
#pragma once

namespace korvel {

// Gauss-Jordan inverse with partial pivoting (rows exchanged for the largest pivot of each
// column). A column that is 0 from the diagonal down, or a last pivot that is exactly 0,
// makes status = 1 with ainv all 0; status = 0 on success. a is left unchanged; n at most 6.
void inverse(const double* a, double* ainv, int n, int& status);

// Determinant of a 3 x 3 matrix, expanded along the first row.
double det3(const double* m);
// Determinant of a 6 x 6 matrix (elimination with partial pivoting).
double det6(const double* m);

// Position of quadrature point iq = 1..nquad along a side, as a fraction of its chord from the
// first to the second end node: 0.5 for nquad 1, the two Gauss-Legendre nodes on [0, 1] for 2.
double side_quad_fraction(int nquad, int iq);

// True when points (cx, cy) and (ex, ey) lie strictly on opposite sides of the line through
// (px, py) and (qx, qy); a point on the line is on neither side.
inline bool beyond_line(double px, double py, double qx, double qy, double cx, double cy,
                        double ex, double ey) {
  const double ux = px - qx, uy = py - qy;
  const double sc = ux * (cy - qy) - uy * (cx - qx);
  const double se = ux * (ey - qy) - uy * (ex - qx);
  return (sc < 0.0 && se > 0.0) || (sc > 0.0 && se < 0.0);
}

}  // namespace korvel
