// korvel-nprocs: 1 2 3
// The air records and the seven surface-flux arrays of a partitioned longitude/latitude grid,
// with a regional second air source: every process's nodes (ghosts included) hold, bitwise, the
// values of the same nodes numbered globally in one process, so the fields gathered by global
// number agree on any process count.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstring>

#include "fixtures/sflux_files.hpp"
#include "fixtures/subdomain_builder.hpp"
#include "forcing/atmosphere.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/forcing_state.hpp"
#include "state/levels_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

constexpr double deg = 0.017453292519943295;
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A dataset over lon -1..4, lat -1..3 (step `d` degrees) with smooth fields.
SfluxFileSpec air_file(double lon0, double lat0, int nx, int ny, double step, double shift) {
  SfluxFileSpec s = regular_sflux_grid(nx, ny, lon0, lat0, step, step);
  s.times = {0.0, 0.25, 0.5};
  auto lon = s.lon, lat = s.lat;
  auto f = [=](double a, double b, double c) {
    return [=](int rec, int i, int j) {
      return a + b * std::sin(0.7 * lon(i, j) + rec) + c * std::cos(0.9 * lat(i, j)) + shift;
    };
  };
  s.fields = {{"uwind", f(2.0, 3.0, 1.0)},      {"vwind", f(-1.0, 2.0, 2.0)},
              {"prmsl", f(101000.0, 300.0, 50.0)}, {"stmp", f(285.0, 3.0, 2.0)},
              {"spfh", f(0.006, 0.001, 0.0005)},  {"dlwrf", f(320.0, 10.0, 5.0)},
              {"dswrf", f(400.0, 100.0, 50.0)}};
  return s;
}

struct Fields {
  std::vector<Array1<double>*> all() {
    return {&u, &v, &p, &t, &q, &air.solar_radiation, &air.sensible_flux, &air.latent_heat,
            &air.upward_longwave, &air.downward_longwave, &air.tau_air_x, &air.tau_air_y};
  }
  Array1<double> u, v, p, t, q;
};

// Sets the water state of the held nodes from their global numbers and runs the two services.
std::vector<std::vector<double>> run_services(const SimpleMesh& m) {
  const int n = dom.npa;
  dom.xlon.resize(n);
  dom.ylat.resize(n);
  vgrid.nvrt = 2;
  fld.tr_nd.resize(2, 2, n);
  fld.uu_node.resize(2, n);
  fld.vv_node.resize(2, n);
  lev.idry.resize(n);
  air.albedo.resize(n);
  Fields f;
  for (Array1<double>* a : f.all()) a->resize(n);
  for (int l = 1; l <= n; ++l) {
    const int g = dom.iplg(l);
    dom.xlon(l) = m.nodes[g - 1][0] * deg;
    dom.ylat(l) = m.nodes[g - 1][1] * deg;
    fld.tr_nd(1, 2, l) = 10.0 + 0.1 * g;
    fld.tr_nd(2, 2, l) = 30.0 + 0.01 * g;
    fld.uu_node(2, l) = 0.01 * (g % 7);
    fld.vv_node(2, l) = -0.02 * (g % 5);
    lev.idry(l) = g % 11 == 0;
    air.albedo(l) = 0.06;
  }
  sflux.reset();
  get_wind(0.0, f.u, f.v, f.p, f.t, f.q);
  get_wind(7200.0, f.u, f.v, f.p, f.t, f.q);
  compute_surface_fluxes(7200.0, f.u, f.v, f.p, f.t, f.q, air.solar_radiation, air.sensible_flux,
                         air.latent_heat, air.upward_longwave, air.downward_longwave,
                         air.tau_air_x, air.tau_air_y, 2, 0.0, 0.0);
  std::vector<std::vector<double>> out;
  for (Array1<double>* a : f.all()) out.emplace_back(a->data(), a->data() + n);
  return out;
}

TEST(AirForcingProcs, FieldsOfTheGlobalNumbers) {
  TempDir dir(all_processes);
  if (par.myrank == 0) {
    write_file("sflux/sflux_inputs.txt", "&sflux_inputs /\n");
    write_sflux_file(sflux_file_path("sflux_air_1", 1), air_file(-1, -1, 6, 5, 1.0, 0.0));
    // Regional source over lon 0.5..2.5, lat 0.5..1.5, half-degree points.
    write_sflux_file(sflux_file_path("sflux_air_2", 1), air_file(0.5, 0.5, 5, 3, 0.5, 1.0));
    write_sflux_file(sflux_file_path("sflux_rad_1", 1), air_file(-1, -1, 6, 5, 1.0, 0.0));
    write_file("windrot_geo2proj.gr3", "t\n0 3\n1 0 0 30\n2 0 0 -45\n3 0 0 10\n");
  }
  parallel_barrier();
  const Settings saved = param;
  param.start_year = 2000, param.start_month = 1, param.start_day = 1;
  param.start_hour = param.utc_start = 0.0;

  // Nodes every half degree over lon 0..3, lat 0..2 (on the source-2 edge, inside, outside).
  const SimpleMesh m = rectangle_mesh(6, 4, MeshKind::mixed, 0.5, 0.5, 0.0, 0.0);
  fill_whole_grid(grd, m);
  dom = build_rank(grd, Array1<int>(static_cast<int>(m.elems.size())), 0, 1);
  const auto ref = run_services(m);
  const Array1<int> map = stripe_map(m, par.nproc);
  dom = build_rank(grd, map, par.myrank, par.nproc);
  const auto mine = run_services(m);
  int diff = 0;
  for (std::size_t f = 0; f < mine.size(); ++f)
    for (int l = 1; l <= dom.npa; ++l) diff += !same_bits(mine[f][l - 1], ref[f][dom.iplg(l) - 1]);
  EXPECT_EQ(diff, 0);
  param = saved;
  sflux.reset();
  dom.release();
  grd = GridState();
}

}  // namespace
