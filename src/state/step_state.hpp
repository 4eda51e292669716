// Data that one time step hands from a phase to a later phase of the same step. The arrays are
// created at the first step and kept; every entry a step reads is written by that step first
// (reset at the entry of the step where a phase may read it before its writer runs), so nothing
// passes from one step to the next through them.
#pragma once

#include <vector>

#include "state/array.hpp"
#include "state/backtrack_state.hpp"

namespace korvel {

struct StepState {
  // Ramp factors of the step: tidal and boundary forcing, baroclinic force, wind, point sources.
  double ramp_tide = 0.0, ramp_baroc = 0.0, ramp_wind = 0.0, ramp_ss = 0.0;
  Array1<double> tide_potential;   // (npa) equilibrium tidal potential at the nodes [m]
  Array1<double> vsource_elem;     // (nea) volume source of each element in this step [m3 s-1]
  Array3<double> baroc_grad_e;     // (nvrt, nea, 2) working values of the baroclinic force
  Array1<float> nudge_node_buf;    // (np_global) one level of one tracer of a nudging record
  // (ntracers, nea) concentration of each tracer carried by the point sources of the element:
  // the inflow-weighted mean over the sources that give one (if_source 1) [tracer unit]
  Array2<double> msource_elem;
  // (ntracers, nea) share of the element's source inflow that carries msource_elem; the rest
  // (sources whose concentration is -99 or less) enters at the element's own concentration.
  // 1 or 0 for a lone source (if_source 1) [nondim]
  Array2<double> msource_share;
  // The point sources as the element layers take them (if_source 1). The elevation system gives
  // the net source of an element to its nodes in equal parts; each node's part goes to the wet
  // elements around the node in proportion to their areas, into their bottom layers.
  // (nea) net flow into the bottom layer of each element, inflow positive [m3 s-1]
  Array1<double> source_layer_flow;
  // (ntracers, nea) the part of it that carries given source concentrations (the rest enters,
  // or leaves, at the layer's own concentration) [m3 s-1], and the tracer that part carries
  // [tracer unit m3 s-1]; resident elements only
  Array2<double> source_valued_flow;
  Array2<double> source_tracer_flow;
  Array2<double> tsd;              // (nvrt, nsa) side values of the test tracer (ibtrack_test 1)
  Array2<double> wind_field_buf;   // (np_global, 3) one node record of "wind.th" (nws 4)

  // Elevation system: first preparation (boundary elevations, side terms), second preparation
  // (element vectors) and the right-hand side of the node rows.
  Array1<double> eta_bnd;          // (npa) imposed elevation at open-boundary nodes, -9999 else [m]
  Array2<double> uv_int_side;      // (2, nsa) depth-integrated velocity of each side [m2 s-1]
  Array1<double> cdu_side;         // (nsa) drag coefficient times bottom speed [m s-1]
  Array1<double> drag_side;        // (nsa) implicit bottom-friction coefficient [m s-1]
  Array1<double> hhat;             // (nsa) effective total depth of each side [m]
  Array1<double> sav_drag_side;    // (nsa) vegetation drag term of each side [nondim]
  Array1<double> sav_fac_side;     // (nsa) submerged-canopy factor of each side [nondim]
  // (2, nvrt, nea) horizontal density gradient of each element layer, from the baroclinic
  // force (ibcc 0) [kg m-4]
  Array3<double> bcc_grad;
  Array2<double> ghat1;            // (2, nea) explicit depth-integrated momentum [m2 s-1]
  Array1<double> elev_rhs;         // (np) right-hand side of the elevation rows [m3]
  // (4, nea) flow into the part of element e around its node at position j through the
  // element's two sides at that node, as the node's solved row balances it (quadrilaterals:
  // only at resident nodes) [m3 s-1]
  Array2<double> part_inflow;
  bool part_inflow_made = false;   // part_inflow holds this step's solved rows
  // (nvrt, nsa) volume flux that each side's layer between levels k - 1 and k takes in
  // addition in the transport, out of the side's first element, so that every element column
  // gains the volume its levels show; made with tracers only (side_flux_fixed) [m3 s-1]
  Array2<double> side_flux_fix;
  bool side_flux_fixed = false;
  // (ntracers, ne) tracer that left each resident element column through the free surface in
  // this step's transport, entering negative [tracer unit m3]; the levels' update puts it back
  Array2<double> tr_top_export;
  // The sides of each ball element at resident node i, the one towards the previous element
  // of the ball first, each times its sign in the element (outflow = sign * flux), and whether
  // ball elements jb and jb + 1 share the second (grid tables, built once by the vertical
  // velocity): (2, mnei, np) and (mnei, np).
  Array3<int> ring_side;
  Array2<int> ring_link;
  bool ring_tables_built = false;
  bool created = false;            // the arrays exist (created at the first step)
  // (4, mnei, np) position in the row of resident node i of node j of its ball element jb: 0
  // for i itself, p for its neighbour indnd(p, i), -1 for none (grid table, built once by the
  // elevation phase) [nondim]
  Array3<int> row_slot;
  // The elevation system's grid tables (row_slot and the solver's links, the latter kept by
  // its phase) are built for this state.
  bool elevation_tables_built = false;

  // Backtracking (created once by its phase, emptied every step): the queue of paths that
  // left this process (mxnbt records) and the scratch of the over/undershoot correction.
  std::vector<bt_type> bt_queue;
  Array3<double> vel_bounds;       // (4, nvrt, nsa) u max, u min, v max, v min at the foot [m s-1]
  Array3<double> elad_excess;      // (2, nvrt, nsa) excess over the bounds [m s-1]
  Array3<double> elad_work;        // (2, nvrt, nsa) corrected values of one sweep [m s-1]
  bool bt_created = false;
};

extern StepState stp;

}  // namespace korvel
