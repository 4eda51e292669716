// One call of the explicit tracer transport, upwind (itr_met 1) and TVD (itr_met 2), the two
// phases of the implicit-vertical transport (itr_met 3) timed apart (the horizontal TVD phase
// per sub-step and, under an added vertical flux pattern, the vertical phase per
// element-level-tracer with the mean number of pass-1 solves per column), and the WENO
// horizontal branch of trans_imp (itr_met 4; ip_weno 1, 2; ntd_weno 1, 3) with the start-up
// time and size of its stencil tables, on a square basin of triangles (about 500 k elements by
// default) with 20 layers and 2 tracers,
// in a solid-body rotation of about 4 sub-steps per call. Reports the sub-steps, core-seconds
// per element-level-tracer-sub-step, the share of the tracer exchanges, and the ratio of the
// time to a bandwidth bound: the bytes a sub-step must move (model below) over the bandwidth
// of a triad measured in the same run on every process at once. Times are the slowest
// process, best of three.
//   mpiexec -n N bench_transport [cells per side, default 500]
// The inputs are written to, and the run made in, the directory "bench_transport_run".
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "casegen/grid_gen.hpp"
#include "fixtures/transport_case.hpp"
#include "runtime/exchange.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/mixing_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "state/weno_state.hpp"
#include "transport/trans_imp.hpp"
#include "transport/trans_imp_vertical.hpp"
#include "transport/transport.hpp"
#include "transport/transport_common.hpp"
#include "transport/weno_advection.hpp"
#include "transport/weno_stencils.hpp"

using namespace korvel;

namespace {

// Triad a = b + s c over 3 x 64 MB per process, all processes together: bytes per second of
// the whole job.
double triad_bandwidth() {
  const std::size_t n = std::size_t(8) << 20;
  std::vector<double> a(n, 0.0), b(n, 1.0), c(n, 2.0);
  const double t = bench::time_per_call([&] {
    for (std::size_t i = 0; i < n; ++i) a[i] = b[i] + 1.5 * c[i];
  });
  return 24.0 * static_cast<double>(n) * par.nproc / t;
}

// Bytes of one sub-step over the wet resident prisms: the start-of-sub-step copy (read and
// write 8T), the update (read the prism's and about 1.5 neighbours' T values, write T, read
// 1.5 side fluxes, the level height and the node diffusivities of 3 nodes), and in TVD mode
// the ratios and limited fluxes of faces and sides (written once, read twice, T each for 2.5
// faces) with the tr_el exchange of both tiers left out.
double sub_step_bytes(bool tvd) {
  const double t = param.ntracers, cells = double(dom.ne) * (vgrid.nvrt - 1);
  double per = 8.0 * (2 * t + (2.5 * t + t) + 1.5 + 1 + 3);
  if (tvd) per += 8.0 * (3 * 2.5 * t) * 2;
  return per * cells;
}

// Bytes of one sub-step of the horizontal TVD phase of itr_met 3 over the wet resident
// prisms: the start-of-sub-step copy (8T read and write), the ratios of about 1.5 sides per
// element (the flux of 3 sides and T values of 4 elements read, T written), the limited
// fluxes (3T ratios read, T written), the sub-step limit (1.5 x T limited fluxes read) and
// the update (own and 1.5 neighbours' T read, T written, 1.5 fluxes and 1.5 x T ratios read).
double imp_sub_step_bytes() {
  const double t = param.ntracers, cells = double(dom.ne) * (vgrid.nvrt - 1);
  const double per = 8.0 * (2 * t + 1.5 * (3 + 4 * t + t) + 1.5 * (3 * t + t) + 1.5 * t + (2.5 * t + t + 1.5 + 1.5 * t));
  return per * cells;
}

// Bytes of the vertical phase per element-level-tracer: the two copies into tr_el_old (read
// and write each), pass 1 (the face flux, T and T0 read, T written) and pass 2 (T0 of the
// element and of 3 neighbours read, T written; the level heights and 3 node diffusivities
// shared by the tracers).
double vertical_bytes() {
  const double t = param.ntracers, cells = double(dom.ne) * (vgrid.nvrt - 1);
  const double per = 8.0 * t * (4 + 4 + 5) + 8.0 * (1 + 3);
  return per * cells;
}

// Sub-steps of the last call, from the last line of "fort.17" (read by process 0).
int last_substeps() {
  int it = 0, nsub = 0;
  if (par.myrank == 0) {
    flush_unit(unit_fort17);
    std::ifstream f("fort.17");
    std::string line, last;
    while (std::getline(f, line)) last = line;
    std::istringstream is(last);
    is >> it >> nsub;
  }
  MPI_Bcast(&nsub, 1, MPI_INT, 0, par.comm);
  return nsub;
}

// Bytes of the WENO tables of this process (the removal records of a pre-processing run
// left out).
double weno_table_bytes() {
  auto b = [](const auto& a) { return static_cast<double>(a.size() * sizeof(a.data()[0])); };
  return b(weno.isbe) + b(weno.xqp) + b(weno.yqp) + b(weno.zqp) + b(weno.newno1) + b(weno.isten1) +
         b(weno.wts1) + b(weno.wmat1) + b(weno.newno2) + b(weno.isten2) + b(weno.isten_qual2) + b(weno.wts2) +
         b(weno.wmat2) + b(weno.moments2);
}

// Bytes of one WENO stage: per prism the stage copy (read and write 8T), clearing and writing
// the side values (1.5 sides, 8T each), reading the member values (about one new T per
// prism; the rest is cached), and the update (read T, 1.5 side values and fluxes, the level
// heights, write T); per element once the stencil tables, which stay cached over its layers.
double stage_bytes(double tables) {
  const double t = param.ntracers, cells = double(dom.ne) * (vgrid.nvrt - 1);
  return 8.0 * (2 * t + 2 * 1.5 * t + t + t + 1.5 * t + 1.5 + 1 + t) * cells + tables;
}

}  // namespace

int main(int argc, char** argv) {
  parallel_init(&argc, &argv);
  const int n = argc > 1 ? std::atoi(argv[1]) : 500;
  const std::filesystem::path run = "bench_transport_run";
  if (par.myrank == 0) std::filesystem::create_directories(run / "outputs");
  MPI_Barrier(par.comm);
  std::filesystem::current_path(run);
  open_unit_or_abort(unit_nonfatal, "outputs/nonfatal_" + rank_tag(par.myrank), OpenStatus::replace);

  test::TransportCase c;
  fixtures::GridSpec s;
  s.nx = s.ny = n, s.kind = fixtures::ElemKind::triangles, s.open_sides = 0u;
  s.depth = [](double, double) { return 20.0; };
  c.grid = fixtures::make_grid(s);
  c.nvrt = 21;
  test::build_transport_case(c);
  const double lx = n * 100.0, c0 = lx / 2;
  // Rotation: the largest speed crosses about 4 cells per step of 100 s at the rim.
  const double w = 4.0 * 100.0 / (0.45 * lx * param.dt);
  test::set_streamfunction_flow([=](double x, double y) {
    const double r2 = (x - c0) * (x - c0) + (y - c0) * (y - c0), rm = 0.45 * lx;
    return 0.5 * w * std::min(r2, rm * rm);
  }, [](int) { return 1.0; });
  test::close_vertical_fluxes();
  for (int e = 1; e <= dom.nea2; ++e)
    for (int k = 1; k <= c.nvrt; ++k) {
      fld.tr_el(1, k, e) = e <= dom.nea ? std::sin(dom.xctr(e) * 1e-3) : 0.0;
      fld.tr_el(2, k, e) = 30.0;
    }
  const Array3<double> start = fld.tr_el;
  const double bw = triad_bandwidth();

  if (par.myrank == 0)
    std::printf("transport: %d elements, %d layers, %d tracers, %d processes; triad %.1f GB/s\n",
                c.grid.ne(), c.nvrt - 1, param.ntracers, par.nproc, bw / 1e9);
  for (int scheme : {1, 2}) {
    const bool tvd = scheme == 2;
    int it = 0;
    const double t = bench::time_per_call([&] {
      fld.tr_el = start;
      double dn = 0.0;
      transport(++it, tvd, param.ntracers, dn);
    });
    const int nsub = last_substeps();
    const double tx = bench::time_per_call([&] {
      if (tvd) exchange_e3d_2t_tr(fld.tr_el);
      else exchange_e3d_tr2(fld.tr_el);
    }) * nsub;
    double bytes = sub_step_bytes(tvd), total = 0.0;
    MPI_Allreduce(&bytes, &total, 1, MPI_DOUBLE, MPI_SUM, par.comm);
    const double bound = total * nsub / bw;
    const double work = double(c.grid.ne()) * (c.nvrt - 1) * param.ntracers * nsub;
    if (par.myrank == 0)
      std::printf("  itr_met %d: %d sub-steps, %.3f s per call, %.2f ns core per element-level-tracer-sub-step, "
                  "exchanges %.1f %%, %.2f x the bandwidth bound\n",
                  scheme, nsub, t, t * par.nproc / work * 1e9, 100.0 * tx / t, t / bound);
  }

  {
    // itr_met 3. The frame's preparation alone, then with each phase.
    param.itr_met = 3;
    int it = 1000;
    const double t_prep = bench::time_per_call([&] { trans_imp_prepare(param.ntracers); });
    const double t_h = bench::time_per_call([&] {
      fld.tr_el = start;
      trans_imp_tvd_horizontal(++it, param.ntracers, trans_imp_prepare(param.ntracers));
    }) - t_prep;
    const int nsub = last_substeps();
    // Vertical flux cells of alternating sense, up to a quarter of a layer per step, and a
    // stratified tracer, so that the columns iterate.
    for (int e = 1; e <= dom.nea; ++e)
      for (int k = 1; k <= c.nvrt; ++k) {
        const double vol = dom.area(e) * 20.0 / (c.nvrt - 1);
        const double f = k == 1 || k == c.nvrt ? 0.0 : 0.25 * vol / param.dt * std::sin(3.14159265 * (k - 1) / (c.nvrt - 1)) *
                                                            std::cos(dom.xctr(e) * 2e-3) * std::cos(dom.yctr(e) * 1.5e-3);
        for (int t = 1; t <= param.ntracers; ++t) fld.vface_flux(k, t, e) = f;
        fld.tr_el(1, k, e) = std::sin(dom.xctr(e) * 1e-3) + 0.2 * k;
      }
    mix.dfh.fill(1e-3);
    param.eps1_tvd_imp = 1e-4;  // the tolerances of a generated "param.in"
    param.eps2_tvd_imp = 1e-14;
    const Array3<double> strat = fld.tr_el;
    double dn = 0.0;
    const double t_v = bench::time_per_call([&] {
      fld.tr_el = strat;
      trans_imp_vertical(++it, param.ntracers, trans_imp_prepare(param.ntracers), dn);
    }) - t_prep;
    const Pass1Counts pc = last_pass1_counts();
    long cnt[2] = {pc.columns, pc.solves}, tot[2] = {0, 0};
    MPI_Allreduce(cnt, tot, 2, MPI_LONG, MPI_SUM, par.comm);
    double b[2] = {imp_sub_step_bytes(), vertical_bytes()}, bt[2] = {0.0, 0.0};
    MPI_Allreduce(b, bt, 2, MPI_DOUBLE, MPI_SUM, par.comm);
    const double elt = double(c.grid.ne()) * (c.nvrt - 1) * param.ntracers;
    if (par.myrank == 0) {
      std::printf("  itr_met 3 horizontal: %d sub-steps, %.4f s per sub-step, %.2f ns core per element-level-tracer-sub-step, "
                  "%.2f x the bandwidth bound\n",
                  nsub, t_h / nsub, t_h / nsub * par.nproc / elt * 1e9, t_h / nsub / (bt[0] / bw));
      std::printf("  itr_met 3 vertical: %.4f s per call, %.2f ns core per element-level-tracer, %.2f pass-1 solves per "
                  "column, %.2f x the bandwidth bound\n",
                  t_v, t_v * par.nproc / elt * 1e9, double(tot[1]) / std::max(1L, tot[0]), t_v / (bt[1] / bw));
      std::printf("  itr_met 3 frame preparation: %.4f s per call\n", t_prep);
    }
  }

  // itr_met 4: the WENO branch of trans_imp alone, on the frame's side fluxes and flags.
  Array2<double> side_flux(vgrid.nvrt, dom.nsa);
  transport_side_fluxes(side_flux);
  Array1<double> upwind(dom.nea);
  set_upwind_elements(upwind);
  Array3<double> old(param.ntracers, vgrid.nvrt, Dim(0, dom.nea));
  param.itr_met = 4;
  param.nquad = 2;
  param.epsilon1 = 1e-3;
  param.epsilon2 = 1e-10;
  param.courant_weno = 0.5;
  for (int ip : {1, 2}) {
    param.ip_weno = ip;
    weno.release();
    MPI_Barrier(par.comm);
    const double t0 = MPI_Wtime();
    mark_boundary_elements();
    side_quadrature_points();
    build_weno_p1();
    if (ip == 2) build_weno_p2();
    double tbuild = MPI_Wtime() - t0, tmax = 0.0, tables = weno_table_bytes(), tables_all = 0.0;
    MPI_Allreduce(&tbuild, &tmax, 1, MPI_DOUBLE, MPI_MAX, par.comm);
    MPI_Allreduce(&tables, &tables_all, 1, MPI_DOUBLE, MPI_SUM, par.comm);
    if (par.myrank == 0)
      std::printf("  ip_weno %d tables: built in %.2f s, %.0f bytes per element\n", ip, tmax, tables_all / c.grid.ne());
    for (int ntd : {1, 3}) {
      param.ntd_weno = ntd;
      int it = 0;
      const double t = bench::time_per_call([&] {
        fld.tr_el = start;
        exchange_e3d_2t_tr(fld.tr_el);
        trans_imp_weno(++it, param.ntracers, side_flux, upwind, old);
      });
      const int nsub = last_substeps();
      double bytes = stage_bytes(tables), total = 0.0;
      MPI_Allreduce(&bytes, &total, 1, MPI_DOUBLE, MPI_SUM, par.comm);
      const double stages = double(nsub) * ntd;
      const double work = double(c.grid.ne()) * (c.nvrt - 1) * param.ntracers * stages;
      if (par.myrank == 0)
        std::printf("  itr_met 4, ip_weno %d, ntd_weno %d: %d sub-steps, %.3f s per call, %.2f ns core per "
                    "element-level-tracer-stage, %.2f x the bandwidth bound\n",
                    ip, ntd, nsub, t, t * par.nproc / work * 1e9, t / (total * stages / bw));
    }
  }
  close_unit(unit_fort17);
  close_unit(unit_nonfatal);
  parallel_finalize();
  return 0;
}
