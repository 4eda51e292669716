// korvel-nprocs: 1 2 3
// The cold start in-process on generated grids with a drying beach, on 1, 2 and 3 processes:
// the bottom levels of the fully wet grid, the elevation of "elev.ic" by line order, the drag
// roughness; temperature and salinity from the "ts.ic" profile (its checks, its clamping and
// the spline at node levels and element layer middles), from "temp.ic"/"salt.ic" (layer means)
// or the barotropic constants; the other tracers of a module of ten; the place of the wind
// phase; the zonal-flow test state on a sphere. Every process checks the items it holds
// against values computed from global numbers, so all holders agree on every process count.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/level_case.hpp"
#include "init/air_calls.hpp"
#include "init/init_locals.hpp"
#include "init/init_phases.hpp"
#include "numerics/levels.hpp"
#include "numerics/splines.hpp"
#include "numerics/zcoor.hpp"
#include "runtime/input_file.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/tsic_state.hpp"
#include "state/vgrid_state.hpp"
#include "state_reset.hpp"
#include "state_table.hpp"
#include "test_support.hpp"

using namespace korvel;
namespace fx = korvel::fixtures;
using korvel::test::abort_message;

namespace {

// West: dry land (depth -1), then depths 2 to 25 m eastwards.
double beach(double x, double) { return x < 50.0 ? -1.0 : 2.0 + x / 40.0; }

fx::Grid beach_grid() {
  fx::GridSpec s;
  s.nx = 10;
  s.ny = 4;
  s.kind = fx::ElemKind::mixed;
  s.depth = beach;
  return fx::make_grid(s);
}

bool any_process(bool b) {
  int in = b ? 1 : 0, out = 0;
  MPI_Allreduce(&in, &out, 1, MPI_INT, MPI_LOR, par.comm);
  return out != 0;
}

class ColdStart : public ::testing::Test {
 protected:
  // Builds the case of `g` with `ntracers` tracers (temperature, salinity and the rest in
  // slot 3, named "ABC").
  void build(const fx::Grid& g, int ntracers = 2, int ics = 1) {
    grid_ = g;
    dir_ = std::make_unique<korvel::test::TempDir>(korvel::test::all_processes, true);
    if (par.myrank == 0) {
      fx::write_text("hgrid.gr3", fx::hgrid_text(g));
      fx::write_text("vgrid.in", fx::vgrid_sz_text());
    }
    parallel_barrier();
    param = Settings();
    param.ics = ics;
    param.h0 = 0.01;
    param.ibcc = 0;
    param.itransport = 1;
    param.ntracers = ntracers;
    for (int m = 1; m <= n_tr_modules; ++m) {
      param.ntr_module(m) = 0;
      param.flag_ic(m) = -100;
      param.tr_range(1, m) = 3;
      param.tr_range(2, m) = 2;
    }
    param.tr_modname(1) = "TEM";
    param.tr_modname(2) = "SAL";
    for (int m = 1; m <= 2; ++m) {
      param.ntr_module(m) = 1;
      param.tr_range(1, m) = param.tr_range(2, m) = m;
      param.flag_ic(m) = 1;
    }
    if (ntracers > 2) {
      param.ntr_module(3) = ntracers - 2;
      param.tr_modname(3) = "ABC";
      param.tr_range(1, 3) = 3;
      param.tr_range(2, 3) = ntracers;
      param.flag_ic(3) = 1;
    }
    if (ics == 2) {
      param.rearth_pole = 6356752.3;
      param.rearth_eq = 6378137.0;
    }
    init_local = InitLocals();
    korvel::test::build_level_case();
    init_fill_state();
    if (ics == 2) init_geometry();
    for (int i = 1; i <= dom.npa; ++i) {
      const int gn = dom.iplg(i);
      mix.bottom_drag_coef(i) = gn % 7 == 0 ? 0.0 : 0.001 + gn * 1e-5;
    }
  }
  void TearDown() override {
    init_get_wind = saved_wind_;
    korvel::test::reset_model_state(Settings());
    dir_.reset();
  }
  // Rank 0 writes a file of the case directory; every process then sees it.
  // Every process has finished reading the file's earlier text before process 0 replaces it.
  void write(const std::string& name, const std::string& text) {
    parallel_barrier();
    if (par.myrank == 0) fx::write_text(name, text);
    parallel_barrier();
  }
  std::string node_file(const std::function<double(int)>& value) const {
    std::vector<double> v(static_cast<std::size_t>(grid_.np()));
    for (int i = 1; i <= grid_.np(); ++i) v[static_cast<std::size_t>(i - 1)] = value(i);
    return fx::gr3_text(grid_, v, "values", false);
  }

  fx::Grid grid_;
  std::unique_ptr<korvel::test::TempDir> dir_;
  GetWindCall saved_wind_ = init_get_wind;
};

// The bottom levels of the fully wet grid depend on the depth alone; "elev.ic" goes by line
// order whatever its ids; the roughness gives back the drag coefficient through the log law
// over the bottom layer and is 0 at dry nodes and where the coefficient is 0.
TEST_F(ColdStart, ElevationLevelsAndRoughness) {
  build(beach_grid());
  // Ids counting down, values by line.
  std::string elev = "elevation\n0 " + std::to_string(grid_.np()) + "\n";
  for (int i = 1; i <= grid_.np(); ++i)
    elev += std::to_string(grid_.np() + 1 - i) + " 0.0 0.0 " + std::to_string(0.01 * i) + "\n";
  write("elev.ic", elev);
  param.flag_ic(1) = param.flag_ic(2) = 1;
  write("temp.ic", node_file([](int) { return 10.0; }));
  write("salt.ic", node_file([](int) { return 30.0; }));

  init_local.ic_elev = 0;
  init_cold_start();
  const Array1<int> wet_bottoms = lev.node_bottom_init;
  init_local.ic_elev = 1;
  init_cold_start();
  int dry = 0;
  for (int i = 1; i <= dom.npa; ++i) {
    const int gn = dom.iplg(i);
    EXPECT_EQ(fld.eta2(i), std::stod(std::to_string(0.01 * gn))) << gn;
    EXPECT_EQ(lev.node_bottom_init(i), wet_bottoms(i)) << gn;
    // The same index for any elevation: the one of the huge one.
    std::vector<double> z(static_cast<std::size_t>(vgrid.nvrt));
    const double keep = fld.eta2(i);
    fld.eta2(i) = 1e10;
    int kb = 0;
    zcoor(2, i, kb, z.data());
    fld.eta2(i) = keep;
    EXPECT_EQ(lev.node_bottom_init(i), kb) << gn;

    const double cd = mix.bottom_drag_coef(i);
    if (lev.idry(i) == 1 || cd == 0.0) {
      dry += lev.idry(i);
      EXPECT_EQ(mix.roughness(i), 0.0) << gn;
      continue;
    }
    const int b = lev.node_bottom(i);
    const double dz = lev.zcor(b + 1, i) - lev.zcor(b, i);
    const double back = std::pow(double(0.4f) / std::log(dz / mix.roughness(i)), 2);
    EXPECT_NEAR(back, cd, 1e-12 * cd) << gn;
  }
  EXPECT_TRUE(any_process(dry > 0));
}

// The profile of "ts.ic": its checks and the values at node levels and element layer middles.
struct TsCase {
  std::string name;
  std::vector<std::array<double, 3>> points;  // z, T, S from the deepest up
  std::string message;                        // the abort text (empty: accepted)
  double bottom_shift = 0.0;  // added to the deepest height: the grid's deepest bottom + shift
};
void PrintTo(const TsCase& c, std::ostream* os) { *os << c.name; }

class TsProfile : public ColdStart, public ::testing::WithParamInterface<TsCase> {};

TEST_P(TsProfile, ChecksAndValues) {
  const TsCase& c = GetParam();
  build(beach_grid());
  param.flag_ic(1) = param.flag_ic(2) = 2;
  init_local.ic_elev = 0;
  // The deepest bottom level of the wet nodes (the levels of the zero elevation).
  fld.eta2.fill(0.0);
  levels0(0, 0);
  double lowest = 1e300, global_lowest = 0.0;
  for (int i = 1; i <= dom.npa; ++i)
    if (lev.idry(i) == 0) lowest = std::min(lowest, lev.zcor(lev.node_bottom(i), i));
  MPI_Allreduce(&lowest, &global_lowest, 1, MPI_DOUBLE, MPI_MIN, par.comm);

  std::vector<std::array<double, 3>> pts = c.points;
  if (!pts.empty() && c.message != " Change nz_r: 1" && c.name != "EqualHeights")
    pts[0][0] = global_lowest + c.bottom_shift;
  std::string text = std::to_string(pts.size()) + " points\n";
  char line[200];
  for (std::size_t k = 0; k < pts.size(); ++k) {
    std::snprintf(line, sizeof line, "%zu %.17g %.17g %.17g\n", k + 1, pts[k][0], pts[k][1], pts[k][2]);
    text += line;
  }
  write("ts.ic", text);

  if (!c.message.empty()) {
    bool stopped = false;
    {
      korvel::test::AbortCatcher catcher;
      try {
        init_cold_start();
      } catch (const korvel::test::TestAbort& e) {
        stopped = true;
        EXPECT_EQ(e.msg, c.message);
      }
    }
    // The depth check stops the processes that hold the deepest node.
    EXPECT_TRUE(any_process(stopped));
    return;
  }
  init_cold_start();

  const int nz = static_cast<int>(pts.size());
  std::vector<double> z(static_cast<std::size_t>(nz)), t(z.size()), s(z.size()), tpp(z.size()),
      spp(z.size()), yp(z.size());
  for (int k = 0; k < nz; ++k) {
    z[static_cast<std::size_t>(k)] = pts[static_cast<std::size_t>(k)][0];
    t[static_cast<std::size_t>(k)] = pts[static_cast<std::size_t>(k)][1];
    s[static_cast<std::size_t>(k)] = pts[static_cast<std::size_t>(k)][2];
  }
  cubic_sp(nz, z.data(), t.data(), 0.0, 0.0, tpp.data(), yp.data());
  cubic_sp(nz, z.data(), s.data(), 0.0, 0.0, spp.data(), yp.data());
  // The spline at one height, clamped into the profile.
  auto at = [&](const std::vector<double>& y, const std::vector<double>& ypp, double h) {
    const double hc = std::min(std::max(h, z.front()), z.back());
    double out = 0.0;
    eval_cubic(nz, z.data(), y.data(), ypp.data(), 1, &hc, 0, z.front(), z.back(), &out);
    return out;
  };
  const int nvrt = vgrid.nvrt;
  for (int i = 1; i <= dom.npa; ++i) {
    const int kb = lev.node_bottom(i);
    for (int k = 1; k <= nvrt; ++k) {
      double wt = t.back(), ws = s.back();
      if (lev.idry(i) == 0) {
        const double h = lev.zcor(std::max(k, kb), i);
        wt = at(t, tpp, h);
        ws = at(s, spp, h);
      }
      ASSERT_EQ(fld.tr_nd0(1, k, i), wt) << dom.iplg(i) << " " << k;
      ASSERT_EQ(fld.tr_nd0(2, k, i), ws) << dom.iplg(i) << " " << k;
      ASSERT_EQ(fld.tr_nd(1, k, i), wt);
    }
  }
  for (int e = 1; e <= dom.nea; ++e) {
    const int kb = lev.elem_bottom(e);
    for (int k = 1; k <= nvrt; ++k) {
      double wt = t.back(), ws = s.back();
      if (lev.idry_e(e) == 0) {
        const int kk = std::max(k, kb + 1);
        const double h = 0.5 * (lev.zcor_elem(kk, e) + lev.zcor_elem(kk - 1, e));
        wt = at(t, tpp, h);
        ws = at(s, spp, h);
      }
      ASSERT_EQ(fld.tr_el(1, k, e), wt) << dom.ielg(e) << " " << k;
      ASSERT_EQ(fld.tr_el(2, k, e), ws) << dom.ielg(e) << " " << k;
    }
  }
  EXPECT_EQ(tsic.nz_r, nz);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, TsProfile,
    ::testing::Values(
        // Bounds are valid; the top lies below the surface, so the highest levels clamp.
        TsCase{"BoundsAndClampedTop", {{0, -5, 0}, {-8, 40, 42}, {-2, 20, 10}, {-1, 12, 30}}, ""},
        TsCase{"OnePoint", {{-10, 10, 10}}, " Change nz_r: 1"},
        TsCase{"TooCold", {{0, 10, 10}, {-1, -5.000001, 10}}, " Initial invalid S,T at 2 -5.000001 10.0"},
        TsCase{"TooWarm", {{0, 10, 10}, {-1, 40.000001, 10}}, " Initial invalid S,T at 2 40.000001 10.0"},
        TsCase{"TooFresh", {{0, 10, 10}, {-1, 10, -1e-6}}, " Initial invalid S,T at 2 10.0 -1e-06"},
        TsCase{"TooSalty", {{0, 10, 10}, {-1, 10, 42.000001}}, " Initial invalid S,T at 2 10.0 42.000001"},
        TsCase{"EqualHeights", {{-30, 10, 10}, {-5, 10, 10}, {-5, 11, 10}}, " Inverted z-level (0): 3"},
        TsCase{"BottomExactlyAtTheDeepest", {{0, 8, 30}, {-3, 15, 20}, {0, 18, 10}}, ""},
        TsCase{"DeeperThanTheProfile", {{0, 8, 30}, {0, 18, 10}}, "MAIN: node depth too big for ts.ic",
               1e-9}),
    [](const auto& i) { return i.param.name; });

// "temp.ic"/"salt.ic": the bounds pass; elements take the layer means of their nodes, level 1
// repeating level 2; a bad value on a node held by one process stops every process alike.
TEST_F(ColdStart, NodeFilesAndLayerMeans) {
  build(beach_grid());
  auto tval = [](int g) { return g == 3 ? -5.0 : g == 4 ? 40.0 : 5.0 + g / 8.0; };
  auto sval = [](int g) { return g == 3 ? 0.0 : g == 4 ? 42.0 : 30.0 - g / 16.0; };
  write("temp.ic", node_file(tval));
  write("salt.ic", node_file(sval));
  init_cold_start();
  const int nvrt = vgrid.nvrt;
  for (int i = 1; i <= dom.npa; ++i)
    for (int k = 1; k <= nvrt; ++k) {
      ASSERT_EQ(fld.tr_nd0(1, k, i), tval(dom.iplg(i)));
      ASSERT_EQ(fld.tr_nd(2, k, i), sval(dom.iplg(i)));
    }
  for (int e = 1; e <= dom.nea; ++e)
    for (int m = 1; m <= 2; ++m) {
      for (int k = 2; k <= nvrt; ++k) {
        double sum = 0.0;
        for (int j = 1; j <= dom.i34(e); ++j)
          sum += fld.tr_nd0(m, k, dom.elnode(j, e)) + fld.tr_nd0(m, k - 1, dom.elnode(j, e));
        ASSERT_EQ(fld.tr_el(m, k, e), sum / (2.0 * dom.i34(e)));
      }
      ASSERT_EQ(fld.tr_el(m, 1, e), fld.tr_el(m, 2, e));
    }

  // The last node: held by the last process only when there are several.
  const int bad = grid_.np();
  write("temp.ic", node_file([&](int g) { return g == bad ? 40.5 : 10.0; }));
  EXPECT_EQ(abort_message([] { init_cold_start(); }),
            " Initial invalid T at " + std::to_string(bad) + " 40.5");
}

// The barotropic case without transport: 10 and 0 everywhere, both types read 1 afterwards;
// the profile is still read first when its type asks for it.
TEST_F(ColdStart, BarotropicConstants) {
  build(beach_grid());
  param.ibcc = 1;
  param.itransport = 0;
  param.flag_ic(1) = param.flag_ic(2) = 2;
  write("ts.ic", "2\n1 -100 5 5\n2 10 6 6\n");
  const auto loads = input_loads("ts.ic");
  init_cold_start();
  EXPECT_EQ(input_loads("ts.ic"), loads + 1);
  EXPECT_EQ(param.flag_ic(1), 1);
  EXPECT_EQ(param.flag_ic(2), 1);
  for (int i = 1; i <= dom.npa; ++i)
    for (int k = 1; k <= vgrid.nvrt; ++k) {
      ASSERT_EQ(fld.tr_nd(1, k, i), 10.0);
      ASSERT_EQ(fld.tr_nd(2, k, i), 0.0);
    }
  for (int e = 1; e <= fld.tr_el.ubound(3); ++e)
    for (int k = 1; k <= vgrid.nvrt; ++k) {
      ASSERT_EQ(fld.tr_el(1, k, e), 10.0);
      ASSERT_EQ(fld.tr_el(2, k, e), 0.0);
    }
}

// Hot starts: with ibcc_mean 1 "ts.ic" is read and checked, with 0 no tracer file is opened;
// an unknown type stops a cold start and passes a hot start.
TEST_F(ColdStart, HotStartFilesAndUnknownType) {
  build(beach_grid());
  write("ts.ic", "2\n1 -100 5 5\n2 10 45 6\n");  // 45 degrees: invalid
  write("temp.ic", node_file([](int) { return 10.0; }));
  write("salt.ic", node_file([](int) { return 10.0; }));
  param.ihot = 1;
  param.ibcc_mean = 1;
  EXPECT_EQ(abort_message([] { init_cold_start(); }), " Initial invalid S,T at 2 45.0 6.0");

  param.ibcc_mean = 0;
  const auto ts = input_loads("ts.ic"), t = input_loads("temp.ic"), s = input_loads("salt.ic");
  init_cold_start();
  EXPECT_EQ(input_loads("ts.ic"), ts);
  EXPECT_EQ(input_loads("temp.ic"), t);
  EXPECT_EQ(input_loads("salt.ic"), s);

  param.flag_ic(1) = param.flag_ic(2) = 3;
  init_cold_start();  // the restart provides the tracers
  param.ihot = 0;
  EXPECT_EQ(abort_message([] { init_cold_start(); }),
            " INIT: unknown initial condition type ic_TEM: 3");
}

// The wind phase runs between temperature/salinity and the other tracers, on cold starts only.
double seen_temperature = -1.0, seen_tracer3 = -1.0;
int wind_calls = 0;
void wind_double(double, Array1<double>& u, Array1<double>&, Array1<double>&, Array1<double>&,
                 Array1<double>&) {
  ++wind_calls;
  seen_temperature = fld.tr_nd(1, 1, 1);
  seen_tracer3 = fld.tr_nd(3, 1, 1);
  u.fill(0.0);
}

// Ten tracers of one module read ABC_hvar_1.ic to ABC_hvar_10.ic, their element values are the
// layer means and tr_nd0 copies them; types 0 and 7 stop with their messages.
TEST_F(ColdStart, TenTracersOfOneModule) {
  build(beach_grid(), 12);
  param.ibcc = 1;
  param.itransport = 0;
  for (int n = 1; n <= 10; ++n)
    write("ABC_hvar_" + std::to_string(n) + ".ic",
          node_file([n](int g) { return n == 10 && g == 2 ? 0.0 : n + g / 1024.0; }));
  param.nws = 2;
  init_get_wind = wind_double;
  fld.tr_nd.fill(7.0);
  const auto loads = input_loads("ABC_hvar_10.ic");
  init_cold_start();
  EXPECT_EQ(input_loads("ABC_hvar_10.ic"), loads + 1);
  EXPECT_EQ(wind_calls, 2);
  EXPECT_EQ(seen_temperature, 10.0);  // set before the wind
  EXPECT_EQ(seen_tracer3, 7.0);       // not yet
  const int nvrt = vgrid.nvrt;
  for (int i = 1; i <= dom.npa; ++i)
    for (int n = 1; n <= 10; ++n) {
      const int g = dom.iplg(i);
      const double want = n == 10 && g == 2 ? 0.0 : n + g / 1024.0;
      for (int k = 1; k <= nvrt; ++k) {
        ASSERT_EQ(fld.tr_nd(2 + n, k, i), want);
        ASSERT_EQ(fld.tr_nd0(2 + n, k, i), want);
      }
    }
  for (int e = 1; e <= dom.nea; ++e)
    for (int itr = 3; itr <= 12; ++itr) {
      double sum = 0.0;
      for (int j = 1; j <= dom.i34(e); ++j) sum += 2.0 * fld.tr_nd(itr, 2, dom.elnode(j, e));
      ASSERT_EQ(fld.tr_el(itr, 2, e), sum / (2.0 * dom.i34(e)));
      ASSERT_EQ(fld.tr_el(itr, 1, e), fld.tr_el(itr, 2, e));
    }

  wind_calls = 0;
  param.ihot = 1;
  init_cold_start();
  EXPECT_EQ(wind_calls, 0);
  param.ihot = 0;
  param.flag_ic(3) = 0;
  EXPECT_EQ(abort_message([] { init_cold_start(); }), " INIT: type 0 i.c.: 3");
  param.flag_ic(3) = 7;
  EXPECT_EQ(abort_message([] { init_cold_start(); }), "INIT: Check  flag_ic!!!");
}

// The zonal-flow state on a sphere across the equator: the elevation of the balance (5960 m
// at the equator, symmetric about it), the node velocities, and side velocities whose normal
// component is the analytic normal flow of u0 cos(latitude) to u0 (L/R)^2.
TEST_F(ColdStart, ZonalFlowOnTheSphere) {
  fx::GridSpec s;
  s.lonlat = true;
  s.nx = 8;
  s.ny = 8;
  s.x0 = 10.0;
  s.y0 = -2.0;
  s.dx = 0.5;
  s.dy = 0.5;
  s.kind = fx::ElemKind::mixed;
  s.depth = [](double, double) { return 50.0; };
  build(fx::make_grid(s), 2, 2);
  init_local.izonal5 = 1;
  param.flag_ic(1) = param.flag_ic(2) = 1;
  write("temp.ic", node_file([](int) { return 10.0; }));
  write("salt.ic", node_file([](int) { return 10.0; }));
  init_cold_start();
  const double u0 = 20.0, R = param.rearth_pole;
  // Elevations by global node (rows of 9 nodes south to north, the equator on row 4).
  std::vector<double> eta(static_cast<std::size_t>(grid_.np()), -1e300), all(eta.size());
  for (int i = 1; i <= dom.npa; ++i) {
    const double phi = dom.ylat(i);
    const double sn = std::sin(phi);
    eta[static_cast<std::size_t>(dom.iplg(i) - 1)] = fld.eta2(i);
    EXPECT_EQ(fld.eta2(i), (58467.6 - (R * 0.0014584 + 200.0) * sn * sn) / 9.81);
    for (int k = 1; k <= vgrid.nvrt; ++k) {
      EXPECT_EQ(fld.uu_node(k, i), u0 * std::cos(phi));
      EXPECT_EQ(fld.vv_node(k, i), 0.0);
    }
  }
  MPI_Allreduce(eta.data(), all.data(), grid_.np(), MPI_DOUBLE, MPI_MAX, par.comm);
  for (int g = 1; g <= grid_.np(); ++g) {
    const int row = (g - 1) / 9, col = (g - 1) % 9;
    const double e = all[static_cast<std::size_t>(g - 1)];
    if (row == 4) {
      EXPECT_EQ(e, 5960.0) << g;
    }
    if (row < 4) {
      EXPECT_LT(e, all[static_cast<std::size_t>(g - 1 + 9)]) << g;
    }
    EXPECT_EQ(e, all[static_cast<std::size_t>((8 - row) * 9 + col)]) << g;
  }
  double worst = 0.0, longest = 0.0;
  for (int j = 1; j <= dom.nsa; ++j) {
    const double x = dom.xcj(j), y = dom.ycj(j), z = dom.zcj(j);
    const double r = std::sqrt(x * x + y * y + z * z);
    const double lat = std::asin(z / r), lon = std::atan2(y, x);
    // East at the side centre, and the side normal in Cartesian components.
    const double east[3] = {-std::sin(lon), std::cos(lon), 0.0};
    double un = 0.0;
    for (int c = 0; c < 3; ++c) un += u0 * std::cos(lat) * east[c] * dom.sframe(c + 1, 1, j);
    const double model = fld.su2(1, j) * geo.side_nx(j) + fld.sv2(1, j) * geo.side_ny(j);
    const double L = dom.distj(j);
    longest = std::max(longest, L);
    worst = std::max(worst, std::fabs(model - un) / (u0 * (L / R) * (L / R)));
  }
  EXPECT_LE(worst, 1.0) << "longest side " << longest;
}

}  // namespace
