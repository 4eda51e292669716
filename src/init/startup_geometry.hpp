// Start-up geometry: side-length report, node frames and their radial check, side normals in
// node frames, initial and clipped depths, shape-function gradients of elements, distances
// between the centres of the two elements of a side, quadrilateral diagonal weights with the
// convexity check, and the neighbouring sides of each side.
//
// The phases init_geometry and init_side_neighbours (init/init_phases.hpp) bind the process-wide
// state and run the collectives; the builders below work on the tables they are given and make
// no MPI call.
#pragma once

#include "state/array.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

// Largest and smallest distj over the resident sides 1..ns; with none, -DBL_MAX and DBL_MAX.
void side_length_range(const Subdomain& d, double& smax, double& smin);

// pframe(., 1..3, ip) of every node 1..npa: east, north and their cross product (ics = 2);
// zero everywhere for ics = 1. For ics = 2 returns the largest |(x, y, z)/r . axis 3 - 1| over
// the nodes (-1 with no node) and stops with "MAIN: node radial wrong" at a node with r = 0;
// for ics = 1 returns -1.
double build_node_frames(const Subdomain& d, int ics, Array3<double>& pframe);

// side_nx, side_ny of every side 1..nsa: the side normal (sframe axis 1) in the frame of the
// side's first node (ics = 2) or its plane components (ics = 1).
void build_side_normals(const Subdomain& d, int ics, const Array3<double>& pframe,
                        Array1<double>& side_nx, Array1<double>& side_ny);

// shape_deriv_e(j, 1..2, e): x and y derivatives of the linear shape function of position j of
// every element 1..nea, from xel, yel and area.
void build_shape_gradients(const Subdomain& d, const Array3<int>& cycle_next,
                           Array3<double>& shape_deriv_e);

// side_elem_dist(s): distance between the centres of the two elements of every interior
// resident side. Coinciding centres stop the run with "MAIN: Element distance =0".
void build_element_distances(const Subdomain& d, Array1<double>& side_elem_dist);

// quad_diag_shape: -99 everywhere, then for every quadrilateral the shape values of the
// quadrilateral of its side midpoints at the midpoints of its diagonals 1-3 (., 1, e) and 2-4
// (., 2, e). A quadrilateral whose midpoint triangles are not all positive writes
// "Concave quad formed by sides:" to the warning file; from the first one on no further
// quadrilateral gets its values. Returns true when one was found.
bool build_quad_diagonal_weights(const Subdomain& d, const Array3<int>& cycle_next,
                                 Array3<double>& quad_diag_shape);

// side_nbr(1..4, s) of every interior resident side: the side after and the side before s in
// its first element, then the same in its second. A side missing from its element's side list
// stops the run with "Cannot find a side".
void build_side_neighbours(const Subdomain& d, const Array3<int>& cycle_next,
                           Array2<int>& side_nbr);

}  // namespace korvel
