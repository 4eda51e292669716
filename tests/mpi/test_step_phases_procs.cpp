// korvel-nprocs: 1 2 3 4
// Step phases split over the processes, gathered by global number and compared bit for bit
// with the same phases run by process 0 alone: a shoal lifted above the water by the bed
// deformation dries in the step that lifts it (depths, flags, bottoms and heights), and one
// elevation step (preparations, rows with an open boundary, solve) gives the same elevation
// at every copy of a node and the same etatot, which is the sum of |eta| over the grid; the
// horizontal viscosity (ihorcon 1 and 2) of a sheared flow is the same at every copy of a
// side; the backtracking phase gives every side level whose path stayed on its process the
// one-process values bit for bit, and a path continued on another process the same values to
// within the error of the restart at the border crossing (see backtracking_step); three
// steps of the two-equation turbulence closure and one of the P&P closure give every copy of a
// node, ghosts included, its one-process turbulence state and coefficients.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <functional>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/kernel_state.hpp"
#include "fixtures/level_case.hpp"
#include "backtrack/init_inter_btrack.hpp"
#include "init/init_phases.hpp"
#include "init/turbulence_setup.hpp"
#include "init/startup_geometry.hpp"
#include "numerics/levels.hpp"
#include "runtime/msgp_init.hpp"
#include "runtime/neighbour_tables.hpp"
#include "runtime/parallel.hpp"
#include "runtime/repro_sum.hpp"
#include "runtime/units.hpp"
#include "state/air_state.hpp"
#include "state/boundary_state.hpp"
#include "state/closure_state.hpp"
#include "state/backtrack_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/maxima_state.hpp"
#include "state/mixing_state.hpp"
#include "state/momentum_state.hpp"
#include "state/obc_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "state_table.hpp"
#include "step/elevation_system.hpp"
#include "step/step_phases.hpp"
#include "test_support.hpp"

using namespace korvel;

namespace {

// Values of every copy of an item, by global number (node, element or side kind in the key).
using Gathered = std::multimap<long long, std::vector<double>>;
struct Records {
  std::vector<long long> ids;
  std::vector<std::vector<double>> vals;
  void add(long long id, std::vector<double> v) {
    ids.push_back(id);
    vals.push_back(std::move(v));
  }
};

Gathered gather(const Records& r) {
  std::vector<double> flat;
  for (std::size_t i = 0; i < r.ids.size(); ++i) {
    flat.push_back(static_cast<double>(r.ids[i]));
    flat.push_back(static_cast<double>(r.vals[i].size()));
    flat.insert(flat.end(), r.vals[i].begin(), r.vals[i].end());
  }
  int n = static_cast<int>(flat.size());
  std::vector<int> counts(static_cast<std::size_t>(par.nproc)), displs(counts.size());
  MPI_Gather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, par.comm);
  int total = 0;
  for (std::size_t p = 0; p < counts.size(); ++p) displs[p] = total, total += counts[p];
  std::vector<double> all(static_cast<std::size_t>(par.myrank == 0 ? total : 0));
  MPI_Gatherv(flat.data(), n, MPI_DOUBLE, all.data(), counts.data(), displs.data(), MPI_DOUBLE, 0,
              par.comm);
  Gathered out;
  for (std::size_t p = 0; p < all.size();) {
    const auto id = static_cast<long long>(all[p]);
    const auto len = static_cast<std::size_t>(all[p + 1]);
    out.emplace(id, std::vector<double>(all.begin() + static_cast<long>(p + 2),
                                        all.begin() + static_cast<long>(p + 2 + len)));
    p += 2 + len;
  }
  return out;
}

constexpr long long kElem = 1000000, kSide = 2000000, kStep = 10000000;

// 10 x 6 cells of 100 m, mixed, open to the west, jittered; depth 10 m to 30 m eastwards with
// a shoal of 1.5 m around (500, 300).
fixtures::Grid test_grid() {
  fixtures::GridSpec s;
  s.nx = 10, s.ny = 6;
  s.kind = fixtures::ElemKind::mixed;
  s.jitter = 0.15;
  s.open_sides = fixtures::west;
  s.depth = [](double x, double y) {
    const double r = std::hypot(x - 500.0, y - 300.0);
    return r < 160.0 ? 1.5 : 10.0 + x / 50.0;
  };
  return fixtures::make_grid(s);
}

// Grid, exchanges, model state and initial levels on the current communicator.
void setup() {
  msgp_release();
  korvel::test::release_model_state();
  dom.release();
  grd = GridState();
  bnd.release();
  obc = ObcForcing();
  stp = StepState();
  param = Settings();
  param.ics = 1;
  param.h0 = 0.05;
  param.ntracers = 2;
  korvel::test::build_level_case();
  init_fill_state();
  korvel::test::fill_shape_tables();
  for (int i = 1; i <= dom.npa; ++i) lev.dp_initial(i) = dom.dp(i);
  param.dt = 60.0;
  param.thetai = 0.6;
  param.rho0 = 1025.0;
  param.mxitn = 1000;
  param.tolerance = 1e-12;
  param.slvr_output_spool = 10;
  param.ibcc = 1;
  param.ihhat = 1;
  enter_step_data();
}

// The shoal lifted by 2 m over two steps (ibdef 2): depths, flags and levels after each step.
Records shoal() {
  param.imm = 1;
  param.ibdef = 2;
  for (int i = 1; i <= dom.npa; ++i)
    fld.bed_deform(i) = std::hypot(dom.x(i) - 500.0, dom.y(i) - 300.0) < 160.0 ? 2.0 : 0.0;
  levels0(0, 0);
  Records r;
  for (int it = 1; it <= 2; ++it) {
    run.it = it;
    run.time = it * param.dt;
    step_bed_deform_fraction();
    step_depth_update();
    levels0(0, it);
    for (int i = 1; i <= dom.npa; ++i) {
      std::vector<double> v = {double(it), dom.dp(i), double(lev.idry(i)), double(lev.node_bottom(i))};
      for (int k = lev.node_bottom(i); k <= vgrid.nvrt && lev.idry(i) == 0; ++k) v.push_back(lev.zcor(k, i));
      r.add(it * kStep + dom.iplg(i), v);
    }
    for (int e = 1; e <= dom.nea; ++e)
      r.add(it * kStep + kElem + dom.ielg(e), {double(it), dom.dpe(e), double(lev.idry_e(e)), double(lev.elem_bottom(e))});
    for (int s = 1; s <= dom.nsa; ++s)
      r.add(it * kStep + kSide + dom.islg(s), {double(it), dom.dps(s), double(lev.idry_s(s)), double(lev.side_bottom(s))});
  }
  return r;
}

double etatot_of_run = 0.0;

// One elevation step from a bump with currents, drag, Coriolis and the west boundary held at
// 0.2 m.
Records elevation_step() {
  auto eta0 = [](double x, double y) { return 0.4 * std::exp(-((x - 600) * (x - 600) + (y - 250) * (y - 250)) / 4e4); };
  for (int i = 1; i <= dom.npa; ++i) fld.eta2(i) = eta0(dom.x(i), dom.y(i));
  levels0(0, 0);
  for (int s = 1; s <= dom.nsa; ++s) {
    mix.bottom_drag_coef_side(s) = 0.0025;
    mom.coriolis_side(s) = 1e-4;
    for (int k = 1; k <= vgrid.nvrt; ++k) {
      fld.su2(k, s) = 0.2 * std::sin(0.01 * dom.xcj(s)) + 0.01 * k;
      fld.sv2(k, s) = 0.1 * std::cos(0.013 * dom.ycj(s));
      mom.btrack_side(1, k, s) = fld.su2(k, s) * 0.9;
      mom.btrack_side(2, k, s) = fld.sv2(k, s) * 1.1;
    }
  }
  obc.iettype(1) = 2;
  obc.elev_bc_value(1, 1) = 0.2;
  for (int k = 1; k <= grd.nond_global(1); ++k) {
    int ip = 0;
    if (dom.node_local(grd.iond_global(1, k), ip)) obc.elev_bc_flag(ip) = 1;
  }
  run.it = 1;
  run.time = param.dt;
  stp.ramp_tide = 1.0;
  step_first_preparation();
  step_second_preparation();
  assemble_elevation_rows();
  etatot_of_run = solve_elevation();
  Records r;
  for (int i = 1; i <= dom.npa; ++i) r.add(dom.iplg(i), {fld.eta2(i), fld.eta1(i)});
  for (int i = 1; i <= dom.np; ++i) r.add(-dom.iplg(i), {maxima.elev_max(i)});
  return r;
}

// Three steps of the "KE"-"KC" closure from a stratified, sheared state under wind and drag
// (set from coordinates and heights, so equal on every copy), then one P&P step: q2, xl and
// the four coefficients of every augmented node at every level.
Records turbulence_steps() {
  param.turb_met = "KE";
  param.turb_stab = "KC";
  param.xlsc0 = 0.5;
  param.h1_pp = 5.0, param.h2_pp = 20.0;
  param.vdmax_pp1 = param.vdmax_pp2 = 1e-2;
  param.vdmin_pp1 = param.vdmin_pp2 = 1e-5;
  param.tdmin_pp1 = param.tdmin_pp2 = 1e-6;
  gls = closure_constants("KE", "KC");
  for (int i = 1; i <= dom.npa; ++i) fld.eta2(i) = 0.1 * std::sin(dom.x(i) / 300.0);
  levels0(0, 0);
  const int nvrt = vgrid.nvrt;
  for (int i = 1; i <= dom.npa; ++i) {
    const double x = dom.x(i), y = dom.y(i), d = std::max(dom.dp(i), 1.0);
    air.wind_stress(1, i) = 1e-4 * (1.0 + x / 1000.0);
    air.wind_stress(2, i) = -3e-5 * y / 600.0;
    mix.bottom_drag_coef(i) = 2e-3 + 1e-6 * x;
    mix.xl_min_node(i) = min_mixing_length(gls.q2min, param.h0, dom.dp(i));
    mix.diffmin(i) = 1e-6;
    mix.diffmax(i) = 1.0;
    for (int k = 1; k <= nvrt; ++k) {
      const double z = lev.zcor(k, i);
      fld.water_density(k, i) = 1020.0 - 0.05 * (z + d) + 1e-4 * x;
      fld.uu_node(k, i) = 0.4 * std::sqrt(std::max(z + d, 0.0) / d) * (1.0 + 0.1 * std::sin(x / 90.0));
      fld.vv_node(k, i) = 0.05 * std::cos(y / 70.0) * (z + d) / d;
      mix.q2(k, i) = gls.q2min;
      mix.xl(k, i) = mix.xl_min_node(i);
    }
  }
  param.itur = 3;
  for (int step = 0; step < 3; ++step) step_turbulence();
  Records r;
  for (int i = 1; i <= dom.npa; ++i) {
    std::vector<double> v;
    for (int k = 1; k <= nvrt; ++k)
      for (const Array2<double>* a : {&mix.q2, &mix.xl, &mix.dfv, &mix.dfh, &mix.dfq1, &mix.dfq2})
        v.push_back((*a)(k, i));
    r.add(dom.iplg(i), v);
  }
  param.itur = 2;
  step_turbulence();
  for (int i = 1; i <= dom.npa; ++i) {
    std::vector<double> v;
    for (int k = 1; k <= nvrt; ++k) v.insert(v.end(), {mix.dfv(k, i), mix.dfh(k, i)});
    r.add(kStep + dom.iplg(i), v);
  }
  return r;
}

// The horizontal viscosity of a sheared flow over the S-Z levels of the grid, with the
// Laplacian (ihorcon 1) and the bi-Laplacian (ihorcon 2); every side, ghosts included.
Records viscosity() {
  levels0(0, 0);
  param.hvis_coef0 = 0.02;
  for (int s = 1; s <= dom.nsa; ++s)
    for (int k = 1; k <= vgrid.nvrt; ++k) {
      const double z = lev.zcor_side(k, s);
      fld.su2(k, s) = 0.3 * std::sin(0.007 * dom.xcj(s) + 0.004 * dom.ycj(s)) + 0.01 * z;
      fld.sv2(k, s) = 0.2 * std::cos(0.005 * dom.xcj(s) - 0.009 * dom.ycj(s)) - 0.002 * z * z;
    }
  Records r;
  for (int scheme = 1; scheme <= 2; ++scheme) {
    param.ihorcon = scheme;
    step_horizontal_viscosity();
    for (int s = 1; s <= dom.nsa; ++s) {
      std::vector<double> v;
      for (int k = 1; k <= vgrid.nvrt; ++k) {
        v.push_back(mom.hvis_side(1, k, s));
        v.push_back(mom.hvis_side(2, k, s));
      }
      r.add(scheme * kStep + kSide + dom.islg(s), v);
    }
  }
  return r;
}

constexpr double kOmega = 0.0020943951023931952;  // the test mode's rotation [s-1]
constexpr int kBtValues = 6;  // per level: continued flag, btrack_side u, v, tsd, two bounds
double tracer_at(double x, double y) { return 1.0 + 0.001 * x + 0.5 * std::sin(0.004 * x) * std::cos(0.006 * y); }

// The first step of the backtracking test (ibtrack_test 1): the solid-body rotation about the
// origin, midpoint mode, 60 s in two to six sub-steps; paths move up to 140 m, past the
// process borders and onto the walls. Per owned side and level: whether the path was
// continued on another process, the foot velocity, the tracer at the foot and its bounds.
Records backtracking_step() {
  if (par.myrank == 0) {
    std::vector<double> f;
    const fixtures::Grid g = test_grid();
    for (int n = 0; n < g.np(); ++n) f.push_back(tracer_at(g.x[static_cast<std::size_t>(n)], g.y[static_cast<std::size_t>(n)]));
    fixtures::write_text("temp.ic", fixtures::gr3_text(g, f));
  }
  parallel_barrier();
  levels0(0, 0);
  build_node_frames(dom, 1, geo.pframe);
  build_side_neighbours(dom, pos.cycle_next, geo.side_nbr);
  param.s1_mxnbt = 0.5;
  param.s2_mxnbt = 3.5;
  init_inter_btrack();
  param.ibtrack_test = 1;
  param.inter_mom = 0;
  param.dtb_min = 10.0;
  param.dtb_max = 30.0;
  param.velmin_btrack = 1e-4;
  param.btrack_nudge = double(0.009013f);
  mom.iadv.fill(2);
  stp.tsd.resize(vgrid.nvrt, dom.nsa);
  run.iths = 0;
  run.it = 1;
  step_backtracking();
  // The records that came back from inter_btrack sit at the front of the queue, made fresh
  // (start_gid 0 behind them) at this first step.
  std::map<std::pair<int, int>, int> continued;
  for (const bt_type& b : stp.bt_queue) {
    if (b.start_gid == 0) break;
    continued[{b.start_gid, b.start_level}] = 1;
  }
  Records r;
  for (int j = 1; j <= dom.ns; ++j) {
    // An interface side is traced by each of its holders; the exchange gives every copy the
    // owner's values, so the owner's paths decide.
    if (dom.side_owner(dom.islg(j)) != par.myrank) continue;
    std::vector<double> v;
    for (int k = 1; k <= vgrid.nvrt; ++k) {
      const auto c = continued.find({dom.islg(j), k});
      v.insert(v.end(), {c == continued.end() ? 0.0 : 1.0, mom.btrack_side(1, k, j),
                         mom.btrack_side(2, k, j), stp.tsd(k, j), stp.vel_bounds(1, k, j),
                         stp.vel_bounds(2, k, j)});
    }
    r.add(kSide + dom.islg(j), v);
  }
  stp = StepState();
  return r;
}

// Runs the kernel on all processes and on process 0 alone; every gathered copy must equal
// the one-process value. Returns the one-process records on process 0.
// `same(id, copy, one)` decides whether a gathered copy agrees with the one-process value
// (default: bit for bit).
using Agreement = std::function<bool(long long, const std::vector<double>&, const std::vector<double>&)>;
template <class Kernel>
std::map<long long, std::vector<double>> check_against_one_process(
    const std::string& name, Kernel kernel,
    const Agreement& same = [](long long, const std::vector<double>& a,
                               const std::vector<double>& b) { return a == b; }) {
  const korvel::test::TempDir dir(korvel::test::all_processes, true);
  if (par.myrank == 0) {
    fixtures::write_text("hgrid.gr3", fixtures::hgrid_text(test_grid()));
    fixtures::write_text("vgrid.in", fixtures::vgrid_sz_text());
    open_unit_or_abort(unit_mirror, "mirror.out", OpenStatus::replace);
  }
  parallel_barrier();
  open_unit_or_abort(unit_nonfatal, "outputs/nonfatal_" + rank_tag(par.myrank), OpenStatus::replace);
  setup();
  const Gathered all = gather(kernel());
  const double etatot_all = etatot_of_run;
  std::map<long long, std::vector<double>> by_id;
  int ok = 1;
  if (par.myrank == 0) {
    const ParallelContext world = par;
    par.comm = MPI_COMM_SELF;
    par.nproc = 1;
    par.myrank = 0;
    setup();
    const Records ref = kernel();
    for (std::size_t i = 0; i < ref.ids.size(); ++i) by_id[ref.ids[i]] = ref.vals[i];
    EXPECT_EQ(ref.ids.size(), by_id.size());
    for (const auto& [id, v] : all)
      if (by_id.count(id) == 0 || !same(id, v, by_id.at(id))) {
        ADD_FAILURE() << name << ": item " << id << " differs from the one-process value";
        ok = 0;
      }
    for (const auto& [id, v] : by_id) EXPECT_TRUE(all.count(id)) << name << " item " << id;
    EXPECT_EQ(etatot_all, etatot_of_run) << name;
    msgp_release();
    par = world;
  }
  MPI_Bcast(&ok, 1, MPI_INT, 0, par.comm);
  EXPECT_EQ(ok, 1);
  close_unit(unit_nonfatal);
  close_unit(unit_mirror);
  close_unit(unit_fort33);
  return by_id;
}

TEST(StepPhasesProcs, ShoalLiftedDryLikeOneProcess) {
  const auto ref = check_against_one_process("shoal", shoal);
  if (par.myrank != 0) return;
  // Half lifted (step 1) the shoal keeps 0.5 m of water; fully lifted (step 2) it stands
  // 0.5 m above the still water and dries; the rest of the grid keeps its depth and stays wet.
  const fixtures::Grid g = test_grid();
  int shoal_nodes = 0;
  for (int n = 1; n <= g.np(); ++n) {
    const bool on_shoal = std::hypot(g.x[n - 1] - 500.0, g.y[n - 1] - 300.0) < 160.0;
    shoal_nodes += on_shoal;
    const auto& s1 = ref.at(kStep + n);
    const auto& s2 = ref.at(2 * kStep + n);
    EXPECT_EQ(s1[1], on_shoal ? 0.5 : g.dp[n - 1]) << "node " << n;
    EXPECT_EQ(s2[1], on_shoal ? -0.5 : g.dp[n - 1]) << "node " << n;
    EXPECT_EQ(s1[2], 0.0) << "node " << n;
    EXPECT_EQ(s2[2], on_shoal ? 1.0 : 0.0) << "node " << n;
  }
  EXPECT_GT(shoal_nodes, 2);
}

TEST(StepPhasesProcs, ElevationStepAndEtatotLikeOneProcess) {
  const auto ref = check_against_one_process("elevation", elevation_step);
  if (par.myrank != 0) return;
  ReproSum s;
  double plain = 0.0;
  int held = 0;
  const fixtures::Grid g = test_grid();
  for (int n = 1; n <= g.np(); ++n) {
    const auto& v = ref.at(n);
    s.add(std::abs(v[0]));
    plain += std::abs(v[0]);
    EXPECT_EQ(ref.at(-n)[0], v[0]) << "elev_max of node " << n;
    held += v[0] == 0.2;
  }
  double exact = 0.0;
  reproducible_sums(std::span<const ReproSum>(&s, 1), std::span<double>(&exact, 1), MPI_COMM_SELF);
  EXPECT_EQ(etatot_of_run, exact);
  EXPECT_NEAR(etatot_of_run, plain, 1e-12 * plain);
  EXPECT_EQ(held, static_cast<int>(g.open_bnd.at(0).nodes.size()));
}

TEST(StepPhasesProcs, TurbulenceClosuresLikeOneProcess) {
  const auto ref = check_against_one_process("turbulence", turbulence_steps);
  if (par.myrank != 0) return;
  // The closure ran: q2 above its floor inside some wet column.
  int mixed = 0;
  for (const auto& [id, v] : ref)
    if (id < kStep)
      for (std::size_t k = 0; k < v.size(); k += 6) mixed += v[k] > gls.q2min;
  EXPECT_GT(mixed, 10);
}

TEST(StepPhasesProcs, HorizontalViscosityLikeOneProcess) {
  const auto ref = check_against_one_process("viscosity", viscosity);
  if (par.myrank != 0) return;
  int moving = 0;
  for (const auto& [id, v] : ref)
    for (const double x : v) moving += x != 0.0;
  EXPECT_GT(moving, 100);
}

// A path that stays on its process gives the one-process values bit for bit. A path continued
// elsewhere is not bitwise: the next process restarts it at the border crossing with the time
// left re-formed, and in midpoint mode the crossing also shortens the sub-step, so the feet
// agree to the midpoint error, and a path that slides along a wall and is continued meets the
// wall again from the crossing and is pulled back towards an element centre once more (within
// 5 % of the cell size). Both depend on the partition; the velocities then agree within
// omega times that distance, the tracer within its gradient times it.
TEST(StepPhasesProcs, BacktrackingLikeOneProcessWhereThePathStayed) {
  int stayed = 0, moved = 0;
  double worst = 0.0;
  const double dx_bound = 0.05 * 100.0, grad = 0.001 + 0.5 * 0.004 + 0.5 * 0.006;
  const auto ref = check_against_one_process(
      "backtracking", backtracking_step,
      [&](long long, const std::vector<double>& many, const std::vector<double>& one) {
        if (many.size() != one.size()) return false;
        bool ok = true;
        for (std::size_t l = 0; l < many.size(); l += kBtValues) {
          if (many[l] == 0.0) {
            ++stayed;
            for (int i = 1; i < kBtValues; ++i) {
              if (many[l + i] != one[l + i])
                ADD_FAILURE() << "level " << l / kBtValues + 1 << " value " << i << ": " << many[l + i]
                              << " against " << one[l + i];
              ok = ok && many[l + i] == one[l + i];
            }
            continue;
          }
          ++moved;
          for (int i = 1; i < kBtValues; ++i) {
            const double bound = (i <= 2 ? kOmega : grad) * dx_bound;
            worst = std::max(worst, std::abs(many[l + i] - one[l + i]) / bound);
            ok = ok && std::abs(many[l + i] - one[l + i]) <= bound;
          }
        }
        return ok;
      });
  if (par.myrank != 0) return;
  std::printf("backtracking: %d side levels stayed (bitwise), %d continued, worst %.3g of the bound\n",
              stayed, moved, worst);
  EXPECT_GT(stayed, 0);
  if (par.nproc > 1) {
    EXPECT_GT(moved, 0);
  }
  // The one-process feet: the rotation velocity at the foot of the path.
  int tracked = 0;
  for (const auto& [id, v] : ref)
    for (std::size_t l = 0; l < v.size(); l += kBtValues) tracked += v[l + 1] != 0.0;
  EXPECT_GT(tracked, 100);
}

}  // namespace
