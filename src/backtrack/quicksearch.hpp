// The element walk of the backtracking: one straight piece of a path through the elements of
// this process's augmented domain, and the crossing of a path segment with an element side.
#pragma once

namespace korvel {

// Crossing of the path segment (x1, y1)-(x2, y2) with the side (x3, y3)-(x4, y4).
// delta = (y2 - y1)(x4 - x3) - (x2 - x1)(y4 - y3); delta = 0: found = 0, xi = yi = -1e25
// (single-precision value), t1 = t2 = -1000. Otherwise t1 is the parameter along the path,
// t2 along the side; found = 1 when 0 <= t2 <= 1, with (xi, yi) on the side, else found = 0
// and xi = yi = -1e25. Only the side parameter decides.
void segment_intersect(double x1, double x2, double x3, double x4, double y1, double y2,
                       double y3, double y4, int& found, double& xi, double& yi, double& t1,
                       double& t2);

// What the walk reports about the path in its messages.
struct WalkTag {
  int stage = 1;       // 1 Euler sub-step, 2 half stage, 3 second stage
  int pass = 0;        // sub-step counter of the caller
  int start_kind = 2;  // 1 node, 2 side, 3 element
  int start_gid = 0;   // global number of the start item
};

// Results of one walk besides the reported point, element and level.
struct WalkResult {
  double trm = 0.0;     // time of the piece not travelled [s]
  int status = 0;       // 0 reached, 1 stuck, 2 left before moving, 3 left after moving
  int kbpt = 0;         // smallest bottom level of the final element's nodes (status 0, 1)
  double arco[4] = {};  // shape weights of the reported point (3 for triangles) [nondim]
  double zrat = 0.0;    // position between the levels: 0 at `level`, 1 at `level`-1 [nondim]
  double uvw[3] = {};   // velocity interpolated at the reported point (status 0, 1) [m s-1]
};

// Walks the piece from (x0, y0, z0), held by element `nnel` at level `jlev`, to the target
// (xt, yt, zt) over the piece time `time` [s]. Coordinates are plane ones (ics = 1) or those
// of the path's frame (origin, frame: 3 and 3 x 3 column-major) when ics = 2. On return
// (xt, yt, zt), nnel and jlev are the reported point, its element and level (see the statuses
// in WalkResult); ztmp (nvrt entries, level k at [k-1]) gets the level heights at the point
// from the bottom level up; (u, v, w) is the piece's velocity, used in messages only. Reads
// the process-wide grid, levels, fields and settings; writes the process's warning file for
// the "no intersecting edge" retry and the 1001st crossing. Every other failure stops the
// run with its "QUICKSEARCH: ..." message. Allocates nothing.
void quicksearch(const WalkTag& tag, const double* origin, const double* frame, double time,
                 double x0, double y0, double z0, int& nnel, int& jlev, double& xt, double& yt,
                 double& zt, WalkResult& out, double* ztmp, double aux, double u, double v,
                 double w);

}  // namespace korvel
