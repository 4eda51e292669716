// Open-boundary flow conditions of the step. First the wet cross-section and the wet length of
// every segment with a flow kind, summed over the processes with the reproducible sum (the
// same bits on any process count); then the velocity of every level of every open-boundary
// side from its segment's flow data: discharge (kinds 1, 2), harmonic normal velocity (3),
// three-dimensional series (4, -4) plus harmonics (5, -5), or the Flather mean normal
// velocity (-1). The sides of other kinds are left as they are.
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/repro_sum.hpp"
#include "runtime/units.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/grid_state.hpp"
#include "state/obc_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

// The side joining local nodes a and b, found among the sides of the elements around a; 0 when
// this process holds no such side.
int side_between(int a, int b) {
  for (int e = 1; e <= dom.nne(a); ++e) {
    const int ie = dom.indel(e, a);
    if (ie <= 0) continue;
    for (int j = 1; j <= dom.i34(ie); ++j) {
      const int s = dom.elside(j, ie);
      const int n1 = dom.isidenode(1, s), n2 = dom.isidenode(2, s);
      if ((n1 == a && n2 == b) || (n1 == b && n2 == a)) return s;
    }
  }
  return 0;
}

// Wet cross-section area and wet length of every global segment with a flow kind.
void wet_cross_sections() {
  ObcForcing& o = obc;
  const int nope = grd.nope_global;
  std::vector<ReproSum> part;
  std::vector<double> sum;
  alloc_or_abort("STEP: bnd_cross_sum allocation failure", [&] {
    part.resize(2 * static_cast<std::size_t>(nope));
    sum.resize(2 * static_cast<std::size_t>(nope));
  });
  // part[s - 1]: area of segment s; part[nope + s - 1]: its length.
  for (int i = 1; i <= bnd.nope; ++i) {
    const int s = bnd.iopelg(i);
    if (o.ifltype(s) == 0) continue;
    for (int m = 1; m <= bnd.nond(i) - 1; ++m) {
      const int a = bnd.iond(i, m), b = bnd.iond(i, m + 1);
      const int side = side_between(a, b);
      if (side == 0 || side > dom.ns) continue;
      const double h = (fld.eta2(a) + fld.eta2(b)) / 2.0 + dom.dps(side);
      if (h <= param.h0)
        abort_ff("Dry bnd side: h_tot", h, "open boundary", s, "node", m, "node index", dom.iplg(a));
      part[static_cast<std::size_t>(s - 1)].add(h * dom.distj(side));
      part[static_cast<std::size_t>(nope + s - 1)].add(dom.distj(side));
    }
  }
  reproducible_sums(part, sum);
  o.bnd_seg_area.fill(0.0);
  o.bnd_seg_length.fill(0.0);
  for (int s = 1; s <= nope; ++s) {
    if (o.ifltype(s) == 0) continue;
    o.bnd_seg_area(s) = sum[static_cast<std::size_t>(s - 1)];
    o.bnd_seg_length(s) = sum[static_cast<std::size_t>(nope + s - 1)];
    // The later phases divide by the length (the rating curve of kind -2 among them): it must
    // be a positive number.
    if (!(o.bnd_seg_length(s) > 0.0)) abort_ff("cross lenth<=0:", s, o.bnd_seg_length(s));
  }
}

// Position of local node n in global segment s (from its boundary flags), 0 when it has none.
int position_in_segment(int n, int s) {
  for (int e = 1; e <= 2; ++e)
    if (bnd.isbnd(e, n) == s) return bnd.isbnd(-e, n);
  return 0;
}

// Sum over the forcing frequencies of nodal * amp * cos(arg(f) + equilibrium - phase), with the
// argument arg(f) = amig(f) * time, reduced to [0, 2 pi) when `reduce` is set.
double harmonic(const Array3<double>& amp, const Array3<double>& phase, int s, int p, bool reduce) {
  const ObcForcing& o = obc;
  const double t = run.time, two_pi = 2.0 * std::numbers::pi;
  double v = 0.0;
  for (int f = 1; f <= o.nbfreq; ++f) {
    double arg = o.amig(f) * t;
    if (reduce) arg -= two_pi * std::trunc(arg / two_pi);
    v += o.bfr_nodal(f) * amp(s, p, f) * std::cos(arg + o.bfr_phase(f) - phase(s, p, f));
  }
  return v;
}

void set_normal(int j, double vn) {
  for (int k = 1; k <= vgrid.nvrt; ++k) {
    obc.u_bc_side(k, j) = vn * geo.side_nx(j);
    obc.v_bc_side(k, j) = vn * geo.side_ny(j);
  }
}

void side_velocity(int j) {
  ObcForcing& o = obc;
  const int s = bnd.isbs(j);
  const int a = dom.isidenode(1, j), b = dom.isidenode(2, j);
  const int pa = position_in_segment(a, s), pb = position_in_segment(b, s);
  if (pa == 0 || pb == 0) abort_ff("Open bnd side has non-bnd node:", j, s, dom.iplg(a), dom.iplg(b));
  const double ramp = stp.ramp_tide;
  const int nvrt = vgrid.nvrt;
  const int kind = o.ifltype(s);
  switch (kind) {
    case 1:
    case 2:
      if (o.bnd_seg_area(s) == 0.0) abort_ff("Dry bnd side 2", s, o.bnd_seg_area(s));
      set_normal(j, ramp * o.flux_bc_value(s) / o.bnd_seg_area(s));
      break;
    case -1:
      for (int k = 1; k <= nvrt; ++k) {
        if (o.u_bc_node(k, pa, s) < -98.0 || o.u_bc_node(k, pb, s) < -98.0)
          abort_ff("MAIN: Problem with Flather:", dom.iplg(a), dom.iplg(b));
        const double vn = (o.u_bc_node(k, pa, s) + o.u_bc_node(k, pb, s)) / 2.0;
        o.u_bc_side(k, j) = vn * geo.side_nx(j);
        o.v_bc_side(k, j) = vn * geo.side_ny(j);
      }
      break;
    case 3:
      set_normal(j, ramp * harmonic(o.v_bc_amp, o.v_bc_phase, s, 1, true));
      break;
    case 4:
    case -4:
    case 5:
    case -5: {
      for (int k = 1; k <= nvrt; ++k) {
        if (o.u_bc_node(k, pa, s) < -98.0 || o.u_bc_node(k, pb, s) < -98.0 ||
            o.v_bc_node(k, pa, s) < -98.0 || o.v_bc_node(k, pb, s) < -98.0)
          parallel_abort("Wrong time series of vel.");
        o.u_bc_side(k, j) = ramp * (o.u_bc_node(k, pa, s) + o.u_bc_node(k, pb, s)) / 2.0;
        o.v_bc_side(k, j) = ramp * (o.v_bc_node(k, pa, s) + o.v_bc_node(k, pb, s)) / 2.0;
      }
      if (kind == 5 || kind == -5) {
        for (const int p : {pa, pb}) {
          const double u = harmonic(o.u_bc_amp, o.u_bc_phase, s, p, false);
          const double v = harmonic(o.v_bc_amp, o.v_bc_phase, s, p, false);
          for (int k = 1; k <= nvrt; ++k) {
            o.u_bc_side(k, j) += ramp * u / 2.0;
            o.v_bc_side(k, j) += ramp * v / 2.0;
          }
        }
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

void step_flow_bc() {
  if (obc.any_flow_bnd) wet_cross_sections();
  for (int j = 1; j <= dom.nsa; ++j)
    if (bnd.isbs(j) >= 1) side_velocity(j);
  if (par.myrank == 0) mirror_ff("done flow b.c.");
}

}  // namespace korvel
