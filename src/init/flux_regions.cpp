// Phase 6: the element flux regions of the conservation check, from "fluxflag.prop".
#include <cmath>
#include <new>

#include "init/init_phases.hpp"
#include "runtime/node_files.hpp"
#include "runtime/abort.hpp"
#include "state/fields_state.hpp"

namespace korvel {

void init_flux_regions() {
  alloc_or_abort("MAIN: iflux_e alloc", [] { fld.iflux_e.resize(dom.nea); });
  fld.max_flux_region = -1;
  // The flag is the value truncated toward zero; the real is tested first, so that no value
  // outside the 32-bit range is converted.
  read_element_file(
      "fluxflag.prop", 1,
      [](int i, const double* v) {
        const double t = std::trunc(v[0]);
        if (t < -1.0) parallel_abort("MAIN: fluxflag.prop has <-1");
        if (t > 2147483647.0)
          abort_ff("INIT: fluxflag.prop flag beyond the 32-bit range at element", i, v[0]);
        fld.max_flux_region = std::max(fld.max_flux_region, static_cast<int>(t));
      },
      [](int l, const double* v) { fld.iflux_e(l) = static_cast<int>(std::trunc(v[0])); });
  if (fld.max_flux_region < 1) parallel_abort("INIT: fluxflag.prop flag wrong");
}

}  // namespace korvel
