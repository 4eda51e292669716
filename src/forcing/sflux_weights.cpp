/*
 * Prepares the geometry that carries a structured input grid onto the model nodes. Point numbers
 * feed the triangle table, both feed the search that gives each node a triangle and three weights,
 * and the chosen triangles then determine the short list of input points whose values are worth
 * keeping. Fill-value longitudes have to be flagged while the array is still in degrees, because
 * the conversion to radians overwrites it and scales them past the threshold. The search itself
 * expects radians, for the grid and the nodes alike.
 */
#include "forcing/sflux_weights.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/abort.hpp"

namespace korvel {

namespace {

constexpr double deg2rad = 0.017453292519943295;
// These constants are single precision literals widened to double, so they carry the rounding of
// the float value. Writing 1e-10 as a double would shift the tolerance slightly.
constexpr double no_match = double(1e25f);
constexpr double inside_tol = double(1e-10f);
// A stored single precision -9.9e20 widens to exactly this value and so passes the "at or below"
// test.
constexpr double flag_lon = double(-9.9e20f);  // fill-value longitudes [degrees]

// True when v(1..n) rises strictly.
template <class Get>
bool rising(int n, Get&& v) {
  // The negated comparison also turns down an axis with a NaN in it. A single point counts as
  // rising.
  for (int k = 1; k < n; ++k)
    if (!(v(k + 1) > v(k))) return false;
  return true;
}

// The cell index c in 1..n-1 whose interval [v(c), v(c+1)] holds x on a rising axis (clamped).
template <class Get>
int axis_cell(int n, double x, Get&& v) {
  // Needs n of at least 2. On the axis 0, 10, 20, 30 with x = 20, the middle 2 raises lo to 2, the
  // middle 3 raises it to 3, and cell 3 results: a point on a grid line belongs to the cell after
  // it, except at the last line.
  int lo = 1, hi = n;  // v(lo) <= x < v(hi) once narrowed
  if (!(x > v(1))) return 1;
  if (!(x < v(n))) return n - 1;
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    if (v(mid) <= x) lo = mid;
    else hi = mid;
  }
  return lo;
}

}  // namespace

void fix_longitudes(Array2<double>& lon, Array2<double>& lat, int nx, int ny) {
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) {
      // The wrap works in degrees and so precedes the scaling: 350 becomes -10 and then about
      // -0.1745, while 180 stays positive. The arrays are changed in place, so a second call would
      // scale them again.
      if (lon(i, j) > 180.0) lon(i, j) -= 360.0;
      lon(i, j) *= deg2rad;
      lat(i, j) *= deg2rad;
    }
}

void build_node_indices(Array1<int>& node_i, Array1<int>& node_j, Array2<int>& node_num,
                        int num_nodes, int nx, int ny) {
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) {
      // With nx = 4, point (3, 2) gets number 7; node_i and node_j are the way back from 7 to 3
      // and 2.
      const int n = (j - 1) * nx + i;
      node_num(i, j) = n;
      node_i(n) = i;
      node_j(n) = j;
    }
}

void build_element_nodes(Array2<int>& elem_nodes, const Array2<int>& node_num, int nx, int ny,
                         int num_elems) {
  for (int j = 1; j <= ny - 1; ++j)
    for (int i = 1; i <= nx - 1; ++i) {
      // With nx = 4, cell (2, 2) is c = 5 and gives triangle 9 with points 6, 11, 10 and triangle
      // 10 with points 6, 7, 11. Both run counterclockwise when longitude rises with i and
      // latitude with j. That order matters: it makes the areas positive, and triangles of
      // non-positive area are never chosen.
      const int c = (j - 1) * (nx - 1) + i;
      elem_nodes(2 * c - 1, 1) = node_num(i, j);
      elem_nodes(2 * c - 1, 2) = node_num(i + 1, j + 1);
      elem_nodes(2 * c - 1, 3) = node_num(i, j + 1);
      elem_nodes(2 * c, 1) = node_num(i, j);
      elem_nodes(2 * c, 2) = node_num(i + 1, j);
      elem_nodes(2 * c, 3) = node_num(i + 1, j + 1);
    }
}

double triangle_mismatch(double x1, double y1, double x2, double y2, double x3, double y3,
                         double area, double xp, double yp) {
  // Written as a negation so that a NaN area is rejected too.
  if (!(area > 0.0)) return no_match;
  // The three terms are twice the signed areas of the triangles that the point forms with each
  // side. Inside, their sizes add up to twice the area; outside they exceed it. For corners (0,0),
  // (1,0), (0,1) and the point (1,1) they are 1, -1 and 1, so the mismatch is (3 - 1) / 1 = 2.
  const double t12 = (yp - y1) * (x2 - x1) - (xp - x1) * (y2 - y1);
  const double t23 = (y2 - y3) * (xp - x3) + (x2 - x3) * (y3 - yp);
  const double t13 = (xp - x1) * (y3 - y1) - (yp - y1) * (x3 - x1);
  return std::abs((std::abs(t23) + std::abs(t13)) + std::abs(t12) - 2.0 * area) / (2.0 * area);
}

std::vector<char> flag_fill_longitudes(const Array2<double>& lon, int nx, int ny) {
  std::vector<char> flagged(static_cast<std::size_t>(nx) * ny + 1, 0);
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i)
      if (lon(i, j) <= flag_lon) flagged[static_cast<std::size_t>(j - 1) * nx + i] = 1;
  return flagged;
}

void get_weight(const Array2<double>& lon, const Array2<double>& lat, const Array1<double>& x_out,
                const Array1<double>& y_out, const Array2<int>& elem_nodes,
                const Array1<int>& node_i, const Array1<int>& node_j, int nx, int ny,
                int num_elems, int num_nodes, int num_out, const std::vector<char>& lon_flagged,
                Array1<int>& in_elem_for_out_node, Array2<double>& weight) {
  // A grid one point wide has no cells, and the cell arithmetic below divides by nx - 1.
  if (num_elems < 1) abort_ff("get_weight: the input grid has no triangles: nx =", nx, "ny =", ny);
  auto px = [&](int p) { return lon(node_i(p), node_j(p)); };
  auto py = [&](int p) { return lat(node_i(p), node_j(p)); };
  std::vector<double> area;
  alloc_or_abort("allocation error in: get_weight; for: areas",
                 [&] { area.assign(static_cast<std::size_t>(num_elems) + 1, 0.0); });
  for (int e = 1; e <= num_elems; ++e) {
    const double x1 = px(elem_nodes(e, 1)), y1 = py(elem_nodes(e, 1));
    const double x2 = px(elem_nodes(e, 2)), y2 = py(elem_nodes(e, 2));
    const double x3 = px(elem_nodes(e, 3)), y3 = py(elem_nodes(e, 3));
    area[e] = 0.5 * ((x1 - x3) * (y2 - y3) + (x3 - x2) * (y1 - y3));
  }
  auto mismatch = [&](int e, double xp, double yp) {
    const int p1 = elem_nodes(e, 1), p2 = elem_nodes(e, 2), p3 = elem_nodes(e, 3);
    return triangle_mismatch(px(p1), py(p1), px(p2), py(p2), px(p3), py(p3), area[e], xp, yp);
  };

  // A rectilinear-looking grid (first row of longitudes and first column of latitudes rising)
  // lets the search start in the cell that the two axes point to; any start gives the same
  // triangle, only sooner.
  const bool guess = rising(nx, [&](int i) { return lon(i, 1); }) &&
                     rising(ny, [&](int j) { return lat(1, j); });
  // Where the axes give no guess, the search for a node starts at the triangle where the one
  // before it ended, which is quick when successive nodes are neighbours.
  int s = 1;  // the triangle examined last
  for (int m = 1; m <= num_out; ++m) {
    const double xp = x_out(m), yp = y_out(m);
    if (guess && std::isfinite(xp) && std::isfinite(yp)) {
      const int ci = axis_cell(nx, xp, [&](int i) { return lon(i, 1); });
      const int cj = axis_cell(ny, yp, [&](int j) { return lat(1, j); });
      s = 2 * ((cj - 1) * (nx - 1) + ci) - 1;
    }
    int best = 0;
    double ae_min = no_match;
    // A mismatch below the tolerance counts as inside: such triangles are equal, and the lowest
    // number among them is taken.
    auto consider = [&](int e) {
      double a = mismatch(e, xp, yp);
      if (a < inside_tol) a = 0.0;
      // A mismatch of 1e25 is not below the starting minimum, so degenerate triangles leave best
      // at 0; the test on best keeps the tie rule from letting them in.
      if (a < ae_min || (best != 0 && a == ae_min && e < best)) {
        best = e;
        ae_min = a;
      }
      return a;
    };
    // Outward walk from s: s, s + 1, s - 1, s + 2, ... until a triangle holds the node or every
    // triangle was examined.
    int lo = s, hi = s, e = s, hit = 0;
    for (;;) {
      // From s = 5 the walk goes 5, 6, 4, 7, 3. Once one end of the list is reached it continues
      // at the other. If nothing holds the node, every triangle has been compared and best is
      // already the final answer.
      if (consider(e) == 0.0) {
        hit = e;
        break;
      }
      if (lo == 1 && hi == num_elems) break;
      if (e == lo) {
        if (hi < num_elems) e = ++hi;
        else e = --lo;
      } else {
        if (lo > 1) e = --lo;
        else e = ++hi;
      }
    }
    s = e;
    // The first hit depends on where the walk began, and a node on a shared edge or corner has
    // several. The minimum is therefore reset and the neighbourhood compared afresh, so that the
    // lowest number wins.
    if (hit != 0) {
      // Every triangle that can hold the node lies in the 3 x 3 cells around the one found.
      best = 0;
      ae_min = no_match;
      const int c = (hit + 1) / 2;
      // Undoes the cell numbering: with nx = 4, hit 10 gives c = 5 and cell (2, 2).
      const int ci = (c - 1) % (nx - 1) + 1, cj = (c - 1) / (nx - 1) + 1;
      for (int jj = std::max(1, cj - 1); jj <= std::min(ny - 1, cj + 1); ++jj)
        for (int ii = std::max(1, ci - 1); ii <= std::min(nx - 1, ci + 1); ++ii) {
          const int cc = (jj - 1) * (nx - 1) + ii;
          consider(2 * cc - 1);
          consider(2 * cc);
        }
    }
    in_elem_for_out_node(m) = best;
    // Reached when no triangle has a positive area or the node's position is not finite.
    if (best == 0)
      abort_ff("Could not find suitable element in input ", "grid for output node #", m,
               "x_out, y_out = ", xp, yp, "in_elem_for_out_node, ae_min = ", best, ae_min);
    const int p1 = elem_nodes(best, 1), p2 = elem_nodes(best, 2), p3 = elem_nodes(best, 3);
    if (lon_flagged[p1] || lon_flagged[p2] || lon_flagged[p3])
      abort_ff("Bad x-y flag from input grid", "for output node #", m, "x_out, y_out = ", xp, yp,
               "in_elem_for_out_node, ae_min = ", best, ae_min);
    const double x1 = px(p1), y1 = py(p1), x2 = px(p2), y2 = py(p2), x3 = px(p3), y3 = py(p3);
    const double d = 2.0 * area[best];
    // Each weight is the signed area opposite its corner over the whole, so the three add up to 1.
    // In the triangle (0,0), (1,0), (0,1) the point (0.25, 0.25) gets 0.5, 0.25, 0.25; the outside
    // point (1, 1) gets -1, 1, 1. Negative weights are kept, and the blend uses them to recognise
    // nodes that source 2 does not cover.
    weight(m, 1) = ((y2 - y3) * (xp - x3) + (x2 - x3) * (y3 - yp)) / d;
    weight(m, 2) = ((y3 - y1) * (xp - x1) - (x3 - x1) * (yp - y1)) / d;
    weight(m, 3) = ((x2 - x1) * (yp - y1) - (y2 - y1) * (xp - x1)) / d;
  }
  (void)num_nodes;
}

void build_used_points(sflux_dataset& d, int n) {
  std::vector<int> pts;
  alloc_or_abort("allocation error in: get_dataset_info; for: used points", [&] {
    pts.reserve(static_cast<std::size_t>(n) * 3);
    d.corner_slot.resize(3, n);
  });
  for (int m = 1; m <= n; ++m)
    for (int c = 1; c <= 3; ++c) pts.push_back(d.elem_nodes(d.in_elem_for_out_node(m), c));
  // Sorting lets the binary search below find each corner's position. Triangles (6, 11, 10) and
  // (6, 7, 11) leave the list 6, 7, 10, 11, and the first one gets slots 0, 3, 2.
  std::sort(pts.begin(), pts.end());
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  for (int m = 1; m <= n; ++m)
    for (int c = 1; c <= 3; ++c) {
      const int p = d.elem_nodes(d.in_elem_for_out_node(m), c);
      d.corner_slot(c, m) =
          static_cast<int>(std::lower_bound(pts.begin(), pts.end(), p) - pts.begin());
    }
  d.used_points = std::move(pts);
  // Held values are stored in the order of the previous point list and would be paired with the
  // wrong points under the new slots.
  d.held.clear();
}

}  // namespace korvel
