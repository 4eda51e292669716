// Horizontal gradients at side levels of a field given at node levels, taken on surfaces of
// constant height: every node's profile is fitted by a cubic spline and read at the side's own
// level heights.
#pragma once

#include "state/array.hpp"

namespace korvel {

// Fills grad(1:2, k, s) for every wet resident side s = 1..ns and level k = side_bottom..nvrt
// with the x and y components of the gradient of field(k, node) (plane grids), or with the
// components along the first two axes of the frame of the side's first element (ics = 2);
// every other entry of grad becomes 0. field must be current at the ghost nodes.
//   idry_switch  1: when the node across the side on one side is dry, the across difference is
//                taken as 0; otherwise that node is replaced by the midpoint of the side
//   ibnd_switch  0: at a boundary side the gradient has no component normal to the side;
//                otherwise it is the gradient of the side's element
//   field        (>= nvrt, >= npa) values at the node levels
//   grad         (2, >= nvrt, >= ns) the result
// Across a side, a triangle contributes its third node; a quadrilateral the midpoint of its two
// nodes off the side, valued by the mean of theirs (dry when either is). Reads the level state
// (idry, idry_s, node_bottom, side_bottom, zcor, zcor_side), the grid tables, shape_deriv_e and
// depth_zsigma. Stops with "HGRAD_NODES: impossible (9)", "hgrad_nodes: node3 dry",
// "hgrad_nodes: no index found:", "hgrad_nodes failure:" or a spline's message.
void hgrad_nodes(int idry_switch, int ibnd_switch, const Array2<double>& field,
                 Array3<double>& grad);

}  // namespace korvel
