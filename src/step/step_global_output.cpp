// Global output of a step: one record of the output fields in this process's output file
// every nspool steps, and the next output file every ihfskip steps.
#include <array>

#include "output/output_file.hpp"
#include "runtime/abort.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/maxima_state.hpp"
#include "state/mixing_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

// Number of switched outputs; output i (1..n_switched) is table entry i + 2.
constexpr int n_switched = 29;

// The variable id of every output, kept for the run: 0 "wetdry_elem", 1 "zcor", 1 + i output i.
std::array<int, n_switched + 2> varids{};

// The outputs in the order of varids: name, i23d and what the field holds. The components of
// a vector field are x and y of the grid's horizontal coordinates.
struct Output {
  // Points at a string literal of the table, which lives as long as the program, so nothing has to
  // own or free it.
  const char* name;
  // Code for where the values sit. In the table 1 goes with surface fields such as elev, 2 with
  // node levels, 4 with the element flag, 5 and 6 with element levels and 8 with side levels. It
  // has to fit the array passed for the same output.
  int i23d;
  // In order: a description, the unit and the standard name, which is left empty where the table
  // gives none.
  FieldInfo info;
};
// The position ties everything together: entry i + 1, counted from 0, serves flag out_on(i), slot
// i + 1 of varids and case i of write_switched. So "temp", at index 19, is output 18. Inserting or
// moving an entry means renumbering the cases and flags after it. A list that is too short still
// compiles and leaves a null name at its end.
const std::array<Output, n_switched + 2> outputs{{
    {"wetdry_elem", 4, {"wet/dry flag of the element (1 dry, 0 wet)", "1", ""}},
    {"zcor", 2,
     {"height of the levels at the node above the datum, positive up (valid from the bottom level "
      "up at wet nodes)",
      "m", ""}},
    {"elev", 1, {"surface elevation above the datum", "m", "sea_surface_height_above_geoid"}},
    {"air_pressure", 1, {"air pressure at sea level", "Pa", "air_pressure_at_mean_sea_level"}},
    {"air_temperature", 1, {"air temperature near the surface", "degC", "air_temperature"}},
    {"specific_humidity", 1,
     {"specific humidity of the air near the surface",
      "kg kg-1", "specific_humidity"}},
    {"solar_radiation", 1,
     {"net shortwave radiation into the water",
      "W m-2", "surface_net_downward_shortwave_flux"}},
    {"sensible_flux", 1,
     {"sensible heat flux, positive from the water to the air",
      "W m-2", "surface_upward_sensible_heat_flux"}},
    {"latent_heat", 1,
     {"latent heat flux, positive from the water to the air",
      "W m-2", "surface_upward_latent_heat_flux"}},
    {"upward_longwave", 1,
     {"longwave radiation emitted by the water surface",
      "W m-2", "surface_upwelling_longwave_flux_in_air"}},
    {"downward_longwave", 1,
     {"downward longwave radiation at the surface",
      "W m-2", "surface_downwelling_longwave_flux_in_air"}},
    {"total_heat_flux", 1,
     {"heat flux into the water without the shortwave radiation: downward minus upward longwave, "
      "minus the sensible and latent heat fluxes",
      "W m-2", ""}},
    {"evaporation", 1, {"evaporation rate (not computed by this model: 0)", "kg m-2 s-1", ""}},
    {"precipitation", 1, {"precipitation rate (not computed by this model: 0)", "kg m-2 s-1", ""}},
    {"bottom_drag_coef", 1, {"bottom drag coefficient", "1", ""}},
    {"wind_speed", 1, {"wind velocity at the surface", "m s-1", ""}},
    {"wind_stress", 1,
     {"wind stress on the water divided by the reference density rho0",
      "m2 s-2", ""}},
    {"dahv", 1, {"depth-averaged horizontal velocity", "m s-1", ""}},
    {"vertical_velocity", 2,
     {"vertical velocity at the node levels, positive up",
      "m s-1", "upward_sea_water_velocity"}},
    {"temp", 2, {"water temperature at the node levels", "degC", "sea_water_temperature"}},
    {"salt", 2,
     {"practical salinity (PSU) at the node levels",
      "1", "sea_water_practical_salinity"}},
    {"water_density", 2, {"water density at the node levels", "kg m-3", "sea_water_density"}},
    {"diffusivity", 2,
     {"vertical eddy diffusivity of the tracers at the node levels",
      "m2 s-1", "ocean_vertical_tracer_diffusivity"}},
    {"viscosity", 2,
     {"vertical eddy viscosity at the node levels",
      "m2 s-1", "ocean_vertical_momentum_diffusivity"}},
    {"TKE", 2,
     {"turbulent kinetic energy at the node levels",
      "m2 s-2", "specific_turbulent_kinetic_energy_of_sea_water"}},
    {"mixing_length", 2, {"turbulent mixing length at the node levels", "m", ""}},
    {"hvel", 2, {"horizontal velocity at the node levels", "m s-1", ""}},
    {"hvel_side", 8, {"horizontal velocity at the side levels", "m s-1", ""}},
    {"wvel_elem", 5,
     {"vertical velocity at the element levels, positive up",
      "m s-1", "upward_sea_water_velocity"}},
    {"temp_elem", 6, {"water temperature at the element levels", "degC", "sea_water_temperature"}},
    {"salt_elem", 6,
     {"practical salinity (PSU) at the element levels",
      "1", "sea_water_practical_salinity"}},
}};

// Row `row` of a (rows, columns) table, as one value per column.
void copy_row(const Array2<double>& a, int row, Array1<double>& out) {
  // The second extent gives the number of items, so the result is as long as the table is wide,
  // whatever size the work array had before.
  const int n = static_cast<int>(a.extent(2));
  alloc_or_abort("step_global_output: allocation failure", [&] { out.resize(n); });
  for (int i = 1; i <= n; ++i) out(i) = a(row, i);
}

// Tracer `itr` of a (ntracers, nvrt, items) table for the first `items` items, as (nvrt, items).
void copy_tracer(const Array3<double>& a, int itr, int items, Array2<double>& out) {
  // The levels are the second dimension here because the tracer index comes first. The caller must
  // not ask for more items than the third dimension holds.
  const int nvrt = static_cast<int>(a.extent(2));
  // Resized on every call, since the same work array serves node tables and element tables, whose
  // item counts differ.
  alloc_or_abort("step_global_output: allocation failure", [&] { out.resize(nvrt, items); });
  for (int i = 1; i <= items; ++i)
    for (int k = 1; k <= nvrt; ++k) out(k, i) = a(itr, k, i);
}

// Sends output i to the file. Fields already stored in the shape to be written are passed
// directly; c1, c2 and t2 are work space for those that must first be cut out of a larger table,
// and their contents on entry do not matter.
void write_switched(int i, Array1<double>& c1, Array1<double>& c2, Array2<double>& t2) {
  // A reference to the slot rather than a copy, so that an id stored through it is still there for
  // the next record.
  int& id = varids[static_cast<std::size_t>(i + 1)];
  const Output& o = outputs[static_cast<std::size_t>(i + 1)];
  switch (i) {
    case 1: writeout_nc(id, o.name, o.i23d, fld.eta2, o.info); break;
    case 2: writeout_nc(id, o.name, o.i23d, air.air_pressure, o.info); break;
    case 3: writeout_nc(id, o.name, o.i23d, air.air_temperature, o.info); break;
    case 4: writeout_nc(id, o.name, o.i23d, air.specific_humidity, o.info); break;
    case 5: writeout_nc(id, o.name, o.i23d, air.solar_radiation, o.info); break;
    case 6: writeout_nc(id, o.name, o.i23d, air.sensible_flux, o.info); break;
    case 7: writeout_nc(id, o.name, o.i23d, air.latent_heat, o.info); break;
    case 8: writeout_nc(id, o.name, o.i23d, air.upward_longwave, o.info); break;
    case 9: writeout_nc(id, o.name, o.i23d, air.downward_longwave, o.info); break;
    case 10: writeout_nc(id, o.name, o.i23d, air.total_heat_flux, o.info); break;
    case 11: writeout_nc(id, o.name, o.i23d, air.evaporation, o.info); break;
    case 12: writeout_nc(id, o.name, o.i23d, air.precipitation, o.info); break;
    case 13: writeout_nc(id, o.name, o.i23d, mix.bottom_drag_coef, o.info); break;
    // A vector output passes its x and y components together in one call, under a single name and
    // id.
    case 14: writeout_nc(id, o.name, o.i23d, air.wind_u, air.wind_v, o.info); break;
    case 15:
      // Both components sit in one table, one per row, so each is copied out before the pair can
      // be written. The depth-averaged velocity below is handled the same way.
      copy_row(air.wind_stress, 1, c1);
      copy_row(air.wind_stress, 2, c2);
      writeout_nc(id, o.name, o.i23d, c1, c2, o.info);
      break;
    case 16:
      copy_row(maxima.dahv, 1, c1);
      copy_row(maxima.dahv, 2, c2);
      writeout_nc(id, o.name, o.i23d, c1, c2, o.info);
      break;
    case 17: writeout_nc(id, o.name, o.i23d, fld.vertical_velocity, o.info); break;
    case 18:
      // Tracer 1 is written as temperature and tracer 2 as salinity, here for the nodes and in
      // cases 28 and 29 for the elements.
      copy_tracer(fld.tr_nd, 1, dom.npa, t2);
      writeout_nc(id, o.name, o.i23d, t2, o.info);
      break;
    case 19:
      copy_tracer(fld.tr_nd, 2, dom.npa, t2);
      writeout_nc(id, o.name, o.i23d, t2, o.info);
      break;
    case 20: writeout_nc(id, o.name, o.i23d, fld.water_density, o.info); break;
    case 21: writeout_nc(id, o.name, o.i23d, mix.dfh, o.info); break;
    case 22: writeout_nc(id, o.name, o.i23d, mix.dfv, o.info); break;
    case 23: writeout_nc(id, o.name, o.i23d, mix.q2, o.info); break;
    case 24: writeout_nc(id, o.name, o.i23d, mix.xl, o.info); break;
    case 25: writeout_nc(id, o.name, o.i23d, fld.uu_node, fld.vv_node, o.info); break;
    case 26: writeout_nc(id, o.name, o.i23d, fld.su2, fld.sv2, o.info); break;
    case 27: writeout_nc(id, o.name, o.i23d, fld.we, o.info); break;
    case 28:
      copy_tracer(fld.tr_el, 1, dom.nea, t2);
      writeout_nc(id, o.name, o.i23d, t2, o.info);
      break;
    case 29:
      copy_tracer(fld.tr_el, 2, dom.nea, t2);
      writeout_nc(id, o.name, o.i23d, t2, o.info);
      break;
    // A number without a case writes nothing and raises no error. A new output therefore needs its
    // case here as well as a table entry and a larger n_switched.
    default: break;
  }
}

}  // namespace

// The record is written before the file is changed, so a step that does both puts its record last
// in the old file. With nspool = 10 and ihfskip = 100, step 100 writes its record and then starts
// the next file. Both intervals must be nonzero, as they divide the step number.
void step_global_output() {
  if (run.it % param.nspool == 0) {
    // The wet/dry flags of the elements as reals, 1 dry and 0 wet.
    Array1<double> wetdry;
    alloc_or_abort("step_global_output: allocation failure", [&] { wetdry.resize(dom.nea); });
    for (int ie = 1; ie <= dom.nea; ++ie) wetdry(ie) = lev.idry_e(ie) == 1 ? 1.0 : 0.0;
    // The flags and the level heights go into every record without asking out_on.
    writeout_nc(varids[0], outputs[0].name, outputs[0].i23d, wetdry, outputs[0].info);
    writeout_nc(varids[1], outputs[1].name, outputs[1].i23d, lev.zcor, outputs[1].info);

    // Work arrays shared by the outputs of this record and freed at the end of the block; they
    // stay empty unless a switched-on output needs a copy.
    Array1<double> c1, c2;
    Array2<double> t2;
    for (int i = 1; i <= n_switched; ++i)
      if (param.out_on(i) == 1) write_switched(i, c1, c2, t2);
    // The records of this step reach the disk before the step ends, so that a stop of the job
    // by another process keeps them.
    sync_output_file();
  }
  // Tested apart from the record interval, so the file also changes on a step that wrote no
  // record.
  if (run.it % param.ihfskip == 0) {
    // Raised before the header call, so that run.ifile already holds the new number while the
    // header is made.
    ++run.ifile;
    fill_nc_header(1);
  }
}

}  // namespace korvel
