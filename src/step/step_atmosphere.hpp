// Atmospheric forcing and wind stress of the step: the two held air records
// advance when the model time reaches the later one, wind and air pressure are interpolated in
// time, the heat-budget fluxes are computed at the start of each forcing interval, and the
// surface stress (divided by the water density) is formed at every node.
#pragma once

#include "state/array.hpp"

namespace korvel {

// Drag coefficient of the speed-dependent wind stress at wind speed u [m s-1], bounded by its
// values at 6 and 50 m/s [nondim].
double wind_drag_coefficient(double u);

// Wind stress divided by water density at nodes 1..n [m2 s-2]. Speed-dependent drag from the
// current wind (dry nodes included), or with `bulk` the bulk stress of the heat budget, against
// its sign, scaled by the ramp and the square of the wind factor (0 at dry nodes).
void wind_stress_kernel(int n, bool bulk, double ramp_wind, double rho0,
                        const Array1<double>& wind_u, const Array1<double>& wind_v,
                        const Array1<double>& tau_air_x, const Array1<double>& tau_air_y,
                        const Array1<double>& windfactor, const Array1<int>& idry,
                        Array2<double>& wind_stress);

}  // namespace korvel
