// Settings read from "param.in", stored for the whole run under the keys' names.
#pragma once

namespace korvel {

struct Settings {
  int ics = 1;               // 1 plane coordinates, 2 longitude/latitude
  double rearth_pole = 0.0;  // polar radius of the earth ellipsoid (m)
  double rearth_eq = 0.0;    // equatorial radius (m)
  int ipre = 0;              // pre-processing run when not 0
  int ihot = 0;              // 0 cold start, 1 initial conditions from restart, 2 continue
  double rnday = 0.0;        // run length (days)
  double dt = 0.0;           // time step (s)
  int ntracers = 2;          // total number of tracers
};

extern Settings param;

}  // namespace korvel
