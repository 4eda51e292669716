// Implicit-vertical tracer transport (itr_met 3 and 4): advances tr_el of all tracers over one
// step dt in three phases: an explicit horizontal advection sub-cycled under a Courant limit
// common to all processes (TVD for itr_met 3, WENO for itr_met 4), then one implicit vertical
// phase (iterated TVD vertical advection; vertical and explicit horizontal diffusion, settling,
// surface, bed and body terms, clipping), then a closing exchange of both ghost tiers.
//
// Reads the shared state the step prepares (side velocities, level heights, wet/dry flags,
// vface_flux on every wet element of the augmented domain, the source and flux terms, boundary
// tables, diffusivities); writes tr_el (both ghost tiers refreshed), idry_e_2t, the warning
// file and, on process 0, one line of "fort.17" per call.
#pragma once

#include <vector>

#include "state/array.hpp"
#include "transport/tvd_limiting.hpp"

namespace korvel {

// it: step number (log lines only); use_tvd: accepted and never read (the scheme comes from
// itr_met); ntracers: first extent of the tracer arrays; diff_number: largest explicit
// horizontal diffusion number of the call (0 when none).
void trans_imp(const int& it, const bool& use_tvd, const int& ntracers, double& diff_number);

// The arrays of one call, prepared by the frame and handed to the phases. Kept between calls
// (reshaped when the sizes change); every phase copies tr_el into tr_el_old before reading it.
struct TransImpWork {
  Array3<double> tr_el_old;     // (ntracers, nvrt, 0:nea) tr_el at the start of a sub-step,
                                //   a stage or the vertical phase [tracer unit]
  Array2<double> side_flux;     // (nvrt, nsa) volume flux through each side layer, positive
                                //   from isdel(1) to isdel(2); -1e34 where not computed [m3 s-1]
  Array3<double> side_tr_flux;  // (ntracers, nvrt, ns) limited side flux (TVD branch) [m3 s-1]
  Array3<double> side_ratio;    // (ntracers, nvrt, nsa) TVD ratio of each side (TVD branch) [nondim]
  Array1<double> upwind_elem;   // (nea) 1 where the element must use upwind fluxes, else 0 [nondim]
  Array3<double> own_time;      // (ntracers, nvrt, ne) time integral over the horizontal phase
                                //   of the layer's own value as its updates weigh it [s tracer unit]
  Array3<double> closure;       // (ntracers, nvrt, ne) tracer the vertical phase adds to close the
                                //   budget of the layer [m3 tracer unit]
  bool own_time_set = false;    // a horizontal branch filled own_time in this call
  std::vector<double> tr_new;   // (ntracers) new values of the layer being updated [tracer unit]
  std::vector<double> tr_out;   // (ntracers) values beyond one of its sides [tracer unit]
};

// The budget of the two phases. Both advance the concentration C of a layer of fixed volume V
// in advective form: the horizontal phase adds the inflow differences |F| (C_in - C) of its
// sides, the vertical phase those of its faces, so each keeps the layer's own value for the
// water its net outflow takes away and the other phase brings. In flux form the horizontal
// phase changes V C by V dC - div_h own_time (div_h the net outflow through the sides the
// branch carries, own_time the time integral of C in its updates) and pass 1 of the vertical
// phase by V dC - dt div_v C** (C** its result). The continuity gives div_h + div_v = 0 up to
// the free surface and the bed, but own_time is not dt C**: the layers lose div_h (own_time -
// dt C**), and the limiters of pass 1 lose more (together about 1e-3 of the heat of a lock
// exchange in 25 h). The vertical phase closes the budget: every layer takes back
// div_h (dt C** - own_time), and what the limiters left of its column's budget goes to the
// layers of the column that have room for it within their own and their neighbours' values.
// Each column then holds its content at the start of the call, plus what crossed its sides
// in flux form, minus dt F C** of its top layer through the free surface and plus that of its
// bottom layer through a moving bed, minus dt F C** through its sides beside dry elements
// (which the continuity counts and the branches do not carry); last_column_export
// (trans_imp_vertical.hpp) reports these.
//
// The frame's work before the horizontal phase: shapes the call's arrays, copies
// idry_e into idry_e_2t and exchanges it and tr_el over both ghost tiers, computes and
// exchanges the side fluxes, sets upwind_elem and clears own_time. Returns the arrays (kept by
// the frame). Collective.
TransImpWork& trans_imp_prepare(int ntracers);

// Horizontal branches, entered by the frame after the side fluxes and upwind_elem are set and
// tr_el, idry_e_2t are exchanged over both ghost tiers. Each sub-cycles on its own, leaves
// tr_el of the wet resident elements advanced over dt and exchanged over both ghost tiers,
// adds to own_time, and writes the sub-step line of "fort.17" (process 0).
// The WENO branch (itr_met 4) is trans_imp_weno (transport/weno_advection.hpp).
void trans_imp_tvd_horizontal(int it, int ntracers, TransImpWork& w);  // itr_met 3

// Factor of the limited flux of a side of ratio r_j in the TVD branch: 1 - phi(r_j)/2 plus
// phi(r)/(2r) over the ratios r_out of the n_out outflow sides of the prism the rule names:
// the downwind element, every r > 0 (downwind_prism), or the upwind element, side j included,
// every |r| > 1e-5 (upwind_prism).
double limited_side_factor(double r_j, const double* r_out, int n_out, TvdCoefficientRule rule);

// The vertical phase: pass 1 over every wet element of the augmented domain, the budget
// closure of the wet resident elements, pass 2 over them; sets diff_number. No communication.
void trans_imp_vertical(int it, int ntracers, TransImpWork& w, double& diff_number);

// Choices of the implicit-vertical transport that only comparisons change.
struct TransImpOptions {
  // Whose outflow sides the limited side flux of the TVD branch sums phi(r)/(2r) over.
  TvdCoefficientRule tvd_rule = TvdCoefficientRule::downwind_prism;
};
extern TransImpOptions trans_imp_options;

}  // namespace korvel
