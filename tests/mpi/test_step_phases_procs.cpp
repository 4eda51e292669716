// korvel-nprocs: 1 2 3 4
// Step phases split over the processes, gathered by global number and compared bit for bit
// with the same phases run by process 0 alone: a shoal lifted above the water by the bed
// deformation dries in the step that lifts it (depths, flags, bottoms and heights), and one
// elevation step (preparations, rows with an open boundary, solve) gives the same elevation
// at every copy of a node and the same etatot, which is the sum of |eta| over the grid; three
// steps of the two-equation turbulence closure and one of the P&P closure give every copy of a
// node, ghosts included, its one-process turbulence state and coefficients.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/kernel_state.hpp"
#include "fixtures/level_case.hpp"
#include "init/init_phases.hpp"
#include "init/turbulence_setup.hpp"
#include "numerics/levels.hpp"
#include "runtime/msgp_init.hpp"
#include "runtime/parallel.hpp"
#include "runtime/repro_sum.hpp"
#include "runtime/units.hpp"
#include "state/air_state.hpp"
#include "state/boundary_state.hpp"
#include "state/closure_state.hpp"
#include "state/fields_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/maxima_state.hpp"
#include "state/mixing_state.hpp"
#include "state/momentum_state.hpp"
#include "state/obc_state.hpp"
#include "state/parallel_state.hpp"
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

// Runs the kernel on all processes and on process 0 alone; every gathered copy must equal
// the one-process value. Returns the one-process records on process 0.
template <class Kernel>
std::map<long long, std::vector<double>> check_against_one_process(const std::string& name,
                                                                   Kernel kernel) {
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
      if (by_id.count(id) == 0 || v != by_id.at(id)) {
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

}  // namespace
