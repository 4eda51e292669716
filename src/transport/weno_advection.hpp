// The WENO horizontal phase of the implicit-vertical transport (itr_met 4): side values
// reconstructed from the stencils of every resident element, and the explicit update of the
// wet resident element layers from the side fluxes, sub-cycled under a Courant limit scaled
// by courant_weno, with one forward stage or three strong-stability-preserving Runge-Kutta
// stages (ntd_weno) per sub-step. Reads the WENO tables (state/weno_state.hpp) and the
// process-wide grid, level and tracer state; writes tr_el (exchanged over both ghost tiers
// after every stage) and, on process 0, one line of "fort.17".
#pragma once

#include "state/array.hpp"

namespace korvel {

// Raw weight of a linear stencil with gradient (gx, gy): 1 / (gx2 + gy2 + epsilon1)2.
inline double weno_linear_weight(double gx, double gy, double epsilon1) {
  const double s = gx * gx + gy * gy + epsilon1;
  return 1.0 / (s * s);
}

// Smoothness indicator of a quadratic stencil with coefficients a (x, y, x2, xy, y2) over an
// element of the given moments (area means of x, y, x2, xy, y2) and area; b[0..2] receive its
// three parts.
double weno_quadratic_indicator(const double* a, const double* moments, double area, double* b);

// Raw weight of a quadratic stencil: 1 / (beta + epsilon2)2. A beta below -1e-50, or one that
// is not a number, stops with "b4<0" and the three parts and beta.
double weno_quadratic_weight(const double* a, const double* moments, double area,
                             double epsilon2);

// Side values of every resident element into trsd (ntracers, nvrt, ns), which the caller has
// cleared: on each side through which the element's outward flux is 0 or positive, per layer
// and tracer, its WENO reconstruction averaged over the side's quadrature points (at most
// linear beside land), or its own value where it has no usable stencils or touches an open
// boundary. Reads tr_el.
void weno_side_values(int ntracers, const Array2<double>& side_flux, Array3<double>& trsd);

// The WENO branch of trans_imp: advances tr_el over dt. side_flux (nvrt, nsa) are the
// exchanged layer fluxes of the frame, upwind_elem (nea) its first-order flags; tr_el_old
// (ntracers, nvrt, 0:nea) is the frame's work array. own_time (ntracers, nvrt, ne), when
// given, receives the time integral of each wet layer's own value as the stages weigh it.
void trans_imp_weno(int it, int ntracers, const Array2<double>& side_flux,
                    const Array1<double>& upwind_elem, Array3<double>& tr_el_old,
                    Array3<double>* own_time = nullptr);

}  // namespace korvel
