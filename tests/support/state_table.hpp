// The model-state arrays of the allocation phase as a table: name, element type and
// extents (with lower bounds) of every array, in allocation order, computed from the current
// sizes. `for_each_state_array` hands each row to a visitor
//   v(name, array, type, {dims...})
// so that tests can check shapes, values or poison the arrays through one list.
#pragma once

#include <mpi.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "init/init_scratch.hpp"
#include "state/air_state.hpp"
#include "state/array.hpp"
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

namespace korvel::test {

// The element types that occur in the table: i4 is int, r8 is double, r4 is float, and the other
// two are the MPI types. A row states its type separately from the array, so that a visitor can
// compare the two.
enum class Elem { i4, r8, r4, request, status };

// Maps a C++ element type to its Elem. The general template has no body, so a type without a
// specialization cannot be used in a constant expression; a new element type needs an enumerator
// and a specialization together.
template <class T> constexpr Elem elem_of();
template <> constexpr Elem elem_of<int>() { return Elem::i4; }
template <> constexpr Elem elem_of<double>() { return Elem::r8; }
template <> constexpr Elem elem_of<float>() { return Elem::r4; }
template <> constexpr Elem elem_of<MPI_Request>() { return Elem::request; }
template <> constexpr Elem elem_of<MPI_Status>() { return Elem::status; }

using Dims = std::initializer_list<Dim>;

// Calls the visitor once per row, in the order written here, and hands it the array itself, not a
// copy made here. It is the same visitor object each time, so it can count or collect from row to
// row. It has to accept arrays of all five element types, as a generic lambda does. The storage
// behind the dims ends with the call, so a visitor that keeps extents must copy them, not the
// initializer list.
template <class V>
void for_each_state_array(V&& v) {
  // The sizes are read afresh on each call. The process count, grid, subdomain, vertical grid and
  // settings therefore have to be set before, and must still be those the arrays were allocated
  // with when shapes are compared.
  const int P = par.nproc;
  const int np = dom.np, ns = dom.ns, nea = dom.nea, npa = dom.npa, nsa = dom.nsa;
  const int nea2 = dom.nea2;
  const int K = vgrid.nvrt, T = param.ntracers;
  // n1 keeps one column where n is 0: iettype then has the extent 1 and tr_bc_value the last
  // extent 1, while arrays sized by n itself, such as flux_bc_value, have the extent 0. With n = 3
  // both kinds get 3.
  const int n = grd.nope_global, m = grd.mnond_global, n1 = std::max(1, n);
  const int neta = grd.neta_global, npg = grd.np_global, nsg = grd.ns_global;
  using E = Elem;

  // These four follow the process count alone, so a run with one process still has one request and
  // one status in each.
  v("rrqst", preq.rrqst, E::request, Dims{P});
  v("rstat", preq.rstat, E::status, Dims{P});
  v("srqst", preq.srqst, E::request, Dims{P});
  v("sstat", preq.sstat, E::status, Dims{P});

  // Group 1.
  v("elem_bottom", lev.elem_bottom, E::i4, Dims{nea});
  v("idry_e", lev.idry_e, E::i4, Dims{nea});
  // Sized by nea2, where idry_e takes nea. In this table only tr_el shares that extent.
  v("idry_e_2t", lev.idry_e_2t, E::i4, Dims{nea2});
  v("krig_zone_e", mom.krig_zone_e, E::i4, Dims{nea});
  v("krig_flag_e", mom.krig_flag_e, E::i4, Dims{nea});
  v("itvd_e", fld.itvd_e, E::i4, Dims{nea});
  v("zcor_elem", lev.zcor_elem, E::r8, Dims{K, nea});
  v("shape_deriv_e", geo.shape_deriv_e, E::r8, Dims{4, 2, nea});
  v("dp_initial", lev.dp_initial, E::r8, Dims{npa});
  v("node_top_level", lev.node_top_level, E::i4, Dims{npa});
  v("node_bottom", lev.node_bottom, E::i4, Dims{npa});
  v("node_bottom_init", lev.node_bottom_init, E::i4, Dims{npa});
  // Sized by np, while the node arrays around it take npa, so a loop over npa nodes must not index
  // it where npa is larger.
  v("node_bottom_res", lev.node_bottom_res, E::i4, Dims{np});
  v("idry", lev.idry, E::i4, Dims{npa});
  v("dp_clip", lev.dp_clip, E::r8, Dims{npa});
  v("zcor", lev.zcor, E::r8, Dims{K, npa});
  v("side_bottom", lev.side_bottom, E::i4, Dims{nsa});
  v("idry_s", lev.idry_s, E::i4, Dims{nsa});
  // side_nbr and side_elem_dist stop at ns; the other side arrays take nsa. A loop that touches
  // both kinds has to keep to ns.
  v("side_nbr", geo.side_nbr, E::i4, Dims{4, ns});
  v("zcor_side", lev.zcor_side, E::r8, Dims{K, nsa});
  v("side_elem_dist", geo.side_elem_dist, E::r8, Dims{ns});
  v("pframe", geo.pframe, E::r8, Dims{3, 3, npa});
  v("sigma_node", lev.sigma_node, E::r8, Dims{K, npa});
  v("quad_diag_shape", geo.quad_diag_shape, E::r8, Dims{4, 2, nea});
  v("side_nx", geo.side_nx, E::r8, Dims{nsa});
  v("side_ny", geo.side_ny, E::r8, Dims{nsa});

  // Group 2.
  v("eta1", fld.eta1, E::r8, Dims{npa});
  v("eta2", fld.eta2, E::r8, Dims{npa});
  v("we", fld.we, E::r8, Dims{K, nea});
  v("su2", fld.su2, E::r8, Dims{K, nsa});
  v("sv2", fld.sv2, E::r8, Dims{K, nsa});
  v("u_elem_node", fld.u_elem_node, E::r8, Dims{4, K, nea});
  v("v_elem_node", fld.v_elem_node, E::r8, Dims{4, K, nea});
  v("water_density", fld.water_density, E::r8, Dims{K, npa});
  v("q2", mix.q2, E::r8, Dims{K, npa});
  v("xl", mix.xl, E::r8, Dims{K, npa});
  v("xl_min_node", mix.xl_min_node, E::r8, Dims{npa});
  v("uu_node", fld.uu_node, E::r8, Dims{K, npa});
  v("vv_node", fld.vv_node, E::r8, Dims{K, npa});
  v("vertical_velocity", fld.vertical_velocity, E::r8, Dims{K, npa});
  v("bed_deform", fld.bed_deform, E::r8, Dims{npa});
  v("bed_deform_old", fld.bed_deform_old, E::r8, Dims{npa});
  v("bed_deform_now", fld.bed_deform_now, E::r8, Dims{npa});
  v("dfh", mix.dfh, E::r8, Dims{K, npa});
  v("tr_body_source", fld.tr_body_source, E::r8, Dims{T, K, nea});
  v("tr_surface_flux", fld.tr_surface_flux, E::r8, Dims{T, nea});
  v("tr_bottom_flux", fld.tr_bottom_flux, E::r8, Dims{T, nea});
  v("albedo", air.albedo, E::r8, Dims{npa});
  // The level comes first and the tracer second, the reverse of tr_body_source and
  // tr_settling_vel. With K = 11 and T = 2 the extents are 11, 2, nea instead of 2, 11, nea. The
  // total size is the same, so only a check of each extent tells them apart.
  v("vface_flux", fld.vface_flux, E::r8, Dims{K, T, nea});
  v("tr_settling_vel", fld.tr_settling_vel, E::r8, Dims{T, K, nea});
  v("tr_settling_flag", fld.tr_settling_flag, E::i4, Dims{T});

  // Group 3.
  v("elev_bc_flag", obc.elev_bc_flag, E::i4, Dims{npa});
  v("iettype", obc.iettype, E::i4, Dims{n1});
  v("ifltype", obc.ifltype, E::i4, Dims{n1});
  // The 11 is fixed and does not follow T; tr_obc_nudge and tr_nudge_factor have the same first
  // extent.
  v("itrtype", obc.itrtype, E::i4, Dims{11, n1});
  v("tr_obc_nudge", obc.tr_obc_nudge, E::r8, Dims{11, n});
  v("vel_obc_nudge_in", obc.vel_obc_nudge_in, E::r8, Dims{n});
  v("vel_obc_nudge_out", obc.vel_obc_nudge_out, E::r8, Dims{n});
  v("elev_bc_value", obc.elev_bc_value, E::r8, Dims{m, n});
  v("flux_bc_value", obc.flux_bc_value, E::r8, Dims{n});
  v("bnd_seg_area", obc.bnd_seg_area, E::r8, Dims{n});
  v("bnd_seg_length", obc.bnd_seg_length, E::r8, Dims{n});
  // The last extent 5 is common to th_dt, th_time, th_value and ath2, and the 2 before it to the
  // latter three, so these rows have to change together.
  v("th_dt", obc.th_dt, E::r8, Dims{T, 5});
  v("th_time", obc.th_time, E::r8, Dims{T, 2, 5});
  v("u_bc_side", obc.u_bc_side, E::r8, Dims{K, nsa});
  v("v_bc_side", obc.v_bc_side, E::r8, Dims{K, nsa});
  v("th_value", obc.th_value, E::r8, Dims{n, T, 2, 5});
  // Single precision, unlike the other real arrays of this group. With T = 2, K = 11 and neta = 20
  // it holds 2 * 11 * 20 * 2 * 5 = 4400 values.
  v("ath2", obc.ath2, E::r4, Dims{T, K, neta, 2, 5});
  v("u_bc_node", obc.u_bc_node, E::r8, Dims{K, m, n});
  v("v_bc_node", obc.v_bc_node, E::r8, Dims{K, m, n});
  v("flather_eta_mean", obc.flather_eta_mean, E::r8, Dims{npa});
  v("tr_bc_value", obc.tr_bc_value, E::r8, Dims{T, K, m, n1});

  // Group 4.
  v("btrack_side", mom.btrack_side, E::r8, Dims{4, K, nsa});
  v("wind_u1", air.wind_u1, E::r8, Dims{npa});
  v("wind_v1", air.wind_v1, E::r8, Dims{npa});
  v("wind_u2", air.wind_u2, E::r8, Dims{npa});
  v("wind_v2", air.wind_v2, E::r8, Dims{npa});
  v("wind_u", air.wind_u, E::r8, Dims{npa});
  v("wind_v", air.wind_v, E::r8, Dims{npa});
  v("wind_stress", air.wind_stress, E::r8, Dims{2, npa});
  v("iadv", mom.iadv, E::i4, Dims{npa});
  v("windfactor", air.windfactor, E::r8, Dims{npa});
  v("air_pressure1", air.air_pressure1, E::r8, Dims{npa});
  v("air_temperature", air.air_temperature, E::r8, Dims{npa});
  v("specific_humidity", air.specific_humidity, E::r8, Dims{npa});
  v("air_pressure2", air.air_pressure2, E::r8, Dims{npa});
  v("air_temperature2", air.air_temperature2, E::r8, Dims{npa});
  v("specific_humidity2", air.specific_humidity2, E::r8, Dims{npa});
  v("air_pressure", air.air_pressure, E::r8, Dims{npa});
  v("total_heat_flux", air.total_heat_flux, E::r8, Dims{npa});
  v("solar_radiation", air.solar_radiation, E::r8, Dims{npa});
  v("tau_air_x", air.tau_air_x, E::r8, Dims{npa});
  v("tau_air_y", air.tau_air_y, E::r8, Dims{npa});
  v("sensible_flux", air.sensible_flux, E::r8, Dims{npa});
  v("latent_heat", air.latent_heat, E::r8, Dims{npa});
  v("upward_longwave", air.upward_longwave, E::r8, Dims{npa});
  v("downward_longwave", air.downward_longwave, E::r8, Dims{npa});
  v("coriolis_side", mom.coriolis_side, E::r8, Dims{nsa});
  v("bottom_drag_coef_side", mix.bottom_drag_coef_side, E::r8, Dims{nsa});
  v("bottom_drag_coef", mix.bottom_drag_coef, E::r8, Dims{npa});
  v("manning_n", mix.manning_n, E::r8, Dims{npa});
  v("roughness", mix.roughness, E::r8, Dims{npa});
  v("dfv", mix.dfv, E::r8, Dims{K, npa});
  v("elev_nudge", nud.elev_nudge, E::r8, Dims{npa});
  v("uv_nudge", nud.uv_nudge, E::r8, Dims{npa});
  v("hdif", mix.hdif, E::r8, Dims{K, npa});
  v("shapiro_side", mom.shapiro_side, E::r8, Dims{nsa});
  v("hvis_side", mom.hvis_side, E::r8, Dims{2, K, nsa});
  v("precipitation", air.precipitation, E::r8, Dims{npa});
  v("evaporation", air.evaporation, E::r8, Dims{npa});
  v("side_grad_prep", mom.side_grad_prep, E::r8, Dims{2, K, nsa});
  // The one row that gives a lower bound, 0, for an extent. A visitor that compares or indexes by
  // these dims has to respect the bounds and not just the lengths.
  v("wcont_matrix", mom.wcont_matrix, E::r8, Dims{Dim(0, grd.mnei_p), np});
  v("tr_nudge_factor", nud.tr_nudge_factor, E::r8, Dims{11, npa});
  v("side_vec_prep2", mom.side_vec_prep2, E::r8, Dims{2, K, nsa});
  v("tpot_lat_factor", mom.tpot_lat_factor, E::r8, Dims{3, npa});
  v("dahv", maxima.dahv, E::r8, Dims{2, npa});
  v("elev_max", maxima.elev_max, E::r8, Dims{npa});
  v("dahv_max_uv", maxima.dahv_max_uv, E::r8, Dims{2, npa});
  v("dahv_max", maxima.dahv_max, E::r8, Dims{npa});
  v("diffmax", mix.diffmax, E::r8, Dims{npa});
  v("diffmin", mix.diffmin, E::r8, Dims{npa});
  v("dfq1", mix.dfq1, E::r8, Dims{K, npa});
  v("dfq2", mix.dfq2, E::r8, Dims{K, npa});
  // The work arrays have room beyond the plain counts. For nsa = 100, K = 11 and T = 2, rwork gets
  // 100 + 11 + 2 + 12 = 125 elements.
  v("iwork_e", init_scratch.iwork_e, E::i4, Dims{nea + 23});
  v("iwork_s_global", init_scratch.iwork_s_global, E::i4, Dims{nsg});
  v("rwork", init_scratch.rwork, E::r8, Dims{nsa + K + T + 12});
  v("profile_k", init_scratch.profile_k, E::r8, Dims{12, K});
  // The second extent never falls below 3: K = 2 gives 12 by 3, where profile_k has 12 by 2. From
  // K = 3 on the two shapes agree.
  v("profile_k3", init_scratch.profile_k3, E::r8, Dims{12, std::max(3, K)});
  v("water_type", air.water_type, E::i4, Dims{npa});
  v("density_mean_elem", fld.density_mean_elem, E::r8, Dims{K, nea});
  v("density_elem", fld.density_elem, E::r8, Dims{K, nea});
  v("eta_init", fld.eta_init, E::r8, Dims{npa});
  v("sav_drag_factor", nud.sav_drag_factor, E::r8, Dims{npa});
  v("sav_height", nud.sav_height, E::r8, Dims{npa});
  v("sav_density", nud.sav_density, E::r8, Dims{npa});

  // Group 5.
  v("tr_el", fld.tr_el, E::r8, Dims{T, K, nea2});
  v("tr_nd0", fld.tr_nd0, E::r8, Dims{T, K, npa});
  v("tr_nd", fld.tr_nd, E::r8, Dims{T, K, npa});

  // Group 6.
  v("rwork_p_global", init_scratch.rwork_p_global, E::r4, Dims{npg});
  // The three nudging arrays have the extents of tr_nd but hold floats, so a double such as 0.1
  // does not survive storage here exactly.
  v("tr_nudge_rec1", nud.tr_nudge_rec1, E::r4, Dims{T, K, npa});
  v("tr_nudge_rec2", nud.tr_nudge_rec2, E::r4, Dims{T, K, npa});
  v("tr_nudge_target", nud.tr_nudge_target, E::r4, Dims{T, K, npa});
}

// Every state group back to its empty default.
inline void release_model_state() {
  // Covers each group that for_each_state_array takes an array from. A row from a new group needs
  // its line here too, or its contents would carry over into the next test. The counts in dom,
  // grd, vgrid and param stay, so after this call alone the table still reports the former
  // extents.
  preq = PointRequests();
  lev = LevelsState();
  geo = StartupGeometry();
  fld = ModelFields();
  obc = ObcForcing();
  air = AirForcing();
  mix = FrictionMixing();
  mom = MomentumWork();
  nud = NudgingVegetation();
  maxima = RunningMaxima();
  // This group is emptied through its own release, not by assigning a new object as above.
  init_scratch.release();
}

}  // namespace korvel::test
