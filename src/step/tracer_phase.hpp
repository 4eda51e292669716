// Kernels and parts of the tracer phase of the step: the shortwave penetration of
// the heat budget, the mixing of a point source into a layer, and the corrections that follow
// the transport call (sources, nudging, filling below the bed, level and node values).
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

// Concentration of a layer of concentration c after mixing in a source of volume ratio r
// (inflow over the step divided by the layer volume) whose share `share` carries concentration
// cs and whose rest enters at c: (c + r (share cs + (1 - share) c)) / (1 + r). A share of 1 is
// (c + r cs) / (1 + r); a share of 0 (or less) leaves c unchanged.
double source_mixed(double c, double r, double cs, double share);

// 7.171 steps 1-2: zeroes tr_body_source, tr_surface_flux and tr_bottom_flux and, with the heat
// budget on, sets the surface heat flux and the absorbed shortwave of tracer 1 in every wet
// element 1..nea.
void tracer_heat_sources();

// 7.172 steps 1-5 on the transported tr_el: point sources into the bottom layer (if_source 1),
// nudging and filling below the bottom of every wet element 1..nea, level values, node values
// of the wet resident nodes, and the node exchange.
void tracer_corrections();

// The parts of tracer_corrections, exposed for tests: the source mixing, the nudging with the
// filling, the level values of every wet element (tr_lev sized ntracers x nvrt x nea), and the
// node values of the wet resident nodes (no exchange).
void tracer_source_mixing();
void tracer_nudging_and_fill();
void tracer_level_values(Array3<double>& tr_lev);
void tracer_node_values(const Array3<double>& tr_lev);

}  // namespace korvel
