// Start-up tables of the WENO transport (state/weno_state.hpp): boundary-element flags, side
// quadrature points, and the linear (order 1) and quadratic (order 2) stencils of every
// resident element with their fit weights. Each builder reads the process-wide grid tables
// and settings (nquad, ics, ipre) and stops through parallel_abort on failure.
#pragma once

#include <vector>

namespace korvel {

// isbe(ie) = 1 for a resident element with a node on an open segment (isbnd(1, n) > 0) or on
// a local land segment; isbe_open(ie) = 1 for one with a node on an open segment.
void mark_boundary_elements();
// xqp, yqp, zqp of every resident side.
void side_quadrature_points();

// The ring of resident element ie: every other element that shares a node with it, node by
// node in ball order from the element after ie (repeats of the first and of the last entry
// dropped). tier1 (indices 0..4 mnei) receives it in entries 1..l; returns l. A ring longer
// than 4 mnei stops with "tier 1 > mnei*4".
int weno_ring(int ie, std::vector<int>& tier1);

// Candidate stencils of order 1 or 2 from the rings. fill false: sets newno (creating it) and
// raises mnweno; fill true: creates isten with that mnweno and stores the stencils.
void build_stencils(int order, bool fill);

// Fits every candidate stencil of the given order (created by build_stencils and the weight
// tables) and removes the badly shaped or singular ones, shifting the later ones down.
void fit_stencils(int order);

// The drivers: candidates, fit weights, removal of badly shaped stencils; order 2 also
// computes the element moments and the quality flags.
void build_weno_p1();
void build_weno_p2();

// The diagnostic files of a one-process pre-processing run; releases the removal records.
void write_weno_diagnostics();

// Order code of element ie: 3 quadratic, 2 linear, 1 first-order reconstruction. An element
// beside an open boundary takes the first order (a reconstruction there, fed by the boundary
// values, grows unstable at an inflow end); one beside land only takes its linear stencils at
// most. The first order along land would smear every row of cells along a wall like upwind,
// and the quadratic stencils of the next row, which reach into that row, then make extrema of
// their own: a 10 to 20 pulse carried along a channel four cells wide reached 21.2.
int weno_order_code(int ie);

}  // namespace korvel
