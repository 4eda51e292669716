#include "numerics/splines.hpp"

#include <algorithm>
#include <vector>

#include "numerics/tridag.hpp"
#include "runtime/abort.hpp"

namespace korvel {

void cubic_sp(int npts, const double* x, const double* y, double slope1, double slopeN,
              double* ypp, double* yp) {
  if (npts < 2) parallel_abort("CUBIC_SP: npts<2");
  // The system's scratch is kept between calls: the profiles of a step are set up element
  // after element, and a heap round trip per profile would cost more than the solve.
  static thread_local std::vector<double> a, b, c, r, gam;
  alloc_or_abort("CUBIC_SP: allocation failure", [&] {
    const auto n = static_cast<std::size_t>(npts);
    a.assign(n, 0.0), b.assign(n, 0.0), c.assign(n, 0.0), r.assign(n, 0.0), gam.assign(n, 0.0);
  });
  // 0-based: row i of the system, interval i = [x[i], x[i+1]] of width h(i).
  auto h = [&](int i) { return x[i + 1] - x[i]; };
  const int n = npts;

  b[0] = h(0) / 3;
  c[0] = h(0) / 6;
  r[0] = (y[1] - y[0]) / h(0) - slope1;
  if (b[0] == 0.0) abort_ff("CUBIC_SP: bottom problem:", x[1], x[0]);
  for (int k = 1; k < n - 1; ++k) {
    a[k] = h(k - 1) / 6;
    b[k] = (x[k + 1] - x[k - 1]) / 3;
    c[k] = h(k) / 6;
    r[k] = (y[k + 1] - y[k]) / h(k) - (y[k] - y[k - 1]) / h(k - 1);
    // The last interval is left to the surface row, which names it.
    if (a[k] == 0.0 || (k < n - 2 && c[k] == 0.0))
      abort_ff("CUBIC_SP: middle problem:", x[k], x[k - 1], x[k + 1]);
  }
  a[n - 1] = h(n - 2) / 6;
  b[n - 1] = h(n - 2) / 3;
  r[n - 1] = slopeN - (y[n - 1] - y[n - 2]) / h(n - 2);
  if (b[n - 1] == 0.0) abort_ff("CUBIC_SP: surface problem:", x[n - 1], x[n - 2]);

  tridag(n, 1, n, 1, a.data(), b.data(), c.data(), r.data(), ypp, gam.data());

  yp[0] = slope1;
  yp[n - 1] = slopeN;
  for (int k = 1; k < n - 1; ++k)
    yp[k] = (y[k + 1] - y[k]) / h(k) - h(k) * (2 * ypp[k] + ypp[k + 1]) / 6;
}

void eval_cubic(int npts, const double* x, const double* y, const double* ypp, int nout,
                const double* xout, int mode, double xmin, double xmax, double* yout) {
  if (xmin > xmax) {
    std::fill(yout, yout + std::max(nout, 0), y[0]);
    return;
  }
  for (int i = 0; i < nout; ++i) {
    double a = std::min(xout[i], xmax);
    if (mode == 0) {
      a = std::max(a, xmin);
    } else if (xout[i] < x[0]) {
      yout[i] = y[0];
      continue;
    }
    int j = 0;
    while (j < npts - 1 && !(x[j] <= a && a <= x[j + 1])) ++j;
    if (j >= npts - 1) abort_ff("EVAL_CUBIC: Falied to find:", i + 1, a, xmin, xmax);
    const double hh = x[j + 1] - x[j];
    const double aa = (x[j + 1] - a) / hh;
    const double bb = 1.0 - aa;
    yout[i] = aa * y[j] + bb * y[j + 1] +
              ((aa * aa * aa - aa) * ypp[j] + (bb * bb * bb - bb) * ypp[j + 1]) * hh * hh / 6;
  }
}

void cubic_interp(int npts, const double* x, const double* y, double slope1, double slopeN,
                  int nout, const double* xout, int mode, double xmin, double xmax,
                  double* yout) {
  std::vector<double> ypp, yp;
  alloc_or_abort("CUBIC_INTERP: allocation failure", [&] {
    ypp.assign(static_cast<std::size_t>(std::max(npts, 0)), 0.0);
    yp.assign(ypp.size(), 0.0);
  });
  cubic_sp(npts, x, y, slope1, slopeN, ypp.data(), yp.data());
  eval_cubic(npts, x, y, ypp.data(), nout, xout, mode, xmin, xmax, yout);
}

}  // namespace korvel
