// Level heights of one wet node: the only place where the two vertical grids (S levels over
// Z levels, ivcor 2; per-node sigma levels, ivcor 1) become heights [m, positive up].
#pragma once

#include "state/vgrid_state.hpp"

namespace korvel {

// The column of one node, as the kernel reads it.
struct ZcoorNode {
  double depth = 0.0;               // H: depth below datum [m, positive down]
  double eta = 0.0;                 // surface elevation [m]
  const double* sigma = nullptr;    // ivcor 1: the node's sigma_node column, level k at [k-1]
  int node_bottom = 0;              // ivcor 1: the node's bottom level from "vgrid.in"
};

// Heights of levels kbpl..nvrt of a wet node into ztmp[kbpl-1 .. nvrt-1] (entries below kbpl
// are left as they were) and its bottom level kbpl. itag names the caller in every message.
// A node with h0 >= H + eta, a surface too low for the stretching, a depth below the lowest
// Z level or an unknown grid kind stops the run. Allocates nothing.
void zcoor_column(int itag, const ZcoorNode& node, double h0, const VgridState& vg, int& kbpl,
                  double* ztmp);

}  // namespace korvel
