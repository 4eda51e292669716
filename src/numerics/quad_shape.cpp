/*
 * Inverts the bilinear map of a four-node element and integrates products of its shape functions.
 * The inversion takes a physical point, picks one of four cases by which opposite sides are
 * parallel, solves for xi and eta, clamps them to the reference square and evaluates the shape
 * functions there. quad_shape applies it to a local element, either after an inside test or
 * unconditionally, in which case the point is moved to the clamped position. quad_int works
 * without the inversion, in closed form for one kind and by summing over four points for two
 * others.
 */
#include "numerics/quad_shape.hpp"

#include <algorithm>
#include <cmath>

#include "grid/geometry.hpp"
#include "runtime/abort.hpp"

namespace korvel {

namespace {

// Reference corners of the node positions.
constexpr int corner_xi[4] = {-1, 1, 1, -1};
constexpr int corner_eta[4] = {-1, -1, 1, 1};

void bilinear_shape(double xi, double eta, double* shape) {
  shape[0] = (1.0 - xi) * (1.0 - eta) / 4.0;
  shape[1] = (1.0 + xi) * (1.0 - eta) / 4.0;
  shape[2] = (1.0 + xi) * (1.0 + eta) / 4.0;
  shape[3] = (1.0 - xi) * (1.0 + eta) / 4.0;
}

}  // namespace

void ibilinear(int tag, int ie_global, double a, double x1, double x2, double x3, double x4,
               double y1, double y2, double y3, double y4, double x, double y, double& xi,
               double& eta, double* shape, int& icase) {
  // beta, gamma and h are areas: a threshold relative to the element's area selects the same
  // case for the same shape at every size.
  ibilinear_thr(1e-9 * std::abs(a), tag, ie_global, a, x1, x2, x3, x4, y1, y2, y3, y4, x, y, xi,
                eta, shape, icase);
}

void ibilinear_thr(double thr, int tag, int ie_global, double a, double x1, double x2, double x3,
                   double x4, double y1, double y2, double y3, double y4, double x, double y,
                   double& xi, double& eta, double* shape, int& icase) {
  xi = 0.0;
  eta = 0.0;
  for (int k = 0; k < 4; ++k) shape[k] = 0.0;
  icase = 0;

  const double x0 = (x1 + x2 + x3 + x4) / 4.0, y0 = (y1 + y2 + y3 + y4) / 4.0;
  const double dx = x - x0, dy = y - y0;
  // 4 (x - x0) = ax xi + bx eta + cx xi eta, and the same for y.
  const double ax = -x1 + x2 + x3 - x4, bx = -x1 - x2 + x3 + x4, cx = x1 - x2 + x3 - x4;
  const double ay = -y1 + y2 + y3 - y4, by = -y1 - y2 + y3 + y4, cy = y1 - y2 + y3 - y4;
  // Twice the cross product of sides 1-2 and 4-3, so it vanishes when they are parallel; gamma
  // does the same for sides 1-4 and 2-3. Corners (0,0), (4,0), (2,2), (0,2) give beta 0 and gamma
  // 8, which is case 2.
  const double beta = 2.0 * ((x2 - x1) * (y3 - y4) - (x3 - x4) * (y2 - y1));
  const double gamma = 2.0 * ((x4 - x1) * (y3 - y2) - (x3 - x2) * (y4 - y1));
  const bool beta0 = std::abs(beta) < thr, gamma0 = std::abs(gamma) < thr;

  if (beta0 && gamma0) {  // parallelogram
    icase = 1;
    xi = (by * dx - bx * dy) / a;
    eta = (ax * dy - ay * dx) / a;
    // The margin admits points just outside the element; the clamp at the end then turns a value
    // such as 1.05 into 1.
    if (std::abs(xi) > 1.1 || std::abs(eta) > 1.1)
      abort_ff("IBILINEAR: Out of bound in ibilinear (1):", tag, xi, eta, ie_global, x, y, beta,
               gamma);
  } else if (beta0) {  // sides 1-2 and 4-3 parallel
    icase = 2;
    eta = 4.0 * (cy * dx - cx * dy) / gamma;
    const double h = a + cx * dy - cy * dx;
    if (std::abs(h) <= thr)
      abort_ff("IBILINEAR: case II bomb; ", tag, eta, ie_global, x, y, h, a, x0, y0, cx, cy);
    xi = (by * dx - bx * dy) / h;
    if (std::abs(xi) > 1.1 || std::abs(eta) > 1.1)
      abort_ff("IBILINEAR: Out of bound in ibilinear (2):", tag, xi, eta, ie_global, x, y, h);
  } else if (gamma0) {  // sides 1-4 and 2-3 parallel
    icase = 3;
    xi = 4.0 * (cy * dx - cx * dy) / beta;
    const double h = a - cx * dy + cy * dx;
    if (std::abs(h) <= thr)
      abort_ff("IBILINEAR: case III bomb; ", tag, eta, ie_global, x, y, h, a, x0, y0, cx, cy);
    eta = (ax * dy - ay * dx) / h;
    if (std::abs(xi) > 1.1 || std::abs(eta) > 1.1)
      abort_ff("IBILINEAR: Out of bound in ibilinear (3):", tag, xi, eta, ie_global, x, y, h);
  } else {  // general quadrilateral: a quadratic in xi
    icase = 4;
    const double q = cx * dy - cy * dx;
    const double n = 4.0 * (a + q);
    // The quadratic is beta xi^2 + n xi + 4 (bx dy - by dx) = 0. This branch has beta and gamma at
    // least thr in size, so a positive thr keeps both divisors off zero.
    const double disc = n * n - 16.0 * beta * (bx * dy - by * dx);
    double xi1 = 0.0, xi2 = 0.0, eta1 = 0.0, eta2 = 0.0;
    if (disc == 0.0) {
      xi = -n / (2.0 * beta);
      // eta follows from the linear relation gamma eta + beta xi + 4 q = 0, so each xi has exactly
      // one eta.
      eta = -(4.0 * q + beta * xi) / gamma;
    } else if (disc > 0.0) {
      const double r = std::sqrt(disc);
      xi1 = (r - n) / (2.0 * beta);
      xi2 = -(n + r) / (2.0 * beta);
      eta1 = -(4.0 * q + beta * xi1) / gamma;
      eta2 = -(4.0 * q + beta * xi2) / gamma;
      // Roots inside the square first, then within 10 % of it; of two, the second.
      int accepted = 0;
      for (const double lim : {1.0, 1.1}) {
        if (std::abs(xi1) <= lim && std::abs(eta1) <= lim) {
          xi = xi1;
          eta = eta1;
          ++accepted;
        }
        if (std::abs(xi2) <= lim && std::abs(eta2) <= lim) {
          xi = xi2;
          eta = eta2;
          ++accepted;
        }
        // Keeps the wider limit from replacing a root found inside the square: with xi roots 0.3
        // and 1.05 and both eta in range, the first pass takes 0.3 and the second does not run.
        if (accepted > 0) break;
      }
      if (accepted == 0)
        abort_ff("IBILINEAR: Abnormal instances: ", tag, xi1, xi2, eta1, eta2, accepted,
                 ie_global, x, y, x1, x2, x3, x4, y1, y2, y3, y4, beta, gamma, cx, cy);
    } else {
      abort_ff("IBILINEAR: No roots; ", tag, disc, ie_global, x, y);
    }
    if (std::abs(xi) > 1.1 || std::abs(eta) > 1.1)
      abort_ff("IBILINEAR: Out of bound in ibilinear (4):", tag, xi, eta, ie_global, x, y, disc,
               xi1, xi2, eta1, eta2);
  }

  xi = std::clamp(xi, -1.0, 1.0);
  eta = std::clamp(eta, -1.0, 1.0);
  bilinear_shape(xi, eta, shape);
}

// x and y are rewritten only when mode is nonzero, and inside then stays 0. With mode 0, a point
// judged outside leaves shape untouched, so the caller must look at inside before using it.
void quad_shape(const Subdomain& d, int mode, int tag, int ie, double& x, double& y, int& inside,
                double* shape) {
  if (d.i34(ie) != 4) parallel_abort("quad_shape: not  quad");
  inside = 0;
  const double* xe = d.xel.ptr(1, ie);
  const double* ye = d.yel.ptr(1, ie);
  double xi, eta;
  int icase;
  if (mode != 0) {
    ibilinear(tag, d.ielg(ie), d.area(ie), xe[0], xe[1], xe[2], xe[3], ye[0], ye[1], ye[2], ye[3],
              x, y, xi, eta, shape, icase);
    x = shape[0] * xe[0] + shape[1] * xe[1] + shape[2] * xe[2] + shape[3] * xe[3];
    y = shape[0] * ye[0] + shape[1] * ye[1] + shape[2] * ye[2] + shape[3] * ye[3];
    return;
  }
  // Side s joins positions s and s + 1 (cyclically).
  double amin = 0.0;
  for (int s = 0; s < 4; ++s) {
    const int p = (s + 1) % 4;
    const double as = signed_area(xe[s], xe[p], x, ye[s], ye[p], y);
    amin = s == 0 ? as : std::min(amin, as);
  }
  // The smallest triangle area is negative when the point lies beyond a side. Dividing by the
  // element area makes the margin independent of size: for area 2, a minimum of -0.0001 passes and
  // -0.001 fails.
  if (amin / d.area(ie) > -0.0001) {
    inside = 1;
    ibilinear(tag, d.ielg(ie), d.area(ie), xe[0], xe[1], xe[2], xe[3], ye[0], ye[1], ye[2], ye[3],
              x, y, xi, eta, shape, icase);
  }
}

double quad_int(const Subdomain& d, int kind, int ie, int i, int j) {
  if (d.i34(ie) != 4 || i < 1 || i > 4 || j < 1 || j > 4) parallel_abort("quad_int: not quad");
  const double* xe = d.xel.ptr(1, ie);
  const double* ye = d.yel.ptr(1, ie);
  const double x1 = xe[0], x2 = xe[1], x3 = xe[2], x4 = xe[3];
  const double y1 = ye[0], y2 = ye[1], y3 = ye[2], y4 = ye[3];
  const double a = d.area(ie);
  // J(xi, eta) = a/4 + (o/8) xi + (t/8) eta.
  const double o = (x2 - x1) * (y3 - y4) - (x3 - x4) * (y2 - y1);
  // In terms of ibilinear_thr, o is beta / 2 and t is -gamma / 2; both are 0 for a parallelogram,
  // where J is the constant a/4.
  const double t = (x3 - x2) * (y4 - y1) - (x4 - x1) * (y3 - y2);
  const double xii = corner_xi[i - 1], etai = corner_eta[i - 1];
  const double xij = corner_xi[j - 1], etaj = corner_eta[j - 1];

  if (kind == 1) {
    // Both factors are rounded to float before they are widened, which limits their accuracy. On a
    // unit square with i equal to j each is 4/3, and the integral of phi_i squared comes to 1/9.
    const double fxi = static_cast<float>(1.0f + static_cast<float>(xii * xij) / 3.0f);
    const double feta = static_cast<float>(1.0f + static_cast<float>(etai * etaj) / 3.0f);
    return a / 16.0 * fxi * feta + o / 96.0 * (xii + xij) * feta + t / 96.0 * (etai + etaj) * fxi;
  }

  const double ax = -x1 + x2 + x3 - x4, bx = -x1 - x2 + x3 + x4, cx = x1 - x2 + x3 - x4;
  const double ay = -y1 + y2 + y3 - y4, by = -y1 - y2 + y3 + y4, cy = y1 - y2 + y3 - y4;
  constexpr double g = double(0.57735f);
  double sum = 0.0;
  for (const double eta : {g, -g}) {
    for (const double xi : {g, -g}) {
      const double jac = a / 4.0 + o / 8.0 * xi + t / 8.0 * eta;
      if (jac <= 0.0) parallel_abort("quad_int: Jac<=0");
      const double x_xi = (ax + cx * eta) / 4.0, x_eta = (bx + cx * xi) / 4.0;
      const double y_xi = (ay + cy * eta) / 4.0, y_eta = (by + cy * xi) / 4.0;
      const double dixi = xii * (1.0 + etai * eta) / 4.0, dieta = etai * (1.0 + xii * xi) / 4.0;
      const double djxi = xij * (1.0 + etaj * eta) / 4.0, djeta = etaj * (1.0 + xij * xi) / 4.0;
      // jac times the x and y derivatives of phi_i and phi_j.
      const double jix = y_eta * dixi - y_xi * dieta, jiy = x_xi * dieta - x_eta * dixi;
      // Each derivative carries one jac, so a product carries two; the single division below
      // leaves the one that the area element needs. Kind 2 is the dot product of the gradients,
      // symmetric in i and j; kind 3 is their cross product, which changes sign when i and j are
      // swapped.
      const double jjx = y_eta * djxi - y_xi * djeta, jjy = x_xi * djeta - x_eta * djxi;
      if (kind == 2)
        sum += (jix * jjx + jiy * jjy) / jac;
      else if (kind == 3)
        sum += (jix * jjy - jiy * jjx) / jac;
      else
        parallel_abort("quad_int: unknown indx");
    }
  }
  return sum;
}

}  // namespace korvel
