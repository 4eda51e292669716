// Runs the initialisation of the case in the working directory and reports the state it
// leaves, for the start-up tests:
//  - "probe_state_NNNN.txt" on every process: one line per field and item of the augmented
//    domain, "name global value..." (reals as hexadecimal floats, so that equal texts are
//    equal bits), and lines of scalars ("run", "air", the next records of the open series);
//  - "hotstart_out.nc" (process 0): the state gathered by global number in the layout of the
//    restart input, with time 0, iths 0 and ifile 1.
// The forcing routines of the gridded datasets are replaced by doubles whose values are
// formulas of the global node number and the time (the start-up reaches them through
// init/air_calls.hpp). Launched by the start-up e2e tests.
#include <mpi.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/hotstart_file.hpp"
#include "init/air_calls.hpp"
#include "init/model_init.hpp"
#include "output/model_finalize.hpp"
#include "runtime/parallel.hpp"
#include "runtime/text_series.hpp"
#include "runtime/units.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/obc_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

using namespace korvel;

namespace {

// Values depend on the global number, so copies of a node on several processes agree. Dividing by
// powers of two keeps the wind terms exact for moderate whole-number inputs: g = 512 and t = 8
// give u = 2.5, v = -0.5 and p = 100520.
void probe_wind(double t, Array1<double>& u, Array1<double>& v, Array1<double>& p,
                Array1<double>& ta, Array1<double>& q) {
  for (int i = 1; i <= dom.npa; ++i) {
    const double g = dom.iplg(i);
    u(i) = 1.0 + g / 1024.0 + t / 8.0;
    v(i) = -2.0 + g / 512.0 + t / 16.0;
    p(i) = 1.0e5 + g + t;
    ta(i) = 15.0 + t / 64.0;
    q(i) = 0.01 + g / 1.0e6;
  }
}

void probe_fluxes(double t, const Array1<double>& u, const Array1<double>&, const Array1<double>&,
                  const Array1<double>&, const Array1<double>&, Array1<double>& solar,
                  Array1<double>& sensible, Array1<double>& latent, Array1<double>& up,
                  Array1<double>& down, Array1<double>&, Array1<double>&, int nws, double f1,
                  double f2) {
  for (int i = 1; i <= dom.npa; ++i) {
    // Echoes the inputs so that the report shows what the caller passed: f1 and f2 when nws is 3,
    // otherwise the wind u and the time. The last two output arrays are left untouched.
    sensible(i) = nws == 3 ? f1 : u(i);
    solar(i) = nws == 3 ? f2 : t;
    latent(i) = 2.0;
    up(i) = 3.0;
    down(i) = 100.0 + dom.iplg(i);
  }
}

// Shared by all the dump helpers, which write without checking it; main opens it before dump_state
// and closes it afterwards.
std::FILE* out = nullptr;

void hex(double v) { std::fprintf(out, " %a", v); }

// Writes `name g values` for every item of a kind: n items, global numbers gl, values of item j.
void dump(const char* name, int n, const Array1<int>& gl, const std::function<void(int)>& values) {
  // Callers pass augmented counts, so an item present on several processes appears in each of
  // their files under the same global number, and its copies can be compared. values must write
  // only its numbers, each with a leading space; the line end is added here.
  for (int j = 1; j <= n; ++j) {
    std::fprintf(out, "%s %d", name, gl(j));
    values(j);
    std::fputc('\n', out);
  }
}

void dump_node1(const char* name, const Array1<double>& a) {
  dump(name, dom.npa, dom.iplg, [&](int j) { hex(a(j)); });
}
template <class A>
void dump_levels(const char* name, int n, const Array1<int>& gl, const A& a) {
  dump(name, n, gl, [&](int j) {
    for (int k = 1; k <= vgrid.nvrt; ++k) hex(a(k, j));
  });
}
// Tracers vary fastest: with two tracers a line holds tracers 1 and 2 of level 1, then both of
// level 2, and so on.
void dump_tracers(const char* name, int n, const Array1<int>& gl, const Array3<double>& a) {
  dump(name, n, gl, [&](int j) {
    for (int k = 1; k <= vgrid.nvrt; ++k)
      for (int m = 1; m <= param.ntracers; ++m) hex(a(m, k, j));
  });
}
void dump_ints(const char* name, int n, const Array1<int>& gl, const Array1<int>& a) {
  dump(name, n, gl, [&](int j) { std::fprintf(out, " %d", a(j)); });
}

void dump_state() {
  const Subdomain& d = dom;
  const int ne = d.nea, np = d.npa, ns = d.nsa;
  std::fprintf(out, "run %d %a %d %d %d\n", run.iths, run.time, run.ifile, param.flag_ic(1),
               param.flag_ic(2));
  std::fprintf(out, "air %a %a %a %a\n", air.wind_t1, air.wind_t2, air.sflux_th_flux1,
               air.sflux_th_flux2);
  dump_ints("idry", np, d.iplg, lev.idry);
  dump_ints("node_bottom", np, d.iplg, lev.node_bottom);
  dump_ints("node_bottom_init", np, d.iplg, lev.node_bottom_init);
  dump_ints("elev_bc_flag", np, d.iplg, obc.elev_bc_flag);
  // The first entry spells out the pair type, which lets the others be bare braces. Holding
  // pointers avoids copying the arrays.
  for (auto [name, a] : {std::pair<const char*, const Array1<double>*>{"eta2", &fld.eta2},
                         {"eta1", &fld.eta1}, {"eta_init", &fld.eta_init}, {"dp", &d.dp},
                         {"dp_clip", &lev.dp_clip}, {"bed_deform_old", &fld.bed_deform_old},
                         {"roughness", &mix.roughness}, {"wind_u1", &air.wind_u1},
                         {"wind_v1", &air.wind_v1}, {"wind_u2", &air.wind_u2},
                         {"wind_v2", &air.wind_v2}, {"wind_u", &air.wind_u},
                         {"air_pressure1", &air.air_pressure1},
                         {"air_pressure2", &air.air_pressure2},
                         {"air_temperature", &air.air_temperature},
                         {"air_temperature2", &air.air_temperature2},
                         {"total_heat_flux", &air.total_heat_flux}})
    dump_node1(name, *a);
  for (auto [name, a] : {std::pair<const char*, const Array2<double>*>{"zcor", &lev.zcor},
                         {"q2", &mix.q2}, {"xl", &mix.xl}, {"dfv", &mix.dfv}, {"dfh", &mix.dfh},
                         {"dfq1", &mix.dfq1}, {"dfq2", &mix.dfq2}, {"uu_node", &fld.uu_node},
                         {"vv_node", &fld.vv_node}, {"water_density", &fld.water_density}})
    dump_levels(name, np, d.iplg, *a);
  dump_tracers("tr_nd", np, d.iplg, fld.tr_nd);
  dump_tracers("tr_nd0", np, d.iplg, fld.tr_nd0);

  dump_ints("idry_e", ne, d.ielg, lev.idry_e);
  dump_ints("elem_bottom", ne, d.ielg, lev.elem_bottom);
  dump("dpe", ne, d.ielg, [&](int j) { hex(d.dpe(j)); });
  for (auto [name, a] :
       {std::pair<const char*, const Array2<double>*>{"zcor_elem", &lev.zcor_elem},
        {"we", &fld.we}, {"density_elem", &fld.density_elem},
        {"density_mean_elem", &fld.density_mean_elem}})
    dump_levels(name, ne, d.ielg, *a);
  dump_tracers("tr_el", ne, d.ielg, fld.tr_el);

  dump_ints("idry_s", ns, d.islg, lev.idry_s);
  dump_ints("side_bottom", ns, d.islg, lev.side_bottom);
  dump("dps", ns, d.islg, [&](int j) { hex(d.dps(j)); });
  for (auto [name, a] : {std::pair<const char*, const Array2<double>*>{"zcor_side", &lev.zcor_side},
                         {"su2", &fld.su2}, {"sv2", &fld.sv2}})
    dump_levels(name, ns, d.islg, *a);

  // The next records the time step would read from the open series.
  if (air.wind_th != 0) {
    // The record length must match the series: two values for nws 1, otherwise three per global
    // node, so 100 nodes mean 300 values. Only the time and the first value are reported.
    const std::int64_t n = param.nws == 1 ? 2 : 3 * static_cast<std::int64_t>(grd.np_global);
    std::vector<double> v(static_cast<std::size_t>(n));
    double t = 0.0;
    text_series(air.wind_th).read_record(t, v.data(), n);
    std::fprintf(out, "wind_next %a %a\n", t, v[0]);
  }
  if (air.sflux_th != 0) {
    double t = 0.0, f[2];
    text_series(air.sflux_th).read_line_record(t, f, 2);
    std::fprintf(out, "sflux_next %a %a %a\n", t, f[0], f[1]);
  }
}

// Items this process owns (resident, lowest resident rank), gathered by global number on
// process 0: per item `per` values in the order `values` writes them.
enum class Kind { node, elem, side };
// Collective: every process has to call it with the same kind and per, in the same sequence, even
// one that owns nothing. values(j, o) fills exactly per numbers for local item j. Process 0 gets
// the complete array; the others get one of the same size filled with zeros.
std::vector<double> gather(Kind k, int per, const std::function<void(int, double*)>& values) {
  const Subdomain& d = dom;
  const int nres = k == Kind::node ? d.np : k == Kind::elem ? d.ne : d.ns;
  const int ng = k == Kind::node ? grd.np_global : k == Kind::elem ? grd.ne_global : grd.ns_global;
  std::vector<int> ids;
  std::vector<double> vals;
  for (int j = 1; j <= nres; ++j) {
    const int g = k == Kind::node ? d.iplg(j) : k == Kind::elem ? d.ielg(j) : d.islg(j);
    const int owner = k == Kind::node ? d.node_owner(g) : k == Kind::elem ? d.element_owner(g)
                                                                          : d.side_owner(g);
    // A resident item on a partition border can belong to several processes; the owner test makes
    // just one of them send it.
    if (owner != par.myrank) continue;
    ids.push_back(g);
    // The vector grows first and values then writes into its new tail. The pointer holds only for
    // that call, since the next resize may move the storage.
    vals.resize(vals.size() + static_cast<std::size_t>(per));
    values(j, vals.data() + vals.size() - per);
  }
  int n = static_cast<int>(ids.size());
  std::vector<int> counts(static_cast<std::size_t>(par.nproc)), displs(counts.size());
  MPI_Gather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, par.comm);
  int total = 0;
  // Running sums place each process's block: counts 3, 2, 4 give offsets 0, 3, 5 and a total of 9.
  // MPI_Gather fills counts on process 0 only, so elsewhere they stay 0 and the receive buffers
  // are empty.
  for (int r = 0; r < par.nproc; ++r) {
    displs[static_cast<std::size_t>(r)] = total;
    total += counts[static_cast<std::size_t>(r)];
  }
  std::vector<int> all_ids(static_cast<std::size_t>(total));
  MPI_Gatherv(ids.data(), n, MPI_INT, all_ids.data(), counts.data(), displs.data(), MPI_INT, 0,
              par.comm);
  // The ids have been gathered one per item, but the values come per to an item, so counts and
  // offsets are scaled only now. With per = 2, offsets 0, 3, 5 become 0, 6, 10.
  for (int r = 0; r < par.nproc; ++r) {
    counts[static_cast<std::size_t>(r)] *= per;
    displs[static_cast<std::size_t>(r)] *= per;
  }
  std::vector<double> all_vals(static_cast<std::size_t>(total) * per);
  MPI_Gatherv(vals.data(), n * per, MPI_DOUBLE, all_vals.data(), counts.data(), displs.data(),
              MPI_DOUBLE, 0, par.comm);
  std::vector<double> whole(static_cast<std::size_t>(ng) * per);
  // Blocks arrive in rank order and are sorted by global number here. Numbers start at 1, so with
  // per = 2 item 3 goes to positions 4 and 5.
  for (int i = 0; i < total; ++i)
    for (int q = 0; q < per; ++q)
      whole[static_cast<std::size_t>(all_ids[i] - 1) * per + q] =
          all_vals[static_cast<std::size_t>(i) * per + q];
  return whole;
}

void write_restart() {
  const int nvrt = vgrid.nvrt, ntr = param.ntracers;
  test::HotstartData h;
  h.np = grd.np_global;
  h.ne = grd.ne_global;
  h.ns = grd.ns_global;
  h.nvrt = nvrt;
  h.ntracers = ntr;
  // Integers travel through the same gather as doubles, which hold every 32-bit int exactly, so
  // converting back loses nothing.
  auto ints = [](Kind k, const Array1<int>& a) {
    const std::vector<double> v = gather(k, 1, [&](int j, double* o) { o[0] = a(j); });
    return std::vector<int>(v.begin(), v.end());
  };
  auto levels = [&](Kind k, const Array2<double>& a) {
    return gather(k, nvrt, [&](int j, double* o) {
      for (int l = 1; l <= nvrt; ++l) o[l - 1] = a(l, j);
    });
  };
  auto tracers = [&](Kind k, const Array3<double>& a) {
    // Each item is one block of nvrt times ntr numbers with the tracer running fastest: for ntr =
    // 2, tracer 1 of level 3 goes to o[4].
    return gather(k, nvrt * ntr, [&](int j, double* o) {
      for (int l = 1; l <= nvrt; ++l)
        for (int m = 1; m <= ntr; ++m) o[(l - 1) * ntr + m - 1] = a(m, l, j);
    });
  };
  h.ints["idry_e"] = ints(Kind::elem, lev.idry_e);
  h.real["we"] = levels(Kind::elem, fld.we);
  h.real["tr_el"] = tracers(Kind::elem, fld.tr_el);
  h.ints["idry_s"] = ints(Kind::side, lev.idry_s);
  h.real["su2"] = levels(Kind::side, fld.su2);
  h.real["sv2"] = levels(Kind::side, fld.sv2);
  h.real["tr_nd"] = tracers(Kind::node, fld.tr_nd);
  h.real["tr_nd0"] = tracers(Kind::node, fld.tr_nd0);
  h.ints["idry"] = ints(Kind::node, lev.idry);
  h.real["eta2"] = gather(Kind::node, 1, [](int j, double* o) { o[0] = fld.eta2(j); });
  h.real["q2"] = levels(Kind::node, mix.q2);
  h.real["xl"] = levels(Kind::node, mix.xl);
  h.real["dfv"] = levels(Kind::node, mix.dfv);
  h.real["dfh"] = levels(Kind::node, mix.dfh);
  h.real["dfq1"] = levels(Kind::node, mix.dfq1);
  h.real["dfq2"] = levels(Kind::node, mix.dfq2);
  // Only the writing is limited to process 0. The gathers above must stay outside this test, or
  // process 0 would wait for partners that never join.
  if (par.myrank == 0) test::write_hotstart("hotstart_out.nc", h);
}

}  // namespace

int main(int argc, char** argv) {
  parallel_init(&argc, &argv);
  // Both doubles must be in place before model_init, which reaches the forcing through these
  // hooks.
  init_get_wind = probe_wind;
  init_surface_fluxes = probe_fluxes;
  int iths = 0, last_step = 0;
  model_init(iths, last_step);
  // The rank tag gives each process its own file, so no coordination is needed while writing.
  const std::string name = "probe_state_" + rank_tag(par.myrank) + ".txt";
  out = std::fopen(name.c_str(), "w");
  if (!out) return 3;
  dump_state();
  std::fclose(out);
  // Has to come before the two finalize calls, because it still reads the model fields and
  // communicates through MPI.
  write_restart();
  model_finalize();
  parallel_finalize();
  return 0;
}
