/*
 * Moves points between global and local axes and locates a point in a triangle by its area
 * coordinates. Both coordinate routines gather the triangle's nodes in one plane, through
 * project_pt unless the grid is plane, and share one repair step. That step rewrites the
 * coordinates and the point together, so the two still match afterwards.
 */
#include "numerics/frames.hpp"

#include "grid/geometry.hpp"
#include "runtime/abort.hpp"

namespace korvel {

void project_pt(std::string_view direction, double x, double y, double z, const double* origin,
                const double* frame, double& xo, double& yo, double& zo) {
  if (direction == "g2l") {
    const double dx = x - origin[0], dy = y - origin[1], dz = z - origin[2];
    xo = dx * frame[0] + dy * frame[1] + dz * frame[2];
    yo = dx * frame[3] + dy * frame[4] + dz * frame[5];
    zo = dx * frame[6] + dy * frame[7] + dz * frame[8];
  } else if (direction == "l2g") {
    xo = origin[0] + x * frame[0] + y * frame[3] + z * frame[6];
    yo = origin[1] + x * frame[1] + y * frame[4] + z * frame[7];
    zo = origin[2] + x * frame[2] + y * frame[5] + z * frame[8];
  } else {
    parallel_abort("PROJECT_PT: unknown flag");
  }
}

namespace {

// The nodes of triangle ie in the plane of the walk.
void element_plane_nodes(const Subdomain& d, int ics, int ie, const double* origin,
                         const double* frame, double* xn, double* yn) {
  for (int j = 0; j < 3; ++j) {
    const int n = d.elnode(j + 1, ie);
    if (ics == 1) {
      xn[j] = d.x(n);
      yn[j] = d.y(n);
    } else {
      // The offset normal to the frame's plane is dropped; only the in-plane position is used.
      double zl;
      project_pt("g2l", d.x(n), d.y(n), d.z(n), origin, frame, xn[j], yn[j], zl);
    }
  }
}

// The repair of coordinates with one not above 0: the point moves inside, next to the node of
// the largest coordinate.
void repair_coords(double* c, const double* xn, const double* yn, double& xt, double& yt) {
  // The dominant position: the largest coordinate above -1, the lowest position on a tie.
  int dom_pos = -1;
  // The coordinates sum to 1, so a finite set has one of at least about 1/3 and the search
  // succeeds.
  double cmax = -1.0;
  for (int j = 0; j < 3; ++j) {
    if (c[j] > cmax) {
      cmax = c[j];
      dom_pos = j;
    }
  }
  if (dom_pos < 0) parallel_abort("AREA_COORD: failed");
  constexpr double small = double(0.01f);
  for (int j = 0; j < 3; ++j)
    if (c[j] <= 0.0) c[j] = small;
  const int o1 = (dom_pos + 1) % 3, o2 = (dom_pos + 2) % 3;
  // Taking the rest keeps the sum at 1: (0.7, 0.5, -0.2) becomes (0.49, 0.5, 0.01). If another
  // coordinate is too large, as in (5, 4.9, -8.9), the rest is negative and the run stops.
  c[dom_pos] = 1.0 - (c[o1] + c[o2]);
  if (c[dom_pos] <= 0.0) abort_ff("AREA_COORD: failed to fix", c[0], c[1], c[2]);
  xt = c[0] * xn[0] + c[1] * xn[1] + c[2] * xn[2];
  yt = c[0] * yn[0] + c[1] * yn[1] + c[2] * yn[2];
}

}  // namespace

void area_coord(const Subdomain& d, int ics, int repair, int ie, const double* origin,
                const double* frame, double& xt, double& yt, double* c) {
  double xn[3], yn[3];
  element_plane_nodes(d, ics, ie, origin, frame, xn, yn);
  const double a = d.area(ie);
  // Node 1 is replaced by the point, so the ratio turns negative once the point crosses the
  // opposite edge.
  c[0] = signed_area(xt, xn[1], xn[2], yt, yn[1], yn[2]) / a;
  c[1] = signed_area(xn[0], xt, xn[2], yn[0], yt, yn[2]) / a;
  c[2] = 1.0 - c[0] - c[1];
  if (repair != 1 || (c[0] > 0.0 && c[1] > 0.0 && c[2] > 0.0)) return;
  repair_coords(c, xn, yn, xt, yt);
}

void repair_area_coord(const Subdomain& d, int ics, int ie, const double* origin,
                       const double* frame, double& xt, double& yt, double* c) {
  // A point strictly inside returns before any node is fetched, with xt, yt and c untouched.
  if (c[0] > 0.0 && c[1] > 0.0 && c[2] > 0.0) return;
  double xn[3], yn[3];
  element_plane_nodes(d, ics, ie, origin, frame, xn, yn);
  repair_coords(c, xn, yn, xt, yt);
}

}  // namespace korvel
