#include "numerics/hgrad_nodes.hpp"

#include <algorithm>
#include <cassert>
#include <vector>

#include "numerics/frames.hpp"
#include "numerics/splines.hpp"
#include "runtime/abort.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

// Reads node splines at the heights of one side.
struct SideReader {
  const Array2<double>& field;
  const Array2<double>& ypp;  // spline second derivatives of every wet node
  const double* zs;           // the side's level heights, bottom first
  int nk;                     // their number

  // Node n's values with the clipping range [zmin, zmax].
  void read(int n, double zmin, double zmax, double* out) const {
    const int nvrt = vgrid.nvrt;
    const int kb = lev.node_bottom(n);
    const int mode = -zmin > param.depth_zsigma ? 0 : 1;
    eval_cubic(nvrt - kb + 1, lev.zcor.ptr(kb, n), field.ptr(kb, n), ypp.ptr(kb, n), nk, zs,
               mode, zmin, zmax, out);
  }
  // Node n's values with its own bottom and surface heights as the range.
  void read(int n, double* out) const {
    read(n, lev.zcor(lev.node_bottom(n), n), lev.zcor(vgrid.nvrt, n), out);
  }
};

// Position of node n in the frame of element e1 (plane grids: x, y).
void node_position(int n, int e1, double& px, double& py) {
  if (param.ics == 1) {
    px = dom.x(n);
    py = dom.y(n);
    return;
  }
  const double origin[3] = {dom.xctr(e1), dom.yctr(e1), dom.zctr(e1)};
  double pz = 0.0;
  project_pt("g2l", dom.x(n), dom.y(n), dom.z(n), origin, dom.eframe.ptr(1, 1, e1), px, py, pz);
}

// The point across side (p1, p2) in element e: a triangle's third node, or the midpoint of a
// quadrilateral's two nodes off the side. `nodes` gets those nodes (one or two).
struct Across {
  int nodes[2] = {0, 0};
  int count = 0;
  double x = 0.0, y = 0.0;
  bool dry = false;
};

Across across_point(int e, int e1, int p1, int p2) {
  Across a;
  for (int j = 1; j <= dom.i34(e); ++j) {
    const int n = dom.elnode(j, e);
    if (n != p1 && n != p2) a.nodes[a.count++] = n;
  }
  assert(a.count == dom.i34(e) - 2 && "hgrad_nodes: side nodes not in their element");
  for (int i = 0; i < a.count; ++i) {
    double px, py;
    node_position(a.nodes[i], e1, px, py);
    a.x += px / a.count;
    a.y += py / a.count;
    if (lev.idry(a.nodes[i]) == 1) a.dry = true;
  }
  return a;
}

// Values of the across point at the side heights: the mean of its nodes' values.
void read_across(const SideReader& rd, const Across& a, double* out, double* tmp) {
  rd.read(a.nodes[0], out);
  if (a.count == 2) {
    rd.read(a.nodes[1], tmp);
    for (int k = 0; k < rd.nk; ++k) out[k] = (out[k] + tmp[k]) / 2;
  }
}

}  // namespace

void hgrad_nodes(int idry_switch, int ibnd_switch, const Array2<double>& field,
                 Array3<double>& grad) {
  const int nvrt = vgrid.nvrt;
  assert(field.extent(1) >= nvrt && field.extent(2) >= dom.npa && "hgrad_nodes: field shape");
  assert(grad.extent(1) == 2 && grad.extent(2) >= nvrt && grad.extent(3) >= dom.ns &&
         "hgrad_nodes: gradient shape");
  grad.fill(0.0);

  Array2<double> ypp;
  std::vector<double> yp, v1, v2, va, vb, tmp;
  alloc_or_abort("hgrad_nodes: allocation failure", [&] {
    ypp.resize(nvrt, dom.npa);
    for (auto* v : {&yp, &v1, &v2, &va, &vb, &tmp}) v->assign(static_cast<std::size_t>(nvrt), 0.0);
  });

  // Vertical splines of the wet nodes, both end slopes 0.
  for (int n = 1; n <= dom.npa; ++n) {
    if (lev.idry(n) == 1) continue;
    const int kb = lev.node_bottom(n);
    cubic_sp(nvrt - kb + 1, lev.zcor.ptr(kb, n), field.ptr(kb, n), 0.0, 0.0, ypp.ptr(kb, n),
             yp.data());
  }

  for (int s = 1; s <= dom.ns; ++s) {
    if (lev.idry_s(s) == 1) continue;
    const int p1 = dom.isidenode(1, s), p2 = dom.isidenode(2, s);
    const int e1 = dom.isdel(1, s), e2 = dom.isdel(2, s);
    assert(e1 > 0 && e2 >= 0 && "hgrad_nodes: elements of a resident side");
    const int kbs = lev.side_bottom(s);
    const SideReader rd{field, ypp, lev.zcor_side.ptr(kbs, s), nvrt - kbs + 1};

    double x1, y1, x2, y2;
    node_position(p1, e1, x1, y1);
    node_position(p2, e1, x2, y2);
    const double zmin =
        std::max(lev.zcor(lev.node_bottom(p1), p1), lev.zcor(lev.node_bottom(p2), p2));
    const double zmax = std::min(lev.zcor(nvrt, p1), lev.zcor(nvrt, p2));
    rd.read(p1, zmin, zmax, v1.data());
    rd.read(p2, zmin, zmax, v2.data());

    // Across vector and across differences (va - vb); zero_across: the difference is 0.
    double dx = 0.0, dy = 0.0;
    bool zero_across = false;
    if (e2 != 0) {
      const Across a = across_point(e1, e1, p1, p2);
      const Across b = across_point(e2, e1, p1, p2);
      if (a.dry && b.dry) parallel_abort("HGRAD_NODES: impossible (9)");
      double ax = a.x, ay = a.y, bx = b.x, by = b.y;
      if ((a.dry || b.dry) && idry_switch == 1) {
        zero_across = true;
      } else {
        // A dry across point is replaced by the midpoint of the side.
        for (int i = 0; i < 2; ++i) {
          const Across& c = i == 0 ? a : b;
          double* v = i == 0 ? va.data() : vb.data();
          double& cx = i == 0 ? ax : bx;
          double& cy = i == 0 ? ay : by;
          if (c.dry) {
            cx = (x1 + x2) / 2;
            cy = (y1 + y2) / 2;
            for (int k = 0; k < rd.nk; ++k) v[k] = (v1[k] + v2[k]) / 2;
          } else {
            read_across(rd, c, v, tmp.data());
          }
        }
      }
      dx = ax - bx;
      dy = ay - by;
    } else if (ibnd_switch == 0) {
      // No normal component: across vector normal to the side, no across difference.
      dx = y2 - y1;
      dy = -(x2 - x1);
      zero_across = true;
    } else {
      // The gradient of the side's element, from all its nodes.
      const int n34 = dom.i34(e1);
      for (int j = 1; j <= n34; ++j) {
        const int n = dom.elnode(j, e1);
        if (n != p1 && n != p2 && lev.idry(n) == 1)
          abort_ff("hgrad_nodes: node3 dry", dom.iplg(n), dom.ielg(e1));
      }
      for (int p : {p1, p2}) {
        bool found = false;
        for (int j = 1; j <= n34; ++j) found = found || dom.elnode(j, e1) == p;
        if (!found) abort_ff("hgrad_nodes: no index found:", dom.iplg(p), dom.ielg(e1));
      }
      for (int j = 1; j <= n34; ++j) {
        const int n = dom.elnode(j, e1);
        const double* v = v1.data();
        if (n == p2) {
          v = v2.data();
        } else if (n != p1) {
          rd.read(n, tmp.data());
          v = tmp.data();
        }
        for (int k = 0; k < rd.nk; ++k) {
          grad(1, kbs + k, s) += v[k] * geo.shape_deriv_e(j, 1, e1);
          grad(2, kbs + k, s) += v[k] * geo.shape_deriv_e(j, 2, e1);
        }
      }
      continue;
    }

    // Along and across: t.g = dt, d.g = dd.
    const double tx = x2 - x1, ty = y2 - y1;
    const double det = tx * dy - ty * dx;
    if (det == 0.0) abort_ff("hgrad_nodes failure:", dom.iplg(p1), dom.iplg(p2));
    for (int k = 0; k < rd.nk; ++k) {
      const double dt = v2[k] - v1[k];
      const double dd = zero_across ? 0.0 : va[k] - vb[k];
      grad(1, kbs + k, s) = (dy * dt - ty * dd) / det;
      grad(2, kbs + k, s) = (tx * dd - dx * dt) / det;
    }
  }
}

}  // namespace korvel
