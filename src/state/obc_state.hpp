// Open-boundary forcing: boundary types of the open segments, nudging factors, the boundary
// values at nodes, sides and segments, and the two held records of the boundary series.
//
//   struct ObcForcing, instance `obc`:
//     elev_bc_flag, iettype, ifltype, itrtype, tr_obc_nudge, vel_obc_nudge_in,
//     vel_obc_nudge_out, elev_bc_value, flux_bc_value, bnd_seg_area, bnd_seg_length,
//     th_dt, th_time, th_value, ath2, u_bc_side, v_bc_side, u_bc_node, v_bc_node,
//     flather_eta_mean, tr_bc_value;
//     set by the open-boundary set-up ("bctides.in"): ntpot, tpot_min_depth, tpot_species,
//     tamp, tpot_freq, tpot_nodal, tpot_phase, nbfreq, amig, bfr_nodal, bfr_phase,
//     elev_bc_amp, elev_bc_phase, u_bc_amp, u_bc_phase, v_bc_amp, v_bc_phase,
//     discharge_rating_coef, the counters n_elev_th_bnd .. n_tr_nc_nodes, any_flow_bnd,
//     tr_th_series; by the series set-up: elev_th_series, flux_th_series, th3d_dt,
//     th3d_time, ncid_elev_nc, ncid_uv_nc, ncid_tr_nc
//
// n = nope_global, m = mnond_global. `iettype`, `ifltype`, `itrtype` and `tr_bc_value` always
// hold at least one segment slot (max(1, n)); the other per-segment arrays are empty without
// open boundaries. -99 marks a velocity or mean-elevation entry that no input has given
// (init_fill_state); every other entry starts at 0. The tidal-potential arrays exist only
// when ntpot >= 1, the frequency arrays only when nbfreq >= 1. Phases are in radians. Series
// slots (last index of th_dt, th_time,
// th_value, ath2): 1 elevation, 2 flow/velocity, 5 tracers.
#pragma once

#include <vector>

#include "state/array.hpp"

namespace korvel {

struct ObcForcing {
  Array1<int> elev_bc_flag;        // (npa) 1 where the node carries an imposed elevation [nondim]

  // Per open segment.
  Array1<int> iettype;             // (max(1, n)) elevation boundary type of each segment [nondim]
  Array1<int> ifltype;             // (max(1, n)) flow boundary type of each segment [nondim]
  Array2<int> itrtype;             // (11, max(1, n)) tracer boundary type per module [nondim]
  Array2<double> tr_obc_nudge;     // (11, n) tracer boundary nudging factor per module [nondim]
  Array1<double> vel_obc_nudge_in;   // (n) first velocity nudging factor [nondim]
  Array1<double> vel_obc_nudge_out;  // (n) second velocity nudging factor [nondim]
  // (m, n) elevation boundary values per boundary node and segment [m]
  Array2<double> elev_bc_value;
  Array1<double> flux_bc_value;    // (n) discharge of each segment [m3 s-1]
  Array1<double> bnd_seg_area;     // (n) wet cross-section of each flow-boundary segment [m2]
  Array1<double> bnd_seg_length;   // (n) wet length of each flow-boundary segment [m]

  // Boundary series: two held records each.
  Array2<double> th_dt;            // (ntracers, 5) record interval per tracer and slot [s]
  Array3<double> th_time;          // (ntracers, 2, 5) times of the two held records [s]
  // (n, ntracers, 2, 5) the two held records of the text series: segment, value, record, slot
  // [unit of the series]
  Array<double, 4> th_value;
  // (ntracers, nvrt, neta_global, 2, 5) the two held records of the netCDF series: component,
  // level, boundary node, record, slot [unit of the series]
  Array<float, 5> ath2;

  // Boundary values.
  Array2<double> u_bc_side;        // (nvrt, nsa) x velocity boundary value at side levels [m s-1]
  Array2<double> v_bc_side;        // (nvrt, nsa) y velocity boundary value at side levels [m s-1]
  // (nvrt, m, n) velocity boundary values per level, boundary node and segment [m s-1]
  Array3<double> u_bc_node;
  Array3<double> v_bc_node;
  Array1<double> flather_eta_mean; // (npa) mean elevation at Flather boundary nodes [m]
  // (ntracers, nvrt, m, max(1, n)) tracer boundary values per level, boundary node and
  // segment [tracer unit]
  Array<double, 4> tr_bc_value;

  // Tidal potential (c = 1..ntpot).
  int ntpot = 0;                   // number of tidal-potential constituents [nondim]
  double tpot_min_depth = 0.0;     // the potential acts where the element depth reaches it [m]
  Array1<int> tpot_species;        // (ntpot) species 0, 1 or 2 [nondim]
  Array1<double> tamp;             // (ntpot) amplitude [m]
  Array1<double> tpot_freq;        // (ntpot) angular frequency [rad s-1]
  Array1<double> tpot_nodal;       // (ntpot) nodal factor [nondim]
  Array1<double> tpot_phase;       // (ntpot) equilibrium argument [rad]

  // Boundary forcing frequencies (f = 1..nbfreq) and harmonic values (n, m, nbfreq).
  int nbfreq = 0;                  // number of forcing frequencies [nondim]
  Array1<double> amig;             // (nbfreq) angular frequency [rad s-1]
  Array1<double> bfr_nodal;        // (nbfreq) nodal factor [nondim]
  Array1<double> bfr_phase;        // (nbfreq) equilibrium argument [rad]
  Array3<double> elev_bc_amp;      // (n, m, nbfreq) elevation amplitude [m]
  Array3<double> elev_bc_phase;    // (n, m, nbfreq) elevation phase [rad]
  Array3<double> u_bc_amp;         // (n, m, nbfreq) x velocity amplitude [m s-1]
  Array3<double> u_bc_phase;       // (n, m, nbfreq) x velocity phase [rad]
  // (n, m, nbfreq) y velocity amplitude and phase; flow kind 3 keeps its discharge amplitude
  // [m3 s-1] and phase at node position 1 [m s-1] [rad]
  Array3<double> v_bc_amp;
  Array3<double> v_bc_phase;
  // (4) rating-curve coefficients of the discharge boundary (flow kind -2) [nondim]
  Array1<double> discharge_rating_coef = Array1<double>(4);

  // Segment counts by boundary kind.
  int n_elev_th_bnd = 0;           // segments with elevation from "elev.th" [nondim]
  int n_flux_th_bnd = 0;           // segments with discharge from "flux.th" [nondim]
  Array1<int> n_tr_th_bnd = Array1<int>(11);    // (11) segments with tracer series, per module
  int n_elev_nc_bnd = 0;           // segments with elevation from "elev2D.th.nc" [nondim]
  int n_elev_nc_nodes = 0;         // their nodes [nondim]
  int n_uv_nc_bnd = 0;             // segments with velocity from "uv3D.th.nc" [nondim]
  int n_uv_nc_nodes = 0;           // their nodes [nondim]
  Array1<int> n_tr_nc_nodes = Array1<int>(11);  // (11) nodes with netCDF tracer series, per module
  bool any_flow_bnd = false;       // some segment has a nonzero flow kind

  // Open series. Text series by handle of the series reader (0: not open); netCDF series by
  // netCDF id (-1: not open).
  int elev_th_series = 0;          // "elev.th"
  // A record time off the fixed interval has been reported: [0] "elev.th", [1] "flux.th",
  // [1 + m] the file of tracer m (sized by the first step)
  std::vector<char> th_time_warned;
  int flux_th_series = 0;          // "flux.th"
  Array1<int> tr_th_series;        // (ntracers) the text series of each tracer
  Array1<double> th3d_dt = Array1<double>(5);     // (5) record interval per slot [s]
  Array2<double> th3d_time = Array2<double>(2, 5);  // (2, 5) times of the two held records [s]
  int ncid_elev_nc = -1;           // "elev2D.th.nc"
  int ncid_uv_nc = -1;             // "uv3D.th.nc"
  // (11) the "_3D.th.nc" file of each module; -1 none
  Array1<int> ncid_tr_nc = [] {
    Array1<int> a(11);
    a.fill(-1);
    return a;
  }();
};

extern ObcForcing obc;

}  // namespace korvel
