// The backtracking phase of the time step (step_backtracking) in the backtracking test's
// solid-body rotation (ibtrack_test 1, midpoint mode, no correction) on a generated square of
// triangles centred on the rotation axis (default 446 x 446 cells, about 200 k nodes, 20
// levels), with dt giving a mean Courant number of 1 (the fastest paths cross about two
// elements). Reports per process count: the phase time per step (slowest process, best of the
// repeats), the time per tracked side level and per core, the share of paths continued on
// another process, and the time spent in inter_btrack within the phase.
//   mpiexec -n N bench_backtracking_phase [cells per side, default 446] [steps, default 3]
// The inputs are written to, and the run made in, the directory "bench_backtracking_phase_run".
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "backtrack/init_inter_btrack.hpp"
#include "bench_backtrack_case.hpp"
#include "bench_timing.hpp"
#include "backtrack/inter_btrack.hpp"
#include "fixtures/kernel_state.hpp"
#include "init/startup_geometry.hpp"
#include "runtime/msgp_init.hpp"
#include "runtime/neighbour_tables.hpp"
#include "runtime/parallel.hpp"
#include "state/backtrack_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/momentum_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"

using namespace korvel;
using korvel::bench::max_over;
using korvel::bench::sum_over;

// inter_btrack as the phase calls it, timed (the link wraps the phase's call).
double inter_seconds = 0.0;
extern "C" void __real__ZN6korvel12inter_btrackEiiPNS_7bt_typeE(int it, int nbt, bt_type* bt);
extern "C" void __wrap__ZN6korvel12inter_btrackEiiPNS_7bt_typeE(int it, int nbt, bt_type* bt) {
  const double t0 = MPI_Wtime();
  __real__ZN6korvel12inter_btrackEiiPNS_7bt_typeE(it, nbt, bt);
  inter_seconds += MPI_Wtime() - t0;
}

namespace {

constexpr int kNvrt = 20;
constexpr double kDx = 100.0;
constexpr double kOmega = 0.0020943951023931952;  // the test's rotation: one turn in 3000 s

}  // namespace

int main(int argc, char** argv) {
  parallel_init(&argc, &argv);
  const int n = argc > 1 ? std::atoi(argv[1]) : 446;
  const int steps = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::filesystem::path dir = std::filesystem::absolute("bench_backtracking_phase_run");
  const double half = 0.5 * n * kDx;
  fixtures::Grid g;
  {
    fixtures::GridSpec s;
    s.nx = n, s.ny = n, s.dx = s.dy = kDx;
    s.x0 = s.y0 = -half;
    s.open_sides = 0;
    s.depth = [](double x, double y) { return 10.0 + 1e-4 * x + 5e-5 * y; };
    g = fixtures::make_grid(s);
  }
  korvel::bench::enter_backtrack_run_dir(dir, g, kNvrt, [&] {
    std::vector<double> f(static_cast<std::size_t>(g.np()));
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = std::exp(-(g.x[i] * g.x[i] + g.y[i] * g.y[i]) / (half * half));
    fixtures::write_text("temp.ic", fixtures::gr3_text(g, f));
  });
  param.ntracers = 1;
  param.s1_mxnbt = 0.05;
  param.ibtrack_test = 1;
  param.inter_mom = 0;
  param.indvel = 0;
  korvel::bench::build_backtrack_state(kNvrt, [] { msgp_init(kNvrt, param.ntracers); });
  test::fill_shape_tables();
  geo.pframe.resize(3, 3, dom.npa);
  build_node_frames(dom, 1, geo.pframe);
  geo.side_nbr.resize(4, dom.ns);
  build_side_neighbours(dom, pos.cycle_next, geo.side_nbr);
  lev.zcor_side.resize(kNvrt, dom.nsa);
  for (int j = 1; j <= dom.nsa; ++j)
    for (int k = 1; k <= kNvrt; ++k) lev.zcor_side(k, j) = test::side_level_z(j, k);
  mom.iadv.resize(dom.npa);
  mom.iadv.fill(2);
  mom.btrack_side.resize(4, kNvrt, dom.nsa);
  stp.tsd.resize(kNvrt, dom.nsa);
  fld.eta1.resize(dom.npa);
  fld.tr_nd0.resize(1, kNvrt, dom.npa);
  init_inter_btrack();

  // Mean speed over the square: omega times the mean distance from its centre, 0.7652 half.
  param.dt = kDx / (kOmega * 0.7652 * half);
  param.dtb_max = param.dt;
  param.dtb_min = param.dt / 8.0;
  if (par.myrank == 0)
    std::printf("bench_backtracking_phase: %d processes, %d nodes, %d sides, %d levels, dt %.3f s\n",
                par.nproc, grd.np_global, grd.ns_global, kNvrt, param.dt);

  double best = 1e300, best_inter = 0.0, continued = 0.0, tracked = 0.0;
  run.iths = 0;
  for (int it = 1; it <= steps; ++it) {
    run.it = it;
    for (bt_type& b : stp.bt_queue) b.start_gid = 0;
    inter_seconds = 0.0;
    MPI_Barrier(par.comm);
    const double t0 = MPI_Wtime();
    step_backtracking();
    const double t = max_over(MPI_Wtime() - t0);
    long long mine = 0;
    for (const bt_type& b : stp.bt_queue) {
      if (b.start_gid == 0) break;
      ++mine;
    }
    long long levels = 0;  // tracked side levels: every level of every resident side moves
    for (int j = 1; j <= dom.ns; ++j) levels += kNvrt - lev.side_bottom(j) + 1;
    tracked = sum_over(static_cast<double>(levels));
    if (it == 1) continue;  // the first step reads "temp.ic" and creates the queue
    if (t < best) {
      best = t;
      best_inter = max_over(inter_seconds);
      continued = sum_over(static_cast<double>(mine));
    }
  }
  if (par.myrank == 0)
    std::printf("phase %8.4f s/step  %8.1f ns per tracked side level per core  continued %6.3f %%"
                "  inter_btrack %8.4f s (%5.1f %% of the phase)\n",
                best, 1e9 * best * par.nproc / tracked, 100.0 * continued / tracked, best_inter,
                100.0 * best_inter / best);
  close_units(1, max_unit);
  parallel_finalize();
  return 0;
}
