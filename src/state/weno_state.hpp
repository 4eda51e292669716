// Tables of the WENO horizontal tracer transport (itr_met 4), built once at start-up from the
// grid and read-only during the run: boundary-element flags, side quadrature points, the linear
// and quadratic stencils of every resident element with their weights, and the stage
// coefficients the transport keeps between calls.
//
//   struct WenoTables, instance `weno`
//
// Stencil coordinates are those of the element's own frame with the origin at its centre:
// plane offsets for ics = 1, the Cartesian offset projected on eframe(:, 1..2, ie) for ics = 2.
// Stencil members are local elements (ghosts included); ie runs over the resident elements.
#pragma once

#include "state/array.hpp"

namespace korvel {

struct WenoTables {
  // 1 for a resident element with a node on an open or land boundary, else 0.
  Array1<int> isbe;        // (ne)
  // 1 for a resident element with a node on an open boundary, else 0.
  Array1<int> isbe_open;   // (ne)
  // Quadrature points iq = 1..nquad of each resident side, on the chord from isidenode(1) to
  // isidenode(2); the second row stays 0 with nquad = 1. zqp is 0 on plane grids.
  Array2<double> xqp;      // (2, ns) [m]
  Array2<double> yqp;      // (2, ns) [m]
  Array2<double> zqp;      // (2, ns) [m]

  // Linear stencils: the element itself and two consecutive members of its ring.
  int mnweno1 = 0;               // most candidate stencils of one element
  Array1<int> newno1;            // (ne) stencils kept, in slots 1..newno1
  Array3<int> isten1;            // (3, mnweno1, ne) members; 0 in vacated slots
  Array<double, 4> wts1;         // (3, 2, mnweno1, ne) gradient weights (x, y) [m-1]
  Array<double, 5> wmat1;        // (3, mnweno1, nquad, 4, ne) value weights at side points
  Array1<int> nremove1;          // (ne) removed stencils (pre-processing runs only)
  Array2<int> iremove1;          // (3 mnweno1, ne) members of the removed stencils, in order

  // Quadratic stencils: the element itself and five consecutive members of its ring.
  int mnweno2 = 0;               // most candidate stencils of one element (0 unless ip_weno 2)
  Array1<int> newno2;            // (ne) stencils kept, in slots 1..newno2
  Array3<int> isten2;            // (6, mnweno2, ne) members; 0 above newno2
  Array1<int> isten_qual2;       // (ne) 1 when every side has a stencil on its inner side
  Array<double, 4> wts2;         // (6, 5, mnweno2, ne) weights of the x, y, x2, xy, y2 terms
  Array<double, 5> wmat2;        // (6, mnweno2, nquad, 4, ne) value weights at side points
  Array2<double> moments2;       // (5, ne) area means of x, y, x2, xy, y2 [m, m2]
  Array1<int> nremove2;          // (ne) removed stencils (pre-processing runs only)
  Array2<int> iremove2;          // (6 mnweno2, ne) members of the removed stencils, in order

  // Stage coefficients of the transport, kept between calls: 1, then 1/4 and 2/3 with three
  // stages.
  double rk_coef[3] = {0.0, 0.0, 0.0};

  void release() { *this = WenoTables(); }
};

extern WenoTables weno;

}  // namespace korvel
