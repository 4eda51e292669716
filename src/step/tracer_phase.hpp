// Kernels and parts of the tracer phase of the step: the shortwave penetration of the heat
// budget, the point sources as body sources of the transport, and the corrections that follow
// the transport call (nudging, filling below the bed, level and node values).
#pragma once

#include "state/array.hpp"

namespace korvel {

// Two-band exponential penetration of shortwave radiation for one optical water type.
struct ShortwaveBands {
  double r = 0.0;   // fraction of the first band [nondim]
  double d1 = 0.0;  // e-folding depth of the first band [m]
  double d2 = 0.0;  // e-folding depth of the second band [m]
};

// The bands of water type wt (1..7, the single-precision table values widened); false for any
// other type.
bool shortwave_bands(int wt, ShortwaveBands& b);

// Shortwave radiation left at depth d [m] below the surface for surface radiation s [W m-2].
double shortwave_at(double s, const ShortwaveBands& b, double d);

// Body source [tracer unit s-1] of a layer of volume vol [m3] and concentration c that takes
// the point-source flow `flow` [m3 s-1] (inflow positive), of which `valued` carries the given
// concentrations, bringing `carried` [tracer unit m3 s-1]; the rest enters, or leaves, at c. In
// flux form the rate is (carried + (flow - valued) c) / vol; in advective form (the volume
// change is carried by the layer's fluxes) carried / vol: the water the valued inflow displaces
// leaves the layer at the value the implicit vertical phase gives it, where the column's
// budget counts the inflow, so that phase takes it (valued C / vol from its pass-1 value C).
double point_source_rate(double flow, double valued, double carried, double vol, double c,
                         bool advective);

// The first steps of the tracer phase: zeroes tr_body_source, tr_surface_flux and tr_bottom_flux and, with the heat
// budget on, sets the surface heat flux and the absorbed shortwave of tracer 1 in every wet
// element 1..nea.
void tracer_heat_sources();

// The point-source flow of every wet resident element with one (source_layer_flow, if_source 1)
// as a body source of its bottom layer, added to tr_body_source, with the values of tr_el
// before the transport.
void tracer_point_sources();

// The corrections after the transport, on the transported tr_el: nudging and filling below the bottom of every wet
// element 1..nea, level values, node values of the wet resident nodes, and the node exchange.
void tracer_corrections();

// The parts of tracer_corrections, exposed for tests: the nudging with the filling, the level
// values of every wet element (tr_lev sized ntracers x nvrt x nea), and the node values of the
// wet resident nodes (no exchange).
void tracer_nudging_and_fill();
void tracer_level_values(Array3<double>& tr_lev);
void tracer_node_values(const Array3<double>& tr_lev);

// After the levels follow the new elevation: the tracers of every element column wet before
// and after, shared from the levels zold (bottom index bottom_old) over the new levels, the
// top layer's value carried up to a risen surface or cut at a fallen one (elements 1..nea).
void tracer_level_remap(const Array2<double>& zold, const Array1<int>& dry_old,
                        const Array1<int>& bottom_old);

}  // namespace korvel
