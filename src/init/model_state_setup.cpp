// Phase 5 (allocation of the model state), phase 7 (its first values) and phase 36 (release
// of the scratch arrays of the initialisation).
#include "init/model_state_setup.hpp"

#include <mpi.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>

#include "init/init_phases.hpp"
#include "init/init_scratch.hpp"
#include "runtime/abort.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/maxima_state.hpp"
#include "state/mixing_state.hpp"
#include "state/momentum_state.hpp"
#include "state/nudging_state.hpp"
#include "state/obc_state.hpp"
#include "state/parallel_state.hpp"
#include "state/request_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

// Work arrays shared by the initialisation phases. init_allocate_state sizes them, later phases
// such as the loading of the nudging records borrow them, and init_release_scratch gives them up,
// so nothing after that call may use them.
InitScratch init_scratch;

namespace {

std::string injected_fault;

// Creates `a` with the given dimensions, every element value-initialised; a failure stops
// the run with `msg`.
template <class T, int R, class... D>
void create(std::string_view msg, std::string_view name, Array<T, R>& a, D... dims) {
  alloc_or_abort(msg, [&] {
    // Thrown before the resize and inside the lambda given to alloc_or_abort, so an injected
    // failure takes the same path as really running out of memory.
    if (!injected_fault.empty() && name == injected_fault) throw std::bad_alloc();
    a.resize(dims...);
  });
}

}  // namespace

// The name is compared only while arrays are being created, so the hook has an effect only when
// set before init_allocate_state. It stays set until another name, or an empty one, replaces it.
void set_state_allocation_fault(const std::string& array_name) { injected_fault = array_name; }

// The array's own name is the one the fault hook matches.
#define KORVEL_CREATE(msg, owner, name, ...) create(msg, #name, owner.name, __VA_ARGS__)

// Sizes the state arrays from counts that must already be known: the process count, the subdomain
// and global grid counts, the number of levels and the parameters. Apart from the request and
// status arrays, creations share one message per group, so the message of a failed run tells the
// group and not the array. init_fill_state and the readers of later phases write into these arrays
// and rely on their sizes.
void init_allocate_state() {
  const int nproc = par.nproc;
  const int np = dom.np, ns = dom.ns;
  // npa, nea and nsa count the augmented subdomain. Arrays sized by np or ns instead, such as
  // node_bottom_res and side_nbr, must not be indexed up to the augmented counts.
  const int nea = dom.nea, npa = dom.npa, nsa = dom.nsa, nea2 = dom.nea2;
  const int K = vgrid.nvrt, T = param.ntracers;
  // n1 keeps room for at least one segment when the grid has no open boundary: n = 0 gives n1 = 1,
  // while arrays sized by n itself become empty.
  const int n = grd.nope_global, m = grd.mnond_global, n1 = std::max(1, n);
  const int neta = grd.neta_global;

  // Request and status arrays, each with its own message.
  create("main: rrqst allocation failure", "rrqst", preq.rrqst, nproc);
  // MPI treats a null request as already complete, so a wait over the whole array does not block
  // on slots for which no message was started.
  preq.rrqst.fill(MPI_REQUEST_NULL);
  create("main: rstat allocation failure", "rstat", preq.rstat, nproc);
  create("main: srqst allocation failure", "srqst", preq.srqst, nproc);
  preq.srqst.fill(MPI_REQUEST_NULL);
  create("main: sstat allocation failure", "sstat", preq.sstat, nproc);

  // Group 1: flags, bottom indices, level heights and start-up geometry.
  {
    constexpr std::string_view g = "MAIN: grid geometry arrays allocation failure";
    KORVEL_CREATE(g, lev, elem_bottom, nea);
    KORVEL_CREATE(g, lev, idry_e, nea);
    // Covers nea2 elements where idry_e covers nea; tr_el below is the other array sized this way.
    KORVEL_CREATE(g, lev, idry_e_2t, nea2);
    KORVEL_CREATE(g, mom, krig_zone_e, nea);
    KORVEL_CREATE(g, mom, krig_flag_e, nea);
    KORVEL_CREATE(g, fld, itvd_e, nea);
    KORVEL_CREATE(g, lev, zcor_elem, K, nea);
    KORVEL_CREATE(g, geo, shape_deriv_e, 4, 2, nea);
    KORVEL_CREATE(g, lev, dp_initial, npa);
    KORVEL_CREATE(g, lev, node_top_level, npa);
    KORVEL_CREATE(g, lev, node_bottom, npa);
    KORVEL_CREATE(g, lev, node_bottom_init, npa);
    KORVEL_CREATE(g, lev, node_bottom_res, np);
    KORVEL_CREATE(g, lev, idry, npa);
    KORVEL_CREATE(g, lev, dp_clip, npa);
    KORVEL_CREATE(g, lev, zcor, K, npa);
    KORVEL_CREATE(g, lev, side_bottom, nsa);
    KORVEL_CREATE(g, lev, idry_s, nsa);
    KORVEL_CREATE(g, geo, side_nbr, 4, ns);
    KORVEL_CREATE(g, lev, zcor_side, K, nsa);
    KORVEL_CREATE(g, geo, side_elem_dist, ns);
    KORVEL_CREATE(g, geo, pframe, 3, 3, npa);
    KORVEL_CREATE(g, lev, sigma_node, K, npa);
    KORVEL_CREATE(g, geo, quad_diag_shape, 4, 2, nea);
    KORVEL_CREATE(g, geo, side_nx, nsa);
    KORVEL_CREATE(g, geo, side_ny, nsa);
  }

  // Group 2: dynamic fields.
  {
    constexpr std::string_view g = "MAIN: dynamical arrays allocation failure";
    KORVEL_CREATE(g, fld, eta1, npa);
    KORVEL_CREATE(g, fld, eta2, npa);
    KORVEL_CREATE(g, fld, we, K, nea);
    KORVEL_CREATE(g, fld, su2, K, nsa);
    KORVEL_CREATE(g, fld, sv2, K, nsa);
    KORVEL_CREATE(g, fld, u_elem_node, 4, K, nea);
    KORVEL_CREATE(g, fld, v_elem_node, 4, K, nea);
    KORVEL_CREATE(g, fld, water_density, K, npa);
    KORVEL_CREATE(g, mix, q2, K, npa);
    KORVEL_CREATE(g, mix, xl, K, npa);
    KORVEL_CREATE(g, mix, xl_min_node, npa);
    KORVEL_CREATE(g, fld, uu_node, K, npa);
    KORVEL_CREATE(g, fld, vv_node, K, npa);
    KORVEL_CREATE(g, fld, vertical_velocity, K, npa);
    KORVEL_CREATE(g, fld, bed_deform, npa);
    KORVEL_CREATE(g, fld, bed_deform_old, npa);
    KORVEL_CREATE(g, fld, bed_deform_now, npa);
    KORVEL_CREATE(g, mix, dfh, K, npa);
    KORVEL_CREATE(g, fld, tr_body_source, T, K, nea);
    KORVEL_CREATE(g, fld, tr_surface_flux, T, nea);
    KORVEL_CREATE(g, fld, tr_bottom_flux, T, nea);
    KORVEL_CREATE(g, air, albedo, npa);
    KORVEL_CREATE(g, fld, vface_flux, K, T, nea);
    KORVEL_CREATE(g, fld, tr_settling_vel, T, K, nea);
    KORVEL_CREATE(g, fld, tr_settling_flag, T);
  }

  // Group 3: open-boundary forcing.
  {
    constexpr std::string_view g = "MAIN: 1st bnd forcings allocation failure";
    KORVEL_CREATE(g, obc, elev_bc_flag, npa);
    KORVEL_CREATE(g, obc, iettype, n1);
    KORVEL_CREATE(g, obc, ifltype, n1);
    KORVEL_CREATE(g, obc, itrtype, n_tr_modules, n1);
    KORVEL_CREATE(g, obc, tr_obc_nudge, n_tr_modules, n);
    KORVEL_CREATE(g, obc, vel_obc_nudge_in, n);
    KORVEL_CREATE(g, obc, vel_obc_nudge_out, n);
    // Indexed by node along the segment, then by segment. The harmonic amplitudes read from
    // bctides.in have the segment first and the node second.
    KORVEL_CREATE(g, obc, elev_bc_value, m, n);
    KORVEL_CREATE(g, obc, flux_bc_value, n);
    KORVEL_CREATE(g, obc, bnd_seg_area, n);
    KORVEL_CREATE(g, obc, bnd_seg_length, n);
    KORVEL_CREATE(g, obc, th_dt, T, 5);
    KORVEL_CREATE(g, obc, th_time, T, 2, 5);
    KORVEL_CREATE(g, obc, u_bc_side, K, nsa);
    KORVEL_CREATE(g, obc, v_bc_side, K, nsa);
    KORVEL_CREATE(g, obc, th_value, n, T, 2, 5);
    KORVEL_CREATE(g, obc, ath2, T, K, neta, 2, 5);
    KORVEL_CREATE(g, obc, u_bc_node, K, m, n);
    KORVEL_CREATE(g, obc, v_bc_node, K, m, n);
    KORVEL_CREATE(g, obc, flather_eta_mean, npa);
    // One value per tracer, level, node and segment. For tracer kind 2 the reader of bctides.in
    // fills only level 1 and node 1 of the segment.
    KORVEL_CREATE(g, obc, tr_bc_value, T, K, m, n1);
  }

  // Groups 4 and 5: everything else, then the tracers.
  {
    constexpr std::string_view g = "MAIN: other allocation failure";
    KORVEL_CREATE(g, mom, btrack_side, 4, K, nsa);
    KORVEL_CREATE(g, air, wind_u1, npa);
    KORVEL_CREATE(g, air, wind_v1, npa);
    KORVEL_CREATE(g, air, wind_u2, npa);
    KORVEL_CREATE(g, air, wind_v2, npa);
    KORVEL_CREATE(g, air, wind_u, npa);
    KORVEL_CREATE(g, air, wind_v, npa);
    KORVEL_CREATE(g, air, wind_stress, 2, npa);
    KORVEL_CREATE(g, mom, iadv, npa);
    KORVEL_CREATE(g, air, windfactor, npa);
    KORVEL_CREATE(g, air, air_pressure1, npa);
    KORVEL_CREATE(g, air, air_temperature, npa);
    KORVEL_CREATE(g, air, specific_humidity, npa);
    KORVEL_CREATE(g, air, air_pressure2, npa);
    KORVEL_CREATE(g, air, air_temperature2, npa);
    KORVEL_CREATE(g, air, specific_humidity2, npa);
    KORVEL_CREATE(g, air, air_pressure, npa);
    KORVEL_CREATE(g, air, total_heat_flux, npa);
    KORVEL_CREATE(g, air, solar_radiation, npa);
    KORVEL_CREATE(g, air, tau_air_x, npa);
    KORVEL_CREATE(g, air, tau_air_y, npa);
    KORVEL_CREATE(g, air, sensible_flux, npa);
    KORVEL_CREATE(g, air, latent_heat, npa);
    KORVEL_CREATE(g, air, upward_longwave, npa);
    KORVEL_CREATE(g, air, downward_longwave, npa);
    KORVEL_CREATE(g, mom, coriolis_side, nsa);
    KORVEL_CREATE(g, mix, bottom_drag_coef_side, nsa);
    KORVEL_CREATE(g, mix, bottom_drag_coef, npa);
    KORVEL_CREATE(g, mix, manning_n, npa);
    KORVEL_CREATE(g, mix, roughness, npa);
    KORVEL_CREATE(g, mix, dfv, K, npa);
    KORVEL_CREATE(g, nud, elev_nudge, npa);
    KORVEL_CREATE(g, nud, uv_nudge, npa);
    KORVEL_CREATE(g, mix, hdif, K, npa);
    KORVEL_CREATE(g, mom, shapiro_side, nsa);
    KORVEL_CREATE(g, mom, hvis_side, 2, K, nsa);
    KORVEL_CREATE(g, air, precipitation, npa);
    KORVEL_CREATE(g, air, evaporation, npa);
    KORVEL_CREATE(g, mom, side_grad_prep, 2, K, nsa);
    // The first index starts at 0, so each of the np nodes has mnei_p + 1 entries: with mnei_p = 8
    // the index runs from 0 to 8, nine values.
    KORVEL_CREATE(g, mom, wcont_matrix, Dim(0, grd.mnei_p), np);
    KORVEL_CREATE(g, nud, tr_nudge_factor, n_tr_modules, npa);
    KORVEL_CREATE(g, mom, side_vec_prep2, 2, K, nsa);
    KORVEL_CREATE(g, mom, tpot_lat_factor, 3, npa);
    KORVEL_CREATE(g, maxima, dahv, 2, npa);
    KORVEL_CREATE(g, maxima, elev_max, npa);
    KORVEL_CREATE(g, maxima, dahv_max_uv, 2, npa);
    KORVEL_CREATE(g, maxima, dahv_max, npa);
    KORVEL_CREATE(g, mix, diffmax, npa);
    KORVEL_CREATE(g, mix, diffmin, npa);
    KORVEL_CREATE(g, mix, dfq1, K, npa);
    KORVEL_CREATE(g, mix, dfq2, K, npa);
    KORVEL_CREATE(g, init_scratch, iwork_e, nea + 23);
    KORVEL_CREATE(g, init_scratch, iwork_s_global, grd.ns_global);
    // check_grid_options has already refused a grid with nsa below npa or nea, so the length is
    // enough for one value per node, element or side. With nsa = 100, K = 10 and T = 2 it is 124.
    KORVEL_CREATE(g, init_scratch, rwork, nsa + K + T + 12);
    KORVEL_CREATE(g, init_scratch, profile_k, 12, K);
    // Unlike profile_k, this has at least 3 columns: K = 2 gives 12 by 3, K = 20 gives 12 by 20.
    KORVEL_CREATE(g, init_scratch, profile_k3, 12, std::max(3, K));
    KORVEL_CREATE(g, air, water_type, npa);
    KORVEL_CREATE(g, fld, density_mean_elem, K, nea);
    KORVEL_CREATE(g, fld, density_elem, K, nea);
    KORVEL_CREATE(g, fld, eta_init, npa);
    KORVEL_CREATE(g, nud, sav_drag_factor, npa);
    KORVEL_CREATE(g, nud, sav_height, npa);
    KORVEL_CREATE(g, nud, sav_density, npa);

    KORVEL_CREATE(g, fld, tr_el, T, K, nea2);
    KORVEL_CREATE(g, fld, tr_nd0, T, K, npa);
    KORVEL_CREATE(g, fld, tr_nd, T, K, npa);
  }

  // Group 6: the node work vector of the nudging series and the nudging records.
  {
    constexpr std::string_view g = "INIT: alloc failed (56)";
    // rwork_p_global spans the global nodes on every process, since a nudging record is read for
    // all nodes before the held ones are picked out.
    KORVEL_CREATE(g, init_scratch, rwork_p_global, grd.np_global);
    KORVEL_CREATE(g, nud, tr_nudge_rec1, T, K, npa);
    KORVEL_CREATE(g, nud, tr_nudge_rec2, T, K, npa);
    KORVEL_CREATE(g, nud, tr_nudge_target, T, K, npa);
  }
}

#undef KORVEL_CREATE

// Needs the sizes set by init_allocate_state. It must also run before the boundary input is read,
// because these fills would otherwise wipe out values taken from bctides.in.
void init_fill_state() {
  air.air_pressure1.fill(0.0);
  fld.valid_tmin = -5.0;
  fld.valid_tmax = 40.0;
  fld.valid_smin = 0.0;
  fld.valid_smax = 42.0;
  air.air_pressure2.fill(0.0);
  air.air_pressure.fill(param.prmsl_ref);
  // -99: not given by any boundary input.
  obc.u_bc_node.fill(-99.0);
  obc.v_bc_node.fill(-99.0);
  // In bctides.in only flow kind -1 supplies this value, at the nodes of its own segment; the
  // other nodes keep the marker through that reading.
  obc.flather_eta_mean.fill(-99.0);
  obc.u_bc_side.fill(-99.0);
  obc.v_bc_side.fill(-99.0);
  air.sflux_th_flux1 = 0.0;
  air.sflux_th_flux2 = 0.0;
  // Below any elevation or speed a step can produce.
  maxima.elev_max.fill(double(-1.0e34f));
  maxima.dahv_max.fill(-1.0);
  maxima.dahv_max_uv.fill(0.0);
  fld.tr_el.fill(0.0);
  fld.tr_settling_flag.fill(0);
  fld.tr_settling_vel.fill(0.0);
  // The list holds addresses because an initializer list of the arrays themselves would hold
  // copies, and the fills would then leave the state unchanged.
  for (Array1<double>* a :
       {&air.air_temperature, &air.specific_humidity, &air.air_temperature2,
        &air.specific_humidity2, &air.solar_radiation, &air.sensible_flux, &air.latent_heat,
        &air.upward_longwave, &air.downward_longwave, &air.total_heat_flux, &air.wind_u,
        &air.wind_v})
    a->fill(0.0);
  mix.q2.fill(0.0);
  mix.xl.fill(0.0);
  mix.dfq1.fill(0.0);
  mix.dfq2.fill(0.0);
  air.evaporation.fill(0.0);
  air.precipitation.fill(0.0);
}

// Called as the last step of model_init. A phase that borrows a work vector from init_scratch must
// come before it.
void init_release_scratch() { init_scratch.release(); }

}  // namespace korvel
