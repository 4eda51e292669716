// First preparation of the elevation system: the elevations imposed at the open-boundary nodes
// for this step, and per wet side the total depth, the depth-integrated velocity, the implicit
// bottom friction, the vegetation terms and the effective depth hhat.
#include <algorithm>
#include <cmath>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/momentum_state.hpp"
#include "state/nudging_state.hpp"
#include "state/obc_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/elevation_system.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

constexpr double pi = 3.141592653589793;
// Single-precision constants of the vegetation terms, used in double-precision arithmetic.
constexpr double c085 = static_cast<double>(0.85f);
// The widened float is 0.3199999928, not 0.32; a plain double literal would change the results
// from about the eighth digit.
constexpr double c032 = static_cast<double>(0.32f);
constexpr double c099 = static_cast<double>(0.99f);

// The mean of a node field over the two nodes of a side; 0 when the field does not exist.
double side_mean(const Array1<double>& f, int na, int nb) {
  if (f.size() == 0) return 0.0;
  return 0.5 * (f(na) + f(nb));
}

}  // namespace

// Goes through the global boundary nodes and sets those this process holds. Everything else, the
// nodes of a type 0 segment included, keeps the fill value -9999.
void prepare_boundary_elevations() {
  Array1<double>& eb = stp.eta_bnd;
  eb.fill(-9999.0);
  const double r = stp.ramp_tide, t = run.time;
  for (int j = 1; j <= grd.nope_global; ++j) {
    const int type = obc.iettype(j);
    for (int k = 1; k <= grd.nond_global(j); ++k) {
      int ip = 0;
      if (!dom.node_local(grd.iond_global(j, k), ip)) continue;
      const double base = param.nramp_elev == 1 ? fld.eta_init(ip) : 0.0;
      double tide = 0.0;
      if (type == 3 || type == 5) {
        // The ramp blends from the initial elevation at r = 0 to the full forcing at r = 1. Type 5
        // adds its series to this tide below, so the base must enter only once, here.
        tide = base * (1.0 - r);
        for (int i = 1; i <= obc.nbfreq; ++i) {
          const double w = obc.amig(i);
          // Whole periods are removed before the cosine: w * t = 20 holds 3 of them (18.850),
          // which leaves 1.150.
          const double a = w * t - 2.0 * pi * std::trunc(w * t / (2.0 * pi)) + obc.bfr_phase(i) -
                           obc.elev_bc_phase(j, k, i);
          tide += r * obc.bfr_nodal(i) * obc.elev_bc_amp(j, k, i) * std::cos(a);
        }
      }
      // Types 1 and 2 read one value for the whole segment, types 4 and 5 one per node k. With
      // base 0.2, r = 0.25 and a value of 1.0, the node gets 0.15 + 0.25 = 0.4.
      if (type == 1 || type == 2)
        eb(ip) = base * (1.0 - r) + r * obc.elev_bc_value(1, j);
      else if (type == 3)
        eb(ip) = tide;
      else if (type == 4)
        eb(ip) = (1.0 - r) * base + r * obc.elev_bc_value(k, j);
      else if (type == 5)
        eb(ip) = tide + r * obc.elev_bc_value(k, j);
      // Low air pressure raises the imposed level: 1000 Pa below the reference gives about 0.10 m
      // at rho0 = 1000 and full ramp.
      if (type != 0 && param.inv_atm_bnd == 1)
        eb(ip) += r * (param.prmsl_ref - air.air_pressure(ip)) / 9.81 / param.rho0;
    }
  }
}

// Reads the advected velocity in btrack_side, so the momentum advection of the step must have
// filled it before this runs.
void prepare_side_terms() {
  const int nvrt = vgrid.nvrt;
  const double dt = param.dt;
  const bool sav = param.isav == 1;
  for (int j = 1; j <= dom.nsa; ++j) {
    // Every term of the side starts at zero, which a dry side keeps: set side by side, in the
    // pass that writes them, rather than array by array before it.
    stp.cdu_side(j) = stp.drag_side(j) = stp.hhat(j) = 0.0;
    stp.sav_drag_side(j) = stp.sav_fac_side(j) = 0.0;
    stp.uv_int_side(1, j) = stp.uv_int_side(2, j) = 0.0;
    if (lev.idry_s(j) == 1) continue;
    const int na = dom.isidenode(1, j), nb = dom.isidenode(2, j);
    const int kbs = lev.side_bottom(j);
    auto z = [&](int k) { return lev.zcor_side(k, j); };
    auto u = [&](int k) { return fld.su2(k, j); };
    auto v = [&](int k) { return fld.sv2(k, j); };

    const double htot = 0.5 * (fld.eta2(na) + fld.eta2(nb)) + dom.dps(j);
    if (htot <= 0.0) parallel_abort("STEP: htot(9.1)");
    const double hs = side_mean(nud.sav_height, na, nb);
    const double dens = side_mean(nud.sav_density, na, nb);
    const double alpha = side_mean(nud.sav_drag_factor, na, nb);

    double ui = 0.0, vi = 0.0;
    // Trapezoidal rule over the layers: 2 m thick with 0.1 and 0.3 m/s at its two levels, a layer
    // adds 0.4 m2/s.
    for (int k = kbs; k <= nvrt - 1; ++k) {
      ui += 0.5 * (z(k + 1) - z(k)) * (u(k) + u(k + 1));
      vi += 0.5 * (z(k + 1) - z(k)) * (v(k) + v(k + 1));
    }
    stp.uv_int_side(1, j) = ui;
    stp.uv_int_side(2, j) = vi;

    // The drag is linearised with the advected speed one level above the bottom: a coefficient of
    // 0.0025 at 0.4 m/s gives cdu = 0.001 m/s.
    const double bu = mom.btrack_side(1, kbs + 1, j), bv = mom.btrack_side(2, kbs + 1, j);
    const double ub = std::sqrt(bu * bu + bv * bv);
    const double cdu = mix.bottom_drag_coef_side(j) * ub;
    stp.cdu_side(j) = cdu;
    stp.drag_side(j) = sav ? cdu / (1.0 + dt * alpha * ub) : cdu;
    const double drag = stp.drag_side(j);

    // Plants that reach within 1% of the surface count as emergent: 1.985 m in 2 m of water does,
    // since 1.98 is not above it. This also keeps htot - hs positive in the logarithm below.
    const bool submerged = c099 * htot > hs;
    if (sav && nvrt - kbs >= 2 && hs > 0.0) {
      const double zt = z(kbs) + hs;
      double usum = 0.0;
      for (int k = kbs; k <= nvrt - 1; ++k) {
        // Only the part of a layer below the plant tops counts. With tops 0.3 m up a 0.5 m layer,
        // f = 0.6 and the upper velocity is interpolated there.
        if (!(zt > z(k))) continue;
        const double dz = std::min(zt, z(k + 1)) - z(k);
        const double f = dz / (z(k + 1) - z(k));
        const double ut = (1.0 - f) * u(k) + f * u(k + 1), vt = (1.0 - f) * v(k) + f * v(k + 1);
        usum += dz * 0.5 * (std::sqrt(u(k) * u(k) + v(k) * v(k)) + std::sqrt(ut * ut + vt * vt));
      }
      const double ubar = usum / std::min(htot, hs);
      stp.sav_drag_side(j) = ubar * dt * alpha;
      if (submerged) {
        const double rr = ub * cdu / 9.81 / htot;
        // The floor of 1e-5 keeps the logarithm finite in still water, where rr is 0.
        const double s = std::log10(std::max(rr, 1e-5) * (htot - hs) / hs);
        const double x = (-c085 * s - c032) * std::sqrt(std::sqrt(dens) / hs) * (zt - z(kbs + 1));
        stp.sav_fac_side(j) = std::min(10.0, std::max(0.0, std::exp(x) - 1.0));
      }
    }

    // A single layer has its own form, with the friction in the denominator: htot = 2, dt = 100
    // and cdu = 0.001 give 4 / 2.1 = 1.905 without vegetation.
    if (nvrt == kbs + 1) {
      double d = htot + dt * cdu;
      if (sav) d += dt * htot * alpha * ub;
      if (d <= 0.0)
        abort_ff("Impossible dry 53:", d, htot, dom.iplg(na), dom.iplg(nb));
      stp.hhat(j) = htot * htot / d;
    } else {
      // Here the friction is subtracted, so a thin column can go negative: 0.05 m less 100 * 0.001
      // is -0.05, which becomes 0 only when ihhat is 1.
      double h = htot - dt * drag;
      if (sav) {
        const double sd = stp.sav_drag_side(j);
        // With sd = 1, submerged plants take off half of their height plus a drag term, while
        // emergent ones halve the whole depth.
        if (submerged)
          h -= sd / (sd + 1.0) * (hs + dt * stp.sav_fac_side(j) * drag);
        else
          h = h / (sd + 1.0);
      }
      if (param.ihhat == 1) h = std::max(0.0, h);
      stp.hhat(j) = h;
    }
  }
}

void step_first_preparation() {
  prepare_boundary_elevations();
  prepare_side_terms();
  mom.side_grad_prep.fill(0.0);
  if (par.myrank == 0) mirror_ff("done 1st preparation");
}

}  // namespace korvel
