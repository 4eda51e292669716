// Start-up geometry tables: shape-function derivatives of elements, quadrilateral diagonal
// weights, node frames, side normals and the side neighbours of interior resident sides.
//
//   struct StartupGeometry, instance `geo`:
//     shape_deriv_e, quad_diag_shape, pframe, side_nx, side_ny, side_nbr, side_elem_dist
//
// Created by init_allocate_state (value-initialised); filled by the start-up geometry phases.
#pragma once

#include "state/array.hpp"

namespace korvel {

struct StartupGeometry {
  // (4, 2, nea) x and y derivatives of the linear shape function of each element node [m-1]
  Array3<double> shape_deriv_e;
  // (4, 2, nea) bilinear shape values of a quadrilateral at the midpoints of its two
  // diagonals; -99 for triangles [nondim]
  Array3<double> quad_diag_shape;
  // (3, 3, npa) pframe(i, k, ip): component i of axis k of the local frame of node ip [nondim]
  Array3<double> pframe;
  Array1<double> side_nx;         // (nsa) x component of the unit normal of each side [nondim]
  Array1<double> side_ny;         // (nsa) y component of the unit normal of each side [nondim]
  // (4, ns) the other sides of the two elements of each interior resident side [nondim]
  Array2<int> side_nbr;
  // (ns) distance between the centres of the two elements of a resident side [m]
  Array1<double> side_elem_dist;
};

extern StartupGeometry geo;

}  // namespace korvel
