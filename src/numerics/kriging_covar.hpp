// Generalized covariance functions of the kriging interpolation of velocities.
#pragma once

namespace korvel {

// Covariance of option `option` (kr_co, 1..4) at distance h [m]: 1: -h; 2: h^2 ln h (0 at
// h = 0); 3: h^3; 4: -h^5. A negative h or another option stops the run.
double covar(int option, double h);

}  // namespace korvel
