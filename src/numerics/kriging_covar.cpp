/*
 * Evaluates the one covariance formula that option selects, keeping no state between calls.
 */
#include "numerics/kriging_covar.hpp"

#include <cmath>

#include "runtime/abort.hpp"

namespace korvel {

double covar(int option, double h) {
  if (h < 0.0) abort_ff("Negative hh in covar:", h);
  switch (option) {
    case 1:
      return -h;
    case 2:
      // At h = 0 the product would be 0 * -infinity, which is NaN.
      return h == 0.0 ? 0.0 : h * h * std::log(h);
    case 3:
      return h * h * h;
    case 4:
      return -h * h * h * h * h;
    default:
      abort_ff("Unknown covariance function option:", option);
  }
}

}  // namespace korvel
