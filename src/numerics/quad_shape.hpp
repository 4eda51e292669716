// Bilinear shape functions of quadrilaterals on the reference square [-1, 1]^2, corners
// (xi, eta) = (-1, -1), (1, -1), (1, 1), (-1, 1) in node order:
// phi1 = (1-xi)(1-eta)/4, phi2 = (1+xi)(1-eta)/4, phi3 = (1+xi)(1+eta)/4, phi4 = (1-xi)(1+eta)/4.
#pragma once

#include "state/subdomain_state.hpp"

namespace korvel {

// Inverts the bilinear map of the quadrilateral with corners (x1..x4, y1..y4) and area a at the
// point (x, y): local coordinates xi, eta clamped to [-1, 1] and the four shape functions there;
// icase gets the case used (1 parallelogram, 2 sides 1-2 and 4-3 parallel, 3 sides 1-4 and 2-3
// parallel, 4 general). A point up to 10 % of the half-width outside is accepted (mapped onto
// the edge); further out the run stops with the case's "IBILINEAR: ..." message, which carries
// `tag` (the caller's number) and the global element number `ie_global`. The outputs are zeroed
// on entry. Allocates nothing.
void ibilinear(int tag, int ie_global, double a, double x1, double x2, double x3, double x4,
               double y1, double y2, double y3, double y4, double x, double y, double& xi,
               double& eta, double* shape, int& icase);

// The same with an explicit threshold for the parallel-side and degeneracy tests (|beta|,
// |gamma| and |h| are compared with `thr`). ibilinear uses thr = 1e-9 |a|, so that the case
// taken does not depend on the element's size.
void ibilinear_thr(double thr, int tag, int ie_global, double a, double x1, double x2, double x3,
                   double x4, double y1, double y2, double y3, double y4, double x, double y,
                   double& xi, double& eta, double* shape, int& icase);

// Shape functions of quadrilateral ie of `d` at the point (x, y) of its plane (xel, yel).
// mode 0: inside = 1 and shape set when the point lies in the element (smallest side-triangle
// area over the element area > -1e-4), else inside = 0 and shape untouched. mode != 0: no test,
// inside = 0, the shape functions of the clamped position and (x, y) moved onto the element.
// A triangle stops the run with "quad_shape: not  quad".
void quad_shape(const Subdomain& d, int mode, int tag, int ie, double& x, double& y, int& inside,
                double* shape);

// Integral over quadrilateral ie of phi_i phi_j (kind 1), grad phi_i . grad phi_j (kind 2) or
// grad phi_i x grad phi_j (kind 3); i, j node positions 1..4. Stops with "quad_int: not quad",
// "quad_int: Jac<=0" (kinds 2 and 3, a non-positive Jacobian at a Gauss point) or
// "quad_int: unknown indx".
double quad_int(const Subdomain& d, int kind, int ie, int i, int j);

}  // namespace korvel
