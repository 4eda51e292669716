/*
 * Turns the neighbourhood of each resident element into stencils whose fit weights make a
 * polynomial's value at a side point a plain weighted sum of member values. For each order, one
 * build_stencils pass counts the candidates and a second stores them, allocate_fit_tables sizes
 * the weight arrays from that count, and fit_stencils inverts each candidate's matrix and drops
 * the failures. Order 2 then adds moments and quality flags, the flags judging only the surviving
 * stencils. Results go into the process-wide weno tables. The side quadrature points must be set
 * before either driver runs, because the fit evaluates its monomials there.
 */
#include "transport/weno_stencils.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "grid/geometry.hpp"
#include "runtime/abort.hpp"
#include "state/boundary_state.hpp"
#include "state/grid_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/weno_state.hpp"
#include "transport/weno_kernels.hpp"

namespace korvel {

namespace {

// Offset (dx, dy, dz) from the centre of ie in the element's frame: the plane offset for
// ics = 1, the projection on the first two frame axes for ics = 2.
void frame_offset(int ie, double dx, double dy, double dz, double& fx, double& fy) {
  if (param.ics == 1) {
    fx = dx;
    fy = dy;
    return;
  }
  fx = dx * dom.eframe(1, 1, ie) + dy * dom.eframe(2, 1, ie) + dz * dom.eframe(3, 1, ie);
  fy = dx * dom.eframe(1, 2, ie) + dy * dom.eframe(2, 2, ie) + dz * dom.eframe(3, 2, ie);
}

// Centre of element k relative to the centre of ie, in the frame of ie.
void centre_offset(int ie, int k, double& fx, double& fy) {
  frame_offset(ie, dom.xctr(k) - dom.xctr(ie), dom.yctr(k) - dom.yctr(ie),
               dom.zctr(k) - dom.zctr(ie), fx, fy);
}

// Monomials of a stencil of the given order at (x, y): 1, x, y (and x2, xy, y2).
int monomials(int order, double x, double y, double* row) {
  row[0] = 1.0;
  row[1] = x;
  row[2] = y;
  if (order == 1) return 3;
  row[3] = x * x;
  row[4] = x * y;
  row[5] = y * y;
  return 6;
}

// The tables of one order under common names. Apart from members these are references into weno,
// so a resize or write through a copy of this struct changes the process-wide tables.
struct OrderTables {
  int members;  // 3 or 6
  int& mnweno;
  Array1<int>& newno;
  Array3<int>& isten;
  Array<double, 4>& wts;
  Array<double, 5>& wmat;
  Array1<int>& nremove;
  Array2<int>& iremove;
};

OrderTables tables(int order) {
  if (order == 1)
    return {3, weno.mnweno1, weno.newno1, weno.isten1, weno.wts1, weno.wmat1, weno.nremove1,
            weno.iremove1};
  return {6, weno.mnweno2, weno.newno2, weno.isten2, weno.wts2, weno.wmat2, weno.nremove2,
          weno.iremove2};
}

const char* name_of(int order, const char* one, const char* two) { return order == 1 ? one : two; }

// Removes stencil j of ie: records it (pre-processing runs), shifts the later ones down and
// clears the vacated last slot.
void remove_stencil(OrderTables& t, int ie, int j) {
  const int m = t.members;
  if (param.ipre != 0) {
    // Raising the count first makes record r fill entries m (r - 1) + 1 to m r: the second removed
    // quadratic stencil lands in 7 to 12. The column holds m times mnweno entries, enough even if
    // every candidate goes.
    const int r = ++t.nremove(ie);
    for (int p = 1; p <= m; ++p) t.iremove(m * (r - 1) + p, ie) = t.isten(p, j, ie);
  }
  const int n = t.newno(ie);
  for (int s = j + 1; s <= n; ++s)
    for (int p = 1; p <= m; ++p) t.isten(p, s - 1, ie) = t.isten(p, s, ie);
  // n is still the old count. The diagnostics print columns up to mnweno, so an uncleared slot
  // would show a stencil no longer in use.
  for (int p = 1; p <= m; ++p) t.isten(p, n, ie) = 0;
  t.newno(ie) = n - 1;
}

// Fits stencil j of ie. Returns false for a badly shaped or singular stencil; a good one gets
// its weights.
bool fit_stencil(int order, OrderTables& t, int ie, int j) {
  const int m = t.members;
  double a1[36] = {}, scaled[36] = {}, ainv[36] = {}, row[6] = {};
  double dxm[6] = {}, dym[6] = {};
  double len = 0.0;
  for (int p = 1; p <= m; ++p) {
    centre_offset(ie, t.isten(p, j, ie), dxm[p - 1], dym[p - 1]);
    len = std::max(len, std::sqrt(dxm[p - 1] * dxm[p - 1] + dym[p - 1] * dym[p - 1]));
  }
  // Two matrices are built: a1 in true offsets for the weights, and scaled, divided by the
  // farthest member's distance, so that the 0.001 limit judges shape and not size. Linear offsets
  // (0, 0), (1000, 0), (0, 1000) give a scaled determinant of 1; moving the last point to (500,
  // 0.5) gives 0.0005, and the stencil is rejected as nearly collinear.
  for (int p = 1; p <= m; ++p) {
    monomials(order, dxm[p - 1], dym[p - 1], row);
    for (int c = 0; c < m; ++c) a1[c * m + (p - 1)] = row[c];
    monomials(order, dxm[p - 1] / len, dym[p - 1] / len, row);
    for (int c = 0; c < m; ++c) scaled[c * m + (p - 1)] = row[c];
  }
  const double det = order == 1 ? det3(scaled) : det6(scaled);
  // A determinant that is not a number (coincident centres) counts as bad, too.
  if (!(std::fabs(det) >= 0.001)) return false;
  int status = 0;
  inverse(a1, ainv, m, status);
  for (int i = 0; i < m * m; ++i)
    if (std::isnan(ainv[i])) parallel_abort("nan: inverse(a1),p2");
  if (status != 0) return false;
  auto inv = [&](int r, int c) { return ainv[(c - 1) * m + (r - 1)]; };

  // The inverse maps member values to polynomial coefficients, so entry (r + 1, p) is the share of
  // member p in coefficient r + 1. Row 1, the constant term, is not stored.
  for (int p = 1; p <= m; ++p)
    for (int r = 1; r <= m - 1; ++r) t.wts(p, r, j, ie) = inv(r + 1, p);
  for (int k = 1; k <= dom.i34(ie); ++k) {
    const int isd = dom.elside(k, ie);
    for (int iq = 1; iq <= param.nquad; ++iq) {
      double fx = 0.0, fy = 0.0;
      frame_offset(ie, weno.xqp(iq, isd) - dom.xctr(ie), weno.yqp(iq, isd) - dom.yctr(ie),
                   weno.zqp(iq, isd) - dom.zctr(ie), fx, fy);
      monomials(order, fx, fy, row);
      // Summing coefficient shares times monomials gives the weight of member p in the
      // polynomial's value at this point. Up to rounding the weights of one stencil add up to 1,
      // because the fit reproduces a constant field.
      for (int p = 1; p <= m; ++p) {
        double v = 0.0;
        for (int c = 1; c <= m; ++c) v += inv(c, p) * row[c - 1];
        t.wmat(p, j, iq, k, ie) = v;
      }
    }
  }
  return true;
}

}  // namespace

void fit_stencils(int order) {
  OrderTables t = tables(order);
  for (int ie = 1; ie <= dom.ne; ++ie) {
    int j = 1;
    while (j <= t.newno(ie)) {
      // A removal moves the next candidate into slot j and lowers newno, so j advances only after
      // a good fit. A rejected stencil has written no weights, which leaves the slot free for its
      // successor.
      if (fit_stencil(order, t, ie, j))
        ++j;
      else
        remove_stencil(t, ie, j);
    }
  }
}

namespace {

void allocate_fit_tables(int order) {
  OrderTables t = tables(order);
  const int m = t.members, mn = t.mnweno, ne = dom.ne;
  if (param.ipre != 0) {
    alloc_or_abort(name_of(order, "failed in alloc. iremove1", "failed in alloc. iremove2"),
                   [&] { t.iremove.resize(m * mn, ne); });
    alloc_or_abort(name_of(order, "failed in alloc. nremove1", "failed in alloc. nremove2"),
                   [&] { t.nremove.resize(ne); });
  }
  if (order == 1) {
    alloc_or_abort("failed in alloc. wts1", [&] { t.wts.resize(m, m - 1, mn, ne); });
    alloc_or_abort("failed in alloc. wmat1", [&] { t.wmat.resize(m, mn, param.nquad, 4, ne); });
  } else {
    alloc_or_abort("failed in alloc. nweno2", [&] {
      t.wts.resize(m, m - 1, mn, ne);
      weno.moments2.resize(5, ne);
      t.wmat.resize(m, mn, param.nquad, 4, ne);
    });
  }
}

// Means of x, y, x2, xy, y2 over the triangle with corners (X[a], Y[a]), a = 0..2.
void triangle_means(const double* X, const double* Y, double* mean) {
  // Exact for these monomials: corners (0, 0), (1, 0), (0, 1) give means 1/3, 1/3, 1/6, 1/12 and
  // 1/6.
  mean[0] = (X[0] + X[1] + X[2]) / 3.0;
  mean[1] = (Y[0] + Y[1] + Y[2]) / 3.0;
  mean[2] = (X[0] * X[0] + X[1] * X[1] + X[2] * X[2] + X[0] * X[1] + X[0] * X[2] + X[1] * X[2]) / 6.0;
  mean[3] = (X[0] * Y[0] + X[1] * Y[1] + X[2] * Y[2]) / 6.0 +
            (X[0] * Y[1] + X[0] * Y[2] + X[1] * Y[0] + X[1] * Y[2] + X[2] * Y[0] + X[2] * Y[1]) / 12.0;
  mean[4] = (Y[0] * Y[0] + Y[1] * Y[1] + Y[2] * Y[2] + Y[0] * Y[1] + Y[0] * Y[2] + Y[1] * Y[2]) / 6.0;
}

// A quadrilateral is split along the diagonal from corner 1 to corner 3 and the two triangle means
// are combined by area; a triangle keeps s2 = 0, so its second part drops out. The areas must add
// up to the stored one, otherwise the run stops.
void element_moments() {
  for (int ie = 1; ie <= dom.ne; ++ie) {
    double X[4] = {}, Y[4] = {};
    const int n = dom.i34(ie);
    for (int i = 1; i <= n; ++i) {
      const int nd = dom.elnode(i, ie);
      frame_offset(ie, dom.x(nd) - dom.xctr(ie), dom.y(nd) - dom.yctr(ie),
                   dom.z(nd) - dom.zctr(ie), X[i - 1], Y[i - 1]);
    }
    double m1[5], m2[5] = {0, 0, 0, 0, 0};
    const double s1 = signed_area(X[0], X[1], X[2], Y[0], Y[1], Y[2]);
    triangle_means(X, Y, m1);
    double s2 = 0.0;
    if (n == 4) {
      const double X2[3] = {X[0], X[2], X[3]}, Y2[3] = {Y[0], Y[2], Y[3]};
      s2 = signed_area(X2[0], X2[1], X2[2], Y2[0], Y2[1], Y2[2]);
      triangle_means(X2, Y2, m2);
    }
    const double a = dom.area(ie);
    // A relative difference that is not a number (zero area) fails the check too.
    if (!(std::fabs((s1 + s2 - a) / a) <= double(1.0e-8f)))
      abort_ff("s1+s2/=area(ie)", s1 + s2, a, ie);
    for (int k = 1; k <= 5; ++k)
      weno.moments2(k, ie) = (s1 * m1[k - 1] + s2 * m2[k - 1]) / (s1 + s2);
  }
}

// Point (px, py, pz) for the quality test of ie: the stored x, y on plane grids, the offset
// from the centre of ie in its frame on spherical grids (where x, y alone can flatten an
// element near the equator to a line).
void quality_point(int ie, double px, double py, double pz, double& qx, double& qy) {
  if (param.ics == 1) {
    qx = px;
    qy = py;
    return;
  }
  frame_offset(ie, px - dom.xctr(ie), py - dom.yctr(ie), pz - dom.zctr(ie), qx, qy);
}

// A quality flag of 1 needs, for each side, at least one stencil with no member centre strictly
// across that side from the element's own centre. Different stencils may serve different sides.
// The flags start at 1 (not served) and are cleared as a stencil is found, so one unserved side,
// or no stencil at all, yields 0. Run it after the fit, since removal can take away the stencil
// that served a side.
void quality_flags() {
  for (int ie = 1; ie <= dom.ne; ++ie) {
    int flag[4] = {1, 1, 1, 1};
    double ex = 0.0, ey = 0.0;
    quality_point(ie, dom.xctr(ie), dom.yctr(ie), dom.zctr(ie), ex, ey);
    for (int k = 1; k <= dom.i34(ie); ++k) {
      const int isd = dom.elside(k, ie);
      const int p = dom.isidenode(1, isd), q = dom.isidenode(2, isd);
      double px, py, qx, qy;
      quality_point(ie, dom.x(p), dom.y(p), dom.z(p), px, py);
      quality_point(ie, dom.x(q), dom.y(q), dom.z(q), qx, qy);
      for (int j = 1; j <= weno.newno2(ie); ++j) {
        if (weno.isten2(1, j, ie) != ie) parallel_abort("center element of a stencil is not self");
        bool beyond = false;
        for (int m = 2; m <= 6 && !beyond; ++m) {
          const int e = weno.isten2(m, j, ie);
          double cx, cy;
          quality_point(ie, dom.xctr(e), dom.yctr(e), dom.zctr(e), cx, cy);
          beyond = beyond_line(px, py, qx, qy, cx, cy, ex, ey);
        }
        if (!beyond) {
          flag[k - 1] = 0;
          break;
        }
      }
    }
    int sum = 0;
    for (int k = 1; k <= dom.i34(ie); ++k) sum += flag[k - 1];
    weno.isten_qual2(ie) = weno.newno2(ie) >= 1 && sum == 0 ? 1 : 0;
  }
}

}  // namespace

void mark_boundary_elements() {
  alloc_or_abort("failed in alloc. isbe", [] {
    weno.isbe.resize(dom.ne);
    weno.isbe_open.resize(dom.ne);
  });
  Array1<int> iland;
  alloc_or_abort("failed in alloc. iland", [&] { iland.resize(dom.npa); });
  for (int k = 1; k <= bnd.nland; ++k)
    for (int t = 1; t <= bnd.nlnd(k); ++t) iland(bnd.ilnd(k, t)) = 1;
  for (int ie = 1; ie <= dom.ne; ++ie)
    for (int i = 1; i <= dom.i34(ie); ++i) {
      const int nd = dom.elnode(i, ie);
      // An element at an open segment gets both flags, so weno_order_code has to test isbe_open
      // before it treats isbe as land.
      if (bnd.isbnd(1, nd) > 0 || iland(nd) == 1) weno.isbe(ie) = 1;
      if (bnd.isbnd(1, nd) > 0) weno.isbe_open(ie) = 1;
    }
}

void side_quadrature_points() {
  alloc_or_abort("failed in alloc. xqp", [] {
    weno.xqp.resize(2, dom.ns);
    weno.yqp.resize(2, dom.ns);
    weno.zqp.resize(2, dom.ns);
  });
  for (int isd = 1; isd <= dom.ns; ++isd) {
    const int p = dom.isidenode(1, isd), q = dom.isidenode(2, isd);
    for (int iq = 1; iq <= param.nquad; ++iq) {
      const double t = side_quad_fraction(param.nquad, iq);
      // With nquad 2, a side running from x = 0 to x = 100 gets points near 21.13 and 78.87.
      weno.xqp(iq, isd) = (dom.x(q) - dom.x(p)) * t + dom.x(p);
      weno.yqp(iq, isd) = (dom.y(q) - dom.y(p)) * t + dom.y(p);
      weno.zqp(iq, isd) = (dom.z(q) - dom.z(p)) * t + dom.z(p);
    }
  }
}

int weno_ring(int ie, std::vector<int>& tier1) {
  const int cap = 4 * grd.mnei;
  assert(static_cast<int>(tier1.size()) == cap + 1 && "weno_ring: work array size");
  std::fill(tier1.begin(), tier1.end(), 0);
  int l = 0;
  for (int i = 1; i <= dom.i34(ie); ++i) {
    const int nd = dom.elnode(i, ie);
    const int b = dom.nne(nd);
    int g = 1;
    while (g <= b && dom.indel(g, nd) != ie) ++g;
    assert(g <= b && "weno_ring: element missing from its node's ball");
    if (b < 2) continue;
    for (int step = 1; step <= b - 1; ++step) {
      // Walks once round the ball and wraps at its end: with b = 5 and g = 4 the positions are 5,
      // 1, 2, 3.
      int p = g + step;
      if (p > b) p -= b;
      const int u = dom.indel(p, nd);
      assert(u >= 0 && "weno_ring: ball element outside the augmented domain");
      // Entry 0 stays 0, so the comparison with entry l also works while the ring is empty. Only
      // the first and last entries are compared; an element repeated anywhere else would be stored
      // twice.
      if (u == 0 || u == tier1[1] || u == tier1[static_cast<std::size_t>(l)]) continue;
      if (++l > cap) parallel_abort("tier 1 > mnei*4");
      tier1[static_cast<std::size_t>(l)] = u;
    }
  }
  return l;
}

void build_stencils(int order, bool fill) {
  OrderTables t = tables(order);
  const int w = t.members - 1;  // ring members of one stencil
  const int ne = dom.ne;
  if (!fill && t.newno.size() != ne) {
    if (order == 2)
      alloc_or_abort("failed in alloc. isten_qual2", [&] {
        weno.isten_qual2.resize(ne);
        weno.isten_qual2.fill(1);
      });
    alloc_or_abort(name_of(order, "failed in alloc. newno1", "failed in alloc. newno2"),
                   [&] { t.newno.resize(ne); });
  }
  if (fill)
    alloc_or_abort(name_of(order, "failed in alloc. isten1", "failed in alloc. isten2"),
                   [&] { t.isten.resize(t.members, t.mnweno, ne); });
  std::vector<int> tier1;
  alloc_or_abort("failed in alloc. tier1",
                 [&] { tier1.assign(static_cast<std::size_t>(4 * grd.mnei + 1), 0); });
  for (int ie = 1; ie <= ne; ++ie) {
    const int l = weno_ring(ie, tier1);
    // Each stencil is the element plus w consecutive ring members, with one window starting at
    // each entry. A ring of exactly w gives one stencil, because every rotation holds the same
    // members. For order 2 (w = 5), rings of 4, 5 and 12 give 0, 1 and 12 candidates.
    const int n = l < w ? 0 : (l == w ? 1 : l);
    t.newno(ie) = n;
    if (!fill) {
      t.mnweno = std::max(t.mnweno, n);
      continue;
    }
    for (int s = 1; s <= n; ++s) {
      t.isten(1, s, ie) = ie;
      for (int p = 1; p <= w; ++p) {
        // The window wraps round the ring: l = 12, w = 5, s = 10 takes entries 10, 11, 12, 1, 2.
        int r = s + p - 1;
        if (r > l) r -= l;
        t.isten(p + 1, s, ie) = tier1[static_cast<std::size_t>(r)];
      }
    }
  }
}

void build_weno_p1() {
  // The counting pass only ever raises mnweno1, so it has to start from 0.
  weno.mnweno1 = 0;
  build_stencils(1, false);
  build_stencils(1, true);
  allocate_fit_tables(1);
  fit_stencils(1);
}

void build_weno_p2() {
  weno.mnweno2 = 0;
  build_stencils(2, false);
  build_stencils(2, true);
  allocate_fit_tables(2);
  fit_stencils(2);
  element_moments();
  quality_flags();
}

int weno_order_code(int ie) {
  if (weno.isbe_open(ie) != 0) return 1;
  // Testing ip_weno first keeps the order 2 tables unread unless it is 2. An element that fails
  // any of these conditions falls through to its linear stencils, and to first order if none
  // survived.
  if (param.ip_weno == 2 && weno.isbe(ie) == 0 && weno.newno2(ie) > 0 && weno.isten_qual2(ie) == 1) return 3;
  if ((param.ip_weno == 1 || param.ip_weno == 2) && weno.newno1(ie) >= 1) return 2;
  return 1;
}

}  // namespace korvel
