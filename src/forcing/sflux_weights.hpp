// The triangles of a dataset's structured input grid and the area-coordinate weights of the
// model nodes in them. Positions are longitude and latitude in radians on the plane.
//
// Input point (i, j) has number n = (j - 1) nx + i. Cell (i, j) (number c, i fastest) is cut
// along its diagonal into triangle 2c - 1 with corners (i, j), (i + 1, j + 1), (i, j + 1) and
// triangle 2c with corners (i, j), (i + 1, j), (i + 1, j + 1).
//
// Each node gets the triangle of smallest mismatch (0 inside or on it), the lowest number
// among equal mismatches, so the choice does not depend on which nodes a process holds or on
// where a search starts. Nodes outside the grid keep the closest triangle and extrapolating
// weights.
#pragma once

#include <vector>

#include "state/forcing_state.hpp"

namespace korvel {

// Longitudes above 180 reduced by 360 once; then both converted from degrees to radians.
void fix_longitudes(Array2<double>& lon, Array2<double>& lat, int nx, int ny);
void build_node_indices(Array1<int>& node_i, Array1<int>& node_j, Array2<int>& node_num,
                        int num_nodes, int nx, int ny);
void build_element_nodes(Array2<int>& elem_nodes, const Array2<int>& node_num, int nx, int ny,
                         int num_elems);

// Marks the fill-value longitudes (at or below -9.9e20 degrees, as stored), by input point
// number (entry 0 unused).
std::vector<char> flag_fill_longitudes(const Array2<double>& lon, int nx, int ny);

// How far point (xp, yp) lies from the triangle (x1, y1), (x2, y2), (x3, y3) of signed area
// `area`: 0 inside or on it; 1e25 for a triangle of non-positive area.
double triangle_mismatch(double x1, double y1, double x2, double y2, double x3, double y3,
                         double area, double xp, double yp);

// Triangles and weights of the model nodes 1..num_out at (x_out, y_out). `lon_flagged`
// (by input point number, entry 0 unused) marks fill-value longitudes: a chosen triangle with
// such a corner stops the run.
void get_weight(const Array2<double>& lon, const Array2<double>& lat, const Array1<double>& x_out,
                const Array1<double>& y_out, const Array2<int>& elem_nodes,
                const Array1<int>& node_i, const Array1<int>& node_j, int nx, int ny,
                int num_elems, int num_nodes, int num_out, const std::vector<char>& lon_flagged,
                Array1<int>& in_elem_for_out_node, Array2<double>& weight);

// The input points used by the triangles of nodes 1..n (d.used_points) and the slot of every
// corner (d.corner_slot); clears the held records.
void build_used_points(sflux_dataset& d, int n);

}  // namespace korvel
