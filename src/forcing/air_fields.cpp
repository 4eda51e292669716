// The air fields of one forcing time.
#include "forcing/air_fields.hpp"

#include "forcing/atmosphere.hpp"
#include "forcing/sflux_inputs.hpp"
#include "forcing/sflux_values.hpp"
#include "runtime/abort.hpp"
#include "runtime/node_files.hpp"
#include "state/forcing_state.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

namespace {

constexpr double deg2rad = 0.017453292519943295;
constexpr double kelvin = double(273.15f);

}  // namespace

// The first call sizes the angle array by its own n and later calls reuse it, so no later call may
// pass a larger n.
void rotate_winds(Array1<double>& u, Array1<double>& v, int n) {
  if (sflux.rotate_first) {
    alloc_or_abort("allocation error in: rotate_winds; for: rotate_angle",
                   [&] { sflux.rotate_angle.resize(n); });
    // The third value of a listed node is its angle in degrees. It is stored in radians because
    // rotate_wind adds it directly to an atan2 result; 90 becomes about 1.5708.
    read_listed_node_file("windrot_geo2proj.gr3", 3, [](int local, const double* val) {
      sflux.rotate_angle(local) = val[2] * deg2rad;
    });
    sflux.rotate_first = false;
  }
  for (int k = 1; k <= n; ++k) rotate_wind(u(k), v(k), sflux.rotate_angle(k));
}

void get_wind(double time, Array1<double>& wind_x, Array1<double>& wind_y,
              Array1<double>& air_pressure, Array1<double>& air_temperature,
              Array1<double>& specific_humidity) {
  // The setup has to run before the blends below, which use the datasets and the variable names in
  // sflux.inputs.
  if (sflux.wind_first) {
    configure_sflux_consumer(SfluxConsumer::air);
    sflux.wind_first = false;
  }
  const double time_now = sflux_time_now(time);
  const int n = dom.npa;
  sflux_dataset& a1 = sflux.air_1;
  sflux_dataset& a2 = sflux.air_2;
  const SfluxInputs& in = sflux.inputs;
  blend_dataset_values(time_now, a1, a2, a1.exist, a2.exist, in.uwind_name, wind_x, n);
  blend_dataset_values(time_now, a1, a2, a1.exist, a2.exist, in.vwind_name, wind_y, n);
  blend_dataset_values(time_now, a1, a2, a1.exist, a2.exist, in.prmsl_name, air_pressure, n);
  blend_dataset_values(time_now, a1, a2, a1.exist, a2.exist, in.stmp_name, air_temperature, n);
  blend_dataset_values(time_now, a1, a2, a1.exist, a2.exist, in.spfh_name, specific_humidity, n);
  // The offset is the single-precision 273.15 widened to double, so 293.15 K becomes about
  // 20.000006 degC.
  for (int k = 1; k <= n; ++k) air_temperature(k) -= kelvin;
  // Turning comes last because it works in place and needs both blended components of a node
  // together.
  rotate_winds(wind_x, wind_y, n);
}

}  // namespace korvel
