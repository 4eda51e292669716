// Local frames and the area coordinates of a point in a triangle.
#pragma once

#include <string_view>

#include "state/subdomain_state.hpp"

namespace korvel {

// Carries a point between the global Cartesian system and a local frame. `origin` holds the
// frame's origin (3 global coordinates [m]); `frame` holds the 3 x 3 table whose column k is
// local axis k in global components, column-major (frame[i + 3k], as eframe.ptr(1, 1, ie)).
// direction "g2l": (xo, yo, zo) are the local coordinates of (x, y, z); "l2g": the reverse.
// Any other direction stops the run with "PROJECT_PT: unknown flag". g2l inverts l2g only for
// orthonormal frames; the frame is not checked.
void project_pt(std::string_view direction, double x, double y, double z, const double* origin,
                const double* frame, double& xo, double& yo, double& zo);

// Area coordinates c(0..2) of the point (xt, yt) in triangle ie of `d` (node positions 1..3 of
// elnode), with the element area. On a plane grid (ics = 1) the point and the nodes are in plane
// coordinates and origin/frame are not read; otherwise the point is given in the frame
// (origin, frame) and the nodes are carried into it. repair = 1 pulls a point whose smallest
// coordinate is <= 0 inside: coordinates <= 0 become 0.01 (single precision), the dominant one
// takes the rest and (xt, yt) moves to the matching point. Stops with "AREA_COORD: failed"
// (no dominant coordinate, only for non-finite input) or "AREA_COORD: failed to fix" and the
// three coordinates. Allocates nothing.
void area_coord(const Subdomain& d, int ics, int repair, int ie, const double* origin,
                const double* frame, double& xt, double& yt, double* c);
// The repair of area_coord (repair = 1) applied to coordinates c that area_coord (repair = 0)
// computed for the same point and element: the same result as area_coord with repair = 1.
void repair_area_coord(const Subdomain& d, int ics, int ie, const double* origin,
                       const double* frame, double& xt, double& yt, double* c);

}  // namespace korvel
