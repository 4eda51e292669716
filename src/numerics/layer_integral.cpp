#include "numerics/layer_integral.hpp"

#include <algorithm>

#include "runtime/abort.hpp"

namespace korvel {

double rint_lag(int nmax, int l1, int l2, int m, int k, const Array1<double>& sigma,
                const Array2<double>& sigmap, const Array3<double>& denom,
                const Array1<double>& f, Array1<double>& work, Array1<double>& coef) {
  if (l1 >= l2 || l2 > nmax || l1 < 1) abort_ff("Check inputs in rint_lag:", l1, l2);
  if (k >= l2 || k < l1) abort_ff("Wrong k:", k);
  if (m < 1) abort_ff("m<1", m);
  if (m > 3) parallel_abort("m>3 not covered presently");

  const int j1 = std::max(k - m, l1);
  const int j2 = std::min(k + m, l2);
  const int d = j2 - j1;  // polynomial degree

  double sum = 0.0;
  for (int j = j1; j <= j2; ++j) {
    // The roots -sigma(n) of the other stencil levels, in level order.
    int nr = 0;
    for (int n = j1; n <= j2; ++n)
      if (n != j) work(++nr) = -sigma(n);
    // Coefficients c_0..c_d of prod (sigma + work(i)): coef(e + 1) = c_e, built one factor at a
    // time, so c_(d-i) is the i-th elementary symmetric function of the roots.
    coef(1) = 1.0;
    for (int i = 1; i <= nr; ++i) {
      coef(i + 1) = coef(i);
      for (int e = i; e >= 2; --e) coef(e) = coef(e - 1) + work(i) * coef(e);
      coef(1) = work(i) * coef(1);
    }
    double integral = 0.0;
    for (int e = 0; e <= d; ++e)
      integral += coef(e + 1) / (e + 1) * (sigmap(k + 1, e + 1) - sigmap(k, e + 1));
    sum += f(j) * integral / denom(l1, k, j - k);
  }
  return sum;
}

}  // namespace korvel
