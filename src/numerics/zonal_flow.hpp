// Idealised set-ups on the sphere: a steady zonal flow in geostrophic balance as the initial
// state, the change of local frame of a horizontal vector, a smooth bump of latitude and the
// combined wave-current bottom boundary layer.
#pragma once

namespace korvel {

// (u, v) along the first two axes of frame a into (ur, vr) along those of frame b. A frame is
// a 3 x 3 column-major table whose column j is axis j in global Cartesian components.
void rotate_vector_frames(double u, double v, const double* a, const double* b, double& ur,
                          double& vr);

// Replaces elevation and velocities by the zonal-flow test state (u0 = 20 m/s, depth 5960 m).
// Side velocities are along the first two axes of the node frame of each side's first node.
void init_zonal_flow();

// Smooth bump of latitude phi [rad] with peak amp at pi/6, zero outside (-pi/6, pi/2).
double bump_function(double phi, double amp);

// Wave-current bottom boundary layer. Inputs: current stress (taux, tauy) per unit density,
// bed roughness z0, near-bed orbital velocity ub, angular frequency omega, wave direction in
// degrees. Outputs: apparent roughness z0a, wave friction factor fw, layer thickness delta,
// iterations and error (0 solved, 1 nothing to solve, 2 no convergence in 100 passes).
void wbl(double taux, double tauy, double z0, double ub, double omega, double wdir, double& z0a,
         double& fw, double& delta, int& iterations, int& error);

}  // namespace korvel
