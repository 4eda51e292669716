// TVD limiting of the explicit transport: gradient ratios at level faces and sides, the upwind
// fallback of the ratios with their exchanges, and the limited flux coefficients that feed the
// sub-step limit.
//
// A prism is layer k of an element; C is tr_el at the start of the sub-step (both ghost tiers
// valid); the first tracer's column of vface_flux serves every tracer. Ratio values: -1e34
// where nothing was set (dry), -1 where a wet face had no usable ratio, the ratio, or 0 beside
// an upwind element; each of the marks has limiter value 0.
#pragma once

#include "state/array.hpp"

namespace korvel {

// Whose outflow faces the coefficient of a limited face sums phi(r)/(2r) over.
//   downwind_prism: the prism the flux enters, every r > 0; this bounds that prism, whose
//     update is then a convex combination under the sub-step limit.
//   upwind_prism: the prism the flux leaves, |r| > 1e-5 (the face itself included); kept only to
//     compare with, as it lets a step carried along grid lines overshoot.
enum class TvdCoefficientRule { downwind_prism, upwind_prism };

// Ratios of the wet resident elements and sides (steps of every sub-step), then the fallback
// next to upwind elements and the two ratio exchanges.
void tvd_ratios(const Array2<double>& side_flux, const Array1<double>& upwind_elem,
                Array3<double>& vface_ratio, Array3<double>& side_ratio);

// Limited fluxes vface_tr_flux (ntracers, nvrt, ne) of the interior level faces of wet resident
// elements and side_tr_flux (ntracers, nvrt, ns) of the sides between two wet elements: the
// volume flux times 1 - phi(r0)/2 + sum of phi(r)/(2r) over the chosen prism's outflow faces.
void tvd_limited_fluxes(const Array2<double>& side_flux, const Array3<double>& vface_ratio,
                        const Array3<double>& side_ratio, TvdCoefficientRule rule,
                        Array3<double>& vface_tr_flux, Array3<double>& side_tr_flux);

}  // namespace korvel
