// Keys of "param.in" that only shape the initial state: kept for the initialisation and not
// read by the time step.
#pragma once

namespace korvel {

struct InitLocals {
  int izonal5 = 0;       // zonal-flow test state on a cold start when not 0
  double cpp_lon = 0.0;  // projection centre, degrees (the property-file phase converts them)
  double cpp_lat = 0.0;
  double shapiro = 0.0;  // constant filter strength (ishapiro = 1)
  int nadv = 0;          // advection mode of every node: 0 from "adv.gr3", else this value
  int ncor = 0;          // Coriolis: -1 from latitude, 0 constant coriolis, 1 from "hgrid.ll"
  double latitude = 0.0; // ncor = -1 (degrees)
  double coriolis = 0.0; // ncor = 0 (1/s)
  // Constant Coriolis factor of every side for ncor = -1 (2 omega sin(latitude)) and ncor = 0
  // (coriolis); 0 for ncor = 1, whose factors come from the node latitudes.
  double coriolis_const = 0.0;
  double dfv0 = 0.0;     // constant vertical viscosity and diffusivity (itur = 0)
  double dfh0 = 0.0;
  double rmaxvel = 0.0;  // velocity bound; gives vel_limit1 and vel_limit2
  int ic_elev = 0;       // initial elevation of a cold start: 1 "elev.ic", 0 zero
};

extern InitLocals init_local;

// Twice the rotation rate of the earth (1/s).
inline constexpr double two_omega = 1.4584e-4;

}  // namespace korvel
