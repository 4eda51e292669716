#include "numerics/splines.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "numerics/tridag.hpp"
#include "runtime/abort.hpp"

namespace korvel {

void cubic_sp(int npts, const double* x, const double* y, double slope1, double slopeN,
              double* ypp, double* yp) {
  if (npts < 2) parallel_abort("CUBIC_SP: npts<2");
  // The system's scratch is kept between calls: the profiles of a step are set up element
  // after element, and a heap round trip per profile would cost more than the solve. Every
  // entry the solve reads is written below, so the scratch only grows.
  static thread_local std::vector<double> a, b, c, r, gam;
  if (a.size() < static_cast<std::size_t>(npts))
    alloc_or_abort("CUBIC_SP: allocation failure", [&] {
      const auto n = static_cast<std::size_t>(npts);
      a.resize(n), b.resize(n), c.resize(n), r.resize(n), gam.resize(n);
    });
  // 0-based: row i of the system, interval i = [x[i], x[i+1]] of width h(i) and slope s(i);
  // each slope is formed once and read by the two rows it enters.
  auto h = [&](int i) { return x[i + 1] - x[i]; };
  const int n = npts;

  double s_below = (y[1] - y[0]) / h(0);
  b[0] = h(0) / 3;
  c[0] = h(0) / 6;
  r[0] = s_below - slope1;
  if (b[0] == 0.0) abort_ff("CUBIC_SP: bottom problem:", x[1], x[0]);
  for (int k = 1; k < n - 1; ++k) {
    const double s_above = (y[k + 1] - y[k]) / h(k);
    a[k] = h(k - 1) / 6;
    b[k] = (x[k + 1] - x[k - 1]) / 3;
    c[k] = h(k) / 6;
    r[k] = s_above - s_below;
    // The last interval is left to the surface row, which names it.
    if (a[k] == 0.0 || (k < n - 2 && c[k] == 0.0))
      abort_ff("CUBIC_SP: middle problem:", x[k], x[k - 1], x[k + 1]);
    s_below = s_above;
  }
  a[n - 1] = h(n - 2) / 6;
  b[n - 1] = h(n - 2) / 3;
  r[n - 1] = slopeN - s_below;
  if (b[n - 1] == 0.0) abort_ff("CUBIC_SP: surface problem:", x[n - 1], x[n - 2]);

  tridag(n, 1, n, 1, a.data(), b.data(), c.data(), r.data(), ypp, gam.data());

  if (yp == nullptr) return;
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
  // The interval of an abscissa is the first that holds it. With strictly increasing x no
  // interval below that of an abscissa holds a larger one, so for outputs in increasing order
  // the search resumes at the last interval found; any other order or spline starts it at the
  // bottom.
  bool increasing = true;
  for (int j = 0; j < npts - 1; ++j) increasing = increasing && x[j] < x[j + 1];
  // Outputs go in blocks: the intervals of a block are found first, then the block is
  // evaluated from its gathered interval ends in one straight loop.
  constexpr int block = 32;
  int at[block];
  double xa[block], xb[block], ya[block], yb[block], pa[block], pb[block], r[block];
  int j = 0;
  double last = -std::numeric_limits<double>::infinity();
  for (int i0 = 0; i0 < nout; i0 += block) {
    const int i1 = std::min(nout, i0 + block);
    int m = 0;
    for (int i = i0; i < i1; ++i) {
      double a = std::min(xout[i], xmax);
      if (mode == 0) {
        a = std::max(a, xmin);
      } else if (xout[i] < x[0]) {
        yout[i] = y[0];
        continue;
      }
      if (!(increasing && a >= last)) j = 0;
      while (j < npts - 1 && !(x[j] <= a && a <= x[j + 1])) ++j;
      if (j >= npts - 1) abort_ff("EVAL_CUBIC: Falied to find:", i + 1, a, xmin, xmax);
      last = a;
      at[m] = i, r[m] = a;
      xa[m] = x[j], xb[m] = x[j + 1], ya[m] = y[j], yb[m] = y[j + 1];
      pa[m] = ypp[j], pb[m] = ypp[j + 1];
      ++m;
    }
    for (int l = 0; l < m; ++l) {
      const double hh = xb[l] - xa[l];
      const double aa = (xb[l] - r[l]) / hh;
      const double bb = 1.0 - aa;
      r[l] = aa * ya[l] + bb * yb[l] +
             ((aa * aa * aa - aa) * pa[l] + (bb * bb * bb - bb) * pb[l]) * hh * hh / 6;
    }
    for (int l = 0; l < m; ++l) yout[at[l]] = r[l];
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
