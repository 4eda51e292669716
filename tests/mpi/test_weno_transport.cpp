// korvel-nprocs: 1 2 3 4
// The WENO horizontal phase of the implicit-vertical transport on generated grids: the
// sub-steps and stages, a constant and the mass of a closed basin kept, and the same bits on
// any number of processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/transport_case.hpp"
#include "runtime/exchange.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/obc_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "state/weno_state.hpp"
#include "test_support.hpp"
#include "transport_run.hpp"
#include "transport/trans_imp.hpp"
#include "transport/transport_common.hpp"
#include "transport/weno_advection.hpp"
#include "transport/weno_stencils.hpp"

using namespace korvel;
using korvel::fixtures::ElemKind;
using namespace korvel::test;

namespace {

constexpr double pi = 3.14159265358979323846;

// The WENO settings and tables (after build_transport_case, which resets the settings).
void weno_setup(int ip_weno, int ntd_weno, double courant) {
  param.itr_met = 4;
  param.ip_weno = ip_weno;
  param.ntd_weno = ntd_weno;
  param.courant_weno = courant;
  param.nquad = 2;
  param.epsilon1 = 1e-3;
  param.epsilon2 = 1e-10;
  mark_boundary_elements();
  side_quadrature_points();
  build_weno_p1();
  if (ip_weno == 2) build_weno_p2();
}

// The frame's preparation (fresh tracer ghosts, side fluxes, upwind flags) and the WENO
// branch; `adjust` may change the side fluxes first.
void weno_call(int it, const std::function<void(Array2<double>&)>& adjust = {}) {
  const int nvrt = vgrid.nvrt, ntr = param.ntracers;
  exchange_e3d_2t_tr(fld.tr_el);
  Array2<double> side_flux(nvrt, dom.nsa);
  transport_side_fluxes(side_flux);
  if (adjust) adjust(side_flux);
  Array1<double> upwind(dom.nea);
  set_upwind_elements(upwind);
  Array3<double> old(ntr, nvrt, Dim(0, dom.nea));
  trans_imp_weno(it, ntr, side_flux, upwind, old);
}

// A gyre in a closed 600 m x 400 m basin of up to 0.25 m/s, the same in every layer: over a
// flat bottom with even layers every layer is divergence-free on its own.
void gyre() {
  set_streamfunction_flow([](double x, double y) {
    return 0.25 * 400.0 / pi * std::sin(pi * x / 600.0) * std::sin(pi * y / 400.0);
  }, [](int) { return 1.0; });
}

}  // namespace

// dt 10 s under a limit of 4 s: passes of 4, 4 and 2 s.
TEST(WenoSubSteps, TenSecondsUnderAFourSecondLimit) {
  alone([] {
    RunDir d;
    TransportCase c;
    c.grid = grid_of(ElemKind::quads, 3, 3, 0u);
    c.nvrt = 2;
    build_transport_case(c);
    weno_setup(1, 1, 1.0);
    param.dt = 10.0;
    set_tracers([](int, double, double, int) { return 1.0; });
    // One interior side carries 1 m3/s in layer 2; the element it enters sets the limit.
    int side = 0;
    for (int j = 1; j <= dom.ns && side == 0; ++j)
      if (dom.isdel(2, j) > 0) side = j;
    const int into = dom.isdel(2, side);
    const double vol = dom.area(into) * (lev.zcor_elem(2, into) - lev.zcor_elem(1, into));
    param.courant_weno = 4.0 / (double(0.999999f) * vol);
    weno_call(1, [&](Array2<double>& f) {
      for (int j = 1; j <= dom.nsa; ++j) f(2, j) = j == side ? 1.0 : 0.0;
    });
    EXPECT_EQ(last_substeps(d), 3);
    // With no flow the whole step is one pass.
    weno_call(2, [&](Array2<double>& f) { f.fill(0.0); });
    EXPECT_EQ(last_substeps(d), 1);
  });
}

// Three stages are the strong-stability-preserving Runge-Kutta combination of forward steps:
// u1 = E(u0), u2 = 3/4 u0 + 1/4 E(u1), u3 = 1/3 u0 + 2/3 E(u2).
TEST(WenoStages, ThreeStagesComposeForwardSteps) {
  alone([] {
    RunDir d;
    TransportCase c;
    c.grid = grid_of(ElemKind::mixed, 6, 4, 0u, sloping_bottom, 100.0, 0.15);
    c.nvrt = 3;
    c.bottom = [](int g) { return 1 + g % 2; };
    build_transport_case(c);
    gyre();
    weno_setup(2, 1, 1e6);  // one pass covers the step
    param.dt = 20.0;
    const int nea = dom.nea;
    set_tracers([](int t, double x, double y, int k) { return t + std::sin(0.01 * x) * std::cos(0.013 * y) + 0.1 * k; });
    const Array3<double> u0 = fld.tr_el;
    auto forward = [&](const Array3<double>& u) {
      fld.tr_el = u;
      weno_call(1);
      return fld.tr_el;
    };
    auto mix = [&](double a, const Array3<double>& x, double b, const Array3<double>& y) {
      Array3<double> r = x;
      for (int e = 1; e <= nea; ++e)
        for (int k = 1; k <= vgrid.nvrt; ++k)
          for (int t = 1; t <= 2; ++t) r(t, k, e) = a * x(t, k, e) + b * y(t, k, e);
      return r;
    };
    const Array3<double> u1 = forward(u0);
    const Array3<double> u2 = mix(0.75, u0, 0.25, forward(u1));
    const Array3<double> u3 = mix(1.0 / 3, u0, 2.0 / 3, forward(u2));
    fld.tr_el = u0;
    param.ntd_weno = 3;
    weno_call(1);
    EXPECT_EQ(weno.rk_coef[0], 1.0);
    EXPECT_EQ(weno.rk_coef[1], 0.25);
    EXPECT_EQ(weno.rk_coef[2], 0.6666666666666666);
    double worst = 0.0, change = 0.0;
    for (int e = 1; e <= dom.ne; ++e)
      for (int k = lev.elem_bottom(e) + 1; k <= vgrid.nvrt; ++k)
        for (int t = 1; t <= 2; ++t) {
          worst = std::max(worst, std::fabs(fld.tr_el(t, k, e) - u3(t, k, e)));
          change = std::max(change, std::fabs(u3(t, k, e) - u0(t, k, e)));
        }
    EXPECT_LE(worst, 1e-13);
    EXPECT_GT(change, 1e-3);  // the flow moved the field
  });
}

// ---- Closed basin -------------------------------------------------------------------------

struct BasinCase {
  ElemKind kind;
  int ip_weno;
  int ntd_weno;
};
void PrintTo(const BasinCase& c, std::ostream* os) {
  *os << (c.kind == ElemKind::triangles ? "tri" : c.kind == ElemKind::quads ? "quad" : "mixed") << "_p" << c.ip_weno
      << "_stages" << c.ntd_weno;
}

class WenoBasin : public ::testing::TestWithParam<BasinCase> {};

TEST_P(WenoBasin, MassAndConstantKept) {
  const BasinCase bc = GetParam();
  RunDir d;
  TransportCase c;
  c.grid = grid_of(bc.kind, 6, 4, 0u, 10.0, 100.0, 0.1);
  c.nvrt = 3;
  build_transport_case(c);
  gyre();
  weno_setup(bc.ip_weno, bc.ntd_weno, 0.5);
  set_tracers([](int t, double x, double y, int k) { return t == 1 ? 10.0 + std::sin(0.02 * x) * std::cos(0.015 * y) + 0.1 * k : 7.25; });
  const double m0 = tracer_mass(1);
  for (int it = 1; it <= 50; ++it) weno_call(it);
  EXPECT_LE(std::fabs(tracer_mass(1) - m0), 1e-12 * std::fabs(m0));
  // A constant keeps its value to rounding, the same in every element. On jittered
  // quadrilaterals with quadratic stencils some stencils are nearly degenerate and their
  // weights large: rounding there would grow step by step.
  double lo = 0.0, hi = 0.0;
  tracer_range(2, lo, hi);
  EXPECT_EQ(lo, hi);
  if (bc.ip_weno == 0 && bc.ntd_weno == 1) {
    EXPECT_EQ(lo, 7.25);
    EXPECT_EQ(hi, 7.25);
  } else {
    EXPECT_LE(std::fabs(lo - 7.25), 1e-14 * 7.25 * 50);
    EXPECT_LE(std::fabs(hi - 7.25), 1e-14 * 7.25 * 50);
  }
}
INSTANTIATE_TEST_SUITE_P(Grids, WenoBasin,
                         ::testing::Values(BasinCase{ElemKind::mixed, 0, 1}, BasinCase{ElemKind::mixed, 1, 1},
                                           BasinCase{ElemKind::triangles, 2, 3}, BasinCase{ElemKind::quads, 1, 3},
                                           BasinCase{ElemKind::quads, 2, 3}, BasinCase{ElemKind::mixed, 1, 3}),
                         [](const auto& i) { std::ostringstream os; PrintTo(i.param, &os); return os.str(); });

// ---- The same bits on any number of processes ----------------------------------------------

// Ten steps through open ends, around a dry node, over uneven bottoms, and a band of still
// water whose sides carry no flux, for every order and stage count; tr_el by global number.
std::map<int, std::vector<double>> mixed_run() {
  std::map<int, std::vector<double>> out;
  for (int ip : {1, 2})
    for (int ntd : {1, 3}) {
      RunDir d;
      TransportCase c;
      c.grid = grid_of(ip == 2 ? ElemKind::triangles : ElemKind::mixed, 7, 4, fixtures::west | fixtures::east,
                       sloping_bottom, 100.0, 0.15);
      c.nvrt = 3;
      c.bottom = [](int g) { return 1 + g % 2; };
      c.dry_node = [](int g) { return g == 26; };
      build_transport_case(c);
      set_side_velocity([](double x, double y, int k, double& u, double& v) {
        const bool still = x > 230.0 && x < 410.0;
        u = still ? 0.0 : 0.3 + 0.1 * std::sin(0.004 * x + 0.2 * k);
        v = still ? 0.0 : 0.1 * std::cos(0.003 * y) + 0.02 * k;
      });
      set_open_boundary_tracers(c.nvrt);
      weno_setup(ip, ntd, 0.5);
      set_tracers([](int t, double x, double y, int k) { return t * 2.0 + std::sin(0.01 * x) * std::cos(0.013 * y) + 0.1 * k; });
      for (int it = 1; it <= 10; ++it) weno_call(it);
      int bad = 0;
      for (auto& [g, v] : test::gather_tracers(bad)) out[g * 4 + (ip - 1) * 2 + ntd / 3] = v;
      EXPECT_EQ(bad, 0) << "ghost copies differ from their owners";
    }
  return out;
}

TEST(WenoSameBits, AnyProcessCount) {
  const auto many = mixed_run();
  if (par.nproc == 1) return;
  alone([&] {
    const auto one = mixed_run();
    ASSERT_EQ(one.size(), many.size());
    for (const auto& [g, v] : one) {
      const std::vector<double>& w = many.at(g);
      ASSERT_EQ(v.size(), w.size());
      EXPECT_EQ(0, std::memcmp(v.data(), w.data(), v.size() * sizeof(double))) << "element " << g / 4 << " case " << g % 4;
    }
  });
}

// Without vertical flux, the lowest order (ip_weno 0), one stage and courant_weno 1 is the
// upwind scheme: the horizontal phase of itr_met 3 with the limiter off gives the same field.
TEST(WenoLowestOrder, EqualsTheUpwindHorizontalPhaseOfItrMet3) {
  RunDir d;
  TransportCase c;
  c.grid = grid_of(ElemKind::mixed, 6, 4, 0u, 10.0, 100.0, 0.1);
  c.nvrt = 3;
  build_transport_case(c);
  gyre();
  const auto start = [](int t, double x, double y, int k) {
    return t == 1 ? 10.0 + std::sin(0.02 * x) * std::cos(0.015 * y) + 0.1 * k : 3.0 + 0.001 * x;
  };
  param.h_tvd = 1e5;
  set_tracers(start);
  param.itr_met = 3;
  for (int it = 1; it <= 5; ++it) {
    TransImpWork& w = trans_imp_prepare(param.ntracers);
    trans_imp_tvd_horizontal(it, param.ntracers, w);
  }
  Array3<double> tvd = fld.tr_el;
  double moved = 0.0;
  for (int e = 1; e <= dom.ne; ++e) moved = std::max(moved, std::fabs(tvd(1, 1, e) - start(1, dom.xctr(e), dom.yctr(e), 1)));
  EXPECT_GT(moved, 1e-3);
  weno_setup(0, 1, 1.0);
  set_tracers(start);
  for (int it = 1; it <= 5; ++it) weno_call(it);
  for (int e = 1; e <= dom.ne; ++e)
    for (int k = 1; k <= vgrid.nvrt; ++k)
      for (int t = 1; t <= 2; ++t)
        ASSERT_NEAR(fld.tr_el(t, k, e), tvd(t, k, e), 1e-13 * std::fabs(tvd(t, k, e)))
            << "element " << dom.ielg(e) << " level " << k << " tracer " << t;
}
