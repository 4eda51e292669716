// Initial diagnostic state: the copies of the initial elevation, and, once the outputs exist,
// the depths at the start step, levels, node velocities, densities, the initial surface fluxes
// and the flags of the nodes whose elevation is imposed.
#include <algorithm>

#include "init/air_calls.hpp"
#include "init/init_phases.hpp"
#include "numerics/elem_index.hpp"
#include "numerics/eqstate.hpp"
#include "numerics/levels.hpp"
#include "numerics/nodalvel.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/obc_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

// Every process may call this; only rank 0 writes the line, so the log holds it once.
void progress(const char* text) {
  if (par.myrank == 0) mirror_line(ff(text));
}

// Bed displacement reached at the start step and the node, side and element depths.
void depths_at_start(int iths) {
  Subdomain& d = dom;
  for (int i = 1; i <= d.npa; ++i) {
    const double ib = static_cast<double>(param.ibdef);
    // The displacement grows linearly over the first ibdef steps and then stays at its full value.
    // With ibdef 10 and bed_deform 2.0, a start at step 4 gives 0.8 and a start at step 25 gives
    // 2.0. Dividing by a double keeps the fraction from being truncated.
    fld.bed_deform_old(i) = fld.bed_deform(i) / ib * static_cast<double>(std::min(iths, param.ibdef));
    if (param.imm == 1) {
      d.dp(i) = lev.dp_initial(i) - fld.bed_deform_old(i);
    } else if (param.imm == 2) {
      double bedvel[3] = {0.0, 0.0, 0.0};
      bed_deform_formula(static_cast<double>(iths) * param.dt, d.x(i), d.y(i), d.dp(i), bedvel);
    }
    // The cap at h_s has to follow the bed update above, since it copies the depth of the start
    // step.
    if (vgrid.ivcor == 2) lev.dp_clip(i) = std::min(d.dp(i), vgrid.h_s);
  }
  for (int j = 1; j <= d.nsa; ++j)
    d.dps(j) = (d.dp(d.isidenode(1, j)) + d.dp(d.isidenode(2, j))) / 2.0;
  // An element takes its shallowest node, whereas a side takes the mean of its two ends: node
  // depths 3, 5 and 4 give an element depth of 3.
  for (int i = 1; i <= d.nea; ++i) {
    double m = d.dp(d.elnode(1, i));
    for (int j = 2; j <= d.i34(i); ++j) m = std::min(m, d.dp(d.elnode(j, i)));
    d.dpe(i) = m;
  }
}

void densities() {
  const int nvrt = vgrid.nvrt;
  // Columns of dry nodes and elements are skipped below and so keep -99.
  fld.water_density.fill(-99.0);
  fld.density_elem.fill(-99.0);
  EqstateMemo node_rho, elem_rho;
  for (int i = 1; i <= dom.npa; ++i) {
    if (lev.idry(i) == 1) continue;
    // Levels under the bottom index take the height of the bottom level but the tracers of their
    // own level: with bottom index 3, levels 1 and 2 use the height of level 3.
    for (int k = 1; k <= nvrt; ++k)
      fld.water_density(k, i) =
          node_rho(1, dom.iplg(i), fld.tr_nd(1, k, i), fld.tr_nd(2, k, i),
                   lev.zcor(std::max(k, lev.node_bottom(i)), i));
  }
  for (int i = 1; i <= dom.nea; ++i) {
    if (lev.idry_e(i) == 1) continue;
    for (int k = 1; k <= nvrt; ++k)
      fld.density_elem(k, i) =
          elem_rho(2, dom.ielg(i), fld.tr_el(1, k, i), fld.tr_el(2, k, i),
                   lev.zcor_elem(std::max(k, lev.elem_bottom(i)), i));
  }
  if (param.ibcc_mean == 1 || (param.ihot == 0 && param.flag_ic(1) == 2))
    ts_profile_to_elem();
  else
    fld.density_mean_elem.fill(0.0);
}

void initial_surface_fluxes() {
  AirForcing& a = air;
  init_surface_fluxes(a.wind_t1, a.wind_u1, a.wind_v1, a.air_pressure1, a.air_temperature,
                      a.specific_humidity, a.solar_radiation, a.sensible_flux, a.latent_heat,
                      a.upward_longwave, a.downward_longwave, a.tau_air_x, a.tau_air_y,
                      param.nws, a.sflux_th_flux1, a.sflux_th_flux2);
  // Losses count negative and downward longwave positive: sensible 20, latent 80, upward 400 and
  // downward 350 give -150. Solar radiation is not part of this sum.
  for (int i = 1; i <= dom.npa; ++i)
    a.total_heat_flux(i) =
        -a.sensible_flux(i) - a.latent_heat(i) - a.upward_longwave(i) + a.downward_longwave(i);
}

// Nodes of the segments with an elevation condition, on every process that holds them.
void imposed_elevation_flags() {
  obc.elev_bc_flag.fill(0);
  for (int k = 1; k <= grd.nope_global; ++k) {
    if (obc.iettype(k) == 0) continue;
    // The segment lists use global node numbers, so each process scans them whole and marks just
    // the nodes it holds, without any exchange.
    for (int j = 1; j <= grd.nond_global(k); ++j) {
      int local = 0;
      if (dom.node_local(grd.iond_global(k, j), local)) obc.elev_bc_flag(local) = 1;
    }
  }
}

}  // namespace

// The current elevation eta2 must already be set, as both copies are taken from it.
void init_eta_copies() {
  for (int i = 1; i <= dom.npa; ++i) {
    fld.eta1(i) = fld.eta2(i);
    fld.eta_init(i) = fld.eta2(i);
  }
}

// The order matters: densities() reads the level heights, bottom indices and dry flags, so it
// comes after the level computation, which in turn follows the start depths.
void init_diagnostic_state(int iths) {
  depths_at_start(iths);

  if (param.inunfl != 0)
    levels1(iths, iths, param.ihot == 2);
  else
    levels0(iths, iths);
  progress("done computing initial vgrid...");

  nodalvel();
  progress("done computing initial nodal vel...");

  densities();
  progress("done computing initial density...");

  if (param.ihconsv != 0) {
    initial_surface_fluxes();
    progress("heat budge model completes...");
  }

  imposed_elevation_flags();
}

}  // namespace korvel
