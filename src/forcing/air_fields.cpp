// The air fields of one forcing time.
#include "forcing/atmosphere.hpp"
#include "runtime/abort.hpp"

namespace korvel {

void get_wind(double, Array1<double>&, Array1<double>&, Array1<double>&, Array1<double>&,
              Array1<double>&) {
  parallel_abort("get_wind: the gridded air datasets are not built yet");
}

}  // namespace korvel
