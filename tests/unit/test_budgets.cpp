// Depth-averaged velocity, tracer totals, density, the conservation budget and the region
// fluxes on filled grids, with the records of "total_TR.dat", "total.dat" and "flux.dat".
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/kernel_state.hpp"
#include "numerics/eqstate.hpp"
#include "runtime/units.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/maxima_state.hpp"
#include "state/mixing_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/budgets.hpp"
#include "step/state_checks.hpp"
#include "step/step_phases.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

constexpr double h = 100.0;  // cell size [m]

std::vector<double> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

class BudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = param;
    param.dt = 60.0;
    param.h0 = 0.01;
    param.rho0 = 1000.0;
    param.ntracers = 2;
    param.consv_check = 1;
    param.ieos_type = 0;
    param.ieos_pres = 0;
    fld.valid_tmin = -5;
    fld.valid_tmax = 40;
    fld.valid_smin = 0;
    fld.valid_smax = 42;
    run.it = 3;
    run.time = 3 * 43200.0;
    for (const auto& [u, name] : {std::pair{unit_mirror, "mirror.out"},
                                  {unit_total, "total.dat"},
                                  {unit_total_tr, "total_TR.dat"},
                                  {unit_flux, "flux.dat"}})
      ASSERT_TRUE(open_unit(u, name, OpenStatus::replace));
  }
  void TearDown() override {
    close_units(1, max_unit);
    korvel::test::reset_model_state(saved_);
  }
  // nx x ny quadrilaterals of depth `depth` with a flat surface at eta, every field sized.
  void build(int nx, int ny, double depth, double eta, LevelSpec ls) {
    auto m = rectangle_mesh(nx, ny, MeshKind::quads, h, h);
    for (auto& n : m.nodes) n[2] = depth;
    install_serial_domain(m, 1);
    ls.eta = [eta](double, double) { return eta; };
    fill_levels(ls);
    fill_side_frames();
    size_velocity_fields();
    const int nvrt = vgrid.nvrt, npa = dom.npa, nea = dom.nea;
    fld.eta2.resize(npa);
    fld.eta2.fill(eta);
    fld.tr_el.resize(2, nvrt, nea);
    fld.tr_nd.resize(2, nvrt, npa);
    fld.water_density.resize(nvrt, npa);
    fld.density_elem.resize(nvrt, nea);
    fld.iflux_e.resize(nea);
    fld.max_flux_region = 1;
    mix.bottom_drag_coef.resize(npa);
    maxima.dahv.resize(2, npa);
    maxima.dahv_max.resize(npa);
    maxima.dahv_max.fill(-1.0);
    maxima.dahv_max_uv.resize(2, npa);
  }
  std::vector<std::string> file_lines(int unit, const char* name) {
    flush_unit(unit);
    return lines_of(read_file(name));
  }
  TempDir dir_;
  Settings saved_;
};

TEST_F(BudgetTest, DepthAveragedVelocityAndItsMaximum) {
  LevelSpec ls;
  ls.nvrt = 6;
  ls.dry_node = [](int g) { return g == 9; };
  build(4, 3, 8.0, 0.5, ls);
  // A profile linear in z is integrated exactly by the trapezoidal rule.
  auto fill = [](double a, double b) {
    for (int i = 1; i <= dom.npa; ++i)
      for (int k = 1; k <= vgrid.nvrt; ++k) {
        fld.uu_node(k, i) = a + b * lev.zcor(k, i);
        fld.vv_node(k, i) = -a;
      }
  };
  fill(0.2, 0.03);
  step_budgets_and_density();
  for (int i = 1; i <= dom.npa; ++i) {
    const int kb = lev.node_bottom(i);
    const double zm = (lev.zcor(kb, i) + lev.zcor(vgrid.nvrt, i)) / 2;
    const double frac = (lev.zcor(vgrid.nvrt, i) - lev.zcor(kb, i)) / 8.5;
    const double u = lev.idry(i) == 1 ? 0.0 : (0.2 + 0.03 * zm) * frac;
    EXPECT_NEAR(maxima.dahv(1, i), u, 1e-15) << i;
    EXPECT_EQ(maxima.dahv_max_uv(1, i), maxima.dahv(1, i));
  }
  const Array2<double> first = maxima.dahv;
  fill(0.01, 0.0);  // slower: the maxima stay
  step_budgets_and_density();
  for (int i = 1; i <= dom.npa; ++i) {
    EXPECT_EQ(maxima.dahv_max_uv(1, i), first(1, i));
    if (lev.idry(i) == 0) {
      EXPECT_DOUBLE_EQ(maxima.dahv_max(i), std::hypot(first(1, i), first(2, i)));
    }
  }
}

TEST_F(BudgetTest, DensityAtWetLevelsAndMarksOfDryItems) {
  LevelSpec ls;
  ls.nvrt = 5;
  ls.dry_node = [](int g) { return g == 7; };
  build(3, 2, 30.0, 0.0, ls);
  param.ieos_pres = 1;  // the density depends on the height
  for (int i = 1; i <= dom.npa; ++i)
    for (int k = 1; k <= 5; ++k) {
      fld.tr_nd(1, k, i) = 10.0 + k;
      fld.tr_nd(2, k, i) = 30.0 - 0.5 * k;
    }
  for (int e = 1; e <= dom.nea; ++e)
    for (int k = 1; k <= 5; ++k) {
      fld.tr_el(1, k, e) = 12.0 + 0.1 * k;
      fld.tr_el(2, k, e) = 33.0;
    }
  step_budgets_and_density();
  int below = 0;
  for (int i = 1; i <= dom.npa; ++i)
    for (int k = 1; k <= 5; ++k) {
      if (lev.idry(i) == 1) {
        EXPECT_EQ(fld.water_density(k, i), -99.0);
        continue;
      }
      const double z = lev.zcor(std::max(k, lev.node_bottom(i)), i);
      EXPECT_EQ(fld.water_density(k, i), eqstate(3, i, 10.0 + k, 30.0 - 0.5 * k, z));
      below += k < lev.node_bottom(i);
    }
  EXPECT_GT(below, 0);
  for (int e = 1; e <= dom.nea; ++e)
    for (int k = 1; k <= 5; ++k) {
      if (lev.idry_e(e) == 1) {
        EXPECT_EQ(fld.density_elem(k, e), -99.0);
        continue;
      }
      const double z = lev.zcor_elem(std::max(k, lev.elem_bottom(e)), e);
      EXPECT_EQ(fld.density_elem(k, e), eqstate(4, e, 12.0 + 0.1 * k, 33.0, z));
    }
}

// A uniform state over a flat bottom: every budget term has a closed form in the volume B1.
TEST_F(BudgetTest, UniformStateRecords) {
  LevelSpec ls;
  ls.nvrt = 4;
  ls.bottom = [](int) { return 1; };
  const double depth = 9.0, eta = 0.25, u0 = 0.3, cd = 0.002, t = 10.0, s = 30.0;
  build(5, 4, depth, eta, ls);
  for (int i = 1; i <= dom.npa; ++i) {
    mix.bottom_drag_coef(i) = cd;
    for (int k = 1; k <= 4; ++k) {
      fld.uu_node(k, i) = u0;
      fld.tr_nd(1, k, i) = t;
      fld.tr_nd(2, k, i) = s;
    }
  }
  for (int j = 1; j <= dom.nsa; ++j)
    for (int k = 1; k <= 4; ++k) fld.su2(k, j) = u0;
  for (int e = 1; e <= dom.nea; ++e)
    for (int k = 1; k <= 4; ++k) {
      fld.tr_el(1, k, e) = t;
      fld.tr_el(2, k, e) = s;
    }
  step_budgets_and_density();
  const double area = 5 * 4 * h * h, b1 = area * (depth + eta);
  const double rho = eqstate(3, 1, t, s, 0.0);
  const auto tr = file_lines(unit_total_tr, "total_TR.dat");
  ASSERT_EQ(tr.size(), 1u);
  const auto v = numbers(tr[0]);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], static_cast<double>(1.5f));
  EXPECT_NEAR(v[1], t * b1, 1e-12 * t * b1);
  EXPECT_NEAR(v[2], s * b1, 1e-12 * s * b1);

  const auto tot = file_lines(unit_total, "total.dat");
  ASSERT_EQ(tot.size(), 1u);
  const auto b = numbers(tot[0]);
  ASSERT_EQ(b.size(), 8u);
  const double b3 = 4.905 * 1000 * area * eta * eta, b4 = 0.5 * 1000 * u0 * u0 * b1;
  const double want[8] = {1.5, b1, rho * b1, b3, b4, b3 + b4,
                          param.dt * 1000 * area * cd * u0 * u0 * u0, 0.0};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(b[i], want[i], 1e-12 * std::abs(want[i])) << i;
  const auto log = file_lines(unit_mirror, "mirror.out");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], " done computing fluxes...");
  EXPECT_EQ(log[1], " done density and flux calculation...");

  // Without the conservation check only the tracer totals are written.
  param.consv_check = 0;
  step_budgets_and_density();
  EXPECT_EQ(file_lines(unit_total_tr, "total_TR.dat").size(), 2u);
  EXPECT_EQ(file_lines(unit_total, "total.dat").size(), 1u);
  EXPECT_EQ(file_lines(unit_flux, "flux.dat").size(), 1u);
  EXPECT_EQ(file_lines(unit_mirror, "mirror.out").size(), 3u);
}

// Regions by element column over six columns: 1 2 3 2 4 -1, in a flow u = a x.
TEST_F(BudgetTest, RegionFluxes) {
  LevelSpec ls;
  ls.nvrt = 3;
  ls.bottom = [](int) { return 1; };
  const double depth = 5.0;
  build(6, 2, depth, 0.0, ls);
  const int region[6] = {1, 2, 3, 2, 4, -1};
  for (int e = 1; e <= dom.nea; ++e)
    fld.iflux_e(e) = region[static_cast<int>(dom.xctr(e) / h)];
  fld.max_flux_region = 4;
  const double a = 1e-3;
  for (int j = 1; j <= dom.nsa; ++j)
    for (int k = 1; k <= 3; ++k) fld.su2(k, j) = a * dom.xcj(j);
  step_budgets_and_density();
  // Two rows of sides at x: the flux from column c to c + 1 is 2 a x depth h.
  auto q = [&](double x) { return 2 * a * x * depth * h; };
  const double want[4] = {0.0, -q(h), -q(2 * h) + q(3 * h), 0.0};
  const auto lines = file_lines(unit_flux, "flux.dat");
  ASSERT_EQ(lines.size(), 1u);
  const auto v = numbers(lines[0]);
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(lines[0].substr(0, 16), "        1.500000");
  for (int m = 0; m < 4; ++m) EXPECT_NEAR(v[m + 1], want[m], 1e-4 * q(h)) << m + 1;
  EXPECT_EQ(lines[0], flux_record(1.5, std::vector<double>{v[1], v[2], v[3], v[4]}.data(), 4));
}

// A depth-averaged velocity that is not a number (a node velocity that is not makes it one) or
// beyond what the single-precision outputs hold stops the step naming the step and the first
// global node; the largest value they hold and the values of dry nodes do not.
TEST_F(BudgetTest, VelocityBeyondTheOutputRangeStops) {
  LevelSpec ls;
  ls.nvrt = 5;
  ls.bottom = [](int) { return 1; };
  ls.dry_node = [](int g) { return g == 3; };
  build(3, 2, 8.0, 0.5, ls);
  const double nan = std::nan(""), flt_max = 3.4028234663852886e38;
  struct Case {
    int node;
    double u, v;             // at every level
    std::string message;     // the end of the message; "" when the step goes on
  };
  const Case cases[] = {
      {5, nan, 0.1, " 5 NaN 0.1"},
      {6, 0.1, -1e39, " 6 0.1 -1e+39"},
      {2, HUGE_VAL, 0.1, " 2 Infinity 0.1"},
      {4, flt_max, -flt_max, ""},
      {3, nan, nan, ""},  // a dry node
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    for (int i = 1; i <= dom.npa; ++i)
      for (int k = 1; k <= vgrid.nvrt; ++k) fld.uu_node(k, i) = fld.vv_node(k, i) = 0.1;
    int ip = 0;
    ASSERT_TRUE(dom.node_local(c.node, ip));
    for (int k = 1; k <= vgrid.nvrt; ++k) {
      fld.uu_node(k, ip) = c.u;
      fld.vv_node(k, ip) = c.v;
    }
    if (c.message.empty()) {
      step_budgets_and_density();
      continue;
    }
    const std::string m = abort_message([] { step_budgets_and_density(); });
    const std::string head =
        " STEP: the velocity has blown up (not a number or beyond the range of the outputs) "
        "at step 3 ; global node, depth-averaged u, v =";
    EXPECT_EQ(m.substr(0, head.size()), head) << m;
    // The node and the component that is out of range, as written.
    const std::string tail = c.message.substr(0, c.message.rfind(' '));
    EXPECT_NE(m.find(tail), std::string::npos) << m;
  }
}

// The elevation check of the solve: the sum of |eta2| beyond the output range makes it look for
// a node beyond it; the first one (by global number) stops the step, a large sum alone does not.
TEST_F(BudgetTest, ElevationBeyondTheOutputRangeStops) {
  LevelSpec ls;
  build(3, 2, 8.0, 0.5, ls);
  auto sum = [] {
    double s = 0.0;
    for (int i = 1; i <= dom.np; ++i) s += std::abs(fld.eta2(i));
    return s;
  };
  fld.eta2.fill(3e38);  // every node in range, their sum beyond it
  check_elevation_range(sum());
  auto set = [](int g, double v) {
    int ip = 0;
    ASSERT_TRUE(dom.node_local(g, ip));
    fld.eta2(ip) = v;
  };
  set(7, -1e39);
  set(5, std::nan(""));
  EXPECT_EQ(abort_message([&] { check_elevation_range(sum()); }),
            " STEP: the elevation has blown up (not a number or beyond the range of the outputs) "
            "at step 3 ; global node, eta2 = 5 NaN");
  set(5, 0.0);
  EXPECT_EQ(abort_message([&] { check_elevation_range(sum()); }),
            " STEP: the elevation has blown up (not a number or beyond the range of the outputs) "
            "at step 3 ; global node, eta2 = 7 -1e+39");
}

TEST(FluxRecord, LayoutOfLongRecordsAndTinyFluxes) {
  EXPECT_EQ(flux_record(0.25, nullptr, 0), "        0.250000");
  const double f[3] = {1234.5678, -1e-120, 0.0};
  EXPECT_EQ(flux_record(12.5, f, 3), "       12.500000     0.1235E+04    -0.1000-119     0.0000E+00");
  std::vector<double> many(6001, 2.0);
  many[6000] = -3.0;
  const std::string r = flux_record(1.0, many.data(), 6001);
  const auto lines = lines_of(r);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 16u + 6000 * 15);
  EXPECT_EQ(lines[1], "    -0.3000E+01");
}

}  // namespace
