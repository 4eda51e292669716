#include "backtrack/quicksearch.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "grid/geometry.hpp"
#include "numerics/frames.hpp"
#include "numerics/levels.hpp"
#include "numerics/quad_shape.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"
#include "state/structure_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

void segment_intersect(double x1, double x2, double x3, double x4, double y1, double y2,
                       double y3, double y4, int& found, double& xi, double& yi, double& t1,
                       double& t2) {
  constexpr double none = double(-1e25f);
  found = 0;
  xi = none;
  yi = none;
  const double delta = (y2 - y1) * (x4 - x3) - (x2 - x1) * (y4 - y3);
  if (delta == 0.0) {
    t1 = -1000.0;
    t2 = -1000.0;
    return;
  }
  t1 = ((y3 - y1) * (x4 - x3) - (y4 - y3) * (x3 - x1)) / delta;
  t2 = ((x2 - x1) * (y3 - y1) - (x3 - x1) * (y2 - y1)) / delta;
  if (t2 >= 0.0 && t2 <= 1.0) {
    found = 1;
    xi = x3 + t2 * (x4 - x3);
    yi = y3 + t2 * (y4 - y3);
  }
}

namespace {

// The plane of one walk: plane coordinates, or the path's frame on a spherical grid.
struct WalkPlane {
  int ics = 1;
  const double* origin = nullptr;
  const double* frame = nullptr;

  void node(int n, double& px, double& py) const {
    if (ics == 1) {
      px = dom.x(n);
      py = dom.y(n);
      return;
    }
    double pz;
    project_pt("g2l", dom.x(n), dom.y(n), dom.z(n), origin, frame, px, py, pz);
  }
  void centre(int ie, double& px, double& py) const {
    if (ics == 1) {
      px = dom.xctr(ie);
      py = dom.yctr(ie);
      return;
    }
    double pz;
    project_pt("g2l", dom.xctr(ie), dom.yctr(ie), dom.zctr(ie), origin, frame, px, py, pz);
  }
  // A point of the plane in global coordinates (the plane's own point at height 0 for ics = 1).
  void global(double px, double py, double& gx, double& gy, double& gz) const {
    if (ics == 1) {
      gx = px;
      gy = py;
      gz = 0.0;
      return;
    }
    project_pt("l2g", px, py, 0.0, origin, frame, gx, gy, gz);
  }
  // A point of the plane in the plane of quadrilateral ie (xel, yel).
  void to_element(int ie, double px, double py, double& ex, double& ey) const {
    if (ics == 1) {
      ex = px;
      ey = py;
      return;
    }
    double gx, gy, gz, ez;
    project_pt("l2g", px, py, 0.0, origin, frame, gx, gy, gz);
    const double c[3] = {dom.xctr(ie), dom.yctr(ie), dom.zctr(ie)};
    project_pt("g2l", gx, gy, gz, c, dom.eframe.ptr(1, 1, ie), ex, ey, ez);
  }
  // The reverse of to_element.
  void from_element(int ie, double ex, double ey, double& px, double& py) const {
    if (ics == 1) {
      px = ex;
      py = ey;
      return;
    }
    double gx, gy, gz, pz;
    const double c[3] = {dom.xctr(ie), dom.yctr(ie), dom.zctr(ie)};
    project_pt("l2g", ex, ey, 0.0, c, dom.eframe.ptr(1, 1, ie), gx, gy, gz);
    project_pt("g2l", gx, gy, gz, origin, frame, px, py, pz);
  }
};

// Smallest area coordinate of (px, py) in triangle ie (its coordinates, unrepaired, left in
// `c` when given), or for a quadrilateral the smallest side-triangle area over the element area
// (the measure of the quadrilateral inside test).
double smallest_coordinate(const WalkPlane& pl, int ie, double px, double py,
                           double* c = nullptr) {
  if (dom.i34(ie) == 3) {
    double own[3];
    if (c == nullptr) c = own;
    area_coord(dom, pl.ics, 0, ie, pl.origin, pl.frame, px, py, c);
    return std::min({c[0], c[1], c[2]});
  }
  double ex, ey;
  pl.to_element(ie, px, py, ex, ey);
  double amin = 0.0;
  for (int s = 1; s <= 4; ++s) {
    const int p = pos.cycle_next(1, s, 4), q = pos.cycle_next(2, s, 4);
    const double a = signed_area(dom.xel(p, ie), dom.xel(q, ie), ex, dom.yel(p, ie),
                                 dom.yel(q, ie), ey);
    amin = s == 1 ? a : std::min(amin, a);
  }
  return amin / dom.area(ie);
}

// True when the end (px, py) lies in element ie: its smallest area coordinate (for a
// quadrilateral, its smallest side-triangle area over the element area) above -1e-6. The
// quadrilateral test of quad_shape accepts points up to 1e-4 outside, which would stop the
// walk one element early and move the end onto that element.
// A triangle's area coordinates of the end are left in `c`.
bool end_in_element(const WalkPlane& pl, int ie, double px, double py, double* c) {
  return smallest_coordinate(pl, ie, px, py, c) > -1e-6;
}

// Side data of the search in one element, kept for the messages.
struct SideSearch {
  double a1[4] = {}, a2[4] = {};
  double xin[4] = {}, yin[4] = {}, t1[4] = {}, t2[4] = {};
  int tested[4] = {};
};

// The exit side of element ie for the line from S to E: the first side j (skipping the side
// whose end nodes are skip_a, skip_b in either order) with both signed areas positive, or, when
// `touch` is set, both non-negative and one positive (the line passes through an end node).
// Returns 1 with the side and its crossing, 0 when no side qualifies, -1 when a qualifying side
// has no crossing.
int find_exit_side(const WalkPlane& pl, int ie, double xs, double ys, double xe, double ye,
                   int skip_a, int skip_b, bool touch, SideSearch& ss, int& jside, double& xi,
                   double& yi) {
  const int n = dom.i34(ie);
  for (int j = 1; j <= n; ++j) {
    const int np1 = dom.elnode(pos.cycle_next(1, j, n), ie);
    const int np2 = dom.elnode(pos.cycle_next(2, j, n), ie);
    if ((np1 == skip_a && np2 == skip_b) || (np1 == skip_b && np2 == skip_a)) continue;
    double px, py, qx, qy;
    pl.node(np1, px, py);
    pl.node(np2, qx, qy);
    ss.a1[j - 1] = signed_area(xs, px, xe, ys, py, ye);
    ss.a2[j - 1] = signed_area(xs, xe, qx, ys, ye, qy);
    const double a1 = ss.a1[j - 1], a2 = ss.a2[j - 1];
    if ((a1 > 0.0 && a2 > 0.0) || (touch && a1 >= 0.0 && a2 >= 0.0 && (a1 > 0.0 || a2 > 0.0))) {
      int found = 0;
      ss.tested[j - 1] = 1;
      segment_intersect(xs, xe, px, qx, ys, ye, py, qy, found, ss.xin[j - 1], ss.yin[j - 1],
                        ss.t1[j - 1], ss.t2[j - 1]);
      // Both signed areas put the line between P and Q, so a side parameter just outside
      // [0, 1] is rounding at an end node (a path through the node): take the node.
      const double t2 = ss.t2[j - 1];
      if (found == 0 && ss.t1[j - 1] != -1000.0 && t2 >= -1e-9 && t2 <= 1.0 + 1e-9) {
        found = 1;
        ss.xin[j - 1] = t2 < 0.5 ? px : qx;
        ss.yin[j - 1] = t2 < 0.5 ? py : qy;
      }
      if (found == 0) return -1;
      jside = j;
      xi = ss.xin[j - 1];
      yi = ss.yin[j - 1];
      return 1;
    }
  }
  return 0;
}

// The "no intersecting edge" report of the start element.
std::string no_edge_text(const WalkTag& tag, const WalkPlane& pl, int ie, int jlev, double xs,
                         double ys, double xe, double ye, double time, double trm,
                         const SideSearch& ss, double u, double v, double w) {
  const int n = dom.i34(ie);
  double s[3], e[3];
  pl.global(xs, ys, s[0], s[1], s[2]);
  pl.global(xe, ye, e[0], e[1], e[2]);
  std::string t = "QUICKSEARCH: no intersecting edge; start ID (node/side/elem)=";
  t += ff(tag.start_kind) + "; start gb. node/side/elem #=" + ff(tag.start_gid);
  t += "; start level=" + ff(jlev) + "; current elem=" + ff(dom.ielg(ie));
  t += "; cg (local) coord.=" + ff(s[0], s[1], s[2]) + "; end coord.=" + ff(e[0], e[1], e[2]);
  t += "; signed areas (cg,1,t)@ nodes followed by (cg,t,2)@ nodes=";
  for (int j = 0; j < n; ++j) t += ff(ss.a1[j]);
  for (int j = 0; j < n; ++j) t += ff(ss.a2[j]);
  t += "; xcg,ycg,xt,yt=" + ff(xs, ys, xe, ye) + "; time step from cg to t=" + ff(time);
  t += "; time remaining=" + ff(trm) + "; min. area coord. for cg, t=" +
       ff(smallest_coordinate(pl, ie, xs, ys), smallest_coordinate(pl, ie, xe, ye));
  t += "; input vel=" + ff(u, v, w) + ff(tag.stage, tag.pass, jlev);
  if (t.size() > 2000) t.resize(2000);
  return t;
}

// Side data of a failed crossing test, for the "(1)" and "(2)" stops.
std::string side_data(const SideSearch& ss, int n) {
  std::string t;
  for (int j = 0; j < n; ++j)
    if (ss.tested[j]) t += ff(j + 1, ss.xin[j], ss.yin[j], ss.t1[j], ss.t2[j]);
  for (int j = 0; j < n; ++j) t += ff(ss.a1[j], ss.a2[j]);
  return t;
}

// Per-node level columns of the final element (4 x nvrt), sized once.
std::vector<double>& node_columns() {
  static std::vector<double> cols;
  const std::size_t need = 4 * static_cast<std::size_t>(std::max(vgrid.nvrt, 1));
  if (cols.size() < need)
    alloc_or_abort("QUICKSEARCH: level scratch allocation failure", [&] { cols.resize(need); });
  return cols;
}

// Final steps: shape weights, level heights, level and velocity at the reported point. For a
// triangle, `c` may hold the unrepaired area coordinates of (xt, yt) in ie, already computed
// by the inside test: the repair then starts from them.
void finish(const WalkTag& tag, const WalkPlane& pl, int ie, int& jlev, double& xt, double& yt,
            double& zt, WalkResult& out, double* ztmp, const double* c = nullptr) {
  (void)tag;
  if (lev.idry_e(ie) == 1) abort_ff("QUICKSEARCH: Ending element is dry:", dom.ielg(ie));
  const int n = dom.i34(ie);
  for (double& a : out.arco) a = 0.0;
  if (n == 3 && c != nullptr) {
    for (int j = 0; j < 3; ++j) out.arco[j] = c[j];
    repair_area_coord(dom, pl.ics, ie, pl.origin, pl.frame, xt, yt, out.arco);
  } else if (n == 3) {
    area_coord(dom, pl.ics, 1, ie, pl.origin, pl.frame, xt, yt, out.arco);
  } else {
    double ex, ey;
    int inside = 0;
    pl.to_element(ie, xt, yt, ex, ey);
    quad_shape(dom, 1, 0, ie, ex, ey, inside, out.arco);
    pl.from_element(ie, ex, ey, xt, yt);
  }

  // The level columns of the element's nodes (level k at col[j][k - 1]). The levels update
  // left them in lev.zcor from the elevation and depths that still hold during the
  // backtracking; only the backtracking test resets the elevation before it, and then the
  // columns are computed here.
  const int nvrt = vgrid.nvrt;
  const double* col[4] = {};
  int kbn[4] = {};
  int kb = nvrt;
  if (param.ibtrack_test == 1) {
    std::vector<double>& cols = node_columns();
    for (int j = 1; j <= n; ++j) {
      double* c = cols.data() + static_cast<std::size_t>(j - 1) * nvrt;
      zcoor(2, dom.elnode(j, ie), kbn[j - 1], c);
      col[j - 1] = c;
    }
  } else {
    for (int j = 1; j <= n; ++j) {
      const int nd = dom.elnode(j, ie);
      kbn[j - 1] = lev.node_bottom(nd);
      col[j - 1] = lev.zcor.ptr(1, nd);
    }
#ifdef KORVEL_CHECKED
    // Internal invariant: the kept columns are those of the current elevation and depths.
    std::vector<double>& cols = node_columns();
    for (int j = 1; j <= n; ++j) {
      int kbj = 0;
      zcoor(2, dom.elnode(j, ie), kbj, cols.data());
      bool same = kbj == kbn[j - 1];
      for (int k = kbj; same && k <= nvrt; ++k) same = cols[static_cast<std::size_t>(k - 1)] == col[j - 1][k - 1];
      if (!same) parallel_abort("QUICKSEARCH: level columns out of date (internal check)");
    }
#endif
  }
  int kbmax = 0;
  for (int j = 1; j <= n; ++j) {
    kb = std::min(kb, kbn[j - 1]);
    kbmax = std::max(kbmax, kbn[j - 1]);
  }
  // Below the deepest node bottom some nodes repeat their bottom height; above it every node
  // gives its own level (a triangle's three terms written out).
  const int kfull = std::max(kb, kbmax);
  for (int k = kb; k < kfull; ++k) {
    double h = 0.0;
    for (int j = 1; j <= n; ++j) h += out.arco[j - 1] * col[j - 1][std::max(k, kbn[j - 1]) - 1];
    ztmp[k - 1] = h;
  }
  if (n == 3) {
    const double a0 = out.arco[0], a1 = out.arco[1], a2 = out.arco[2];
    const double *c0 = col[0] - 1, *c1 = col[1] - 1, *c2 = col[2] - 1;
    for (int k = kfull; k <= nvrt; ++k) {
      double h = 0.0;
      h += a0 * c0[k];
      h += a1 * c1[k];
      h += a2 * c2[k];
      ztmp[k - 1] = h;
    }
  } else {
    for (int k = kfull; k <= nvrt; ++k) {
      double h = 0.0;
      for (int j = 1; j <= n; ++j) h += out.arco[j - 1] * col[j - 1][k - 1];
      ztmp[k - 1] = h;
    }
  }
  out.kbpt = kb;

  if (zt <= ztmp[kb - 1]) {
    zt = ztmp[kb - 1];
    jlev = kb + 1;
    out.zrat = 1.0;
  } else if (zt >= ztmp[nvrt - 1]) {
    zt = ztmp[nvrt - 1];
    jlev = nvrt;
    out.zrat = 0.0;
  } else {
    jlev = 0;
    for (int k = kb; k <= nvrt - 1; ++k) {
      if (zt >= ztmp[k - 1] && zt <= ztmp[k]) {
        jlev = k + 1;
        break;
      }
    }
    if (jlev == 0) {
      std::string t = "QUICKSEARCH: Cannot find a vert. level:" + ff(zt);
      for (int k = kb; k <= nvrt; ++k) t += ff(ztmp[k - 1]);
      if (t.size() > 2000) t.resize(2000);
      par.errmsg = t;
      parallel_abort(par.errmsg);
    }
    out.zrat = (ztmp[jlev - 1] - zt) / (ztmp[jlev - 1] - ztmp[jlev - 2]);
  }

  const double zr = out.zrat;
  const int k = jlev;
  double uu = 0.0, vv = 0.0, ww = 0.0;
  for (int j = 1; j <= n; ++j) {
    const int nd = dom.elnode(j, ie);
    const double wj = out.arco[j - 1];
    ww += wj * ((1.0 - zr) * fld.vertical_velocity(k, nd) + zr * fld.vertical_velocity(k - 1, nd));
    if (param.indvel != -1) {
      uu += wj * ((1.0 - zr) * fld.uu_node(k, nd) + zr * fld.uu_node(k - 1, nd));
      vv += wj * ((1.0 - zr) * fld.vv_node(k, nd) + zr * fld.vv_node(k - 1, nd));
    }
  }
  if (param.indvel == -1) {
    for (int j = 1; j <= 3; ++j) {
      const int sd = dom.elside(j, ie);
      const double f = 1.0 - 2.0 * out.arco[j - 1];
      uu += f * ((1.0 - zr) * fld.su2(k, sd) + zr * fld.su2(k - 1, sd));
      vv += f * ((1.0 - zr) * fld.sv2(k, sd) + zr * fld.sv2(k - 1, sd));
    }
  }
  out.uvw[0] = uu;
  out.uvw[1] = vv;
  out.uvw[2] = ww;
}

}  // namespace

void quicksearch(const WalkTag& tag, const double* origin, const double* frame, double time,
                 double x0, double y0, double z0, int& nnel, int& jlev, double& xt, double& yt,
                 double& zt, WalkResult& out, double* ztmp, double aux, double u, double v,
                 double w) {
  (void)aux;
  const WalkPlane pl{param.ics, origin, frame};
  if (lev.idry_e(nnel) == 1) abort_ff("QUICKSEARCH: Starting element is dry:", dom.ielg(nnel));

  out.status = 0;
  out.trm = time;
  if ((xt - x0 == 0.0 && yt - y0 == 0.0) || time == 0.0)
    abort_ff("QUICKSEARCH: Zero path", tag.stage, tag.pass, tag.start_kind, tag.start_gid,
             dom.ielg(nnel), jlev, x0, y0, xt, yt, x0, y0, time, u, v, w);

  double c_end[3];
  if (end_in_element(pl, nnel, xt, yt, c_end)) {
    out.trm = 0.0;
    finish(tag, pl, nnel, jlev, xt, yt, zt, out, ztmp, c_end);
    return;
  }

  // Exit side of the start element (the start is moved inside once when none qualifies).
  double xs = x0, ys = y0;
  const double xe = xt, ye = yt;
  int jside = 0;
  double xi = 0.0, yi = 0.0;
  for (int attempt = 1;; ++attempt) {
    SideSearch ss;
    const int r = find_exit_side(pl, nnel, xs, ys, xe, ye, 0, 0, false, ss, jside, xi, yi);
    if (r == 1) break;
    if (r == -1)
      abort_ff("QUICKSEARCH: Found no intersecting edges (1):", tag.stage, tag.pass,
               dom.ielg(nnel), xs, ys, xe, ye, smallest_coordinate(pl, nnel, xs, ys),
               smallest_coordinate(pl, nnel, xe, ye), side_data(ss, dom.i34(nnel)));
    const std::string t =
        no_edge_text(tag, pl, nnel, jlev, xs, ys, xe, ye, time, out.trm, ss, u, v, w);
    if (attempt == 2) {
      par.errmsg = t;
      parallel_abort(par.errmsg);
    }
    warn_line(t);
    const int n = dom.i34(nnel);
    static const double wt3[3] = {double(0.3221333f), double(0.3224334f), double(0.3554333f)};
    static const double wt4[4] = {double(0.2388f), double(0.2391f), double(0.25937f),
                                  double(0.26273f)};
    const double* wt = n == 3 ? wt3 : wt4;
    xs = 0.0;
    ys = 0.0;
    for (int j = 1; j <= n; ++j) {
      double px, py;
      pl.node(dom.elnode(pos.cycle_next(1, j, n), nnel), px, py);
      xs += wt[j - 1] * px;
      ys += wt[j - 1] * py;
    }
  }
  if (dom.ic3(jside, nnel) < 0) {
    out.status = 2;
    out.trm = time;
    xt = x0;
    yt = y0;
    zt = z0;
    return;
  }

  // Walk through the elements.
  double ex = xe, ey = ye;
  double zp = z0;
  double dist_ref = std::hypot(ex - xs, ey - ys);
  int crossings = 0;
  double zi = z0;
  for (;;) {
    ++crossings;
    if (crossings >= 1001) {
      warn_line("QUICKSEARCH: Death trap reached");
      out.status = 1;
      xt = xi;
      yt = yi;
      zt = zp;
      out.trm = 0.0;
      finish(tag, pl, nnel, jlev, xt, yt, zt, out, ztmp);
      return;
    }
    const double d = std::hypot(ex - xi, ey - yi);
    const double r = std::min(1.0, d / dist_ref);
    out.trm = r * out.trm;
    zi = zt - r * (zt - zp);
    dist_ref = d;
    zp = zi;
    if (d == 0.0 || out.trm == 0.0) {
      // The end lies on this side.
      xt = ex;
      yt = ey;
      out.trm = 0.0;
      finish(tag, pl, nnel, jlev, xt, yt, zt, out, ztmp);
      return;
    }

    const int n = dom.i34(nnel);
    const int na = dom.elnode(pos.cycle_next(1, jside, n), nnel);
    const int nb = dom.elnode(pos.cycle_next(2, jside, n), nnel);
    const int nbr = dom.ic3(jside, nnel);
    if (nbr < 0) {
      out.status = 3;
      out.trm = std::min(time, out.trm);
      xt = xi;
      yt = yi;
      zt = zi;
      return;
    }
    const int isd = dom.elside(jside, nnel);
    bool wall = nbr == 0 || lev.idry_e(nbr) == 1;
    if (!wall && param.ihydraulics != 0 && hyd.nhtblocks >= 1 && hyd.ht_side_mark(1, isd) > 0.0)
      wall = true;

    if (!wall) {
      nnel = nbr;
    } else {
      if (dom.isidenode(1, isd) + dom.isidenode(2, isd) != na + nb)
        parallel_abort("QUICKSEARCH: Wrong side");
      constexpr double rp = double(0.01f);
      double cx, cy;
      pl.centre(nnel, cx, cy);
      xs = rp * cx + (1.0 - rp) * xi;
      ys = rp * cy + (1.0 - rp) * yi;
      const int k = jlev;
      const double vt = geo.side_nx(isd) * fld.sv2(k, isd) - geo.side_ny(isd) * fld.su2(k, isd);
      const double sx = -geo.side_ny(isd) * vt, sy = geo.side_nx(isd) * vt;
      const double znew =
          zi - out.trm * (fld.vertical_velocity(k, na) + fld.vertical_velocity(k, nb)) / 2.0;
      if (std::abs(vt) <= param.velmin_btrack) {
        out.status = 1;
        xt = xs;
        yt = ys;
        zt = zi;
        out.trm = 0.0;
        finish(tag, pl, nnel, jlev, xt, yt, zt, out, ztmp);
        return;
      }
      ex = xs - out.trm * sx;
      ey = ys - out.trm * sy;
      zt = znew;
      dist_ref = std::abs(vt) * out.trm;
    }

    if (end_in_element(pl, nnel, ex, ey, c_end)) {
      xt = ex;
      yt = ey;
      out.trm = 0.0;
      finish(tag, pl, nnel, jlev, xt, yt, zt, out, ztmp, c_end);
      return;
    }
    SideSearch ss;
    int r2 = find_exit_side(pl, nnel, xs, ys, ex, ey, na, nb, false, ss, jside, xi, yi);
    // A path through a node (or along a side) touches this element only there: it leaves
    // through the side that the node begins or ends on its side of the line, which turns the
    // walk round the node towards the path's direction.
    if (r2 == 0) r2 = find_exit_side(pl, nnel, xs, ys, ex, ey, na, nb, true, ss, jside, xi, yi);
    if (r2 == -1)
      abort_ff("QUICKSEARCH: Failed to find next edge (2):", tag.stage, tag.pass,
               dom.ielg(nnel), xs, ys, ex, ey, side_data(ss, dom.i34(nnel)));
    if (r2 == 0) {
      double s[3], e[3];
      pl.global(xs, ys, s[0], s[1], s[2]);
      pl.global(ex, ey, e[0], e[1], e[2]);
      abort_ff("QUICKSEARCH: no intersecting edge (2): ", dom.ielg(nnel), tag.start_kind,
               tag.start_gid, jlev, s[0], s[1], s[2], e[0], e[1], e[2], out.trm, u, v, w,
               tag.stage, tag.pass, side_data(ss, dom.i34(nnel)));
    }
  }
}

}  // namespace korvel
