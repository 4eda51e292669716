// Depth-averaged velocity and its maxima, grid-wide tracer totals, the density update, and with
// the conservation check the volume, mass and energy budget and the volume fluxes between the
// regions of "fluxflag.prop". Grid-wide sums go through the reproducible sum, so the records
// are the same on any number of processes; process 0 writes them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "numerics/eqstate.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/repro_sum.hpp"
#include "runtime/units.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/maxima_state.hpp"
#include "state/mixing_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/structure_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/budgets.hpp"
#include "step/hydraulics_step.hpp"
#include "step/state_checks.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

constexpr int fluxes_per_line = 6000;

// Returns whether the depth-averaged velocity of every wet node is within the range of the
// outputs (a node velocity that is not a number makes it one too).
bool depth_averaged_velocity() {
  const int nvrt = vgrid.nvrt;
  maxima.dahv.fill(0.0);
  bool in_range = true;
  for (int i = 1; i <= dom.npa; ++i) {
    if (lev.idry(i) == 1) continue;
    double u = 0.0, v = 0.0;
    for (int k = lev.node_bottom(i); k < nvrt; ++k) {
      const double dz = lev.zcor(k + 1, i) - lev.zcor(k, i);
      u += 0.5 * (fld.uu_node(k, i) + fld.uu_node(k + 1, i)) * dz;
      v += 0.5 * (fld.vv_node(k, i) + fld.vv_node(k + 1, i)) * dz;
    }
    const double h = fld.eta2(i) + dom.dp(i);
    if (h <= param.h0)
      abort_ff("Impossible 24b:", run.it, i, fld.eta2(i), dom.dp(i), h, param.h0, dom.iplg(i));
    u /= h;
    v /= h;
    in_range &= in_output_range(u) & in_output_range(v);  // branch-free, once per node
    maxima.dahv(1, i) = u;
    maxima.dahv(2, i) = v;
    const double speed = std::hypot(u, v);
    if (speed > maxima.dahv_max(i)) {
      maxima.dahv_max(i) = speed;
      maxima.dahv_max_uv(1, i) = u;
      maxima.dahv_max_uv(2, i) = v;
    }
  }
  return in_range;
}

// The totals, and in the same all-reduce the flag of velocities beyond the output range.
void tracer_totals(bool velocity_in_range) {
  const int ntr = param.ntracers, nvrt = vgrid.nvrt;
  // The accumulators and totals, kept between steps; the last one carries the range flag.
  static std::vector<ReproSum> parts;
  static std::vector<double> tot;
  parts.resize(static_cast<std::size_t>(ntr) + 1);
  tot.resize(parts.size());
  for (ReproSum& p : parts) p.clear();
  parts.back().add(velocity_flag_term(velocity_in_range));
  for (int ie = 1; ie <= dom.ne; ++ie) {
    if (lev.idry_e(ie) == 1) continue;
    for (int k = lev.elem_bottom(ie) + 1; k <= nvrt; ++k) {
      const double vol = dom.area(ie) * (lev.zcor_elem(k, ie) - lev.zcor_elem(k - 1, ie));
      for (int m = 1; m <= ntr; ++m) parts[static_cast<std::size_t>(m - 1)].add(vol * fld.tr_el(m, k, ie));
    }
  }
  reproducible_sums(parts, tot);
  check_velocity_range(tot.back());
  if (par.myrank != 0) return;
  std::string& line = line_buffer();
  ff_append(line, static_cast<float>(run.time / 86400.0));
  for (int m = 0; m < ntr; ++m) ff_append(line, tot[static_cast<std::size_t>(m)]);
  unit_write_line(unit_total_tr, line);
}

void density_update() {
  const int nvrt = vgrid.nvrt;
  fld.water_density.fill(-99.0);
  EqstateMemo node_rho;
  for (int i = 1; i <= dom.npa; ++i) {
    if (lev.idry(i) == 1) continue;
    const int kb = lev.node_bottom(i);
    for (int k = 1; k <= nvrt; ++k)
      fld.water_density(k, i) = node_rho(3, dom.iplg(i), fld.tr_nd(1, k, i), fld.tr_nd(2, k, i),
                                         lev.zcor(std::max(k, kb), i));
  }
  fld.density_elem.fill(-99.0);
  EqstateMemo elem_rho;
  for (int ie = 1; ie <= dom.nea; ++ie) {
    if (lev.idry_e(ie) == 1) continue;
    const int kb = lev.elem_bottom(ie);
    for (int k = 1; k <= nvrt; ++k)
      fld.density_elem(k, ie) =
          elem_rho(4, dom.ielg(ie), fld.tr_el(1, k, ie), fld.tr_el(2, k, ie),
                   lev.zcor_elem(std::max(k, kb), ie));
  }
}

// The six budget sums of the resident wet elements and the "total.dat" record. The elements of
// installed hydraulic structures are left out, as the elevation system leaves them out: their
// surface is the mean of the two faces' and holds no water of the system's.
void budget() {
  const int nvrt = vgrid.nvrt;
  const double rho0 = param.rho0, dt = param.dt;
  const bool structures = structures_active();
  ReproSum b[6];
  for (int ie = 1; ie <= dom.ne; ++ie) {
    if (lev.idry_e(ie) == 1) continue;
    if (structures && hyd.ht_elem_flag(ie) > 0) continue;
    const int n = dom.i34(ie);
    const double a = dom.area(ie);
    double eta = 0.0, dep = 0.0;
    for (int j = 1; j <= n; ++j) {
      eta += fld.eta2(dom.elnode(j, ie));
      dep += dom.dp(dom.elnode(j, ie));
    }
    eta /= n;
    dep /= n;
    b[0].add(a * (eta + dep));
    b[2].add(4.905 * rho0 * a * eta * eta);
    for (int j = 1; j <= n; ++j) {
      const int nd = dom.elnode(j, ie);
      const double h = fld.eta2(nd) + dom.dp(nd);
      if (h <= param.h0) abort_ff("Impossible dry (9):", dom.ielg(ie), j, dom.iplg(nd), h);
      for (int k = lev.node_bottom(nd); k < nvrt; ++k)
        b[1].add(0.5 * a * (fld.water_density(k, nd) + fld.water_density(k + 1, nd)) *
                 (lev.zcor(k + 1, nd) - lev.zcor(k, nd)) / n);
      const double s = std::hypot(maxima.dahv(1, nd), maxima.dahv(2, nd));
      b[4].add(dt * rho0 * (a / n) * mix.bottom_drag_coef(nd) * s * s * s);
    }
    for (int j = 1; j <= n; ++j) {
      const int sd = dom.elside(j, ie);
      for (int k = lev.side_bottom(sd); k < nvrt; ++k) {
        const double u0 = fld.su2(k, sd), v0 = fld.sv2(k, sd);
        const double u1 = fld.su2(k + 1, sd), v1 = fld.sv2(k + 1, sd);
        b[3].add(0.25 * rho0 * a * (lev.zcor_side(k + 1, sd) - lev.zcor_side(k, sd)) *
                 (u0 * u0 + v0 * v0 + u1 * u1 + v1 * v1) / n);
      }
      if (bnd.isbs(sd) > 0) {
        const int na = dom.isidenode(1, sd), nb = dom.isidenode(2, sd);
        const double es = 0.5 * (fld.eta2(na) + fld.eta2(nb));
        const double us = 0.5 * (maxima.dahv(1, na) + maxima.dahv(1, nb));
        const double vs = 0.5 * (maxima.dahv(2, na) + maxima.dahv(2, nb));
        const double d = dom.dps(sd);
        b[5].add(0.5 * rho0 * dt * std::sqrt(9.81 * d) * dom.distj(sd) *
                 (9.81 * es * es + d * (us * us + vs * vs)));
      }
    }
  }
  double s[6];
  reproducible_sums(b, s);
  if (par.myrank == 0) {
    std::string& line = line_buffer();
    ff_append(line, run.time / 86400.0, s[0], s[1], s[2], s[3], s[2] + s[3], s[4], s[5]);
    unit_write_line(unit_total, line);
  }
}

// Volume fluxes between regions m - 1 and m, counted on region m, and the "flux.dat" record.
void region_fluxes() {
  const int nreg = fld.max_flux_region, nvrt = vgrid.nvrt;
  // The accumulators and fluxes, kept between steps.
  static std::vector<ReproSum> parts;
  static std::vector<double> f;
  alloc_or_abort("STEP: fluxes_vol alloc", [&] {
    parts.resize(static_cast<std::size_t>(nreg));
    f.resize(parts.size());
  });
  for (ReproSum& p : parts) p.clear();
  for (int isd = 1; isd <= dom.ns; ++isd) {
    if (lev.idry_s(isd) == 1 || dom.isdel(2, isd) == 0) continue;
    const int e1 = dom.isdel(1, isd), e2 = dom.isdel(2, isd);
    if (e1 <= 0 || e2 <= 0) parallel_abort("STEP: isdel() out of bound");
    const int r1 = fld.iflux_e(e1), r2 = fld.iflux_e(e2);
    if (r1 == -1 || r2 == -1 || std::abs(r1 - r2) != 1) continue;
    if (dom.side_owner(dom.islg(isd)) != par.myrank) continue;
    const int m = std::max(r1, r2);
    if (m < 1) parallel_abort("STEP: flux index <1");
    double q = 0.0;
    for (int k = lev.side_bottom(isd); k < nvrt; ++k)
      q += (lev.zcor_side(k + 1, isd) - lev.zcor_side(k, isd)) * dom.distj(isd) * 0.5 *
           ((fld.su2(k, isd) + fld.su2(k + 1, isd)) * geo.side_nx(isd) +
            (fld.sv2(k, isd) + fld.sv2(k + 1, isd)) * geo.side_ny(isd));
    parts[static_cast<std::size_t>(m - 1)].add(r1 == m ? q : -q);
  }
  reproducible_sums(parts, f);
  if (par.myrank != 0) return;
  std::string& line = line_buffer();
  flux_record_append(line, run.time / 86400.0, f.data(), nreg);
  unit_write_line(unit_flux, line);
  mirror_ff("done computing fluxes...");
}

}  // namespace

void flux_record_append(std::string& s, double days, const double* f, int n) {
  char head[64];
  std::snprintf(head, sizeof head, "%16.6f", days);
  s += head;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && i % fluxes_per_line == 0) s += '\n';
    s += ' ';
    fmt_e_append(s, f[i], 14, 4, ExpLetter::two_digits);
  }
}

std::string flux_record(double days, const double* f, int n) {
  std::string s;
  flux_record_append(s, days, f, n);
  return s;
}

void step_budgets_and_density() {
  const bool velocity_in_range = depth_averaged_velocity();
  tracer_totals(velocity_in_range);
  density_update();
  if (param.consv_check != 0) {
    budget();
    region_fluxes();
  }
  if (par.myrank == 0) mirror_ff("done density and flux calculation...");
}

}  // namespace korvel
