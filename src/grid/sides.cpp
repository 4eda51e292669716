/*
 * Computes the geometry of the sides of the augmented domain and, for ics = 2, logs how well the
 * side frames agree with the element frames and with themselves. Midpoints come first because the
 * frames for ics = 2 take their vertical from them. The largest deviations are returned per
 * process, and hgrid_build_sides reduces them to process 0 for the log. Side connectivity, node
 * coordinates and, for ics = 2, eframe must be ready beforehand.
 */
#include "grid/sides.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "grid/geometry.hpp"
#include "grid/hgrid.hpp"
#include "grid/ownership.hpp"
#include "runtime/abort.hpp"
#include "runtime/units.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"

namespace korvel {

SideFrameChecks build_side_tables(Subdomain& d, int ics) {
  const int nsa = d.nsa;
  hgrid_alloc("xcj", [&] { d.xcj.resize(nsa); });
  hgrid_alloc("ycj", [&] { d.ycj.resize(nsa); });
  hgrid_alloc("zcj", [&] { d.zcj.resize(nsa); });
  hgrid_alloc("dps", [&] { d.dps.resize(nsa); });
  hgrid_alloc("distj", [&] { d.distj.resize(nsa); });

  // Midpoint, depth and length of every side, visited through its elements in element order
  // (a side of two augmented elements is visited twice and gets the same values).
  for (int ie = 1; ie <= d.nea; ++ie) {
    for (int j = 1; j <= d.i34(ie); ++j) {
      const int s = d.elside(j, ie);
      const int p1 = d.isidenode(1, s), p2 = d.isidenode(2, s);
      d.xcj(s) = 0.5 * (d.x(p1) + d.x(p2));
      d.ycj(s) = 0.5 * (d.y(p1) + d.y(p2));
      if (ics == 2) d.zcj(s) = 0.5 * (d.z(p1) + d.z(p2));
      d.dps(s) = 0.5 * (d.dp(p1) + d.dp(p2));
      const double dx = d.x(p2) - d.x(p1), dy = d.y(p2) - d.y(p1), dz = d.z(p2) - d.z(p1);
      d.distj(s) = std::sqrt(dx * dx + dy * dy + dz * dz);
      // Coincident end nodes give a side no direction, and the frame loop for ics = 2 divides by
      // this same length.
      if (d.distj(s) == 0.0) abort_ff("AQUIRE_HGRID: Zero side", s);
      if (!std::isfinite(d.distj(s)))
        abort_ff("AQUIRE_HGRID: hgrid.gr3: the side of nodes", d.iplg(p1), "and", d.iplg(p2),
                 "has the length", d.distj(s), "(coordinates too large)");
    }
  }

  // Sign of every element side: +1 where the element is the side's first element.
  hgrid_alloc("ssign", [&] { d.ssign.resize(4, d.nea); });
  for (int ie = 1; ie <= d.nea; ++ie) {
    for (int j = 1; j <= d.i34(ie); ++j) {
      const int e = d.isdel(1, d.elside(j, ie));
      // A negative isdel entry is a negated global number and a positive one a local index. Both
      // are brought to global numbers so that they can be compared.
      const int g = e < 0 ? -e : d.ielg(e);
      d.ssign(j, ie) = g == d.ielg(ie) ? 1.0 : -1.0;
    }
  }

  // Frames: axis 1 the normal from isdel(1) to isdel(2), axis 2 the tangent from isidenode(1)
  // to isidenode(2), axis 3 (ics = 2) the outward vertical at the midpoint.
  hgrid_alloc("sframe", [&] { d.sframe.resize(3, 3, nsa); });
  SideFrameChecks chk;
  for (int s = 1; s <= nsa; ++s) {
    const int p1 = d.isidenode(1, s), p2 = d.isidenode(2, s);
    if (ics == 1) {
      // The angle is that of the tangent turned clockwise by 90 degrees. For nodes (0,0) and (2,0)
      // it is atan2(-2, 0) = -90 degrees, giving normal (0,-1) and tangent (1,0).
      const double th = std::atan2(d.x(p1) - d.x(p2), d.y(p2) - d.y(p1));
      d.sframe(1, 1, s) = std::cos(th);
      d.sframe(2, 1, s) = std::sin(th);
      d.sframe(1, 2, s) = -std::sin(th);
      d.sframe(2, 2, s) = std::cos(th);
      continue;
    }
    double ys[3] = {d.x(p2) - d.x(p1), d.y(p2) - d.y(p1), d.z(p2) - d.z(p1)};
    const double ly = std::sqrt(ys[0] * ys[0] + ys[1] * ys[1] + ys[2] * ys[2]);
    for (double& c : ys) c /= ly;
    double zs[3] = {d.xcj(s), d.ycj(s), d.zcj(s)};
    const double r = std::sqrt(zs[0] * zs[0] + zs[1] * zs[1] + zs[2] * zs[2]);
    if (r == 0.0) abort_ff("AQUIRE_HGRID: 0 zs-vector", d.iplg(p1), d.iplg(p2));
    for (double& c : zs) c /= r;
    // The product vanishes when both end nodes are equally far from the origin, so it measures how
    // much their radii differ relative to the side.
    chk.dot = std::max(chk.dot, std::fabs(ys[0] * zs[0] + ys[1] * zs[1] + ys[2] * zs[2]));
    double xs[3];
    cross_product(ys[0], ys[1], ys[2], zs[0], zs[1], zs[2], xs[0], xs[1], xs[2]);
    const double lx = std::sqrt(xs[0] * xs[0] + xs[1] * xs[1] + xs[2] * xs[2]);
    // The cross product is zero when the side points straight along the vertical, which leaves no
    // normal to scale.
    if (lx == 0.0) abort_ff("AQUIRE_HGRID: 0 xs-vector", d.iplg(p1), d.iplg(p2));
    for (int i = 0; i < 3; ++i) {
      d.sframe(i + 1, 1, s) = xs[i] / lx;
      d.sframe(i + 1, 2, s) = ys[i];
      d.sframe(i + 1, 3, s) = zs[i];
    }
    const int e1 = d.isdel(1, s);
    // A first element with a negative entry has no local frame to compare with.
    if (s <= d.ns && e1 > 0) {
      const double dz =
          zs[0] * d.eframe(1, 3, e1) + zs[1] * d.eframe(2, 3, e1) + zs[2] * d.eframe(3, 3, e1);
      chk.dev = std::max(chk.dev, std::fabs(dz - 1.0));
    }
  }
  return chk;
}

void hgrid_build_sides() {
  const SideFrameChecks chk = build_side_tables(dom, param.ics);
  if (param.ics != 2) return;
  // With one process the local maxima are already the result; otherwise the reductions replace
  // them on process 0 only.
  double dev = chk.dev, dot = chk.dot;
  if (par.nproc > 1) {
    mpi_check(MPI_Reduce(&chk.dev, &dev, 1, par.rtype, MPI_MAX, 0, par.comm),
              "AQUIRE_HGRID: reduce of the side axis deviation");
    mpi_check(MPI_Reduce(&chk.dot, &dot, 1, par.rtype, MPI_MAX, 0, par.comm),
              "AQUIRE_HGRID: reduce of the side axis dot product");
  }
  if (par.myrank == 0) {
    mirror_line(ff("Max. deviation between ze and zs axes=", static_cast<float>(dev)));
    mirror_line(ff("Max. dot prod. between ys and zs axes=", static_cast<float>(dot)));
  }
}

}  // namespace korvel
