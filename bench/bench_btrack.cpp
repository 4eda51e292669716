// Backtracking of every side level of a generated grid (default about 500 k triangles, 20
// levels), started as the time step starts its paths (side centre nudged towards the side's
// first element, the side level's height, the side velocity, sub-steps from the velocity
// gradient), in a uniform flow and in a solid-body rotation set analytically, with dt giving
// about three element crossings for the fastest paths. Reports the local pass (paths per
// second per core), the share of paths that leave their process, the continuation cycles and
// the time of inter_btrack (slowest process; best of the repeats).
//   mpiexec -n N bench_btrack [cells per side, default 500] [repeats, default 3]
// The inputs are written to, and the run made in, the directory "bench_btrack_run".
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "backtrack/btrack.hpp"
#include "backtrack/init_inter_btrack.hpp"
#include "bench_backtrack_case.hpp"
#include "bench_timing.hpp"
#include "backtrack/inter_btrack.hpp"
#include "fixtures/walk_case.hpp"
#include "runtime/parallel.hpp"
#include "state/backtrack_state.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"

using namespace korvel;
using korvel::bench::max_over;
using korvel::bench::sum_over;

namespace {

constexpr int kNvrt = 20;
constexpr double kDx = 100.0;

struct Flow {
  const char* name;
  bool rotation;
  double omega, cx, cy, u0, v0;
  test::Vel at(double x, double y) const {
    if (rotation) return {-omega * (y - cy), omega * (x - cx), 0.0};
    return {u0, v0, 0.0};
  }
  double gradient() const { return rotation ? std::sqrt(2.0) * omega : 0.0; }
};

struct Pass {
  double t_local = 0, t_inter = 0;
  long long paths = 0, left = 0;
  int cycles = 0;
};

Pass trace(const Flow& f, std::vector<bt_type>& queue) {
  Pass p;
  const double dt = param.dt;
  const int nsub_min = static_cast<int>(std::max(1.0, dt / param.dtb_max));
  const int nsub_max = static_cast<int>(std::max(1.0, dt / param.dtb_min));
  const int nsub = std::max(nsub_min, std::min(nsub_max, 4 * static_cast<int>(f.gradient() * dt)));
  int nbt = 0;
  MPI_Barrier(par.comm);
  const double t0 = MPI_Wtime();
  for (int j = 1; j <= dom.ns; ++j) {
    if (dom.side_owner(dom.islg(j)) != par.myrank) continue;
    const test::Vel v0 = f.at(dom.xcj(j), dom.ycj(j));
    for (int k = 1; k <= kNvrt; ++k) {
      int ie0 = 0;
      bt_type b = test::side_path(j, k, 2, dt / nsub, dt, param.btrack_nudge, v0, ie0);
      int ie = ie0, lv = k;
      bool left = false;
      btrack(b.start_kind, b.start_gid, b.bnd_flag, b.start_level, b.adv_mode, b.origin, b.frame,
             b.dtb, b.aux, b.time_rm, b.time_rm2, b.vel[0], b.vel[1], b.vel[2], ie, lv, b.xyz[0],
             b.xyz[1], b.xyz[2], b.result, left);
      ++p.paths;
      if (left) {
        b.elem_gid = dom.ielg(ie);
        b.level = lv;
        queue[static_cast<std::size_t>(nbt++)] = b;
      }
    }
  }
  p.t_local = MPI_Wtime() - t0;
  p.left = nbt;
  int any = nbt > 0 ? 1 : 0, all = 0;
  MPI_Allreduce(&any, &all, 1, MPI_INT, MPI_LOR, par.comm);
  if (par.nproc > 1 && all) {
    MPI_Barrier(par.comm);
    const double t1 = MPI_Wtime();
    inter_btrack(0, nbt, queue.data());
    p.t_inter = MPI_Wtime() - t1;
    p.cycles = inter_btrack_last_cycles();
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  parallel_init(&argc, &argv);
  const int n = argc > 1 ? std::atoi(argv[1]) : 500;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::filesystem::path dir = std::filesystem::absolute("bench_btrack_run");
  fixtures::Grid g;
  {
    fixtures::GridSpec s;
    s.nx = n, s.ny = n, s.dx = s.dy = kDx;
    s.depth = [](double x, double y) { return 10.0 + 1e-3 * x + 5e-4 * y; };
    g = fixtures::make_grid(s);
  }
  korvel::bench::enter_backtrack_run_dir(dir, g, kNvrt);
  param.s1_mxnbt = 0.5;
  korvel::bench::build_backtrack_state(kNvrt);
  init_inter_btrack();
  std::vector<bt_type> queue(static_cast<std::size_t>(btk.mxnbt));

  const double L = n * kDx;
  // Fastest paths cross about three elements: |u|max dt = 3 dx.
  const Flow flows[] = {{"uniform", false, 0.0, 0.0, 0.0, 1.0, 0.5},
                        {"rotation", true, 1e-4, 0.5 * L, 0.5 * L, 0.0, 0.0}};
  if (par.myrank == 0)
    std::printf("bench_btrack: %d processes, %d elements, %d sides, %d levels\n", par.nproc,
                grd.ne_global, grd.ns_global, kNvrt);
  for (const Flow& f : flows) {
    const double umax = f.rotation ? f.omega * 0.5 * L * std::sqrt(2.0) : std::hypot(f.u0, f.v0);
    param.dt = 3.0 * kDx / umax;
    param.dtb_max = param.dt;
    param.dtb_min = param.dt / 8.0;
    test::set_walk_velocity([&](double x, double y, int) { return f.at(x, y); });
    Pass best;
    best.t_local = best.t_inter = 1e300;
    for (int r = 0; r < repeats; ++r) {
      const Pass p = trace(f, queue);
      best.t_local = std::min(best.t_local, max_over(p.t_local));
      best.t_inter = std::min(best.t_inter, max_over(p.t_inter));
      best.paths = static_cast<long long>(sum_over(static_cast<double>(p.paths)));
      best.left = static_cast<long long>(sum_over(static_cast<double>(p.left)));
      best.cycles = static_cast<int>(max_over(p.cycles));
    }
    if (par.myrank == 0)
      std::printf("%-9s dt %8.1f s  paths %lld  local %8.3f s  %10.0f paths/s/core  left %6.3f %%"
                  "  cycles %d  inter_btrack %8.4f s (%5.1f %% of local)\n",
                  f.name, param.dt, best.paths, best.t_local,
                  best.paths / (best.t_local * par.nproc), 100.0 * best.left / best.paths,
                  best.cycles, best.t_inter, 100.0 * best.t_inter / best.t_local);
  }
  close_units(1, max_unit);
  parallel_finalize();
  return 0;
}
