// korvel-nprocs: 1 2 3 4
// korvel-validation: Rotation.*
// The explicit tracer transport (upwind and TVD) on generated grids: still water, closed-basin
// conservation, open channels, monotonicity, the rotation accuracy table, the same bits on any
// process count, and every stop.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/transport_case.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/parallel.hpp"
#include "runtime/repro_sum.hpp"
#include "runtime/units.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/obc_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "test_support.hpp"
#include "transport_run.hpp"
#include "transport/transport.hpp"
#include "transport/transport_common.hpp"

using namespace korvel;
using korvel::fixtures::ElemKind;
using namespace korvel::test;

namespace {

constexpr double pi = 3.14159265358979323846;

// ---- Still water -------------------------------------------------------------------------

class StillWater : public ::testing::TestWithParam<int> {};

TEST_P(StillWater, TracersKeepTheirBits) {
  RunDir d;
  TransportCase c;
  c.grid = grid_of(ElemKind::mixed, 6, 4, fixtures::west | fixtures::east);
  c.bottom = [](int g) { return 1 + g % 3; };
  c.dry_node = [](int g) { return g == 9; };
  test::build_transport_case(c);
  set_tracers([](int t, double x, double y, int k) { return t * 3.0 + std::sin(0.01 * x + 0.3 * k) + 1e-3 * y; });
  close_vertical_fluxes();
  const Array3<double> before = fld.tr_el;
  const double dn = step(7, GetParam());
  EXPECT_EQ(dn, 0.0);
  for (int e = 1; e <= dom.ne; ++e) {
    const int kb = lev.elem_bottom(e);
    for (int k = 1; k <= vgrid.nvrt; ++k)
      for (int t = 1; t <= 2; ++t) {
        const int ks = lev.idry_e(e) == 1 ? k : std::max(k, kb + 1);
        EXPECT_EQ(fld.tr_el(t, k, e), before(t, ks, e)) << "element " << dom.ielg(e) << " level " << k;
      }
  }
  if (par.myrank == 0) {
    EXPECT_EQ(d.fort17(), ff(7, 1) + "\n");
  }
}
std::string scheme_name(const ::testing::TestParamInfo<int>& i) {
  return i.param == 1 ? "upwind" : i.param == 2 ? "tvd" : "imp_tvd";
}
INSTANTIATE_TEST_SUITE_P(Schemes, StillWater, ::testing::Values(1, 2, 3), scheme_name);

// ---- Closed basin: conservation and a constant ------------------------------------------

struct BasinCase {
  ElemKind kind;
  bool overturning;
  int scheme;
};
void PrintTo(const BasinCase& c, std::ostream* os) { *os << kind_name(c.kind) << (c.overturning ? "_cell_" : "_gyre_") << c.scheme; }

class ClosedBasin : public ::testing::TestWithParam<BasinCase> {};

// Horizontal gyre from a streamfunction, or an overturning cell in the x-z plane whose level
// fluxes close every prism; vertical and horizontal diffusion on.
void basin_flow(bool overturning, double lx, double ly) {
  const int nvrt = vgrid.nvrt;
  if (overturning) {
    set_side_velocity([=](double x, double, int k, double& u, double& v) {
      u = 3.5 * std::sin(pi * x / lx) * std::cos(pi * (k - 1) / (nvrt - 1));
      v = 0.0;
    });
  } else {
    set_streamfunction_flow([=](double x, double y) { return 150.0 * lx / pi * std::sin(pi * x / lx) * std::sin(pi * y / ly) / 100.0; },
                            [](int) { return 1.0; });
  }
  close_vertical_fluxes();
  mix.dfh.fill(1e-3);
  mix.hdif.fill(0.5);
  param.ihdif = 1;
}

TEST_P(ClosedBasin, MassAndConstantKept) {
  const BasinCase c = GetParam();
  RunDir d;
  TransportCase tc;
  tc.grid = grid_of(c.kind, 6, 4, 0u);
  tc.nvrt = 6;
  test::build_transport_case(tc);
  basin_flow(c.overturning, 600.0, 400.0);
  set_tracers([](int t, double x, double y, int k) { return t == 1 ? 10.0 + std::sin(0.02 * x) * std::cos(0.015 * y) + 0.1 * k : 7.25; });
  const double m0 = tracer_mass(1);
  for (int it = 1; it <= 50; ++it) {
    step(it, c.scheme);
    if (it == 1 && par.myrank == 0) {
      EXPECT_GE(last_substeps(d), 3);
    }
  }
  EXPECT_LE(std::fabs(tracer_mass(1) - m0), 1e-12 * std::fabs(m0));
  double lo = 0.0, hi = 0.0;
  tracer_range(2, lo, hi);
  // Rounding of the flux form over some 200 sub-steps: a few units in the last place each.
  EXPECT_LE(std::fabs(lo - 7.25), 7.25 * 5e-14);
  EXPECT_LE(std::fabs(hi - 7.25), 7.25 * 5e-14);
}
INSTANTIATE_TEST_SUITE_P(Grids, ClosedBasin,
                         ::testing::Values(BasinCase{ElemKind::triangles, false, 1}, BasinCase{ElemKind::quads, false, 2},
                                           BasinCase{ElemKind::mixed, false, 1}, BasinCase{ElemKind::mixed, false, 2},
                                           BasinCase{ElemKind::triangles, true, 2}, BasinCase{ElemKind::quads, true, 1},
                                           BasinCase{ElemKind::mixed, true, 1}, BasinCase{ElemKind::mixed, true, 2}),
                         [](const auto& i) { std::ostringstream os; PrintTo(i.param, &os); return os.str(); });

// ---- Channel with open ends ---------------------------------------------------------------

// Uniform flow from the west end (segment 2 in walking order is the west one) to the east end;
// both modules take boundary type 1 with weight 1 and the values bc1, bc2.
void channel_setup(ElemKind kind, int nvrt, double bc1, double bc2, double u = 0.5) {
  TransportCase c;
  c.grid = grid_of(kind, 12, 3, fixtures::west | fixtures::east);
  c.nvrt = nvrt;
  test::build_transport_case(c);
  set_side_velocity([u](double, double, int, double& su, double& sv) { su = u, sv = 0.0; });
  close_vertical_fluxes();
  for (int g = 1; g <= grd.nope_global; ++g) {
    for (int m = 1; m <= 2; ++m) obc.itrtype(m, g) = 1, obc.tr_obc_nudge(m, g) = 1.0;
    obc.tr_bc_value(1, 1, 1, g) = bc1;
    obc.tr_bc_value(2, 1, 1, g) = bc2;
  }
}

class Channel : public ::testing::TestWithParam<int> {};

TEST_P(Channel, ConstantInflowKeepsConstant) {
  RunDir d;
  channel_setup(ElemKind::mixed, 4, 3.5, 30.0);
  set_tracers([](int t, double, double, int) { return t == 1 ? 3.5 : 30.0; });
  for (int it = 1; it <= 5; ++it) step(it, GetParam());
  for (int t = 1; t <= 2; ++t) {
    double lo = 0.0, hi = 0.0;
    tracer_range(t, lo, hi);
    const double want = t == 1 ? 3.5 : 30.0;
    EXPECT_LE(std::fabs(lo - want), want * 1e-14);
    EXPECT_LE(std::fabs(hi - want), want * 1e-14);
  }
}

TEST_P(Channel, StepCarriedOutStaysInBounds) {
  for (ElemKind kind : {ElemKind::quads, ElemKind::triangles}) {
    RunDir d;
    channel_setup(kind, 3, 0.0, 0.0, 1.5);
    set_tracers([](int, double x, double, int) { return x < 600.0 ? 1.0 : 0.0; });
    for (int it = 1; it <= 6; ++it) {
      step(it, GetParam());
      if (it == 1 && par.myrank == 0) {
        EXPECT_GE(last_substeps(d), 2);
      }
    }
    for (int t = 1; t <= 2; ++t) {
      double lo = 0.0, hi = 0.0;
      tracer_range(t, lo, hi);
      EXPECT_GE(lo, -1e-14) << kind_name(kind);
      EXPECT_LE(hi, 1.0 + 1e-14) << kind_name(kind);
    }
  }
}

TEST_P(Channel, OtherBoundaryTypeStops) {
  alone([&] {
    RunDir d;
    channel_setup(ElemKind::quads, 3, 1.0, 1.0);
    set_tracers([](int, double, double, int) { return 1.0; });
    for (int g = 1; g <= grd.nope_global; ++g) obc.itrtype(2, g) = 5;
    const std::string msg = test::abort_message([&] { step(1, GetParam()); });
    // The inflow end is the west segment, the second in walking order.
    EXPECT_EQ(msg, ff("TRASNPORT: INVALID VALUE FOR ITRTYPE:", 2, 2));
  });
}
INSTANTIATE_TEST_SUITE_P(Schemes, Channel, ::testing::Values(1, 2, 3), scheme_name);


// ---- The sub-step of a prism fed from below ------------------------------------------------

// One quadrilateral, two layers, the top one half as thick: water enters the bottom layer from
// the west, rises and leaves the top layer to the east. The top starts at 1 over a bottom of 0
// and the inflow brings 0: the top must stay within [0, 1].
TEST(SubStep, PrismFedFromBelowStaysInBounds) {
  alone([] {
    for (int scheme : {1, 2}) {
      RunDir d;
      TransportCase c;
      c.grid = grid_of(ElemKind::quads, 1, 1, fixtures::west | fixtures::east);
      c.nvrt = 3;
      c.level_frac = [](int, int k) { return k == 1 ? 0.0 : k == 2 ? 2.0 / 3.0 : 1.0; };
      test::build_transport_case(c);
      set_side_velocity([](double x, double, int k, double& u, double& v) {
        v = 0.0;
        if (x < 50.0) u = k == 1 ? 0.02 : 0.0;  // bottom layer 0.01 m/s in
        else u = k == 3 ? 0.04 : 0.0;           // top layer 0.02 m/s out
      });
      close_vertical_fluxes();
      for (int g = 1; g <= grd.nope_global; ++g)
        for (int m = 1; m <= 2; ++m) obc.itrtype(m, g) = 1, obc.tr_obc_nudge(m, g) = 1.0;
      set_tracers([](int, double, double, int k) { return k == 3 ? 1.0 : 0.0; });
      param.dt = 1e5;
      step(1, scheme);
      for (int k = 2; k <= 3; ++k) {
        EXPECT_GE(fld.tr_el(1, k, 1), -1e-14) << "scheme " << scheme << " layer " << k;
        EXPECT_LE(fld.tr_el(1, k, 1), 1.0 + 1e-14) << "scheme " << scheme << " layer " << k;
      }
    }
  });
}

// ---- TVD coefficients: whose outflow faces bound a face ------------------------------------

// A 0/1 step carried along the grid lines of a quadrilateral channel at the sub-step each rule
// allows: summing over the outflow faces of the prism the flux leaves overshoots; summing over
// those of the prism it enters keeps the step within its bounds.
TEST(TvdRule, DownwindPrismBoundsTheStep) {
  double over[2] = {0.0, 0.0};
  for (int r = 0; r < 2; ++r)
    over[r] = step_overshoot(2, [r] {
      close_vertical_fluxes();
      transport_options.tvd_rule = r == 0 ? TvdCoefficientRule::upwind_prism : TvdCoefficientRule::downwind_prism;
    });
  if (par.myrank == 0)
    std::printf("largest overshoot of a 0/1 step: upwind-prism rule %.4f, downwind-prism rule %.3g\n", over[0], over[1]);
  EXPECT_GT(over[0], 0.01);
  EXPECT_LE(over[1], 1e-14);
}

// ---- Solid-body rotation: accuracy (itr_met 1, 2, 3) -----------------------------------------------------------

// A Gaussian (tracer 1) and a square block (tracer 2), 0.2 L off the centre of a square basin,
// carried once round by psi = w r^2 / 2 inside r = 0.45 L: L1 error relative to the initial field.
void rotation_errors(int n, int scheme, double err[2]) {
  RunDir d;
  const double dx = 100.0, lx = n * dx, c0 = lx / 2;
  TransportCase c;
  c.grid = grid_of(ElemKind::quads, n, n, 0u, 10.0, dx);
  c.nvrt = 2;
  test::build_transport_case(c);
  const int steps = 100;
  param.dt = 100.0;
  const double w = 2 * pi / (steps * param.dt), rmax = 0.45 * lx;
  set_streamfunction_flow([=](double x, double y) {
    const double r2 = (x - c0) * (x - c0) + (y - c0) * (y - c0);
    return 0.5 * w * std::min(r2, rmax * rmax);
  }, [](int) { return 1.0; });
  close_vertical_fluxes();
  auto init = [=](int t, double x, double y, int) {
    if (t == 1) {
      const double s = 0.12 * lx, dx0 = x - (c0 + 0.2 * lx), dy0 = y - c0;
      return std::exp(-(dx0 * dx0 + dy0 * dy0) / (2 * s * s));
    }
    return std::fabs(x - (c0 - 0.2 * lx)) < 0.12 * lx && std::fabs(y - c0) < 0.12 * lx ? 1.0 : 0.0;
  };
  set_tracers(init);
  for (int it = 1; it <= steps; ++it) step(it, scheme);
  ReproSum num[2], den[2];
  for (int e = 1; e <= dom.ne; ++e)
    for (int t = 1; t <= 2; ++t) {
      const double c0v = init(t, dom.xctr(e), dom.yctr(e), 2);
      num[t - 1].add(dom.area(e) * std::fabs(fld.tr_el(t, 2, e) - c0v));
      den[t - 1].add(dom.area(e) * std::fabs(c0v));
    }
  for (int t = 0; t < 2; ++t) err[t] = reproducible_sum(num[t]) / reproducible_sum(den[t]);
}

// 32 cells across; KORVEL_ROTATION_CELLS="32 64" asks for more (the 64-cell case is slow in a
// checked build).
TEST(Rotation, TvdBeatsUpwind) {
  const char* env = std::getenv("KORVEL_ROTATION_CELLS");
  std::istringstream cells(env ? env : "32");
  for (int n = 0; cells >> n;) {
    double up[2], tvd[2], imp[2];
    rotation_errors(n, 1, up);
    rotation_errors(n, 2, tvd);
    rotation_errors(n, 3, imp);
    if (par.myrank == 0)
      std::printf("rotation %d x %d: L1 Gaussian upwind %.4f tvd %.4f imp_tvd %.4f; block upwind %.4f tvd %.4f imp_tvd %.4f\n",
                  n, n, up[0], tvd[0], imp[0], up[1], tvd[1], imp[1]);
    for (int t = 0; t < 2; ++t) {
      EXPECT_LT(tvd[t], 0.8 * up[t]) << n << " cells, tracer " << t + 1;
      EXPECT_LT(imp[t], 0.8 * up[t]) << n << " cells, itr_met 3, tracer " << t + 1;
    }
  }
}

// ---- The same bits on any number of processes ----------------------------------------------

struct Snap {
  std::map<int, std::vector<double>> tr;
  std::string fort17;
  std::vector<std::string> warnings;  // this process's lines
};

Snap mixed_run(const std::string&) {
  RunDir d;
  TransportCase c;
  c.grid = grid_of(ElemKind::mixed, 10, 6, fixtures::west | fixtures::east, sloping_bottom, 100.0, 0.15);
  c.nvrt = 6;
  c.bottom = [](int g) { return 1 + g % 2; };
  c.dry_node = [](int g) { return g == 30 || g == 31; };
  test::build_transport_case(c);
  set_side_velocity([](double x, double y, int k, double& u, double& v) {
    u = 0.8 + 0.3 * std::sin(0.004 * x + 0.2 * k);
    v = 0.2 * std::cos(0.003 * y) + 0.05 * k;
  });
  close_vertical_fluxes();
  set_open_boundary_tracers(c.nvrt);
  mix.dfh.fill(2e-3);
  mix.hdif.fill(0.3);
  param.ihdif = 1;
  set_tracers([](int t, double x, double y, int k) { return t * 2.0 + std::sin(0.01 * x) * std::cos(0.013 * y) + 0.1 * k; });
  Snap out;
  int bad = 0;
  for (int scheme : {1, 2, 3}) {
    for (int it = 1; it <= 10; ++it) step(it, scheme);
    for (auto& [g, v] : test::gather_tracers(bad)) {
      std::vector<double>& dst = out.tr[g * 3 + scheme - 1];
      dst = v;
    }
    EXPECT_EQ(bad, 0) << "ghost copies differ from their owners";
  }
  out.fort17 = d.fort17();
  out.warnings = d.warnings();
  return out;
}

TEST(SameBits, AnyProcessCount) {
  const Snap many = mixed_run("many");
  // A neighbour in the second ghost tier is reported once per element and run.
  std::set<std::string> seen;
  for (const std::string& w : many.warnings) {
    if (w.find("inside 2-tier ghost zone:") == std::string::npos) continue;
    EXPECT_TRUE(seen.insert(w).second) << "repeated warning: " << w;
  }
  if (par.nproc == 1) return;
  alone([&] {
    const Snap one = mixed_run("one");
    EXPECT_EQ(one.fort17, many.fort17);
    ASSERT_EQ(one.tr.size(), many.tr.size());
    for (const auto& [g, v] : one.tr) {
      const std::vector<double>& w = many.tr.at(g);
      EXPECT_EQ(0, std::memcmp(v.data(), w.data(), v.size() * sizeof(double))) << "element " << g / 3 << " scheme " << g % 3 + 1;
    }
  });
}

// With every element falling back to upwind, TVD mode gives the upwind result bit for bit.
TEST(TvdFallback, EqualsUpwindBitwise) {
  auto run = [](int scheme, const std::function<void()>& fallback) {
    RunDir d;
    TransportCase c;
    c.grid = grid_of(ElemKind::mixed, 8, 4, fixtures::west | fixtures::east);
    c.nvrt = 5;
    c.bottom = [](int g) { return 1 + g % 2; };
    test::build_transport_case(c);
    set_side_velocity([](double x, double y, int k, double& u, double& v) {
      u = 1.2 + 0.3 * std::sin(0.005 * x + 0.3 * k), v = 0.4 * std::cos(0.007 * y);
    });
    close_vertical_fluxes();
    mix.dfh.fill(1e-3);
    set_tracers([](int t, double x, double y, int k) { return t + std::sin(0.01 * x + k) * std::cos(0.02 * y); });
    fallback();
    for (int it = 1; it <= 3; ++it) step(it, scheme);
    int bad = 0;
    return gather_tracers(bad);
  };
  const auto upwind = run(1, [] {});
  const auto no_tvd = run(2, [] { fld.itvd_e.fill(0); });
  const auto shallow = run(2, [] { param.h_tvd = 1e6; });
  for (const auto& [g, v] : upwind) {
    EXPECT_EQ(0, std::memcmp(v.data(), no_tvd.at(g).data(), v.size() * sizeof(double))) << "itvd_e 0, element " << g;
    EXPECT_EQ(0, std::memcmp(v.data(), shallow.at(g).data(), v.size() * sizeof(double))) << "h_tvd, element " << g;
  }
}

// ---- Stops, clipping and the diffusion warning -----------------------------------------------

// A closed basin of quadrilaterals at rest, uniform tracers.
void quiet_basin(int nvrt = 4) {
  TransportCase c;
  c.grid = grid_of(ElemKind::quads, 4, 3, 0u);
  c.nvrt = nvrt;
  test::build_transport_case(c);
  set_side_velocity([](double, double, int, double& u, double& v) { u = v = 0.0; });
  close_vertical_fluxes();
  set_tracers([](int t, double, double, int) { return t * 10.0; });
}

int first_interior_side() {
  for (int j = 1; j <= dom.ns; ++j)
    if (dom.isdel(2, j) != 0) return j;
  return 0;
}

constexpr int stop_nvrt = 4;

// A hand-made second-tier entry: a neighbour of the upwind element of the first interior side
// (no flow: its second element) is named by minus its global number, as a neighbour beyond
// the first ghost tier would be. Returns that global number.
int neighbour_as_second_tier() {
  const int e = dom.isdel(2, first_interior_side());
  int n = 1;
  while (dom.ic3(n, e) <= 0) ++n;
  const int g = dom.ielg(dom.ic3(n, e));
  dom.ic3(n, e) = -g;
  return g;
}

TEST(Stops, EachReachedByAFixture) {
  alone([] {
    struct Stop {
      const char* name;
      int scheme;
      std::function<std::string()> inject;  // breaks the state, returns the expected message
    };
    const std::vector<Stop> stops = {
        {"vface unset", 2, [] { fld.vface_flux(2, 1, 1) = -1e34; return ff("Transport: Left out vertical flux (3):", 1, 2); }},
        {"side unset", 2, [] {
           const int j = first_interior_side();
           for (int k = 1; k <= stop_nvrt; ++k) fld.su2(k, j) = -1e40 * geo.side_nx(j), fld.sv2(k, j) = -1e40 * geo.side_ny(j);
           return ff("Left out horizontal flux (3):", j, lev.side_bottom(j) + 1);
         }},
        {"upwind element face unset", 2, [] {
           const int e = dom.isdel(2, first_interior_side());
           fld.vface_flux(stop_nvrt, 1, e) = -1e34;
           return ff("Left out vertical flux (6):", e, stop_nvrt, -1e34, fld.vface_flux(stop_nvrt - 1, 1, e));
         }},
        {"second tier index wrong", 2, [] {
           const int g = neighbour_as_second_tier();
           return ff("TVD: element wrong:", dom.iegl2(2, g), dom.nea, dom.nea2);
         }},
        {"second tier elsewhere", 2, [] {
           const int g = neighbour_as_second_tier();
           dom.iegl2(1, g) = 5;
           return ff("TVD: element outside:", g);
         }},
        {"side layer height", 1, [] {
           param.ihdif = 1;
           const int j = first_interior_side();
           lev.zcor_side(stop_nvrt, j) = lev.zcor_side(stop_nvrt - 1, j);
           return std::string("TRANSPORT: Height<=0");
         }},
    };
    for (const Stop& s : stops) {
      RunDir d;
      quiet_basin(stop_nvrt);
      const std::string want = s.inject();
      EXPECT_EQ(test::abort_message([&] { step(1, s.scheme); }), want) << s.name;
    }
  });
}

// A layer of no volume stops every process, naming the step, the value and the rank that
// holds the prism; that process logs the prism first.
TEST(Stops, SubStepWithoutVolume) {
  RunDir d;
  quiet_basin();
  set_side_velocity([](double, double, int, double& u, double& v) { u = 0.1, v = 0.0; });
  close_vertical_fluxes();
  int holder = -1, mine = -1;
  for (int e = 1; e <= dom.ne; ++e)
    if (dom.ielg(e) == 5) {
      lev.zcor_elem(3, e) = lev.zcor_elem(2, e);
      mine = par.myrank;
    }
  MPI_Allreduce(&mine, &holder, 1, MPI_INT, MPI_MAX, par.comm);
  const std::string msg = test::abort_message([&] { step(3, 1); });
  EXPECT_EQ(msg, ff("Transport: bad sub-step:", 3, 0.0, holder));
  if (par.myrank == holder) {
    const std::vector<std::string> w = d.warnings();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back(), ff("Transport:", "sub-step limited by element", 5, "layer", 3, "volume", 0.0, "value", 0.0));
  }
}

TEST(Transport, ClipsTemperatureAndWarnsOfDiffusion) {
  RunDir d;
  quiet_basin();
  param.ihconsv = 1;
  fld.valid_tmin = -5.0, fld.valid_tmax = 40.0;
  set_tracers([](int t, double, double, int) { return t == 1 ? 41.0 : 30.0; });
  double lo = 0.0, hi = 0.0;
  step(1, 1);
  tracer_range(1, lo, hi);
  EXPECT_EQ(lo, 40.0);
  EXPECT_EQ(hi, 40.0);
  param.ihdif = 1;
  mix.hdif.fill(1e3);
  EXPECT_GT(step(2, 1), 0.5);
  EXPECT_GT(step(3, 2), 0.5);
  int n = 0;
  for (const std::string& w : d.warnings()) n += w.rfind(" Transport: diffusion # exceeds 0.5:", 0) == 0;
  EXPECT_EQ(n, dom.ne > 0 ? 2 : 0);
}

}  // namespace
