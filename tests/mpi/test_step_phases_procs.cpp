// korvel-nprocs: 1 2 3 4
// Step phases split over the processes, gathered by global number and compared bit for bit
// with the same phases run by process 0 alone: a shoal lifted above the water by the bed
// deformation dries in the step that lifts it (depths, flags, bottoms and heights), and one
// elevation step (preparations, rows with an open boundary, solve) gives the same elevation
// at every copy of a node and the same etatot, which is the sum of |eta| over the grid.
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
#include "numerics/levels.hpp"
#include "runtime/msgp_init.hpp"
#include "runtime/parallel.hpp"
#include "runtime/repro_sum.hpp"
#include "runtime/units.hpp"
#include "state/boundary_state.hpp"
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

}  // namespace
