// Station outputs of the step: the value of a node profile at a height, and the text layout of
// one station record.
#pragma once

#include <string>
#include <vector>

#include "state/array.hpp"

namespace korvel {

// Values of one station record per line: the time and at most this many values on the first
// line, this many on each further line.
inline constexpr int station_values_per_line = 6000;

// The lines (without line ends) of one record: `time` then values(1..n), each in exponent form
// with six digits in 14 columns ("0.108000E+04"; an exponent beyond +-99 as "0.100000-120"),
// every value after the time preceded by one blank.
std::vector<std::string> station_record_lines(double time, const Array1<double>& values);

// The value at height z of the profile value(k), k = bottom..nvrt, whose level heights are
// zcor(k, node): the bottom value at or below the bottom, the surface value at or above the
// surface, else linear between the two levels around z (the first such pair from the bottom;
// the lower value when both are at z).
// Returns false when no pair of levels holds z (levels out of order, or z not a number).
template <class V>
bool profile_at(const Array2<double>& zcor, int node, int bottom, int nvrt, double z, V&& value,
                double& out) {
  if (zcor(bottom, node) >= z) {
    out = value(bottom);
    return true;
  }
  if (z >= zcor(nvrt, node)) {
    out = value(nvrt);
    return true;
  }
  for (int k = bottom; k <= nvrt - 1; ++k)
    if (zcor(k, node) <= z && z <= zcor(k + 1, node)) {
      const double dz = zcor(k + 1, node) - zcor(k, node);
      const double r = dz > 0.0 ? (z - zcor(k, node)) / dz : 0.0;  // two levels at z: the lower
      out = (1.0 - r) * value(k) + r * value(k + 1);
      return true;
    }
  return false;
}

}  // namespace korvel
