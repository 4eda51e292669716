// Steps of get_wind that are tested on their own.
#pragma once

#include <cmath>

#include "state/array.hpp"

namespace korvel {

// Turns the wind vector (u, v) of nodes 1..n clockwise by the node's angle from
// "windrot_geo2proj.gr3", read on the first call into sflux.rotate_angle (nodes the file does
// not list keep the angle 0).
void rotate_winds(Array1<double>& u, Array1<double>& v, int n);

// Turns one wind vector clockwise by a [rad], through the direction the wind comes from.
inline void rotate_wind(double& u, double& v, double a) {
  const double s = std::sqrt(u * u + v * v);
  const double d = std::atan2(-u, -v) + a;
  u = -s * std::sin(d);
  v = -s * std::cos(d);
}

}  // namespace korvel
