// The vertical grid "vgrid.in".
#pragma once

#include <string>

namespace korvel {

// Reads "vgrid.in" from the working directory, checks it and sets the vertical-grid state
// (state/vgrid_state.hpp). Every fault stops the run through parallel_abort.
void aquire_vgrid();

// The fault text of a bottom level index kb outside 1..nvrt-1 on the line of global node
// `node` of per-node sigma levels (every reader of those lines uses it).
std::string bad_node_bottom(int kb, int node, int nvrt);

// The stretching curve C(s) of the S levels and its derivative dC/ds, for s in [-1, 0]:
// C(s) = (1 - tb) sinh(tf s) / sinh(tf)
//        + tb (tanh(tf (s + 1/2)) - tanh(tf / 2)) / (2 tanh(tf / 2)),
// so that C(-1) = -1 and C(0) = 0.
double sigma_stretch_curve(double s, double theta_b, double theta_f);
double sigma_stretch_slope(double s, double theta_b, double theta_f);

}  // namespace korvel
