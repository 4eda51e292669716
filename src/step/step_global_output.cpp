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

// Row `row` of a (rows, columns) table, as one value per column.
void copy_row(const Array2<double>& a, int row, Array1<double>& out) {
  const int n = static_cast<int>(a.extent(2));
  alloc_or_abort("step_global_output: allocation failure", [&] { out.resize(n); });
  for (int i = 1; i <= n; ++i) out(i) = a(row, i);
}

// Tracer `itr` of a (ntracers, nvrt, items) table for the first `items` items, as (nvrt, items).
void copy_tracer(const Array3<double>& a, int itr, int items, Array2<double>& out) {
  const int nvrt = static_cast<int>(a.extent(2));
  alloc_or_abort("step_global_output: allocation failure", [&] { out.resize(nvrt, items); });
  for (int i = 1; i <= items; ++i)
    for (int k = 1; k <= nvrt; ++k) out(k, i) = a(itr, k, i);
}

void write_switched(int i, Array1<double>& c1, Array1<double>& c2, Array2<double>& t2) {
  int& id = varids[static_cast<std::size_t>(i + 1)];
  switch (i) {
    case 1: writeout_nc(id, "elev", 1, fld.eta2); break;
    case 2: writeout_nc(id, "air_pressure", 1, air.air_pressure); break;
    case 3: writeout_nc(id, "air_temperature", 1, air.air_temperature); break;
    case 4: writeout_nc(id, "specific_humidity", 1, air.specific_humidity); break;
    case 5: writeout_nc(id, "solar_radiation", 1, air.solar_radiation); break;
    case 6: writeout_nc(id, "sensible_flux", 1, air.sensible_flux); break;
    case 7: writeout_nc(id, "latent_heat", 1, air.latent_heat); break;
    case 8: writeout_nc(id, "upward_longwave", 1, air.upward_longwave); break;
    case 9: writeout_nc(id, "downward_longwave", 1, air.downward_longwave); break;
    case 10: writeout_nc(id, "total_heat_flux", 1, air.total_heat_flux); break;
    case 11: writeout_nc(id, "evaporation", 1, air.evaporation); break;
    case 12: writeout_nc(id, "precipitation", 1, air.precipitation); break;
    case 13: writeout_nc(id, "bottom_drag_coef", 1, mix.bottom_drag_coef); break;
    case 14: writeout_nc(id, "wind_speed", 1, air.wind_u, air.wind_v); break;
    case 15:
      copy_row(air.wind_stress, 1, c1);
      copy_row(air.wind_stress, 2, c2);
      writeout_nc(id, "wind_stress", 1, c1, c2);
      break;
    case 16:
      copy_row(maxima.dahv, 1, c1);
      copy_row(maxima.dahv, 2, c2);
      writeout_nc(id, "dahv", 1, c1, c2);
      break;
    case 17: writeout_nc(id, "vertical_velocity", 2, fld.vertical_velocity); break;
    case 18:
      copy_tracer(fld.tr_nd, 1, dom.npa, t2);
      writeout_nc(id, "temp", 2, t2);
      break;
    case 19:
      copy_tracer(fld.tr_nd, 2, dom.npa, t2);
      writeout_nc(id, "salt", 2, t2);
      break;
    case 20: writeout_nc(id, "water_density", 2, fld.water_density); break;
    case 21: writeout_nc(id, "diffusivity", 2, mix.dfh); break;
    case 22: writeout_nc(id, "viscosity", 2, mix.dfv); break;
    case 23: writeout_nc(id, "TKE", 2, mix.q2); break;
    case 24: writeout_nc(id, "mixing_length", 2, mix.xl); break;
    case 25: writeout_nc(id, "hvel", 2, fld.uu_node, fld.vv_node); break;
    case 26: writeout_nc(id, "hvel_side", 8, fld.su2, fld.sv2); break;
    case 27: writeout_nc(id, "wvel_elem", 5, fld.we); break;
    case 28:
      copy_tracer(fld.tr_el, 1, dom.nea, t2);
      writeout_nc(id, "temp_elem", 6, t2);
      break;
    case 29:
      copy_tracer(fld.tr_el, 2, dom.nea, t2);
      writeout_nc(id, "salt_elem", 6, t2);
      break;
    default: break;
  }
}

}  // namespace

void step_global_output() {
  if (run.it % param.nspool == 0) {
    // The wet/dry flags of the elements as reals, 1 dry and 0 wet.
    Array1<double> wetdry;
    alloc_or_abort("step_global_output: allocation failure", [&] { wetdry.resize(dom.nea); });
    for (int ie = 1; ie <= dom.nea; ++ie) wetdry(ie) = lev.idry_e(ie) == 1 ? 1.0 : 0.0;
    writeout_nc(varids[0], "wetdry_elem", 4, wetdry);
    writeout_nc(varids[1], "zcor", 2, lev.zcor);

    Array1<double> c1, c2;
    Array2<double> t2;
    for (int i = 1; i <= n_switched; ++i)
      if (param.out_on(i) == 1) write_switched(i, c1, c2, t2);
    // The records of this step reach the disk before the step ends, so that a stop of the job
    // by another process keeps them.
    sync_output_file();
  }
  if (run.it % param.ihfskip == 0) {
    ++run.ifile;
    fill_nc_header(1);
  }
}

}  // namespace korvel
