// korvel-nprocs: 1 2 3 4
// The tracer phase of the step on generated grids: a uniform tracer stays uniform in a closed
// basin, a still basin under a surface heat flux and shortwave gains the heat they bring, point
// sources bring their tracers with their water, and with sources, nudging, the heat budget, dry
// nodes and uneven bottoms the element and node tracers are the same bits on any process count,
// ghost elements equal to their owners.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/transport_case.hpp"
#include "runtime/parallel.hpp"
#include "runtime/repro_sum.hpp"
#include "runtime/units.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/nudging_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"
#include "step/tracer_phase.hpp"
#include "mpi_gather.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"
#include "transport_run.hpp"
#include "transport/transport_common.hpp"

using namespace korvel;
using korvel::fixtures::ElemKind;
using namespace korvel::test;

namespace {

constexpr double pi = 3.14159265358979323846;

// A basin of nx x ny cells of 100 m, closed, depth 10 m unless given.
void build_basin(ElemKind kind, int nx, int ny, int nvrt,
                 const std::function<double(double, double)>& depth = {}, double jitter = 0.0,
                 const std::function<int(int)>& bottom = {}, const std::function<bool(int)>& dry = {}) {
  TransportCase c;
  c.grid = depth ? grid_of(kind, nx, ny, 0u, depth, 100.0, jitter) : grid_of(kind, nx, ny, 0u, 10.0, 100.0, jitter);
  c.nvrt = nvrt;
  if (bottom) c.bottom = bottom;
  if (dry) c.dry_node = dry;
  test::build_transport_case(c);
  param.rho0 = 1025.0;
  param.shw = 4184.0;
  param.ibcc = 1;
  param.itransport = 1;
  param.inu_tr.fill(0);
  fld.valid_tmin = -50.0;
  fld.valid_tmax = 100.0;
}

// The step's tracer phase at steps first..last; the step arrays are created at the first call
// (after the settings of the case) and keep what the case put in them.
void run_steps(int first, int last) {
  if (!stp.created) enter_step_data();
  for (int it = first; it <= last; ++it) {
    run.it = it;
    step_tracer_transport();
  }
}

// Resident node tracers by global number, gathered on every process; mismatches counts the
// copies of a node (interface or ghost) that differ from the first one gathered.
std::map<int, std::vector<double>> gather_nodes(int& mismatches) {
  const int w = static_cast<int>(fld.tr_nd.extent(1) * fld.tr_nd.extent(2));
  std::vector<double> mine;
  for (int i = 1; i <= dom.np; ++i) {
    mine.push_back(dom.iplg(i));
    mine.insert(mine.end(), fld.tr_nd.ptr(1, 1, i), fld.tr_nd.ptr(1, 1, i) + w);
  }
  const std::vector<double> all = gather_all(mine);
  const int total = static_cast<int>(all.size());
  std::map<int, std::vector<double>> out;
  mismatches = 0;
  for (int o = 0; o + w + 1 <= total; o += w + 1) {
    std::vector<double> v(all.begin() + o + 1, all.begin() + o + 1 + w);
    auto [at, fresh] = out.emplace(static_cast<int>(all[static_cast<std::size_t>(o)]), v);
    if (!fresh) mismatches += std::memcmp(at->second.data(), v.data(), sizeof(double) * w) != 0;
  }
  for (int i = dom.np + 1; i <= dom.npa; ++i)
    mismatches += std::memcmp(out.at(dom.iplg(i)).data(), fld.tr_nd.ptr(1, 1, i), sizeof(double) * w) != 0;
  return out;
}

// ---- A uniform tracer in a closed basin ---------------------------------------------------

class UniformBasin : public ::testing::TestWithParam<int> {};

TEST_P(UniformBasin, StaysUniform) {
  RunDir d;
  build_basin(ElemKind::mixed, 6, 4, 6);
  param.itr_met = GetParam();
  const double lx = 600.0, ly = 400.0;
  set_streamfunction_flow([=](double x, double y) { return 150.0 * lx / pi * std::sin(pi * x / lx) * std::sin(pi * y / ly) / 100.0; },
                          [](int k) { return 0.5 + 0.1 * k; });
  close_vertical_fluxes();
  mix.dfh.fill(1e-3);
  mix.hdif.fill(0.5);
  param.ihdif = 1;
  set_tracers([](int t, double, double, int) { return t == 1 ? 12.5 : 30.0; });
  run_steps(1, 10);
  EXPECT_GT(run.max_diff_number, 0.0);
  for (int e = 1; e <= dom.nea; ++e)
    for (int k = 1; k <= vgrid.nvrt; ++k) {
      ASSERT_NEAR(fld.tr_el(1, k, e), 12.5, 12.5 * 5e-14) << "element " << dom.ielg(e) << " level " << k;
      ASSERT_NEAR(fld.tr_el(2, k, e), 30.0, 30.0 * 5e-14) << "element " << dom.ielg(e) << " level " << k;
    }
  for (int i = 1; i <= dom.npa; ++i)
    for (int k = 1; k <= vgrid.nvrt; ++k) {
      ASSERT_NEAR(fld.tr_nd(1, k, i), 12.5, 12.5 * 5e-14) << "node " << dom.iplg(i) << " level " << k;
      ASSERT_NEAR(fld.tr_nd(2, k, i), 30.0, 30.0 * 5e-14) << "node " << dom.iplg(i) << " level " << k;
    }
}
INSTANTIATE_TEST_SUITE_P(Schemes, UniformBasin, ::testing::Values(1, 2, 3),
                         [](const auto& i) {
                           return i.param == 1 ? std::string("upwind")
                                               : i.param == 2 ? std::string("tvd") : std::string("tvd_implicit");
                         });

// ---- Heat gain of a still basin ------------------------------------------------------------

// Every step the heat content grows by dt (Q + S - I(depth)) A / (rho0 shw): the surface flux
// over the whole area and the shortwave absorbed above the bed.
TEST(HeatBudget, StillBasinGainsTheSurfaceFluxAndTheAbsorbedShortwave) {
  RunDir d;
  build_basin(ElemKind::mixed, 5, 4, 5);
  param.itr_met = 1;
  param.ihconsv = 1;
  close_vertical_fluxes();
  const double q = 250.0, s0 = 400.0;
  air.total_heat_flux.fill(q);
  air.solar_radiation.fill(s0);
  air.water_type.fill(3);
  set_tracers([](int t, double, double, int) { return t == 1 ? 15.0 : 30.0; });
  ShortwaveBands b;
  ASSERT_TRUE(shortwave_bands(3, b));
  ReproSum area;
  for (int e = 1; e <= dom.ne; ++e) area.add(dom.area(e));
  const double gain = param.dt * (q + s0 - shortwave_at(s0, b, 10.0)) * reproducible_sum(area) /
                      (param.rho0 * param.shw);
  double before = tracer_mass(1);
  for (int it = 1; it <= 3; ++it) {
    run_steps(it, it);
    const double now = tracer_mass(1);
    EXPECT_NEAR(now - before, gain, 1e-10 * gain) << "step " << it;
    before = now;
  }
  EXPECT_NEAR(tracer_mass(2), 30.0 * 10.0 * reproducible_sum(area), 1e-12 * 3e2 * reproducible_sum(area));
}

// ---- Point sources ---------------------------------------------------------------------------

// Point sources and a sink in a closed basin with a weak gyre: their water enters the bottom
// layers of the elements around them (the vertical fluxes close every prism with it). A tracer
// that the sources bring at its own value, or at -99, stays uniform; fresh sources keep the
// other within its bounds; and (upwind, one sub-step) the tracer mass changes by what the
// sources bring, less what leaves through the surfaces their water raises (the levels stay).
class PointSources : public ::testing::TestWithParam<int> {};

TEST_P(PointSources, TransportCarriesWhatTheyBring) {
  RunDir d;
  build_basin(ElemKind::mixed, 6, 4, 6);
  param.itr_met = GetParam();
  param.if_source = 1;
  enter_step_data();
  const double lx = 600.0, ly = 400.0;
  set_streamfunction_flow([=](double x, double y) { return 1.5 * lx / pi * std::sin(pi * x / lx) * std::sin(pi * y / ly) / 100.0; },
                          [](int k) { return 0.5 + 0.1 * k; });
  mix.dfh.fill(1e-3);
  for (int e = 1; e <= dom.nea; ++e) {
    const int g = dom.ielg(e);
    if (g % 7 != 3 && g != 20) continue;
    stp.vsource_elem(e) = g == 20 ? -0.1 : 0.2 + 0.05 * (g % 3);
    stp.msource_elem(1, e) = g % 2 == 0 ? -99.0 : 12.5;
    stp.msource_share(1, e) = g % 2 == 0 ? 0.0 : 1.0;
    stp.msource_elem(2, e) = 0.0;
    stp.msource_share(2, e) = 1.0;
  }
  source_layer_flows();
  close_vertical_fluxes(&stp.source_layer_flow);
  set_tracers([](int t, double x, double y, int k) {
    return t == 1 ? 12.5 : 25.0 + 4.0 * std::sin(0.01 * x) * std::cos(0.013 * y) + 0.1 * k;
  });
  for (int it = 1; it <= 5; ++it) {
    // What the sources bring over the step, less what leaves through the surface, with the
    // layer values before and after the step.
    const double m0 = tracer_mass(2);
    std::vector<double> bottom(static_cast<std::size_t>(dom.ne) + 1);
    for (int e = 1; e <= dom.ne; ++e) bottom[static_cast<std::size_t>(e)] = fld.tr_el(2, lev.elem_bottom(e) + 1, e);
    run_steps(it, it);
    ReproSum budget;
    for (int e = 1; e <= dom.ne; ++e) {
      const double q = stp.source_layer_flow(e);
      if (lev.idry_e(e) == 1 || q == 0.0) continue;
      budget.add(param.dt * (stp.source_tracer_flow(2, e) +
                             (q - stp.source_valued_flow(2, e)) * bottom[static_cast<std::size_t>(e)] -
                             q * fld.tr_el(2, vgrid.nvrt, e)));
    }
    const double change = reproducible_sum(budget);
    if (GetParam() == 1) {
      if (par.myrank == 0) {
        ASSERT_EQ(last_substeps(d), 1);
      }
      EXPECT_NEAR(tracer_mass(2) - m0, change, 1e-12 * m0) << "step " << it;
    }
    double lo = 0.0, hi = 0.0;
    tracer_range(1, lo, hi);
    EXPECT_NEAR(lo, 12.5, 12.5 * 5e-14) << "step " << it;
    EXPECT_NEAR(hi, 12.5, 12.5 * 5e-14) << "step " << it;
    tracer_range(2, lo, hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 29.6);
    EXPECT_LT(tracer_mass(2), m0);  // the fresh water takes the place of salty water
  }
}
INSTANTIATE_TEST_SUITE_P(Schemes, PointSources, ::testing::Values(1, 2, 3),
                         [](const auto& i) {
                           return i.param == 1 ? std::string("upwind")
                                               : i.param == 2 ? std::string("tvd") : std::string("tvd_implicit");
                         });

// ---- The same bits on any process count ----------------------------------------------------

struct Snap {
  std::map<int, std::vector<double>> el, nd;
};

Snap full_run() {
  RunDir d;
  build_basin(
      ElemKind::mixed, 10, 6, 6, [](double x, double y) { return 8.0 + 0.01 * x + 0.005 * y; }, 0.15,
      [](int g) { return 1 + g % 2; }, [](int g) { return g == 30; });
  param.itr_met = 2;
  param.ihconsv = 1;
  param.if_source = 1;
  param.inu_tr(1) = 1;
  param.inu_tr(2) = 2;
  enter_step_data();  // the source arrays, filled below
  set_side_velocity([](double x, double y, int k, double& u, double& v) {
    u = 0.3 * std::sin(pi * x / 1000.0) * std::cos(0.003 * y) + 0.02 * k;
    v = 0.2 * std::cos(0.002 * x) * std::sin(pi * y / 600.0);
  });
  close_vertical_fluxes();
  mix.dfh.fill(2e-3);
  mix.hdif.fill(0.3);
  param.ihdif = 1;
  for (int i = 1; i <= dom.npa; ++i) {
    const int g = dom.iplg(i);
    air.total_heat_flux(i) = 100.0 + g % 10;
    air.solar_radiation(i) = 300.0 + 0.5 * (g % 7);
    air.water_type(i) = 1 + g % 7;
    nud.tr_nudge_factor(1, i) = 1e-4 * (1 + g % 3);
    nud.tr_nudge_factor(2, i) = 2e-4 * (1 + g % 2);
    for (int k = 1; k <= vgrid.nvrt; ++k) {
      fld.tr_nd0(1, k, i) = 14.0 + 0.01 * g + 0.1 * k;
      nud.tr_nudge_target(2, k, i) = static_cast<float>(31.0 - 0.02 * g + 0.05 * k);
    }
  }
  for (int e = 1; e <= dom.nea; ++e) {
    const int g = dom.ielg(e);
    if (g % 5 != 0) continue;
    stp.vsource_elem(e) = 0.5 + 0.1 * (g % 3);
    stp.msource_elem(1, e) = 20.0, stp.msource_share(1, e) = 1.0;
    stp.msource_elem(2, e) = g % 10 == 0 ? -99.0 : 3.0;
    stp.msource_share(2, e) = g % 10 == 0 ? 0.0 : 0.4;
  }
  source_layer_flows();
  close_vertical_fluxes(&stp.source_layer_flow);
  set_tracers([](int t, double x, double y, int k) { return t * 10.0 + std::sin(0.01 * x) * std::cos(0.013 * y) + 0.1 * k; });
  run_steps(1, 4);
  Snap out;
  int bad = 0;
  out.el = test::gather_tracers(bad);
  EXPECT_EQ(bad, 0) << "ghost elements differ from their owners";
  out.nd = gather_nodes(bad);
  EXPECT_EQ(bad, 0) << "node copies differ";
  return out;
}

TEST(SameBits, AnyProcessCountAndGhostsEqualOwners) {
  const Snap many = full_run();
  if (par.nproc == 1) return;
  alone([&] {
    const Snap one = full_run();
    ASSERT_EQ(one.el.size(), many.el.size());
    ASSERT_EQ(one.nd.size(), many.nd.size());
    for (const auto& [g, v] : one.el)
      EXPECT_EQ(0, std::memcmp(v.data(), many.el.at(g).data(), v.size() * sizeof(double))) << "element " << g;
    for (const auto& [g, v] : one.nd)
      EXPECT_EQ(0, std::memcmp(v.data(), many.nd.at(g).data(), v.size() * sizeof(double))) << "node " << g;
  });
}

}  // namespace
