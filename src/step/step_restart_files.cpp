// Restart files: every hotout_write steps each process writes the prognostic state of its
// resident nodes, elements and sides, in local numbering, to "outputs/hotstart_<rank>_<it>.nc".
#include <string>
#include <vector>

#include "runtime/freefmt.hpp"
#include "runtime/netcdf_file.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/restart_file.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

// Number of variables of the restart layout proper (the continuation values follow them).
constexpr int n_layout_vars = 19;

// Item kinds and their dimension in the file.
enum class Item { one, node, elem, side };

// One variable: name, type, item kind, with levels, with tracers, and its values (the first
// resident items of a model array, stored item by item with levels, then tracers, fastest).
struct Var {
  const char* name;
  nc_type type;
  Item item;
  bool levels, tracers;
  const double* real = nullptr;
  const int* integer = nullptr;
};

}  // namespace

std::string restart_file_name(int rank, int it) {
  return "outputs/hotstart_" + rank_tag(rank) + "_" + ff_item(it) + ".nc";
}

void write_restart_file(const std::string& path) {
  const double time = run.time;
  const int it = run.it, ifile = run.ifile;
  std::vector<Var> vars = {
      {"time", NC_DOUBLE, Item::one, false, false, &time},
      {"it", NC_INT, Item::one, false, false, nullptr, &it},
      {"ifile", NC_INT, Item::one, false, false, nullptr, &ifile},
      {"idry_e", NC_INT, Item::elem, false, false, nullptr, lev.idry_e.data()},
      {"idry_s", NC_INT, Item::side, false, false, nullptr, lev.idry_s.data()},
      {"idry", NC_INT, Item::node, false, false, nullptr, lev.idry.data()},
      {"eta2", NC_DOUBLE, Item::node, false, false, fld.eta2.data()},
      {"we", NC_DOUBLE, Item::elem, true, false, fld.we.data()},
      {"tr_el", NC_DOUBLE, Item::elem, true, true, fld.tr_el.data()},
      {"su2", NC_DOUBLE, Item::side, true, false, fld.su2.data()},
      {"sv2", NC_DOUBLE, Item::side, true, false, fld.sv2.data()},
      {"tr_nd", NC_DOUBLE, Item::node, true, true, fld.tr_nd.data()},
      {"tr_nd0", NC_DOUBLE, Item::node, true, true, fld.tr_nd0.data()},
      {"q2", NC_DOUBLE, Item::node, true, false, mix.q2.data()},
      {"xl", NC_DOUBLE, Item::node, true, false, mix.xl.data()},
      {"dfv", NC_DOUBLE, Item::node, true, false, mix.dfv.data()},
      {"dfh", NC_DOUBLE, Item::node, true, false, mix.dfh.data()},
      {"dfq1", NC_DOUBLE, Item::node, true, false, mix.dfq1.data()},
      {"dfq2", NC_DOUBLE, Item::node, true, false, mix.dfq2.data()}};
  // What a continuation needs beyond the layout: the base of the boundary elevation ramp, and
  // with the heat budget the surface fluxes held for the current forcing interval.
  vars.push_back({"eta_init", NC_DOUBLE, Item::node, false, false, fld.eta_init.data()});
  if (param.ihconsv != 0)
    for (const auto& [name, a] :
         {std::pair{"solar_radiation", &air.solar_radiation}, {"sensible_flux", &air.sensible_flux},
          {"latent_heat", &air.latent_heat}, {"upward_longwave", &air.upward_longwave},
          {"downward_longwave", &air.downward_longwave}, {"tau_air_x", &air.tau_air_x},
          {"tau_air_y", &air.tau_air_y}})
      vars.push_back({name, NC_DOUBLE, Item::node, false, false, a->data()});

  NcFile f = NcFile::create(path, NC_NETCDF4, "step_restart_files");
  const std::pair<const char*, int> dims[] = {
      {"nResident_node", dom.np}, {"nResident_elem", dom.ne}, {"nResident_side", dom.ns},
      {"nVert", vgrid.nvrt},      {"ntracers", param.ntracers}, {"one", 1}, {"three", 3},
      {"two", 2},                 {"four", 4},                {"five", 5}, {"six", 6},
      {"seven", 7},               {"eight", 8},               {"nine", 9}};
  std::vector<int> dim_ids;
  for (const auto& [name, len] : dims)
    dim_ids.push_back(f.def_dim(name, static_cast<std::size_t>(len)));
  const int d_node = dim_ids[0], d_elem = dim_ids[1], d_side = dim_ids[2], d_vert = dim_ids[3],
            d_tr = dim_ids[4], d_one = dim_ids[5];
  std::vector<int> ids;
  for (const Var& v : vars) {
    std::vector<int> shape;
    switch (v.item) {
      case Item::one: shape.push_back(d_one); break;
      case Item::node: shape.push_back(d_node); break;
      case Item::elem: shape.push_back(d_elem); break;
      case Item::side: shape.push_back(d_side); break;
    }
    if (v.levels) shape.push_back(d_vert);
    if (v.tracers) shape.push_back(d_tr);
    ids.push_back(f.def_var(v.name, v.type, shape));
  }
  f.enddef();
  for (std::size_t i = 0; i < vars.size(); ++i) {
    const Var& v = vars[i];
    if (v.real != nullptr)
      f.put_var(ids[i], v.real);
    else
      f.put_var(ids[i], v.integer);
  }
  f.close("step_restart_files: nc_close");
}

void step_restart_files() {
  write_restart_file(restart_file_name(par.myrank, run.it));
  // The line says that every process has its file: a process whose write failed stops the job
  // before the others pass this barrier.
  parallel_barrier();
  if (par.myrank == 0) mirror_ff("hot start written", run.it, run.time, run.ifile, n_layout_vars);
}

}  // namespace korvel
