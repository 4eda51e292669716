// Open-boundary forcing: boundary types of the open segments, nudging factors, the boundary
// values at nodes, sides and segments, and the two held records of the boundary series.
//
//   struct ObcForcing, instance `obc`:
//     elev_bc_flag, iettype, ifltype, itrtype, tr_obc_nudge, vel_obc_nudge_in,
//     vel_obc_nudge_out, elev_bc_value, flux_bc_value, bnd_seg_area, bnd_seg_length,
//     th_dt, th_time, th_value, ath2, u_bc_side, v_bc_side, u_bc_node, v_bc_node,
//     flather_eta_mean, tr_bc_value
//
// n = nope_global, m = mnond_global. `iettype`, `ifltype`, `itrtype` and `tr_bc_value` always
// hold at least one segment slot (max(1, n)); the other per-segment arrays are empty without
// open boundaries. -99 marks a velocity or mean-elevation entry that no input has given
// (init_fill_state); every other entry starts at 0. Series slots (last index of th_dt, th_time,
// th_value, ath2): 1 elevation, 2 flow/velocity, 5 tracers.
#pragma once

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
};

extern ObcForcing obc;

}  // namespace korvel
