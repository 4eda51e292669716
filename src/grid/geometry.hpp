// Node coordinates and depths, element geometry and frames, and the small geometric kernels.
#pragma once

#include <string>

#include "state/subdomain_state.hpp"

namespace korvel {

// Signed area of the triangle (x1, y1), (x2, y2), (x3, y3): positive when the points run
// counter-clockwise. Note the argument order: the three x values first.
inline double signed_area(double x1, double x2, double x3, double y1, double y2, double y3) {
  return ((x1 - x3) * (y2 - y3) - (x2 - x3) * (y1 - y3)) * 0.5;
}

// (x3, y3, z3) = (x1, y1, z1) x (x2, y2, z2). The results must not alias the inputs.
inline void cross_product(double x1, double y1, double z1, double x2, double y2, double z2,
                          double& x3, double& y3, double& z3) {
  x3 = y1 * z2 - y2 * z1;
  y3 = z1 * x2 - z2 * x1;
  z3 = x1 * y2 - y1 * x2;
}

// Longitude (in -pi..pi) and latitude, in radians, of the direction of (x, y, z) seen from the
// earth's centre. Stops the run with "COMPUTE_LL: rad=0:" when the point is the centre.
void compute_ll(double x, double y, double z, double& lon, double& lat);

// Degrees to radians as the grid reader converts them.
inline constexpr double deg2rad = 0.017453292519943295;

// Largest size of a coordinate or depth accepted from a node line (metres or degrees).
inline constexpr double max_coordinate = 1.0e30;

// Reads the node lines of the grid file `path` and stores x, y, z, dp (and for ics = 2 xlon,
// ylat) of every node of d's augmented domain, found through the ipgl heads of rank d.myrank.
// The number on a line selects the node: a number outside 1..np_global is refused, and so is
// a file that leaves a node of the augmented domain without coordinates. Every line is checked:
// values beyond max_coordinate in size, and for ics = 2 a latitude outside -90..90 degrees,
// stop the run naming the file and line.
// With `keep` the values of every line are kept after the call, and the next call on the same
// text of `path` (held by an InputHold between the calls) with the same np_global, ics and
// rearth_pole takes them instead of reading and checking the lines again.
// With `together` (a call that every process of the model communicator makes at once) the
// processes share the parsing of the lines when each line is a whole record that passes its
// checks and line k holds node k; otherwise, and without `together`, every process reads every
// line, so a faulty file stops all of them at the same line. No MPI call without `together`.
void read_node_coordinates(Subdomain& d, int np_global, int ics, double rearth_eq,
                           double rearth_pole, const std::string& path = "hgrid.gr3",
                           bool keep = false, bool together = false);

// Element centres, dpe, eframe, xel, yel and areas of d's augmented elements. A clockwise
// element or a concave quadrilateral writes its line to the warning file; after all elements,
// any of them stops the run with "Negative elem. areas; check nonfatal_*". Returns the
// largest absolute dot product between two axes of a frame (-1.0e10 for ics = 1). No MPI call.
double build_element_geometry(Subdomain& d, int ics);

}  // namespace korvel
