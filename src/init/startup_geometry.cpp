// Phases 11 (start-up geometry) and 16 (side neighbours) of the initialisation.
#include "init/startup_geometry.hpp"

#include <mpi.h>

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>

#include "grid/geometry.hpp"
#include "init/init_phases.hpp"
#include "numerics/elem_index.hpp"
#include "numerics/quad_shape.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

// The start values are the neutral elements of max and min, so a process without resident sides
// cannot disturb the reductions in init_geometry.
void side_length_range(const Subdomain& d, double& smax, double& smin) {
  smax = -DBL_MAX;
  smin = DBL_MAX;
  for (int s = 1; s <= d.ns; ++s) {
    smax = std::max(smax, d.distj(s));
    smin = std::min(smin, d.distj(s));
  }
}

// Builds each axis triple from the node's longitude and latitude, then tests the third axis
// against the node's own Cartesian position. At longitude 0 and latitude 0 the axes are (0, 1, 0),
// (0, 0, 1) and their cross product (1, 0, 0), which points away from the earth's centre.
double build_node_frames(const Subdomain& d, int ics, Array3<double>& pframe) {
  pframe.fill(0.0);
  if (ics != 2) return -1.0;
  for (int ip = 1; ip <= d.npa; ++ip) {
    const double lam = d.xlon(ip), phi = d.ylat(ip);
    pframe(1, 1, ip) = -std::sin(lam);
    pframe(2, 1, ip) = std::cos(lam);
    pframe(3, 1, ip) = 0.0;
    pframe(1, 2, ip) = -std::sin(phi) * std::cos(lam);
    pframe(2, 2, ip) = -std::sin(lam) * std::sin(phi);
    pframe(3, 2, ip) = std::cos(phi);
    cross_product(pframe(1, 1, ip), pframe(2, 1, ip), pframe(3, 1, ip), pframe(1, 2, ip),
                  pframe(2, 2, ip), pframe(3, 2, ip), pframe(1, 3, ip), pframe(2, 3, ip),
                  pframe(3, 3, ip));
  }
  // Absolute deviations are never negative, so -1 survives only where there is no node, and it
  // loses to any real value in the later MPI_MAX.
  double dev = -1.0;
  for (int ip = 1; ip <= d.npa; ++ip) {
    const double r = std::sqrt(d.x(ip) * d.x(ip) + d.y(ip) * d.y(ip) + d.z(ip) * d.z(ip));
    if (r == 0.0) parallel_abort("MAIN: node radial wrong");
    const double dot = d.x(ip) / r * pframe(1, 3, ip) + d.y(ip) / r * pframe(2, 3, ip) +
                       d.z(ip) / r * pframe(3, 3, ip);
    dev = std::max(dev, std::abs(dot - 1.0));
  }
  return dev;
}

// For ics = 2 the normal is projected by dot products onto axes 1 and 2 of the node's frame, and
// its part along axis 3 is dropped. pframe must therefore be filled first; with ics = 1 it is not
// read.
void build_side_normals(const Subdomain& d, int ics, const Array3<double>& pframe,
                        Array1<double>& side_nx, Array1<double>& side_ny) {
  for (int s = 1; s <= d.nsa; ++s) {
    if (ics == 1) {
      side_nx(s) = d.sframe(1, 1, s);
      side_ny(s) = d.sframe(2, 1, s);
    } else {
      const int n = d.isidenode(1, s);
      side_nx(s) = d.sframe(1, 1, s) * pframe(1, 1, n) + d.sframe(2, 1, s) * pframe(2, 1, n) +
                   d.sframe(3, 1, s) * pframe(3, 1, n);
      side_ny(s) = d.sframe(1, 1, s) * pframe(1, 2, n) + d.sframe(2, 1, s) * pframe(2, 2, n) +
                   d.sframe(3, 1, s) * pframe(3, 2, n);
    }
  }
}

void build_shape_gradients(const Subdomain& d, const Array3<int>& cycle_next,
                           Array3<double>& shape_deriv_e) {
  for (int e = 1; e <= d.nea; ++e) {
    const int n = d.i34(e);
    const double a = d.area(e);
    for (int j = 1; j <= n; ++j) {
      // p is the position after j and q the one before it. In the triangle (0,0), (1,0), (0,1)
      // with area 0.5, j = 1 gives p = 2 and q = 3, so both derivatives are (0 - 1) * 0.5 / 0.5 =
      // -1. In a quadrilateral p and q are the ends of the diagonal that misses j.
      const int p = cycle_next(1, j, n), q = cycle_next(n - 1, j, n);
      shape_deriv_e(j, 1, e) = (d.yel(p, e) - d.yel(q, e)) * 0.5 / a;
      shape_deriv_e(j, 2, e) = (d.xel(q, e) - d.xel(p, e)) * 0.5 / a;
    }
  }
}

void build_element_distances(const Subdomain& d, Array1<double>& side_elem_dist) {
  for (int s = 1; s <= d.ns; ++s) {
    // A side with no second element is skipped, and its entry keeps whatever the table held
    // before.
    if (d.isdel(2, s) == 0) continue;
    const int e1 = d.isdel(1, s), e2 = d.isdel(2, s);
    // Both elements of a resident side lie in the augmented domain.
    assert(e1 > 0 && e2 > 0);
    const double dx = d.xctr(e2) - d.xctr(e1), dy = d.yctr(e2) - d.yctr(e1);
    const double dz = d.zctr(e2) - d.zctr(e1);
    side_elem_dist(s) = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (side_elem_dist(s) == 0.0) parallel_abort("MAIN: Element distance =0");
  }
}

// Works on the quadrilateral of side midpoints, not on the element itself. Each diagonal midpoint
// of the element is passed to ibilinear, which fills the four shape values; xi, eta and icase are
// not kept.
bool build_quad_diagonal_weights(const Subdomain& d, const Array3<int>& cycle_next,
                                 Array3<double>& quad_diag_shape) {
  quad_diag_shape.fill(-99.0);
  bool concave = false;
  for (int e = 1; e <= d.nea; ++e) {
    if (d.i34(e) != 4) continue;
    // Midpoints of the four sides.
    double mx[4], my[4];
    for (int j = 1; j <= 4; ++j) {
      // The midpoints start one side on: j = 1 takes nodes 2 and 3, j = 2 nodes 3 and 4, j = 3
      // nodes 4 and 1, j = 4 nodes 1 and 2.
      const int a = cycle_next(1, j, 4), b = cycle_next(2, j, 4);
      mx[j - 1] = (d.xel(a, e) + d.xel(b, e)) / 2.0;
      my[j - 1] = (d.yel(a, e) + d.yel(b, e)) / 2.0;
    }
    // a1 and a2 split the midpoint quadrilateral along one diagonal, a3 and a4 along the other, so
    // a1 + a2 is its whole area, as passed to ibilinear below. For a unit square each is 0.25 and
    // the sum is 0.5.
    const double a1 = signed_area(mx[0], mx[1], mx[2], my[0], my[1], my[2]);
    const double a2 = signed_area(mx[0], mx[2], mx[3], my[0], my[2], my[3]);
    const double a3 = signed_area(mx[0], mx[1], mx[3], my[0], my[1], my[3]);
    const double a4 = signed_area(mx[1], mx[2], mx[3], my[1], my[2], my[3]);
    if (std::min({a1, a2, a3, a4}) <= 0.0) {
      concave = true;
      warn_line(ff("Concave quad formed by sides:", d.ielg(e), a1, a2, a3, a4));
    }
    // The flag is never cleared, so later quadrilaterals skip the interpolation but still go
    // through the area test and get their own warning line.
    if (concave) continue;
    double xi, eta;
    int icase;
    const double x13 = (d.xel(1, e) + d.xel(3, e)) / 2.0, y13 = (d.yel(1, e) + d.yel(3, e)) / 2.0;
    ibilinear(10, d.ielg(e), a1 + a2, mx[0], mx[1], mx[2], mx[3], my[0], my[1], my[2], my[3], x13,
              y13, xi, eta, quad_diag_shape.ptr(1, 1, e), icase);
    const double x24 = (d.xel(2, e) + d.xel(4, e)) / 2.0, y24 = (d.yel(2, e) + d.yel(4, e)) / 2.0;
    ibilinear(11, d.ielg(e), a1 + a2, mx[0], mx[1], mx[2], mx[3], my[0], my[1], my[2], my[3], x24,
              y24, xi, eta, quad_diag_shape.ptr(1, 2, e), icase);
  }
  return concave;
}

// Finds the position k of the side in each of its two elements and steps one place forward and one
// back in the element's side list. Entries of sides with a single element are left untouched.
void build_side_neighbours(const Subdomain& d, const Array3<int>& cycle_next,
                           Array2<int>& side_nbr) {
  for (int s = 1; s <= d.ns; ++s) {
    if (d.isdel(2, s) == 0) continue;
    for (int l = 1; l <= 2; ++l) {
      const int e = d.isdel(l, s);
      assert(e > 0);
      const int k = lindex_side_in_elem(d, s, e);
      // Position 0 means the side was not found; it must not reach cycle_next, whose positions
      // start at 1.
      if (k == 0) parallel_abort("Cannot find a side");
      const int n = d.i34(e);
      // Element l fills slots 2l - 1 and 2l, that is 1 and 2 for the first and 3 and 4 for the
      // second. With k = 1 in a triangle, these receive the sides at positions 2 and 3.
      side_nbr(2 * l - 1, s) = d.elside(cycle_next(1, k, n), e);
      side_nbr(2 * l, s) = d.elside(cycle_next(n - 1, k, n), e);
    }
  }
}

// Every process has to call this, and with the same param.ics, because the reductions are
// collective and one of them runs only for ics = 2. The builders do not size the tables they fill,
// so these must be allocated beforehand.
void init_geometry() {
  // 1. Range of the side lengths, reduced onto process 0.
  double smax, smin, gmax = 0.0, gmin = 0.0;
  side_length_range(dom, smax, smin);
  // Only process 0 receives the reduced values; elsewhere gmin and gmax stay 0, which is why the
  // report is limited to process 0.
  mpi_check(MPI_Reduce(&smin, &gmin, 1, par.rtype, MPI_MIN, 0, par.comm),
            "MAIN: reduce of the smallest side length");
  mpi_check(MPI_Reduce(&smax, &gmax, 1, par.rtype, MPI_MAX, 0, par.comm),
            "MAIN: reduce of the largest side length");
  if (par.myrank == 0) mirror_line(ff("Max. & min. sidelength= ", gmax, gmin));

  // 2-3. Node frames and how far their vertical departs from the radial direction.
  const double dev = build_node_frames(dom, param.ics, geo.pframe);
  if (param.ics == 2) {
    double gdev = 0.0;
    mpi_check(MPI_Reduce(&dev, &gdev, 1, par.rtype, MPI_MAX, 0, par.comm),
              "MAIN: reduce of the radial deviation of the node frames");
    if (par.myrank == 0)
      mirror_line(ff("Max. pframe dev. from radial= ", static_cast<float>(gdev)));
  }

  // 4-6. Side normals, initial and clipped depths.
  build_side_normals(dom, param.ics, geo.pframe, geo.side_nx, geo.side_ny);
  for (int ip = 1; ip <= dom.npa; ++ip) lev.dp_initial(ip) = dom.dp(ip);
  // Clipping caps depths at h_s: with h_s = 100, a depth of 250 becomes 100 and one of 40 stays
  // 40. For other values of ivcor dp_clip is not written here.
  if (vgrid.ivcor == 2)
    for (int ip = 1; ip <= dom.npa; ++ip) lev.dp_clip(ip) = std::min(dom.dp(ip), vgrid.h_s);

  // 7-9. Element tables; the convexity check stops every process together.
  build_shape_gradients(dom, pos.cycle_next, geo.shape_deriv_e);
  build_element_distances(dom, geo.side_elem_dist);
  // Each process contributes 0 or 1, so the sum counts processes with a flagged quadrilateral, not
  // the quadrilaterals.
  int concave = build_quad_diagonal_weights(dom, pos.cycle_next, geo.quad_diag_shape) ? 1 : 0;
  int nconcave = 0;
  mpi_check(MPI_Allreduce(&concave, &nconcave, 1, par.itype, MPI_SUM, par.comm),
            "MAIN: all-reduce of the concave quadrilateral flags");
  // The all-reduce gives every process the same sum, so they all stop here, after each has written
  // its warnings.
  if (nconcave >= 1) parallel_abort("Check nonfatal_* for quad issue (2)");
}

void init_side_neighbours() { build_side_neighbours(dom, pos.cycle_next, geo.side_nbr); }

}  // namespace korvel
