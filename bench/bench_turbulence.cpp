// Time of the turbulence-closure phase (step_turbulence) per node level on generated columns:
// about 200 k nodes shared among the processes, 20 and 50 levels, a stably stratified and
// sheared water column under wind and bottom drag, 10 to 60 m deep (every 40th node dry), for
// the two-equation closure ("KE" with "KC", itur 3) and the P&P closure (itur 2). The
// reference is two plain Thomas solves of the same columns (the two tridiagonal systems the
// two-equation closure solves per column). Times are the slowest process, best of three
// trials; the two-equation closure is timed from a spun-up state (it updates its own state).
//   mpiexec -n N bench_turbulence [nodes, default 200000]
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_timing.hpp"
#include "init/turbulence_setup.hpp"
#include "runtime/parallel.hpp"
#include "state/air_state.hpp"
#include "state/closure_state.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"

using namespace korvel;

namespace {

// This process's share of the columns, with nvrt levels.
void make_columns(int nodes, int nvrt) {
  const int npa = nodes / par.nproc + (par.myrank < nodes % par.nproc ? 1 : 0);
  vgrid.nvrt = nvrt;
  dom.npa = npa;
  dom.dp.resize(npa);
  lev.idry.resize(npa);
  lev.node_bottom.resize(npa);
  lev.zcor.resize(nvrt, npa);
  fld.eta2.resize(npa);
  fld.water_density.resize(nvrt, npa);
  fld.uu_node.resize(nvrt, npa);
  fld.vv_node.resize(nvrt, npa);
  air.wind_stress.resize(2, npa);
  for (Array2<double>* a : {&mix.q2, &mix.xl, &mix.dfv, &mix.dfh, &mix.dfq1, &mix.dfq2})
    a->resize(nvrt, npa);
  for (Array1<double>* a : {&mix.xl_min_node, &mix.diffmin, &mix.diffmax, &mix.bottom_drag_coef})
    a->resize(npa);
  const int first = par.myrank * (nodes / par.nproc) + std::min(par.myrank, nodes % par.nproc);
  for (int j = 1; j <= npa; ++j) {
    const int g = first + j;
    const double dp = 10.0 + 50.0 * std::fmod(0.618034 * g, 1.0), eta = 0.3 * std::sin(1e-3 * g);
    dom.dp(j) = dp;
    fld.eta2(j) = eta;
    lev.idry(j) = g % 40 == 0 ? 1 : 0;
    lev.node_bottom(j) = 1 + g % 3;
    const int kb = lev.node_bottom(j);
    for (int k = 1; k <= nvrt; ++k) {
      const double s = k <= kb ? 0.0 : double(k - kb) / (nvrt - kb);
      const double z = -dp + (eta + dp) * s;
      lev.zcor(k, j) = z;
      fld.water_density(k, j) = 1020.0 + 2e-2 * (-z) + 1e-3 * (g % 7);
      fld.uu_node(k, j) = 0.8 * std::sqrt(s + 1e-3);
      fld.vv_node(k, j) = 0.1 * s;
    }
    air.wind_stress(1, j) = 1.5e-4;
    air.wind_stress(2, j) = -4e-5;
    mix.bottom_drag_coef(j) = 2.5e-3;
    mix.xl_min_node(j) = min_mixing_length(gls.q2min, 0.01, dp);
    mix.diffmin(j) = 1e-6;
    mix.diffmax(j) = 1.0;
    for (int k = 1; k <= nvrt; ++k) {
      mix.q2(k, j) = gls.q2min;
      mix.xl(k, j) = mix.xl_min_node(j);
    }
  }
}

// Two plain Thomas solves per wet column over the same rows (nvrt - kb), from stored
// diagonals; the sum of the solutions keeps the work alive.
struct ThomasRef {
  int nvrt = 0;
  std::vector<double> a, b, c, r, x, g;
  double sink = 0.0;
  explicit ThomasRef(int n)
      : nvrt(n), a(static_cast<std::size_t>(n) * dom.npa), b(a.size()), c(a.size()),
        r(a.size()), x(static_cast<std::size_t>(n)), g(x.size()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      a[i] = -0.3 - 1e-3 * (i % 5);
      c[i] = -0.2;
      b[i] = 1.6;
      r[i] = 1.0 + 1e-3 * (i % 11);
    }
  }
  void solve_all() {
    for (int j = 1; j <= dom.npa; ++j) {
      if (lev.idry(j) == 1) continue;
      const int n = nvrt - lev.node_bottom(j);
      const std::size_t o = static_cast<std::size_t>(j - 1) * nvrt;
      for (int pass = 0; pass < 2; ++pass) {
        double p = b[o];
        x[0] = r[o] / p;
        for (int i = 1; i < n; ++i) {
          g[i] = c[o + i - 1] / p;
          p = b[o + i] - a[o + i] * g[i];
          x[i] = (r[o + i] - a[o + i] * x[i - 1]) / p;
        }
        for (int i = n - 2; i >= 0; --i) x[i] -= g[i + 1] * x[i + 1];
        sink += x[0];
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  parallel_init(&argc, &argv);
  const int nodes = argc > 1 ? std::atoi(argv[1]) : 200000;
  param.dt = 100.0;
  param.xlsc0 = 0.7;
  param.rho0 = 1025.0;
  param.h1_pp = 20.0;
  param.h2_pp = 50.0;
  param.vdmax_pp1 = param.vdmax_pp2 = 1e-2;
  param.vdmin_pp1 = param.vdmin_pp2 = 1e-5;
  param.tdmin_pp1 = param.tdmin_pp2 = 1e-6;
  param.turb_met = "KE";
  param.turb_stab = "KC";
  gls = closure_constants("KE", "KC");
  if (par.myrank == 0)
    std::printf("bench_turbulence: %d nodes on %d processes (ns per node level, slowest "
                "process; ratio to two Thomas solves)\n%6s %-10s %12s %12s %8s\n",
                nodes, par.nproc, "levels", "closure", "phase", "2 x Thomas", "ratio");
  for (int nvrt : {20, 50}) {
    make_columns(nodes, nvrt);
    ThomasRef ref(nvrt);
    const double node_levels = double(nodes) * nvrt / par.nproc;
    const double t_ref = bench::time_per_call([&] { ref.solve_all(); }) / node_levels * 1e9;
    param.itur = 3;
    for (int s = 0; s < 20; ++s) step_turbulence();  // spin-up
    const double t_gls = bench::time_per_call([] { step_turbulence(); }) / node_levels * 1e9;
    param.itur = 2;
    const double t_pp = bench::time_per_call([] { step_turbulence(); }) / node_levels * 1e9;
    if (par.myrank == 0) {
      std::printf("%6d %-10s %12.2f %12.2f %8.2f\n", nvrt, "KE-KC", t_gls, t_ref, t_gls / t_ref);
      std::printf("%6d %-10s %12.2f %12.2f %8.2f\n", nvrt, "P&P", t_pp, t_ref, t_pp / t_ref);
    }
    if (ref.sink == 0.123) std::printf(" ");
  }
  parallel_finalize();
  return 0;
}
