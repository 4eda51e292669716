// Phase 18: node property files (bed deformation, Shapiro filter, horizontal diffusivity,
// advection mode, bottom friction, wind scaling, heat-budget surface properties), the Coriolis
// factors of the sides with "coriolis.out", node longitudes and latitudes from "hgrid.ll";
// and the diffusivity bounds of the turbulence set-up.
#include "init/property_files.hpp"

#include <mpi.h>

#include <cmath>
#include <memory>
#include <string>

#include "init/init_locals.hpp"
#include "init/init_phases.hpp"
#include "init/init_scratch.hpp"
#include "runtime/node_files.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/grid_state.hpp"
#include "state/mixing_state.hpp"
#include "state/momentum_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

constexpr double pi = 3.141592653589793;
constexpr int unit_coriolis = 31;  // "coriolis.out" (process 0)

// Reads the one value of every node line of a ".gr3" file; check(i, value) on every line,
// store(local, value) on the held nodes.
template <class Check, class Store>
void read_gr3(const std::string& name, Check&& check, Store&& store) {
  read_node_file(
      name, "Check " + name, 3, [&](int i, const double* v) { check(i, v[2]); },
      [&](int l, const double* v) { store(l, v[2]); });
}

// Sets xlon and ylat (radians) of the held nodes from "hgrid.ll".
void read_hgrid_ll() {
  read_node_file("hgrid.ll", "", 2, accept_any, [](int l, const double* v) {
    dom.xlon(l) = v[0] * pi / 180.0;
    dom.ylat(l) = v[1] * pi / 180.0;
  });
}

// True on every process when `local` holds on any: a fault found on one process's own sides
// then stops every process with the same message.
bool on_any_process(bool local) {
  if (par.nproc <= 1) return local;
  int mine = local ? 1 : 0, any = 0;
  const int rc = MPI_Allreduce(&mine, &any, 1, MPI_INT, MPI_LOR, par.comm);
  if (rc != MPI_SUCCESS) parallel_abort("init: reduction of a property check failed", rc);
  return any != 0;
}

// Side values as the mean of the two end nodes' values.
template <class NodeValue>
void side_means(Array1<double>& side, NodeValue&& node) {
  for (int j = 1; j <= dom.nsa; ++j)
    side(j) = (node(dom.isidenode(1, j)) + node(dom.isidenode(2, j))) / 2;
}

void read_shapiro() {
  Array1<double>& s = init_scratch.rwork;  // node values, then the side means
  read_gr3("shapiro.gr3", [](int, double) {}, [&](int l, double v) { s(l) = v; });
  side_means(mom.shapiro_side, [&](int p) { return s(p); });
  bool bad = false;
  for (int j = 1; j <= dom.nsa; ++j)
    bad = bad || mom.shapiro_side(j) < 0.0 || mom.shapiro_side(j) > 0.5;
  if (on_any_process(bad)) parallel_abort("INIT: shapiro>0.125");
}

void read_bottom_friction() {
  switch (param.bfric) {
    case 0:
      read_gr3(
          "drag.gr3", [](int, double v) { if (v < 0.0) abort_ff("Negative bottom drag", v); },
          [](int l, double v) { mix.bottom_drag_coef(l) = v; });
      side_means(mix.bottom_drag_coef_side, [](int p) { return mix.bottom_drag_coef(p); });
      break;
    case 1:
      read_gr3("rough.gr3", [](int, double) {}, [](int l, double v) { mix.roughness(l) = v; });
      break;
    case -1:
      read_gr3(
          "manning.gr3", [](int, double v) { if (v < 0.0) abort_ff("Negative Manning", v); },
          [](int l, double v) { mix.manning_n(l) = v; });
      break;
    default:
      break;
  }
}

// Coriolis factor of every side; with ncor = 1 from the latitudes of "hgrid.ll", listed by
// process 0 in "coriolis.out".
void set_coriolis(double sfea0) {
  if (init_local.ncor != 1) {
    mom.coriolis_side.fill(init_local.coriolis_const);
    return;
  }
  const bool root = par.myrank == 0;
  if (param.ics == 1 && root) mirror_line(ff("Check slam0 and sfea0 as variable Coriolis is used"));
  read_hgrid_ll();
  const double fc = two_omega * std::sin(sfea0);
  const double beta = two_omega * std::cos(sfea0);
  std::unique_ptr<TextWriter> out;
  if (root) out = std::make_unique<TextWriter>(unit_coriolis, "init", "coriolis.out");
  for (int j = 1; j <= dom.nsa; ++j) {
    const int p = dom.isidenode(1, j), q = dom.isidenode(2, j);
    const double phi = (dom.ylat(p) + dom.ylat(q)) / 2;
    mom.coriolis_side(j) =
        param.ics == 1 ? fc + beta * (phi - sfea0) : two_omega * std::sin(phi);
    if (out)
      out->line(ff(j, dom.xlon(p) * 180.0 / pi, dom.ylat(p) * 180.0 / pi, mom.coriolis_side(j)));
  }
  if (out) out->close();
}

void read_heat_budget_properties() {
  if (par.myrank == 0) {
    mirror_line(ff("Warning: you have chosen a heat conservation model"));
    mirror_line(ff("which assumes start time specified in sflux_inputs.txt!"));
  }
  read_gr3(
      "albedo.gr3",
      [](int i, double v) { if (v < 0.0 || v > 1.0) abort_ff("Albedo out of bound:", i, v); },
      [](int l, double v) { air.albedo(l) = v; });
  // The type is the value truncated toward zero, 1 to 7: tested on the real first, so that
  // no value outside the integers is converted.
  read_gr3(
      "watertype.gr3",
      [](int i, double v) { if (!(v >= 1.0 && v < 8.0)) abort_ff("Unknown water type:", i, v); },
      [](int l, double v) { air.water_type(l) = static_cast<int>(v); });
}

}  // namespace

void init_property_files() {
  const double sfea0 = init_local.cpp_lat * pi / 180.0;

  // 1. Bed deformation.
  fld.bed_deform.fill(0.0);
  if (param.imm == 1)
    read_gr3("bdef.gr3", [](int, double) {}, [](int l, double v) { fld.bed_deform(l) = v; });

  // 2. Shapiro filter.
  if (param.ishapiro == 1)
    mom.shapiro_side.fill(init_local.shapiro);
  else if (param.ishapiro == -1)
    read_shapiro();

  // 3. Horizontal diffusivity, the same on every level of a node.
  if (param.ihdif != 0) {
    read_gr3(
        "hdif.gr3", [](int i, double v) { if (v < 0.0) abort_ff("hdif out of bound:", v, i); },
        [](int l, double v) {
          for (int k = 1; k <= vgrid.nvrt; ++k) mix.hdif(k, l) = v;
        });
  } else {
    mix.hdif.fill(0.0);
  }

  // 4. Advection mode: the value truncated toward zero, 0, 1 or 2 (tested on the real first).
  if (init_local.nadv == 0) {
    read_gr3(
        "adv.gr3", [](int i, double v) { if (!(v > -1.0 && v < 3.0)) abort_ff("Unknown iadv", i); },
        [](int l, double v) { mom.iadv(l) = static_cast<int>(v); });
  } else {
    mom.iadv.fill(init_local.nadv);
  }

  // 5. Bottom friction.
  read_bottom_friction();

  // 6. Coriolis factors; node longitudes and latitudes for gridded atmospheric forcing.
  set_coriolis(sfea0);
  if (param.nws == 2 || param.nws == 3) read_hgrid_ll();

  // 7. Wind scaling.
  air.windfactor.fill(1.0);
  if (param.nws >= 1 && param.iwindoff != 0)
    read_gr3(
        "windfactor.gr3",
        [](int i, double v) {
          if (v < 0.0) abort_ff("Wind scaling factor must be positive:", i, v);
        },
        [](int l, double v) { air.windfactor(l) = v; });
  if (param.nws == 4)
    alloc_or_abort("MAIN: failed to alloc. (71)",
                   [] { init_scratch.wind_table.resize(grd.np_global, 3); });

  // 8. Heat-budget surface properties.
  if (param.ihconsv != 0) read_heat_budget_properties();
}

void read_diffusivity_bounds() {
  GridLineFile fmin("diffmin.gr3"), fmax("diffmax.gr3");
  fmin.read_header("Check diffmin.gr3");
  fmax.read_header("Check diffmax.gr3");
  for (int i = 1; i <= grd.np_global; ++i) {
    const double lo = fmin.next_record(3)[2];
    const double hi = fmax.next_record(3)[2];
    if (lo > hi) abort_ff("diffmin > diffmax:", i);
    int local = 0;
    if (dom.node_local(i, local)) {
      mix.diffmin(local) = lo;
      mix.diffmax(local) = hi;
    }
  }
}

}  // namespace korvel
