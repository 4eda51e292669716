#include "numerics/nodalvel.hpp"

#include <algorithm>
#include <cassert>

#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/obc_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

// Element-wise node velocities of every augmented element at every level, clamped. Every
// entry that is read (node positions 1..i34 of each element) is written; the fourth position
// of a triangle keeps the zero it was created with.
void element_node_velocities() {
  const int nvrt = vgrid.nvrt;
  Array3<double>& ue = fld.u_elem_node;
  Array3<double>& ve = fld.v_elem_node;
  const double lim1 = param.vel_limit1, lim2 = param.vel_limit2;
  for (int e = 1; e <= dom.nea; ++e) {
    const int n = dom.i34(e);
    for (int k = 1; k <= nvrt; ++k) {
      double us[4], vs[4];  // side m at [m-1]
      for (int m = 1; m <= n; ++m) {
        us[m - 1] = fld.su2(k, dom.elside(m, e));
        vs[m - 1] = fld.sv2(k, dom.elside(m, e));
      }
      if (n == 3) {
        // Sides j+1 and j+2 meet at node j, side j is opposite it.
        for (int j = 1; j <= 3; ++j) {
          const int a = pos.cycle_next(1, j, 3), b = pos.cycle_next(2, j, 3);
          ue(j, k, e) = us[a - 1] + us[b - 1] - us[j - 1];
          ve(j, k, e) = vs[a - 1] + vs[b - 1] - vs[j - 1];
        }
      } else {
        // Value at the midpoint of each diagonal from the diagonal shape values; node j takes the
        // two sides that meet at it minus that value on the diagonal not through it.
        double ud[2] = {0.0, 0.0}, vd[2] = {0.0, 0.0};
        for (int c = 1; c <= 2; ++c)
          for (int m = 1; m <= 4; ++m) {
            ud[c - 1] += geo.quad_diag_shape(m, c, e) * us[m - 1];
            vd[c - 1] += geo.quad_diag_shape(m, c, e) * vs[m - 1];
          }
        for (int j = 1; j <= 4; ++j) {
          const int a = pos.cycle_next(2, j, 4), b = pos.cycle_next(3, j, 4);
          const int c = j % 2 == 1 ? 2 : 1;  // nodes 1, 3: diagonal 2-4; nodes 2, 4: diagonal 1-3
          ue(j, k, e) = us[a - 1] + us[b - 1] - ud[c - 1];
          ve(j, k, e) = vs[a - 1] + vs[b - 1] - vd[c - 1];
        }
      }
      for (int j = 1; j <= n; ++j) {
        ue(j, k, e) = std::max(-lim1, std::min(lim1, ue(j, k, e)));
        ve(j, k, e) = std::max(-lim2, std::min(lim2, ve(j, k, e)));
      }
    }
  }
}

// Node i: plain means of its wet elements' values.
void element_means(int i) {
  const int nvrt = vgrid.nvrt;
  for (int k = lev.node_bottom(i); k <= nvrt; ++k) {
    double su = 0.0, sv = 0.0, sw = 0.0, sa = 0.0;
    int nwet = 0;
    for (int j = 1; j <= dom.nne(i); ++j) {
      const int e = dom.indel(j, i);
      assert(e > 0 && "nodalvel: ball of a resident node outside the domain");
      const int p = dom.iself(j, i);
      if (lev.idry_e(e) == 0) {
        su += fld.u_elem_node(p, k, e);
        sv += fld.v_elem_node(p, k, e);
        ++nwet;
      }
      sw += fld.we(k, e) * dom.area(e);
      sa += dom.area(e);
    }
    if (nwet == 0) abort_ff("Isolated wet node (8):", dom.iplg(i));
    fld.uu_node(k, i) = su / nwet;
    fld.vv_node(k, i) = sv / nwet;
    fld.vertical_velocity(k, i) = sw / sa;
  }
}

// Node i: side velocities weighted by inverse length.
void side_means(int i) {
  const int nvrt = vgrid.nvrt;
  // Open segments of the node with a flow boundary condition (0: none).
  int flow_seg[2] = {0, 0};
  for (int m = 1; m <= 2; ++m) {
    const int seg = bnd.isbnd(m, i);
    if (seg > 0 && obc.ifltype(seg) != 0) flow_seg[m - 1] = seg;
  }
  const bool flow_node = flow_seg[0] != 0 || flow_seg[1] != 0;
  // Weight of side d: 2 on the grid boundary (met from one element only), else 1; at an
  // ordinary node 0 when dry, at a flow-boundary node 0 unless on one of its flow segments.
  auto weight = [&](int d) {
    const double w = dom.isdel(2, d) == 0 ? 2.0 : 1.0;
    if (!flow_node) return lev.idry_s(d) == 1 ? 0.0 : w;
    const int seg = bnd.isbs(d);
    return seg > 0 && (seg == flow_seg[0] || seg == flow_seg[1]) ? w : 0.0;
  };
  // The two sides of a ball element that end at the node.
  auto side_of = [&](int j, int c) {
    const int e = dom.indel(j, i), n = dom.i34(e);
    return dom.elside(pos.cycle_next(n - 3 + c, dom.iself(j, i), n), e);
  };

  double total = 0.0;
  for (int j = 1; j <= dom.nne(i); ++j) {
    assert(dom.indel(j, i) > 0 && "nodalvel: ball of a resident node outside the domain");
    for (int c = 1; c <= 2; ++c) total += weight(side_of(j, c)) / dom.distj(side_of(j, c));
  }
  if (total == 0.0)
    abort_ff("nodalvel: Isolated open bnd node:", dom.iplg(i), bnd.isbnd(1, i), bnd.isbnd(2, i));

  for (int k = lev.node_bottom(i); k <= nvrt; ++k) {
    double su = 0.0, sv = 0.0, sw = 0.0, sa = 0.0;
    for (int j = 1; j <= dom.nne(i); ++j) {
      const int e = dom.indel(j, i);
      for (int c = 1; c <= 2; ++c) {
        const int d = side_of(j, c);
        const double w = weight(d);
        su += fld.su2(k, d) * w / dom.distj(d);
        sv += fld.sv2(k, d) * w / dom.distj(d);
      }
      sw += fld.we(k, e) * dom.area(e);
      sa += dom.area(e);
    }
    fld.uu_node(k, i) = su / total;
    fld.vv_node(k, i) = sv / total;
    fld.vertical_velocity(k, i) = sw / sa;
  }
}

}  // namespace

void nodalvel() {
  const int nvrt = vgrid.nvrt;
  if (param.indvel < 1) element_node_velocities();
  // Zero below the bottom of a wet node, at every level of a dry node and of a ghost node
  // (before the exchange); the means fill the rest.
  auto zero = [&](int i, int k_end) {
    for (int k = 1; k < k_end; ++k) {
      fld.uu_node(k, i) = 0.0;
      fld.vv_node(k, i) = 0.0;
      fld.vertical_velocity(k, i) = 0.0;
    }
  };
  for (int i = dom.np + 1; i <= dom.npa; ++i) zero(i, nvrt + 1);
  for (int i = 1; i <= dom.np; ++i) {
    if (lev.idry(i) == 1) {
      zero(i, nvrt + 1);
      continue;
    }
    zero(i, lev.node_bottom(i));
    if (param.indvel < 1)
      element_means(i);
    else
      side_means(i);
  }

  // Ghost nodes take their owners' values, the three fields in one exchange.
  exchange_p3dw(fld.uu_node, fld.vv_node, fld.vertical_velocity);
}

}  // namespace korvel
