// What a continuing hot start (ihot = 2) takes from "hotstart.nc" beyond the prognostic state,
// when the file holds it: the base elevation of the boundary elevation ramp, and with the heat
// budget the surface fluxes of the current forcing interval (which were computed from the
// surface state at the interval's start, not from the restart state). A file without them
// leaves the values of the start-up.
#include <optional>
#include <string>
#include <vector>

#include "init/init_phases.hpp"
#include "runtime/abort.hpp"
#include "runtime/netcdf_file.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/grid_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

namespace {

const char* const hot_file = "hotstart.nc";

// Node variable `name`, when the file has it, into the held nodes of dst. Returns whether it
// was there.
bool read_node_values(const NcFile& f, const char* name, Array1<double>& dst) {
  const std::optional<int> id = f.find_var(name);
  if (!id) return false;
  const std::size_t n = static_cast<std::size_t>(grd.np_global);
  const std::string what = std::string("init: nc ") + name;
  if (f.var_shape(*id, what) != std::vector<std::size_t>{n})
    abort_ff(what + ": variable of", hot_file, "does not have the shape (node)");
  std::vector<double> all;
  alloc_or_abort("Init: alloc(9.1)", [&] { all.resize(n); });
  f.get_var(*id, all.data(), what);
  const std::size_t bad = first_non_finite(all.data(), n);
  if (bad < n)
    abort_ff(std::string("init: ") + hot_file + ": variable " + name + " at node " +
                 std::to_string(bad + 1) + " is not finite:",
             all[bad]);
  for (int g = 1; g <= grd.np_global; ++g) {
    int j = 0;
    if (dom.node_local(g, j)) dst(j) = all[static_cast<std::size_t>(g - 1)];
  }
  return true;
}

}  // namespace

void init_restart_continuation() {
  NcFile f = NcFile::open(hot_file, false, "init", "init: hotstart.nc not found");
  read_node_values(f, "eta_init", fld.eta_init);
  if (param.ihconsv != 0) {
    AirForcing& a = air;
    const std::pair<const char*, Array1<double>*> fluxes[] = {
        {"solar_radiation", &a.solar_radiation}, {"sensible_flux", &a.sensible_flux},
        {"latent_heat", &a.latent_heat},         {"upward_longwave", &a.upward_longwave},
        {"downward_longwave", &a.downward_longwave}, {"tau_air_x", &a.tau_air_x},
        {"tau_air_y", &a.tau_air_y}};
    bool all = true;
    for (const auto& [name, dst] : fluxes) all = read_node_values(f, name, *dst) && all;
    if (all)
      for (int i = 1; i <= dom.npa; ++i)
        a.total_heat_flux(i) =
            -a.sensible_flux(i) - a.latent_heat(i) - a.upward_longwave(i) + a.downward_longwave(i);
  }
  f.close("init: nc close");
}

}  // namespace korvel
