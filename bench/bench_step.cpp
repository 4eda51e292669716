// Whole time steps on a generated case of about 200 k nodes, timed after a spin-up, slowest
// process:
//   step    seconds per step and core seconds per node and step (and per node and level);
//   in step the time of each phase within the timed steps (the link routes model_step's call of
//           each phase through the benchmark's timer), its share of the step, and the rest of
//           the step (entry, closing line, barrier); the time spent inside MPI calls (mean and
//           largest process) and its share, all-reduces per step and per solver iteration, and
//           the heap allocations per step (a counting global operator new, and the count of the
//           arrays' own allocator);
//   start-up the wall time of model_init (slowest process) and of each of its phases (the link
//           routes model_init's phase calls through the timer too);
//   phases  seconds per call of each built phase routine, called alone after the timed steps;
//   jcg     mean solver iterations per step over the timed steps (from "fort.33");
//   thomas  the momentum phase per side level next to a plain batched Thomas solve of the same
//           columns (two right-hand sides, no assembly), and their ratio.
// Cases (fifth argument):
//   barotropic (default) a channel of triangles open to the west under an M2 tide, sigma levels;
//   baroclinic  the same with ibcc = 0 and TVD transport from a temperature that rises along the
//           channel and a salinity that falls, and adds
//     baroclinic  the baroclinic force per element layer next to a plain eval_cubic sweep of the
//                 same profiles (each wet element's spline evaluated at its own mid-heights),
//                 and their ratio;
//     tracer      the tracer phase without its transport call (the heat-budget terms, with the
//                 budget switched on over a uniform surface flux and shortwave of water type 1,
//                 then the corrections: sources, nudging, filling, level and node values and
//                 their exchange) per element layer, and its ratio to the same sweep;
//   estuary  an estuary-like grid: irregular triangles of about 50 m, a meandering channel 15 m
//           deep at the open west mouth shoaling to 3 m at the head, banks rising to 1 m above
//           the mean level (an intertidal band that wets and dries), an M2 tide of 0.5 m at the
//           mouth, dt 5 s, quadratic drag, Coriolis, backtracking, no outputs in the timed steps;
//           an initial elevation wave sets the water moving everywhere from the first step. With
//           more than 2 levels the k-kl closure (itur 3, KL with KC stability) runs.
//
//   mpiexec -n N build/bench/bench_step [nodes, default 200000] [levels, default 20]
//                                       [timed steps, default 10] [spin-up steps, default 5]
//                                       [case: barotropic, baroclinic or estuary]
//
// The parallel efficiency is T1 / (p Tp) of the "step" figures of runs on 1 and p processes;
// bench/step_scaling.sh runs the estuary cases on 1, 2, 4 and 8 processes and prints it.
// The case is written once into ./bench_step_work/<case name>/ and kept.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_step_probes.hpp"
#include "bench_timing.hpp"
#include "casegen/case_files.hpp"
#include "init/model_init.hpp"
#include "numerics/levels.hpp"
#include "numerics/nodalvel.hpp"
#include "numerics/splines.hpp"
#include "runtime/exchange.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/air_state.hpp"
#include "state/grid_state.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/momentum_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/step_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/model_step.hpp"
#include "step/step_phases.hpp"
#include "step/tracer_phase.hpp"

using namespace korvel;

namespace {

enum class Case { barotropic, baroclinic, estuary };

// The estuary grid: irregular triangles of 50 m over nx by ny cells, open to the west; a channel
// meandering along x, 15 m deep at the mouth and 3 m at the head, whose banks rise to 1 m above
// the mean level.
fixtures::GridSpec estuary_grid(long nodes) {
  fixtures::GridSpec spec;
  spec.kind = fixtures::ElemKind::triangles;
  spec.ny = std::max(3, static_cast<int>(std::sqrt(nodes / 2.0)) - 1);
  spec.nx = std::max(3, static_cast<int>(nodes / (spec.ny + 1)) - 1);
  spec.dx = spec.dy = 50.0;
  spec.jitter = 0.15;
  spec.open_sides = fixtures::west;
  const double length = spec.nx * spec.dx, width = spec.ny * spec.dy;
  spec.depth = [length, width](double x, double y) {
    constexpr double pi = 3.141592653589793;
    const double axis = 0.5 * width + 0.15 * width * std::sin(4.0 * pi * x / length);
    const double r = std::min(1.0, std::abs(y - axis) / (0.65 * width));
    const double bottom = 3.0 + 12.0 * (1.0 - x / length);
    return bottom * (1.0 - r * r) - 1.0 * r * r;
  };
  return spec;
}

void write_case(const std::filesystem::path& dir, long nodes, int levels, int steps, Case kind) {
  fixtures::GridSpec spec;
  spec.kind = fixtures::ElemKind::triangles;
  spec.ny = std::max(3, static_cast<int>(std::sqrt(nodes / 2.0)) - 1);
  spec.nx = std::max(3, static_cast<int>(nodes / (spec.ny + 1)) - 1);
  spec.open_sides = fixtures::west;
  if (kind == Case::estuary) spec = estuary_grid(nodes);
  const fixtures::Grid g = fixtures::make_grid(spec);
  fixtures::ParamFile p = fixtures::ParamFile().steps(steps, 100.0);
  p.set("nspool", steps).set("ihfskip", steps).set("nramp", 1).set("dramp", 0.02);
  if (kind == Case::baroclinic) p.set("ibcc", 0).set("itr_met", 2);
  if (kind == Case::estuary) {
    // dt 5 s, the tide ramped over 6 hours, outputs only at the last step (never timed).
    p.steps(steps, 5.0).set("dramp", 0.25).set("ic_elev", 1).set("ncor", 0)
        .set("coriolis", 1.0e-4).set("bfric", 0);
    if (levels > 2) p.set("itur", 3).set("turb_met", "KL").set("turb_stab", "KC");
  }
  std::filesystem::create_directories(dir / "outputs");
  auto files = fixtures::case_files(p, spec);
  files["bctides.in"] = fixtures::tide_bctides_text(g, 1.405189e-4, 0.5);
  fixtures::VgridSigma v;
  v.nvrt = levels;
  files["vgrid.in"] = fixtures::vgrid_sigma_text(g, v);
  if (kind == Case::baroclinic) {
    const double xmax = *std::max_element(g.x.begin(), g.x.end());
    std::vector<double> t(g.x.size()), sal(g.x.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
      t[i] = 10.0 + 10.0 * g.x[i] / xmax;
      sal[i] = 30.0 - 5.0 * g.x[i] / xmax;
    }
    files["temp.ic"] = fixtures::gr3_text(g, t, "temp.ic");
    files["salt.ic"] = fixtures::gr3_text(g, sal, "salt.ic");
    files["tvd.prop"] = fixtures::prop_text(g, std::vector<double>(g.i34.size(), 1.0));
  }
  if (kind == Case::estuary) {
    // A standing wave of 0.2 m and 8 km along the channel: every wet side moves from the
    // first step, so every side level is tracked back.
    std::vector<double> eta(g.x.size());
    for (std::size_t i = 0; i < eta.size(); ++i)
      eta[i] = 0.2 * std::cos(2.0 * 3.141592653589793 * g.x[i] / 8000.0);
    files["elev.ic"] = fixtures::gr3_text(g, eta, "elev.ic");
    if (levels > 2) {
      files["diffmin.gr3"] = fixtures::gr3_text(g, std::vector<double>(g.x.size(), 1e-6));
      files["diffmax.gr3"] = fixtures::gr3_text(g, std::vector<double>(g.x.size(), 1.0));
    }
  }
  for (const auto& [name, text] : files) fixtures::write_text((dir / name).string(), text);
}

double slowest(double t) {
  double m = 0;
  MPI_Allreduce(&t, &m, 1, MPI_DOUBLE, MPI_MAX, par.comm);
  return m;
}

// Mean iterations of the solves logged after line `skip` of "fort.33".
double mean_iterations(int skip_solves) {
  std::ifstream in("fort.33");
  std::string line;
  int solves = 0;
  double total = 0;
  while (std::getline(in, line)) {
    const auto at = line.find("JCG converged in");
    const auto no = line.find("JCG did not converge in");
    if (at == std::string::npos && no == std::string::npos) continue;
    if (++solves <= skip_solves) continue;
    const auto pos = at != std::string::npos ? at + 16 : no + 23;
    total += std::atof(line.c_str() + pos);
  }
  return solves > skip_solves ? total / (solves - skip_solves) : 0.0;
}

// The momentum columns of this process solved by a plain Thomas loop, both components.
struct PlainColumns {
  std::vector<int> n;               // rows of each wet side
  std::vector<double> a, b, c, r;   // rows of all columns, r two per row
  std::vector<double> x, gam;
  long rows = 0;
  PlainColumns() {
    const int nvrt = vgrid.nvrt;
    for (int j = 1; j <= dom.nsa; ++j) {
      if (lev.idry_s(j) == 1) continue;
      const int m = nvrt - lev.side_bottom(j);
      if (m < 2) continue;
      n.push_back(m);
      rows += m;
    }
    a.assign(rows, -0.1);
    b.assign(rows, 1.5);
    c.assign(rows, -0.1);
    r.assign(2 * rows, 0.3);
    x.assign(2 * rows, 0.0);
    gam.assign(static_cast<std::size_t>(nvrt), 0.0);
  }
  void solve() {
    long o = 0;
    for (const int m : n) {
      const double* aa = &a[o];
      const double* bb = &b[o];
      const double* cc = &c[o];
      const double* rr = &r[2 * o];
      double* xx = &x[2 * o];
      double bet = bb[0];
      xx[0] = rr[0] / bet;
      xx[1] = rr[1] / bet;
      for (int i = 1; i < m; ++i) {
        gam[i] = cc[i - 1] / bet;
        bet = bb[i] - aa[i] * gam[i];
        xx[2 * i] = (rr[2 * i] - aa[i] * xx[2 * i - 2]) / bet;
        xx[2 * i + 1] = (rr[2 * i + 1] - aa[i] * xx[2 * i - 1]) / bet;
      }
      for (int i = m - 2; i >= 0; --i) {
        xx[2 * i] -= gam[i + 1] * xx[2 * i + 2];
        xx[2 * i + 1] -= gam[i + 1] * xx[2 * i + 3];
      }
      o += m;
    }
  }
};

// The anomaly splines that the baroclinic force left in stp.baroc_grad_e, each evaluated at its
// own element's mid-heights: the plain spline work of the same profiles.
struct PlainSplines {
  std::vector<int> elems;
  std::vector<double> zm, out;
  long layers = 0;
  PlainSplines() {
    for (int ie = 1; ie <= dom.ne; ++ie) {
      if (lev.idry_e(ie) == 1 || vgrid.nvrt - lev.elem_bottom(ie) < 2) continue;
      elems.push_back(ie);
      layers += vgrid.nvrt - lev.elem_bottom(ie);
    }
    zm.assign(static_cast<std::size_t>(vgrid.nvrt), 0.0);
    out.assign(zm.size(), 0.0);
  }
  void sweep() {
    const int nvrt = vgrid.nvrt;
    for (const int ie : elems) {
      const int kb = lev.elem_bottom(ie), n = nvrt - kb;
      for (int k = kb + 1; k <= nvrt; ++k)
        zm[k - 1] = 0.5 * (lev.zcor_elem(k, ie) + lev.zcor_elem(k - 1, ie));
      eval_cubic(n, &zm[kb], stp.baroc_grad_e.ptr(kb + 1, ie, 1), stp.baroc_grad_e.ptr(kb + 1, ie, 2),
                 n, &zm[kb], 1, zm[kb], zm[nvrt - 1], &out[kb]);
    }
  }
};

// The figures of the timed steps: the step, each phase within it (slowest process, with the
// mean share of MPI time inside it), the communication share, all-reduces and allocations.
void in_step_report(double tstep, double tmine, int timed, double iters) {
  using bench::phase_rows;
  const double p = par.nproc, np = grd.np_global;
  double sum = 0.0;
  for (int i = 0; i < bench::ph_step_count; ++i) sum += phase_rows[i].seconds / timed;
  const double rest = bench::max_over(tmine - sum);
  const double mpi_mean = bench::sum_over(bench::probes.mpi_time / timed) / p;
  const double mpi_max = bench::max_over(bench::probes.mpi_time / timed);
  const double allocs = bench::max_over(static_cast<double>(bench::probes.allocations) / timed);
  const double bytes = bench::max_over(static_cast<double>(bench::probes.bytes) / timed);
  const double reduces = bench::max_over(static_cast<double>(bench::probes.allreduces) / timed);
  const double solve_reduces = bench::max_over(
      static_cast<double>(bench::phase_allreduces[bench::ph_elevation_solve]) / timed);
  std::vector<double> tp(bench::ph_step_count), mp(bench::ph_step_count);
  for (int i = 0; i < bench::ph_step_count; ++i) {
    tp[static_cast<std::size_t>(i)] = bench::max_over(phase_rows[i].seconds / timed);
    mp[static_cast<std::size_t>(i)] = bench::sum_over(bench::phase_mpi[i] / timed) / p;
  }
  if (par.myrank != 0) return;
  std::printf("bench_step  nodes %d  elements %d  levels %d  processes %d  timed steps %d\n",
              grd.np_global, grd.ne_global, vgrid.nvrt, par.nproc, timed);
  std::printf("  step          %10.4f s   %10.3e core s per node and step   %10.3e per node-level\n",
              tstep, tstep * p / np, tstep * p / np / vgrid.nvrt);
  std::printf("  jcg           %10.1f iterations per step, %6.2f all-reduces per iteration\n",
              iters, iters > 0.0 ? solve_reduces / iters : 0.0);
  std::printf("  mpi           %10.4f s per step (mean), %10.4f s (largest), share %5.1f %%\n",
              mpi_mean, mpi_max, 100.0 * mpi_mean / tstep);
  std::printf("  all-reduces   %10.1f per step   heap allocations %10.1f per step (%.0f bytes)\n",
              reduces, allocs, bytes);
  std::printf("  in step (seconds per step, slowest process; share of the step; mean MPI time)\n");
  for (int i = 0; i < bench::ph_step_count; ++i) {
    const std::size_t u = static_cast<std::size_t>(i);
    if (phase_rows[i].calls == 0) continue;
    std::printf("    %-24s %10.5f s %6.1f %%   mpi %10.5f s\n", phase_rows[i].name, tp[u],
                100.0 * tp[u] / tstep, mp[u]);
  }
  std::printf("    %-24s %10.5f s %6.1f %%\n", "rest of the step", rest, 100.0 * rest / tstep);
}

// Each process's share of the work (KORVEL_BENCH_RANKS): its resident nodes, sides, wet
// resident side levels (the items the backtracking and the momentum treat) and element levels,
// next to its work outside MPI calls in the step and in the largest phases, per step.
void rank_report(int timed) {
  using bench::phase_rows;
  long wet_side_levels = 0, wet_elem_levels = 0;
  for (int j = 1; j <= dom.ns; ++j)
    if (lev.idry_s(j) == 0) wet_side_levels += vgrid.nvrt - lev.side_bottom(j) + 1;
  for (int e = 1; e <= dom.ne; ++e)
    if (lev.idry_e(e) == 0) wet_elem_levels += vgrid.nvrt - lev.elem_bottom(e);
  const int ids[] = {bench::ph_turbulence, bench::ph_backtracking, bench::ph_elevation_solve,
                     bench::ph_momentum, bench::ph_vertical_velocity, bench::ph_nodalvel};
  double row[12];
  row[0] = dom.np, row[1] = dom.ns, row[2] = static_cast<double>(wet_side_levels);
  row[3] = static_cast<double>(wet_elem_levels);
  double all = 0.0;
  for (int i = 0; i < bench::ph_step_count; ++i)
    all += (phase_rows[i].seconds - bench::phase_mpi[i]) / timed;
  row[4] = all;
  for (int i = 0; i < 6; ++i)
    row[5 + i] = (phase_rows[ids[i]].seconds - bench::phase_mpi[ids[i]]) / timed;
  row[11] = par.myrank;
  std::vector<double> rows(static_cast<std::size_t>(12 * par.nproc));
  MPI_Gather(row, 12, MPI_DOUBLE, rows.data(), 12, MPI_DOUBLE, 0, par.comm);
  if (par.myrank != 0) return;
  std::printf("  per process (work outside MPI, s per step): rank  nodes  sides  wet side levels  "
              "wet elem levels | all phases  turbulence  backtracking  elevation  momentum  "
              "vertical  nodalvel\n");
  for (int r = 0; r < par.nproc; ++r) {
    const double* x = &rows[static_cast<std::size_t>(12 * r)];
    std::printf("    %3d %7.0f %7.0f %8.0f %8.0f | %7.4f %7.4f %7.4f %7.4f %7.4f %7.4f %7.4f\n", r,
                x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], x[8], x[9], x[10]);
  }
}

// The phases over the processes: each process's time in the phase (fastest, mean, slowest),
// its work outside MPI calls (fastest, mean, slowest: the imbalance of the partition and of the
// cores), the mean time inside completion calls, and per process and step the messages sent,
// their kilobytes, the completion calls (rounds) and all-reduces; with KORVEL_BENCH_SYNC set,
// the mean wait at the barrier placed before the phase (the imbalance of what came before).
void spread_report(int timed) {
  using bench::phase_comm;
  using bench::phase_rows;
  const double p = par.nproc;
  struct Row {
    double tmin, tmean, tmax, wmin, wmean, wmax, wait, sends, kb, waits, reduces, arrival;
  };
  std::vector<Row> rows(bench::ph_step_count);
  for (int i = 0; i < bench::ph_step_count; ++i) {
    const double t = phase_rows[i].seconds / timed;
    const double w = t - bench::phase_mpi[i] / timed;
    const bench::PhaseComm& c = phase_comm[i];
    Row& r = rows[static_cast<std::size_t>(i)];
    r.tmin = -bench::max_over(-t);
    r.tmean = bench::sum_over(t) / p;
    r.tmax = bench::max_over(t);
    r.wmin = -bench::max_over(-w);
    r.wmean = bench::sum_over(w) / p;
    r.wmax = bench::max_over(w);
    r.wait = bench::sum_over(c.wait_time / timed) / p;
    r.sends = bench::sum_over(static_cast<double>(c.sends) / timed) / p;
    r.kb = bench::sum_over(c.bytes / timed) / p / 1024.0;
    r.waits = bench::sum_over(static_cast<double>(c.waits) / timed) / p;
    r.reduces = bench::sum_over(static_cast<double>(bench::phase_allreduces[i]) / timed) / p;
    r.arrival = bench::sum_over(c.arrival / timed) / p;
  }
  if (std::getenv("KORVEL_BENCH_RANKS") != nullptr) rank_report(timed);
  if (par.myrank != 0) return;
  std::printf("  over the processes (s per step: phase fastest/mean/slowest, work outside MPI "
              "fastest/mean/slowest, mean in waits; per process and step: messages, KB, "
              "rounds, all-reduces%s)\n",
              bench::probes.sync ? "; mean wait at a barrier before the phase" : "");
  for (int i = 0; i < bench::ph_step_count; ++i) {
    const Row& r = rows[static_cast<std::size_t>(i)];
    if (phase_rows[i].calls == 0 || r.tmax < 5e-5) continue;
    std::printf("    %-22s %7.4f %7.4f %7.4f | %7.4f %7.4f %7.4f | %7.4f | %6.1f %8.1f %5.1f %5.1f",
                phase_rows[i].name, r.tmin, r.tmean, r.tmax, r.wmin, r.wmean, r.wmax, r.wait,
                r.sends, r.kb, r.waits, r.reduces);
    if (bench::probes.sync) std::printf(" | %7.4f", r.arrival);
    std::printf("\n");
  }
}

// The step's exchanges in their present form next to the form they replaced, on the state the
// timed steps left, alternated `pairs` times (KORVEL_BENCH_EXCHANGES=pairs); per form the best
// and the slowest of the pairs' seconds per call (slowest process, best of the trials):
//   node velocities  three fields in one round, or a packed copy, exchange_p3d_3 and back;
//   backtracking     the advected velocities alone, or with the foot bounds (two rounds);
//   levels flags     node and side flags in one round and one all-reduce of two flags, or two
//                    rounds and two all-reduces;
void exchange_pairs(int pairs) {
  const int nvrt = vgrid.nvrt, npa = dom.npa;
  static Array3<double> buf(3, nvrt, npa);
  Array1<int> nflag(npa), sflag(dom.nsa);
  for (int i = 1; i <= npa; ++i) nflag(i) = lev.idry(i);
  for (int j = 1; j <= dom.nsa; ++j) sflag(j) = lev.idry_s(j);
  struct Form {
    const char* name;
    std::function<void()> now, before;
  };
  const Form forms[] = {
      {"node velocities", [] { exchange_p3dw(fld.uu_node, fld.vv_node, fld.vertical_velocity); },
       [&] {
         for (int i = 1; i <= npa; ++i)
           for (int k = 1; k <= nvrt; ++k) {
             buf(1, k, i) = fld.uu_node(k, i);
             buf(2, k, i) = fld.vv_node(k, i);
             buf(3, k, i) = fld.vertical_velocity(k, i);
           }
         exchange_p3d_3(buf);
         for (int i = 1; i <= npa; ++i)
           for (int k = 1; k <= nvrt; ++k) {
             fld.uu_node(k, i) = buf(1, k, i);
             fld.vv_node(k, i) = buf(2, k, i);
             fld.vertical_velocity(k, i) = buf(3, k, i);
           }
       }},
      {"backtracking", [] { exchange_s3d_4(mom.btrack_side); },
       [] {
         exchange_s3d_4(mom.btrack_side);
         exchange_s3d_4(stp.vel_bounds);
       }},
      {"levels flags",
       [&] {
         exchange_p2di_s2di(nflag, sflag);
         const int mine[2] = {0, 0};
         int any[2];
         MPI_Allreduce(mine, any, 2, MPI_INT, MPI_LOR, par.comm);
       },
       [&] {
         exchange_p2di(nflag.data());
         exchange_s2di(sflag.data());
         int mine = 0, any = 0;
         MPI_Allreduce(&mine, &any, 1, MPI_INT, MPI_LOR, par.comm);
         MPI_Allreduce(&mine, &any, 1, MPI_INT, MPI_LOR, par.comm);
       }},
  };
  if (par.myrank == 0)
    std::printf("  exchanges, now and before (s per call, best and slowest of %d pairs)\n", pairs);
  for (const Form& f : forms) {
    double nb = 1e30, nw = 0.0, bb = 1e30, bw = 0.0;
    for (int p = 0; p < pairs; ++p) {
      const double tn = bench::time_per_call(f.now), tb = bench::time_per_call(f.before);
      nb = std::min(nb, tn), nw = std::max(nw, tn), bb = std::min(bb, tb), bw = std::max(bw, tb);
    }
    if (par.myrank == 0)
      std::printf("    %-18s now %10.3e (%10.3e)  before %10.3e (%10.3e)  saved %5.1f %%\n", f.name,
                  nb, nw, bb, bw, 100.0 * (bb - nb) / bb);
  }
}

}  // namespace

int main(int argc, char** argv) {
  parallel_init(&argc, &argv);
  const long nodes = argc > 1 ? std::atol(argv[1]) : 200000;
  const int levels = argc > 2 ? std::atoi(argv[2]) : 20;
  const int timed = argc > 3 ? std::atoi(argv[3]) : 10;
  const int spin = argc > 4 ? std::atoi(argv[4]) : 5;
  const std::string case_name = argc > 5 ? argv[5] : "barotropic";
  const Case kind = case_name == "baroclinic" ? Case::baroclinic
                    : case_name == "estuary"  ? Case::estuary
                                              : Case::barotropic;
  const bool baroclinic = kind == Case::baroclinic;
  const int total = spin + timed + 1;
  const std::string suffix = kind == Case::baroclinic ? "_bcc" : kind == Case::estuary ? "_est" : "";
  const std::filesystem::path dir = std::filesystem::absolute(
      "bench_step_work/n" + std::to_string(nodes) + "_l" + std::to_string(levels) + "_s" +
      std::to_string(total) + suffix);
  if (par.myrank == 0 && !std::filesystem::exists(dir / "hgrid.gr3"))
    write_case(dir, nodes, levels, total, kind);
  parallel_barrier();
  std::filesystem::current_path(dir);

  int iths = 0, last = 0;
  parallel_barrier();
  bench::probes.timing = true;
  const double tinit0 = MPI_Wtime();
  model_init(iths, last);
  const double tinit = slowest(MPI_Wtime() - tinit0);
  bench::probes.timing = false;
  std::vector<double> tin;
  for (int i = bench::ph_step_count; i < bench::ph_count; ++i)
    tin.push_back(bench::max_over(bench::phase_rows[i].seconds));
  for (int it = 1; it <= spin; ++it) model_step(it);
  parallel_barrier();
  bench::reset_probes();
  const long arrays_before = zeroed_allocations;
  bench::probes.sync = std::getenv("KORVEL_BENCH_SYNC") != nullptr;
  bench::probes.counting = bench::probes.timing = true;
  const double t0 = bench::bench_clock();
  for (int it = spin + 1; it <= spin + timed; ++it) model_step(it);
  const double tlocal = bench::bench_clock() - t0;
  bench::probes.counting = bench::probes.timing = false;
  bench::probes.allocations += zeroed_allocations - arrays_before;  // the arrays' allocator
  const double tstep = slowest(tlocal) / timed;
  const double iters = par.myrank == 0 ? mean_iterations(spin) : 0.0;
  in_step_report(tstep, tlocal / timed, timed, iters);
  spread_report(timed);
  if (par.myrank == 0) {
    std::printf("  start-up      %10.3f s (model_init, slowest process, wall clock)\n", tinit);
    for (int i = bench::ph_step_count; i < bench::ph_count; ++i)
      std::printf("    %-24s %10.5f s\n", bench::phase_rows[i].name,
                  tin[static_cast<std::size_t>(i - bench::ph_step_count)]);
  }
  if (kind == Case::estuary && std::getenv("KORVEL_BENCH_EXCHANGES") != nullptr)
    exchange_pairs(std::atoi(std::getenv("KORVEL_BENCH_EXCHANGES")));
  if (kind == Case::estuary) {
    std::fflush(stdout);
    close_units(1, max_unit);
    parallel_finalize();
    return 0;
  }

  struct Phase {
    const char* name;
    std::function<void()> f;
  };
  std::vector<Phase> phases = {
      {"horizontal viscosity", step_horizontal_viscosity},
      {"1st preparation", step_first_preparation},
      {"2nd preparation", step_second_preparation},
      {"elevation solve", step_elevation_solve},
      {"momentum", step_momentum},
      {"vertical velocity", step_vertical_velocity},
      {"levels and node velocities", [] {
         levels0(run.iths, run.it);
         nodalvel();
       }},
      {"budgets and density", step_budgets_and_density},
  };
  if (baroclinic) {
    phases.push_back({"baroclinic force", step_baroclinic_force});
    // The heat-budget terms need only their node inputs: the case's run has no budget.
    param.ihconsv = 1;
    for (int i = 1; i <= dom.npa; ++i) {
      air.water_type(i) = 1;
      air.solar_radiation(i) = 300.0;
      air.total_heat_flux(i) = -100.0;
    }
    phases.push_back({"tracer without transport", [] {
                        tracer_heat_sources();
                        tracer_corrections();
                      }});
  }
  std::vector<double> tp;
  for (const Phase& p : phases) tp.push_back(bench::time_per_call(p.f));

  PlainColumns plain;
  const double tthomas = bench::time_per_call([&] { plain.solve(); });
  long rows = plain.rows, all_rows = 0, side_levels = 0, all_side_levels = 0;
  for (int j = 1; j <= dom.nsa; ++j) side_levels += vgrid.nvrt - 1;
  MPI_Allreduce(&rows, &all_rows, 1, MPI_LONG, MPI_SUM, par.comm);
  MPI_Allreduce(&side_levels, &all_side_levels, 1, MPI_LONG, MPI_SUM, par.comm);
  double tspline = 0.0;
  long all_layers = 0;
  if (baroclinic) {
    PlainSplines splines;
    tspline = bench::time_per_call([&] { splines.sweep(); });
    MPI_Allreduce(&splines.layers, &all_layers, 1, MPI_LONG, MPI_SUM, par.comm);
  }

  if (par.myrank == 0) {
    const double p = par.nproc;
    std::printf("  phases alone (seconds per call)\n");
    for (std::size_t i = 0; i < phases.size(); ++i)
      std::printf("  %-27s %10.5f s\n", phases[i].name, tp[i]);
    const double tm = tp[4];
    std::printf("  momentum per side level %10.3e s, plain Thomas per row %10.3e s, ratio %6.2f\n",
                tm * p / static_cast<double>(all_side_levels),
                tthomas * p / static_cast<double>(std::max(1L, all_rows)),
                (tm / static_cast<double>(all_side_levels)) /
                    (tthomas / static_cast<double>(std::max(1L, all_rows))));
    if (baroclinic) {
      const double tb = tp[tp.size() - 2], tt = tp.back();
      const double layers = static_cast<double>(std::max(1L, all_layers));
      std::printf("  baroclinic per element layer %10.3e s, eval_cubic sweep per layer %10.3e s, "
                  "ratio %6.2f\n",
                  tb * p / layers, tspline * p / layers, tb / std::max(tspline, 1e-30));
      std::printf("  tracer without transport per element layer %10.3e s, ratio to the sweep %6.2f\n",
                  tt * p / layers, tt / std::max(tspline, 1e-30));
    }
  }
  std::fflush(stdout);
  close_units(1, max_unit);
  parallel_finalize();
  return 0;
}
