// Vertical grid: the kind of vertical coordinate, the levels and the stretching curve of the
// S levels, set once by aquire_vgrid from "vgrid.in".
//
// Levels run 1 (lowest) to nvrt (surface); heights in metres, positive upwards.
// ivcor 2 (S levels over Z levels): levels 1..kz-1 are Z levels at fixed heights ztot(k);
// level kz lies at -h_s; levels kz..nvrt are the nsig S levels, S level m being level
// kz + m - 1 with S coordinate sigma(m), sigma(1) = -1 and sigma(nsig) = 0.
// ivcor 1 (per-node sigma levels): only nvrt is kept here (kz = 1, the rest 0); the per-node
// levels are read by the partitioning and the initialisation.
#pragma once

#include "state/array.hpp"

namespace korvel {

struct VgridState {
  int ivcor = 0;               // 1 per-node sigma levels, 2 S levels over Z levels
  int nvrt = 0;                // number of levels
  int kz = 0;                  // level at -h_s (ivcor 2); 1 for ivcor 1
  int nsig = 0;                // S levels, nvrt - kz + 1 (ivcor 2 only)
  double h_s = 0.0;            // depth of the Z/S interface (ivcor 2)
  double h_c = 0.0;            // critical depth of the S coordinate (ivcor 2)
  double theta_b = 0.0;        // bottom parameter of the stretching, 0..1 (ivcor 2)
  double theta_f = 0.0;        // surface parameter of the stretching, > 0 (ivcor 2)
  double sinh_theta_f = 0.0;   // sinh(theta_f) (ivcor 2)
  Array1<double> ztot;         // (nvrt) heights of the Z levels 1..kz; ztot(kz) = -h_s
  Array1<double> sigma;        // (nvrt) S coordinate of S level 1..nsig
  Array1<double> sigma_stretch;        // (nvrt) stretching C of S level 1..nsig (ivcor 2)
  Array1<double> sigma_stretch_deriv;  // (nvrt) dC/dsigma of S level 1..nsig (ivcor 2)
};

extern VgridState vgrid;

}  // namespace korvel
