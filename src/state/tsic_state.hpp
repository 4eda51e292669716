// The mean temperature and salinity profile of "ts.ic", kept for the whole run: the cold start
// reads it and sets up its splines, the mean density profile at element levels evaluates it.
#pragma once

#include "state/array.hpp"

namespace korvel {

struct TsicProfile {
  int nz_r = 0;                  // number of profile points (at least 2 once read) [nondim]
  Array1<double> tsic_z;         // (nz_r) heights of the points, strictly increasing [m]
  Array1<double> tsic_temp;      // (nz_r) temperature at the points [degC]
  Array1<double> tsic_salt;      // (nz_r) salinity at the points [PSU]
  // (nz_r, 2) spline second derivatives: column 1 temperature [degC m-2], column 2 salinity
  // [PSU m-2]
  Array2<double> tsic_spline2;
};

extern TsicProfile tsic;

}  // namespace korvel
