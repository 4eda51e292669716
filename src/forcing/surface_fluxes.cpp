// Radiation and air-sea fluxes of one forcing time.
#include "forcing/atmosphere.hpp"
#include "runtime/abort.hpp"

namespace korvel {

void compute_surface_fluxes(double, const Array1<double>&, const Array1<double>&,
                            const Array1<double>&, const Array1<double>&, const Array1<double>&,
                            Array1<double>&, Array1<double>&, Array1<double>&, Array1<double>&,
                            Array1<double>&, Array1<double>&, Array1<double>&, int, double,
                            double) {
  parallel_abort("compute_surface_fluxes: the radiation datasets are not built yet");
}

void get_precip_flux(double, Array1<double>&) {
  parallel_abort("get_precip_flux: the precipitation datasets are not built yet");
}

}  // namespace korvel
