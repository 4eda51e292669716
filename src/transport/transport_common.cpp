/*
 * Supplies the pieces that tracer transport schemes call around their own update loops. Side
 * fluxes and the per-element upwind flag are prepared from the current velocities, levels and
 * elevations, and the limits a process gathers in a SubStepLimit are then reduced to one sub-step
 * for all processes. During the update the boundary routines give the value that flows in from
 * outside. Fields are reached through the global state objects, while a call counter and a table
 * of reported elements persist here between calls.
 */
#include "transport/transport_common.hpp"

#include <mpi.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/obc_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

// Each result is a blend of boundary and inside value: with w = 0.25, boundary 20 and inside 12 it
// is 0.25 * 20 + 0.75 * 12 = 14. Entries of `out` that belong to no active module are left
// untouched.
void open_boundary_tracer(const ObcTracerTables& t, int g, int p1, int p2, int nnode,
                          const int* nodes, int k, const double* inside, double* out) {
  for (int mod = 1; mod <= n_tr_modules; ++mod) {
    // Skipped before its type is read, so an invalid type on a module without tracers does not
    // stop the run.
    if (t.ntr_module(mod) < 1) continue;
    const int type = t.itrtype(mod, g);
    const double w = t.tr_obc_nudge(mod, g);
    for (int m = t.tr_range(1, mod); m <= t.tr_range(2, mod); ++m) {
      const double c = inside[m - 1];
      double v = c;
      switch (type) {
        case 0:
          break;
        case 1:
        case 2:
          v = w * t.tr_bc_value(m, 1, 1, g) + (1.0 - w) * c;
          break;
        case 3: {
          double s = 0.0;
          // Two levels per node are summed, hence the 0.5 / nnode below: a triangle adds six
          // values and divides by 6.
          for (int n = 0; n < nnode; ++n) s += t.tr_nd0(m, k, nodes[n]) + t.tr_nd0(m, k - 1, nodes[n]);
          v = w * 0.5 * s / nnode + (1.0 - w) * c;
          break;
        }
        case 4:
          v = w * 0.25 *
                  (t.tr_bc_value(m, k, p1, g) + t.tr_bc_value(m, k - 1, p1, g) +
                   t.tr_bc_value(m, k, p2, g) + t.tr_bc_value(m, k - 1, p2, g)) +
              (1.0 - w) * c;
          break;
        default:
          abort_ff("TRASNPORT: INVALID VALUE FOR ITRTYPE:", mod, g);
      }
      out[m - 1] = v;
    }
  }
}

namespace {

// Position of node n within open segment g.
int segment_position(int n, int g) {
  // A node can lie on two segments; slot q holds the segment and slot -q the node's position in
  // it.
  for (int q = 1; q <= 2; ++q)
    if (bnd.isbnd(q, n) == g) return bnd.isbnd(-q, n);
  abort_ff("TRANSPORT: open-boundary side node not on its segment:", dom.iplg(n), g);
}

}  // namespace

void open_boundary_side_tracer(int ie, int s, int k, const double* inside, double* out) {
  const int g = bnd.isbs(s);
  const int p1 = segment_position(dom.isidenode(1, s), g);
  const int p2 = segment_position(dom.isidenode(2, s), g);
  const int nodes[4] = {dom.elnode(1, ie), dom.elnode(2, ie), dom.elnode(3, ie),
                        dom.i34(ie) == 4 ? dom.elnode(4, ie) : 0};
  const ObcTracerTables t{obc.itrtype, obc.tr_obc_nudge, obc.tr_bc_value,
                          fld.tr_nd0,  param.ntr_module, param.tr_range};
  open_boundary_tracer(t, g, p1, p2, dom.i34(ie), nodes, k, inside, out);
}

void transport_side_fluxes(Array2<double>& side_flux) {
  const int nvrt = vgrid.nvrt;
  side_flux.fill(flux_unset);
  // The corrections of the sides' layers (side_flux_fix), which the vertical fluxes take too.
  const bool fixed = stp.side_flux_fixed;
  for (int j = 1; j <= dom.ns; ++j) {
    if (lev.idry_s(j) == 1) continue;
    const bool carries = dom.isdel(2, j) != 0 || bnd.isbs(j) > 0;
    for (int k = lev.side_bottom(j) + 1; k <= nvrt; ++k) {
      // Mean normal velocity of the two levels times the face area: length 100, speeds 0.2 and 0.4
      // along the normal and thickness 2 give 100 * 0.5 * 0.6 * 2 = 60.
      side_flux(k, j) =
          carries ? dom.distj(j) * 0.5 *
                        ((fld.su2(k, j) + fld.su2(k - 1, j)) * geo.side_nx(j) +
                         (fld.sv2(k, j) + fld.sv2(k - 1, j)) * geo.side_ny(j)) *
                        (lev.zcor_side(k, j) - lev.zcor_side(k - 1, j))
                  : 0.0;
      if (fixed && carries) side_flux(k, j) += stp.side_flux_fix(k, j);
    }
  }
  // The loop covers resident sides, so ghost sides hold the unset marker until this exchange.
  exchange_s3dw(side_flux);
}

void set_upwind_elements(Array1<double>& upwind_elem) {
  // Ghost elements are included, so the flags need no exchange afterwards.
  for (int ie = 1; ie <= dom.nea; ++ie) {
    bool up = fld.itvd_e(ie) == 0;
    for (int j = 1; j <= dom.i34(ie) && !up; ++j) {
      const int n = dom.elnode(j, ie);
      up = fld.eta2(n) + dom.dp(n) < param.h_tvd;
    }
    upwind_elem(ie) = up ? 1.0 : 0.0;
  }
}

void SubStepLimit::offer(double v, int ie, int l, double vol) {
  // Offers of 40, 25, NaN and 10 leave 40, 25, NaN and NaN; on equal values the earlier prism
  // stays.
  const bool take = !set || (std::isnan(v) ? !std::isnan(value) : !std::isnan(value) && v < value);
  if (!take) return;
  set = true;
  value = v;
  elem = ie;
  layer = l;
  volume = vol;
}

namespace {
long g_agreements = 0;  // agree_sub_step calls of this process
}  // namespace

long sub_step_agreements() { return g_agreements; }

double agree_sub_step(int it, const SubStepLimit& local, const char* who) {
  ++g_agreements;
  // Double first, then int: the pair layout MPI_DOUBLE_INT expects.
  struct {
    double v;
    int rank;
  } in{}, out{};
  // A NaN takes part as -infinity, so that MINLOC picks it whatever the library does with NaN.
  in.v = !local.set ? DBL_MAX
                    : (std::isnan(local.value) ? -std::numeric_limits<double>::infinity()
                                               : local.value);
  // A process with no offer enters DBL_MAX and so loses to any smaller limit. If no process has
  // one, DBL_MAX itself is returned, and the caller has to cut it to the time left.
  in.rank = par.myrank;
  if (par.nproc > 1) {
    mpi_check(MPI_Allreduce(&in, &out, 1, MPI_DOUBLE_INT, MPI_MINLOC, par.comm),
              "Transport: MPI_Allreduce of the sub-step");
  } else {
    out = in;
  }
  if (out.v > 0.0 && std::isfinite(out.v)) return out.v;
  // The elem test keeps an offer made without a prism (element 0) from indexing ielg.
  if (out.rank == par.myrank && local.elem >= 1) {
    warn_line(ff(who, "sub-step limited by element", dom.ielg(local.elem), "layer", local.layer,
                 "volume", local.volume, "value", local.value));
  }
  // Holds the other processes back from the abort until the limiting one has issued its warning.
  if (par.nproc > 1) MPI_Barrier(par.comm);
  abort_ff("Transport: bad sub-step:", it, out.v, out.rank);
}

void write_substep_count(int it, int nsub) {
  if (par.myrank != 0) return;
  if (!unit_is_open(unit_fort17)) open_unit_or_abort(unit_fort17, "fort.17", OpenStatus::replace);
  unit_write_line(unit_fort17, ff(it, nsub));
}

namespace {
std::vector<char> g_warned_2t;  // (ne_global + 1): element already reported
}  // namespace

int second_tier_element(int g, bool report) {
  if (report && g >= 1 && g <= grd.ne_global) {
    // Sized for direct indexing by global number; a changed mesh size starts a fresh table with
    // nothing reported.
    if (g_warned_2t.size() != static_cast<std::size_t>(grd.ne_global) + 1)
      alloc_or_abort("Transport: fail to allocate",
                     [&] { g_warned_2t.assign(static_cast<std::size_t>(grd.ne_global) + 1, 0); });
    char& seen = g_warned_2t[static_cast<std::size_t>(g)];
    if (!seen) {
      seen = 1;
      warn_line(ff("inside 2-tier ghost zone:", g));
    }
  }
  // The range tests come first because iegl2 is indexed with g.
  if (g < 1 || g > grd.ne_global || dom.iegl2(1, g) != par.myrank)
    abort_ff("TVD: element outside:", g);
  const int nb = dom.iegl2(2, g);
  // Second-tier elements are numbered nea + 1 to nea2: with nea = 120 and nea2 = 150, 121 passes
  // and 120 stops the run.
  if (nb <= dom.nea || nb > dom.nea2) abort_ff("TVD: element wrong:", nb, dom.nea, dom.nea2);
  return nb;
}

void reset_second_tier_warnings() { g_warned_2t.clear(); }

void clip_column_and_fill_below(int ie, int kb, int ntr) {
  const int nvrt = vgrid.nvrt;
  for (int k = kb + 1; k <= nvrt; ++k) {
    if (param.ihconsv != 0) {
      double& t = fld.tr_el(1, k, ie);
      t = std::max(fld.valid_tmin, std::min(fld.valid_tmax, t));
    }
    if (param.isconsv != 0 && ntr >= 2) {
      double& s = fld.tr_el(2, k, ie);
      s = std::max(fld.valid_smin, std::min(fld.valid_smax, s));
    }
  }
  // Runs after the clipping, so the levels below receive the clipped values of layer kb + 1.
  for (int k = 1; k <= kb; ++k)
    for (int j = 1; j <= ntr; ++j) fld.tr_el(j, k, ie) = fld.tr_el(j, kb + 1, ie);
}

void copy_element_tracers(int ntr, Array3<double>& to) {
  // One flat block is copied, which requires both arrays to have ntr and nvrt as their leading
  // extents; element 0 of `to` is not written.
  const std::size_t n = static_cast<std::size_t>(ntr) * static_cast<std::size_t>(vgrid.nvrt) *
                        static_cast<std::size_t>(dom.nea);
  if (n > 0) std::copy(fld.tr_el.ptr(1, 1, 1), fld.tr_el.ptr(1, 1, 1) + n, to.ptr(1, 1, 1));
}

}  // namespace korvel
