// korvel-nprocs: 1 2 3 4
// The implicit-vertical transport (itr_met 3) on generated grids: the frame (side fluxes, upwind
// flags, use_tvd), the horizontal TVD phase (upwind limit, constants, bounds, conservation, the
// coefficient rule) and the vertical phase on small columns (diffusion, settling, surface and
// bed fluxes, the diffusion number and its warning, the stops). The rotation table and the
// same bits on any process count are in test_transport.cpp with the other schemes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures/transport_case.hpp"
#include "runtime/repro_sum.hpp"
#include "state/boundary_state.hpp"
#include "state/geometry_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/obc_state.hpp"
#include "state/weno_state.hpp"
#include "transport/trans_imp_vertical.hpp"
#include "transport/weno_stencils.hpp"
#include "transport_run.hpp"

using namespace korvel;
using korvel::fixtures::ElemKind;
using namespace korvel::test;

namespace {

// No vertical flux anywhere: every face of every wet element of the augmented domain 0.
void zero_vertical_fluxes() {
  fld.vface_flux.fill(-1.0e34);
  for (int e = 1; e <= dom.nea; ++e) {
    if (lev.idry_e(e) == 1) continue;
    for (int k = lev.elem_bottom(e); k <= vgrid.nvrt; ++k)
      for (int t = 1; t <= param.ntracers; ++t) fld.vface_flux(k, t, e) = 0.0;
  }
}

// ---- Frame ---------------------------------------------------------------------------------

TEST(Frame, SideFluxesByKind) {
  RunDir d;
  TransportCase c;
  c.grid = grid_of(ElemKind::mixed, 6, 3, fixtures::west);
  c.nvrt = 4;
  c.bottom = [](int g) { return 1 + g % 2; };
  c.dry_node = [](int g) { return g == 8; };
  build_transport_case(c);
  set_side_velocity([](double x, double y, int k, double& u, double& v) { u = 0.3 + 1e-3 * x, v = 0.1 + 1e-3 * y + 0.01 * k; });
  Array2<double> sf(vgrid.nvrt, dom.nsa);
  transport_side_fluxes(sf);
  int land = 0, open = 0, dry = 0;
  for (int j = 1; j <= dom.ns; ++j)
    for (int k = 1; k <= vgrid.nvrt; ++k) {
      const bool layer = lev.idry_s(j) != 1 && k > lev.side_bottom(j);
      if (!layer) {
        EXPECT_EQ(sf(k, j), -1e34) << "side " << j << " layer " << k;
        dry += lev.idry_s(j) == 1;
      } else if (dom.isdel(2, j) == 0 && bnd.isbs(j) <= 0) {
        EXPECT_EQ(sf(k, j), 0.0);
        ++land;
      } else {
        EXPECT_EQ(sf(k, j), side_layer_flux(j, k));
        open += dom.isdel(2, j) == 0;
      }
    }
  int n[3] = {land, open, dry}, all[3];
  MPI_Allreduce(n, all, 3, MPI_INT, MPI_SUM, par.comm);
  EXPECT_GT(all[0], 0);
  EXPECT_GT(all[1], 0);
  EXPECT_GT(all[2], 0);
}

TEST(Frame, UpwindFlagsStrictDepth) {
  alone([] {
    RunDir d;
    TransportCase c;
    c.grid = grid_of(ElemKind::quads, 3, 1, 0u);
    build_transport_case(c);
    param.h_tvd = 10.0;  // the depth of every node
    Array1<double> up(dom.nea);
    set_upwind_elements(up);
    for (int e = 1; e <= dom.nea; ++e) EXPECT_EQ(up(e), 0.0) << "a node at h_tvd exactly flags nothing";
    fld.itvd_e(2) = 0;
    fld.eta2(dom.elnode(1, 3)) = -1e-9;
    set_upwind_elements(up);
    EXPECT_EQ(up(1), 0.0);
    EXPECT_EQ(up(2), 1.0);
    EXPECT_EQ(up(3), 1.0);
  });
}

// A divergent 3-D flow over a mixed grid with dry elements and an open boundary.
void mixed_case(int nvrt = 5) {
  TransportCase c;
  fixtures::GridSpec s;
  s.nx = 8, s.ny = 5, s.kind = ElemKind::mixed, s.open_sides = fixtures::west | fixtures::east;
  s.jitter = 0.1;
  s.depth = [](double x, double y) { return 6.0 + 0.01 * x + 0.004 * y; };
  c.grid = fixtures::make_grid(s);
  c.nvrt = nvrt;
  c.bottom = [](int g) { return 1 + g % 2; };
  c.dry_node = [](int g) { return g == 20; };
  build_transport_case(c);
  set_side_velocity([](double x, double y, int k, double& u, double& v) {
    u = 0.6 + 0.4 * std::sin(0.006 * x + 0.3 * k);
    v = 0.3 * std::cos(0.005 * y) - 0.05 * k;
  });
  close_vertical_fluxes();
  for (int g = 1; g <= grd.nope_global; ++g)
    for (int m = 1; m <= 2; ++m) obc.itrtype(m, g) = 1, obc.tr_obc_nudge(m, g) = 1.0;
  mix.dfh.fill(1e-3);
}

TEST(Frame, UseTvdIsNotRead) {
  std::map<int, std::vector<double>> res[2];
  for (int u = 0; u < 2; ++u) {
    RunDir d;
    mixed_case();
    set_tracers([](int t, double x, double y, int k) { return t + std::sin(0.01 * x + k) * std::cos(0.02 * y); });
    param.itr_met = 3;
    for (int it = 1; it <= 3; ++it) {
      double dn = 0.0;
      trans_imp(it, u == 1, param.ntracers, dn);
    }
    int bad = 0;
    res[u] = gather_tracers(bad);
  }
  for (const auto& [g, v] : res[0]) EXPECT_EQ(0, std::memcmp(v.data(), res[1].at(g).data(), v.size() * sizeof(double))) << g;
}

// ---- Horizontal phase -----------------------------------------------------------------------

// h_tvd >= 1e5: plain upwind, one all-reduce per call, the explicit upwind result on a
// divergence-free flow without vertical flux (uniform flow along a channel of mixed elements).
TEST(Horizontal, UpwindLimitMatchesExplicitUpwind) {
  std::map<int, std::vector<double>> res[2];
  long reduces = 0;
  int nsub = 0;
  for (int scheme : {1, 3}) {
    RunDir d;
    TransportCase c;
    c.grid = grid_of(ElemKind::mixed, 8, 4, fixtures::west | fixtures::east);
    c.nvrt = 4;
    build_transport_case(c);
    param.h_tvd = 1e5;
    set_side_velocity([](double, double, int k, double& u, double& v) { u = 1.1 + 0.3 * k, v = 0.0; });
    zero_vertical_fluxes();
    for (int g = 1; g <= grd.nope_global; ++g)
      for (int m = 1; m <= 2; ++m) obc.itrtype(m, g) = 1, obc.tr_obc_nudge(m, g) = 1.0, obc.tr_bc_value(m, 1, 1, g) = 0.5 * m;
    set_tracers([](int t, double x, double y, int k) { return t + std::sin(0.01 * x + k) * std::cos(0.02 * y); });
    const long before = sub_step_agreements();
    for (int it = 1; it <= 4; ++it) step(it, scheme);
    if (scheme == 3) {
      reduces = sub_step_agreements() - before;
      nsub = last_substeps(d);
    }
    int bad = 0;
    res[scheme == 3] = gather_tracers(bad);
  }
  EXPECT_EQ(reduces, 4);
  if (par.myrank == 0) { EXPECT_GE(nsub, 2); }
  for (const auto& [g, v] : res[0])
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(res[1].at(g)[i], v[i], 1e-13 * std::fabs(v[i])) << g << " " << i;
}

// A constant under a divergent flux field stays constant, and while TVD acts each sub-step
// takes its own all-reduce.
TEST(Horizontal, ConstantStaysConstant) {
  RunDir d;
  mixed_case();
  for (int g = 1; g <= grd.nope_global; ++g) obc.tr_bc_value(1, 1, 1, g) = 4.5, obc.tr_bc_value(2, 1, 1, g) = 33.0;
  set_tracers([](int t, double, double, int) { return t == 1 ? 4.5 : 33.0; });
  for (int it = 1; it <= 5; ++it) {
    const long before = sub_step_agreements();
    step(it, 3);
    const long n = sub_step_agreements() - before;
    if (par.myrank == 0) { EXPECT_EQ(n, last_substeps(d)); }
  }
  for (int t = 1; t <= 2; ++t) {
    double lo = 0.0, hi = 0.0;
    tracer_range(t, lo, hi);
    const double want = t == 1 ? 4.5 : 33.0;
    EXPECT_LE(std::fabs(lo - want), want * 1e-14);
    EXPECT_LE(std::fabs(hi - want), want * 1e-14);
  }
}

// A 0/1 step carried along the grid lines of a quadrilateral channel: the coefficient summed
// over the outflow sides of the element the flux leaves overshoots; over those of the element
// it enters the step stays within its bounds.
TEST(Horizontal, DownwindRuleBoundsTheStep) {
  double over[2] = {0.0, 0.0};
  for (int r = 0; r < 2; ++r)
    over[r] = step_overshoot(3, [r] {
      zero_vertical_fluxes();
      trans_imp_options.tvd_rule = r == 0 ? TvdCoefficientRule::upwind_prism : TvdCoefficientRule::downwind_prism;
    });
  if (par.myrank == 0)
    std::printf("itr_met 3, largest overshoot of a 0/1 step: upwind-element rule %.4f, downwind-element rule %.3g\n",
                over[0], over[1]);
  EXPECT_GT(over[0], 0.01);
  EXPECT_LE(over[1], 1e-14);
}

// Closed basin with vertical and horizontal diffusion: a horizontal divergence-free flow
// without vertical flux, or an overturning cell in the x-z plane whose layers diverge and
// whose columns do not (nothing crosses the free surface). The tracer content is kept and a
// constant stays, with the TVD and the WENO horizontal phase. In the cell both phases are
// advective: without the budget closure of the vertical phase the content drifts by 1.3e-4
// (TVD) and 5e-5 (WENO) in 50 steps.
TEST(Horizontal, ClosedBasinKeepsContent) {
  for (int scheme : {3, 4})
  for (bool overturning : {false, true}) {
    RunDir d;
    TransportCase c;
    c.grid = grid_of(ElemKind::mixed, 6, 4, 0u);
    c.nvrt = 6;
    build_transport_case(c);
    const double lx = 600.0, ly = 400.0, pi = 3.14159265358979323846;
    if (overturning) {
      set_side_velocity([=](double x, double, int k, double& u, double& v) {
        u = 3.5 * std::sin(pi * x / lx) * std::cos(pi * (k - 1) / 5.0);
        v = 0.0;
      });
      close_vertical_fluxes();
    } else {
      set_streamfunction_flow([=](double x, double y) { return 150.0 * lx / pi * std::sin(pi * x / lx) * std::sin(pi * y / ly) / 100.0; },
                              [](int) { return 1.0; });
      zero_vertical_fluxes();
    }
    mix.dfh.fill(1e-3);
    mix.hdif.fill(0.5);
    param.ihdif = 1;
    if (scheme == 4) {
      param.itr_met = 4, param.ip_weno = 2, param.ntd_weno = 3, param.courant_weno = 0.5;
      param.nquad = 2, param.epsilon1 = 1e-6, param.epsilon2 = 1e-10;
      mark_boundary_elements();
      side_quadrature_points();
      build_weno_p1();
      build_weno_p2();
    }
    set_tracers([](int t, double x, double y, int k) { return t == 1 ? 10.0 + std::sin(0.02 * x) * std::cos(0.015 * y) + 0.1 * k : 7.25; });
    const double m0 = tracer_mass(1);
    for (int it = 1; it <= 50; ++it) step(it, scheme);
    const double rel = std::fabs(tracer_mass(1) - m0) / std::fabs(m0);
    if (par.myrank == 0)
      std::printf("itr_met %d, %s: content drift %.3g relative over 50 steps\n", scheme, overturning ? "overturning cell" : "gyre", rel);
    EXPECT_LE(rel, 1e-12) << "itr_met " << scheme << (overturning ? ", overturning cell" : ", gyre");
    double lo = 0.0, hi = 0.0;
    tracer_range(2, lo, hi);
    EXPECT_LE(std::fabs(lo - 7.25), 7.25 * 1e-13) << "itr_met " << scheme;
    EXPECT_LE(std::fabs(hi - 7.25), 7.25 * 1e-13) << "itr_met " << scheme;
    weno.release();
  }
}

// Columns whose depth-mean flow diverges pass the difference through the free surface (the
// continuity sets the top face to the net side inflow of the column), and a prism keeps its
// volume: each scheme carries that water out at the value of the top layer, and nothing else
// leaves a closed basin. The content after a call plus dt F C of every top layer equals the
// content before it, to rounding: itr_met 1 carries the value at the end of its one sub-step,
// itr_met 2 the value at its start, itr_met 3 and 4 the value after the vertical advection,
// which the vertical phase reports.
TEST(Budget, ClosedBasinLosesOnlyWhatCrossesTheFreeSurface) {
  for (int scheme = 1; scheme <= 4; ++scheme) {
    RunDir d;
    TransportCase c;
    c.grid = grid_of(ElemKind::mixed, 6, 4, 0u, 10.0, 100.0, 0.1);
    c.nvrt = 5;
    build_transport_case(c);
    const double lx = 600.0, pi = 3.14159265358979323846;
    // Uniform in depth, sheared across: every column diverges; u = 0 on the west and east walls.
    set_side_velocity([=](double x, double y, int, double& u, double& v) {
      u = 0.2 * std::sin(pi * x / lx) * (1.0 + 0.002 * y);
      v = 0.0;
    });
    close_vertical_fluxes();
    param.dt = 20.0;
    if (scheme == 4) {
      param.itr_met = 4, param.ip_weno = 2, param.ntd_weno = 3, param.courant_weno = 0.5;
      param.nquad = 2, param.epsilon1 = 1e-6, param.epsilon2 = 1e-10;
      mark_boundary_elements();
      side_quadrature_points();
      build_weno_p1();
      build_weno_p2();
    }
    set_tracers([](int t, double x, double y, int k) { return t == 1 ? 10.0 + std::sin(0.02 * x) * std::cos(0.015 * y) + 0.3 * k : 7.25; });
    double worst = 0.0, carried = 0.0;
    for (int it = 1; it <= 10; ++it) {
      const double m0 = tracer_mass(1);
      ReproSum out;
      auto top_out = [&] {
        for (int e = 1; e <= dom.ne; ++e)
          out.add(param.dt * fld.vface_flux(vgrid.nvrt, 1, e) * fld.tr_el(1, vgrid.nvrt, e));
      };
      if (scheme == 2) top_out();
      step(it, scheme);
      if (scheme <= 2 && par.myrank == 0) {
        EXPECT_EQ(last_substeps(d), 1) << "itr_met " << scheme;
      }
      if (scheme == 1) top_out();
      if (scheme >= 3) out.add(last_column_export().at(0));
      const double through = reproducible_sum(out);
      worst = std::max(worst, std::fabs(tracer_mass(1) + through - m0) / m0);
      carried += std::fabs(through) / m0;
    }
    if (par.myrank == 0)
      std::printf("itr_met %d: through the free surface %.3g of the content in 10 calls, budget closed to %.3g\n",
                  scheme, carried, worst);
    EXPECT_GT(carried, 1e-6) << "itr_met " << scheme;
    EXPECT_LE(worst, 1e-14) << "itr_met " << scheme;
    weno.release();
  }
}

// ---- Vertical phase on one column -------------------------------------------------------------

// One quadrilateral at rest, `layers` layers over `depth` m, dt as given; the tracers of the
// layers from `t1` (tracer 1) and 0 for tracer 2.
void column_case(int layers, double depth, double dt, const std::vector<double>& t1) {
  TransportCase c;
  c.grid = grid_of(ElemKind::quads, 1, 1, 0u, depth);
  c.nvrt = layers + 1;
  build_transport_case(c);
  set_side_velocity([](double, double, int, double& u, double& v) { u = v = 0.0; });
  zero_vertical_fluxes();
  param.dt = dt;
  for (int k = 1; k <= c.nvrt; ++k) {
    fld.tr_el(1, k, 1) = t1[static_cast<std::size_t>(std::max(k - 2, 0))];
    fld.tr_el(2, k, 1) = 0.0;
  }
}

TEST(Vertical, DiffusionSettlingAndFluxes) {
  alone([] {
    {
      RunDir d;
      column_case(2, 2.0, 100.0, {10.0, 0.0});
      mix.dfh.fill(0.01);
      step(1, 3);
      EXPECT_NEAR(fld.tr_el(1, 2, 1), 20.0 / 3.0, 1e-13);
      EXPECT_NEAR(fld.tr_el(1, 3, 1), 10.0 / 3.0, 1e-13);
      EXPECT_EQ(fld.tr_el(1, 1, 1), fld.tr_el(1, 2, 1));
    }
    {
      RunDir d;
      column_case(1, 1.0, 100.0, {3.0});
      fld.tr_settling_flag(1) = 1;
      fld.tr_settling_vel(1, 1, 1) = 1e-4;
      step(1, 3);
      EXPECT_NEAR(fld.tr_el(1, 2, 1), 3.0 / 1.01, 1e-14);
    }
    {
      RunDir d;
      column_case(1, 1.0, 100.0, {3.0});
      fld.tr_surface_flux(1, 1) = 1e-3;
      fld.tr_bottom_flux(1, 1) = 2e-4;
      fld.tr_body_source(2, 2, 1) = 1e-2;
      step(1, 3);
      EXPECT_NEAR(fld.tr_el(1, 2, 1), 3.0 + 100.0 * (1e-3 - 2e-4), 1e-14);
      EXPECT_NEAR(fld.tr_el(2, 2, 1), 1.0, 1e-14);
    }
  });
}

// Two quadrilaterals side by side: the horizontal diffusion number is hdif dt / dx^2; above 0.5
// it is reported once per call.
TEST(Vertical, DiffusionNumberAndWarning) {
  alone([] {
    RunDir d;
    TransportCase c;
    c.grid = grid_of(ElemKind::quads, 2, 1, 0u, 10.0, 100.0);
    c.nvrt = 3;
    build_transport_case(c);
    set_side_velocity([](double, double, int, double& u, double& v) { u = v = 0.0; });
    zero_vertical_fluxes();
    set_tracers([](int t, double x, double, int) { return t == 1 && x < 100.0 ? 1.0 : 0.0; });
    param.ihdif = 1;
    mix.hdif.fill(20.0);
    EXPECT_NEAR(step(1, 3), 20.0 * 100.0 / 1e4, 1e-15);
    const int west = dom.xctr(1) < 100.0 ? 1 : 2;
    EXPECT_NEAR(fld.tr_el(1, 2, west), 0.8, 1e-15);
    EXPECT_NEAR(fld.tr_el(1, 2, 3 - west), 0.2, 1e-15);
    mix.hdif.fill(60.0);
    EXPECT_GT(step(2, 3), 0.5);
    param.ihdif = 0;
    EXPECT_EQ(step(3, 3), 0.0);
    int n = 0;
    for (const std::string& w : d.warnings()) n += w.find("TRAN_IMP, diffusion # exceeds 0.5:") != std::string::npos;
    EXPECT_EQ(n, 1);
  });
}

TEST(Vertical, StopsReachedByFixtures) {
  alone([] {
    {
      RunDir d;
      column_case(2, 2.0, 100.0, {1.0, 2.0});
      fld.tr_settling_flag(2) = 1;
      fld.tr_settling_vel(2, 1, 1) = -1e-5;
      EXPECT_EQ(abort_message([] { step(1, 3); }), ff("TRAN_IMP: wsett<0,", 2, 2, 1, -1e-5));
    }
    {
      RunDir d;
      TransportCase c;
      c.grid = grid_of(ElemKind::quads, 2, 1, 0u);
      c.nvrt = 3;
      build_transport_case(c);
      set_side_velocity([](double, double, int, double& u, double& v) { u = v = 0.0; });
      zero_vertical_fluxes();
      param.ihdif = 1;
      for (int j = 1; j <= dom.ns; ++j)
        if (dom.isdel(2, j) != 0) lev.zcor_side(3, j) = lev.zcor_side(2, j);
      EXPECT_EQ(abort_message([] { step(1, 3); }), "TRAN_IMP: av_h<=0");
    }
  });
}

}  // namespace
