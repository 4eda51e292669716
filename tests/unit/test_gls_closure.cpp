// The two-equation closure on single columns: the floors of dry and one-layer columns, the
// boundary values and bounds of every member with both stability functions, the interior q2
// of a four-level column against a hand solution of its three rows, decaying homogeneous
// turbulence, the stops, and the phase over a small grid.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixtures/kernel_state.hpp"
#include "init/turbulence_setup.hpp"
#include "runtime/freefmt.hpp"
#include "state/air_state.hpp"
#include "state/closure_state.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"
#include "step/turbulence.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

std::size_t at(int k) { return static_cast<std::size_t>(k - 1); }  // level k in a column vector

// One column of nvrt levels with bottom level kb over depth dp under elevation eta: levels
// below kb sit at the bed, the others evenly spaced. Old state: uniform q2, xl and
// coefficients.
struct Column {
  int nvrt, kb;
  std::string met, stab;
  std::vector<double> z, rho, u, v, q2, xl, dfv, dfh, dfq1, dfq2;
  GlsColumn col;
  GlsSettings s;

  Column(int n, int bottom, const std::string& m, const std::string& st, double dp = 10.0,
         double eta = 0.2)
      : nvrt(n), kb(bottom), met(m), stab(st), z(at(n + 1)), rho(z.size(), 1010.0),
        u(z.size(), 0.0), v(z.size(), 0.0), q2(z.size(), 1e-4), xl(z.size(), 0.3),
        dfv(z.size(), 1e-3), dfh(z.size(), 1e-3), dfq1(z.size(), 1e-3), dfq2(z.size(), 1e-3) {
    for (int k = 1; k <= n; ++k)
      z[at(k)] = k <= kb ? -dp : -dp + (eta + dp) * (k - kb) / (n - kb);
    s.c = closure_constants(met == "XX" ? "KE" : met, stab);
    s.turb_met = met;
    s.turb_stab = stab;
    s.dt = 100.0;
    s.xlsc0 = 0.7;
    col.kb = kb;
    col.eta = eta;
    col.dp = dp;
    col.xl_min = min_mixing_length(s.c.q2min, 0.01, dp);
    col.diffmin = 1e-6;
    col.diffmax = 0.5;
  }
  // Stable, sheared, with wind and bottom drag.
  void stratify() {
    for (int k = 1; k <= nvrt; ++k) {
      rho[at(k)] = 1020.0 - 0.01 * k;
      u[at(k)] = 0.03 * k;
      v[at(k)] = -0.01 * k;
    }
    col.tau_x = 1e-4;
    col.tau_y = -5e-5;
    col.drag_coef = 2.5e-3;
  }
  void run(int j = 1) {
    col.z = z.data();
    col.rho = rho.data();
    col.u = u.data();
    col.v = v.data();
    GlsWork w(nvrt);
    GlsState st{q2.data(), xl.data(), dfv.data(), dfh.data(), dfq1.data(), dfq2.data()};
    gls_column(j, nvrt, col, s, st, w);
  }
};

struct Member {
  const char* met;
  const char* stab;
};
void PrintTo(const Member& m, std::ostream* os) { *os << m.met << "-" << m.stab; }

const Member members[] = {{"MY", "GA"}, {"KL", "GA"}, {"KL", "KC"}, {"KE", "GA"}, {"KE", "KC"},
                          {"KW", "GA"}, {"KW", "KC"}, {"UB", "GA"}, {"UB", "KC"}};

class GlsMember : public ::testing::TestWithParam<Member> {};

}  // namespace

TEST_P(GlsMember, FloorsBoundaryValuesAndBounds) {
  const Member& m = GetParam();
  // Dry and one-layer columns take the floors at every level.
  for (int variant = 0; variant < 2; ++variant) {
    Column c(6, variant == 0 ? 2 : 5, m.met, m.stab);
    c.col.dry = variant == 0;
    c.run();
    for (int k = 1; k <= 6; ++k) {
      EXPECT_EQ(c.q2[at(k)], c.s.c.q2min) << variant << " " << k;
      EXPECT_EQ(c.xl[at(k)], c.col.xl_min) << variant << " " << k;
      for (const auto* f : {&c.dfv, &c.dfh, &c.dfq1, &c.dfq2})
        EXPECT_EQ((*f)[at(k)], c.col.diffmin) << variant << " " << k;
    }
  }
  // A wet, stratified, sheared column over a few steps.
  Column c(9, 3, m.met, m.stab);
  c.stratify();
  const double q2_surf = std::max(double(3.2536845f) * std::hypot(1e-4, 5e-5), c.s.c.q2min);
  for (int step = 0; step < 4; ++step) {
    const double ub = c.u[at(4)], vb = c.v[at(4)];
    const double q2_bot = std::max(double(3.2536845f) * 2.5e-3 * (ub * ub + vb * vb), c.s.c.q2min);
    c.run();
    EXPECT_EQ(c.q2[at(3)], q2_bot);
    EXPECT_EQ(c.q2[at(4)], q2_bot);
    EXPECT_EQ(c.q2[at(9)], q2_surf);
    for (int k = 5; k <= 8; ++k) EXPECT_GE(c.q2[at(k)], c.s.c.q2min) << k;
    EXPECT_EQ(c.xl[at(3)], c.xl[at(4)]);
    EXPECT_LE(c.xl[at(4)], std::max(c.col.xl_min, 1.0));
    for (int k = 3; k <= 9; ++k) {
      EXPECT_GE(c.xl[at(k)], c.col.xl_min) << k;
      for (const auto* f : {&c.dfv, &c.dfh, &c.dfq1, &c.dfq2}) {
        EXPECT_GE((*f)[at(k)], c.col.diffmin) << k;
        EXPECT_LE((*f)[at(k)], c.col.diffmax) << k;
      }
    }
    for (int k = 1; k <= 2; ++k) {
      EXPECT_EQ(c.q2[at(k)], c.q2[at(3)]);
      EXPECT_EQ(c.xl[at(k)], c.xl[at(3)]);
      for (const auto* f : {&c.dfv, &c.dfh, &c.dfq1, &c.dfq2}) EXPECT_EQ((*f)[at(k)], (*f)[at(3)]);
    }
  }
  // Some mixing was produced inside.
  EXPECT_GT(c.q2[at(6)], c.s.c.q2min);
}

INSTANTIATE_TEST_SUITE_P(Members, GlsMember, ::testing::ValuesIn(members),
                         [](const auto& i) { return std::string(i.param.met) + i.param.stab; });

// A still, neutral column: q2 at both ends is q2_min, the bottom mixing length reaches its cap
// 0.4 x 2.5 and the surface one, without a cap, 0.4 xlsc0 dz.
TEST(GlsColumn, BoundaryLengthsOfAStillColumn) {
  Column c(4, 1, "KE", "KC", 10.0, 0.2);
  c.s.xlsc0 = 1.0;
  c.run();
  const double dz = c.z[at(4)] - c.z[at(3)];
  EXPECT_EQ(c.q2[at(1)], c.s.c.q2min);
  EXPECT_EQ(c.q2[at(4)], c.s.c.q2min);
  EXPECT_EQ(c.xl[at(2)], 1.0);
  EXPECT_EQ(c.xl[at(4)], 0.4 * dz);
  EXPECT_GT(c.xl[at(4)], 1.0);
}

namespace {

// The interior q2 of a four-level column (kb = 1, rows of levels 2, 3, 4) solved by hand from
// the three rows of the linear finite-element step, by Cramer's rule.
double hand_q2_level3(const Column& c) {
  const double dt = c.s.dt, cm3 = std::pow(std::sqrt(0.3), 3);
  double A[3][3] = {}, r[3] = {};
  // Layer L (levels L - 1, L) into row of level k with other level m.
  auto layer = [&](int k, int m, int L) {
    const int i = k - 2, o = m - 2;
    const double h = c.z[at(L)] - c.z[at(L - 1)];
    const double du = (c.u[at(L)] - c.u[at(L - 1)]) / h, dv = (c.v[at(L)] - c.v[at(L - 1)]) / h;
    const double rl = c.rho[at(L)], rb = c.rho[at(L - 1)];
    const double n2 = (rl - rb) * (19.62 / (rl + rb)) / h;
    const double q2l = (c.q2[at(L)] + c.q2[at(L - 1)]) / 2, xll = (c.xl[at(L)] + c.xl[at(L - 1)]) / 2;
    const double kq = dt * (c.dfq1[at(k)] + c.dfq1[at(m)]) / 2 / h;
    const double p = (c.dfv[at(k)] + c.dfv[at(m)]) / 2 * (du * du + dv * dv) +
                     (c.dfh[at(k)] + c.dfh[at(m)]) / 2 * n2;
    const double e = cm3 * std::sqrt(q2l) / xll * h / 6;
    double diag = h / 3 + kq + 2 * dt * e, off = h / 6 - kq + dt * e;
    r[i] += h / 6 * (2 * c.q2[at(k)] + c.q2[at(m)]);
    if (p >= 0) {
      r[i] += p * dt * h / 2;
    } else {
      diag -= 2 * dt * h / 6 * p / q2l;
      off -= dt * h / 6 * p / q2l;
    }
    A[i][i] += diag;
    if (o >= 0 && o <= 2) A[i][o] += off;
  };
  layer(2, 3, 3);
  layer(3, 4, 4);
  layer(3, 2, 3);
  layer(4, 3, 4);
  auto det = [](double M[3][3]) {
    return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) -
           M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
           M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
  };
  double B[3][3];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) B[a][b] = b == 1 ? r[a] : A[a][b];
  return std::max(det(B) / det(A), c.s.c.q2min);
}

}  // namespace

TEST(GlsColumn, InteriorQ2MatchesAHandSolution) {
  for (bool stable : {false, true}) {
    Column c(4, 1, "KE", "KC", 8.0, 0.0);
    c.s.dt = 30.0;
    for (int k = 1; k <= 4; ++k) {
      c.q2[at(k)] = 1e-4 * (1 + k);
      c.xl[at(k)] = 0.2 + 0.1 * k;
      c.dfv[at(k)] = 1e-3 * k;
      c.dfh[at(k)] = 5e-4 * k;
      c.dfq1[at(k)] = 2e-3 / k;
      // Production positive from shear, or negative from strong stratification and no shear.
      c.u[at(k)] = stable ? 0.0 : 0.1 * k * k;
      c.rho[at(k)] = stable ? 1025.0 - 2.0 * k : 1010.0;
    }
    const double expect = hand_q2_level3(c);
    c.run();
    EXPECT_NEAR(c.q2[at(3)], expect, 1e-12 * expect) << stable;
  }
}

// Homogeneous turbulence decaying in a still, neutral 100 m column ("KE"): mid-depth q2
// follows k0 (1 + (c_psi2 - 1) eps0 t / k0)^(-1 / (c_psi2 - 1)).
TEST(GlsColumn, DecayingTurbulence) {
  const int nvrt = 41;
  Column c(nvrt, 1, "KE", "KC", 100.0, 0.0);
  const double k0 = 1e-3, c_mu0 = std::sqrt(0.3);
  const double eps0 = c_mu0 * c_mu0 * c_mu0 * std::pow(k0, 1.5) / 1.0;
  for (int k = 1; k <= nvrt; ++k) {
    c.q2[at(k)] = k0;
    c.xl[at(k)] = 1.0;
    c.dfv[at(k)] = c.dfh[at(k)] = c.dfq1[at(k)] = c.dfq2[at(k)] = 0.0;
  }
  c.col.diffmin = 0.0;
  c.col.diffmax = 10.0;
  c.s.dt = 0.005 * k0 / eps0;
  const int steps = 4000;  // t = 20 k0 / eps0
  for (int n = 0; n < steps; ++n) c.run();
  const double t = steps * c.s.dt, c2 = c.s.c.c_psi2;
  const double expect = k0 * std::pow(1.0 + (c2 - 1.0) * eps0 * t / k0, -1.0 / (c2 - 1.0));
  EXPECT_NEAR(c.q2[at(21)], expect, 0.02 * expect);
}

TEST(GlsColumn, Stops) {
  {
    Column c(6, 2, "KE", "KC");
    c.rho[0] = -99.0;
    EXPECT_EQ(abort_message([&] { c.run(); }), "STEP: Impossible dry 2");
  }
  {
    Column c(6, 2, "XX", "KC");
    c.stratify();
    EXPECT_EQ(abort_message([&] { c.run(); }), ff("Unknown closure model:", "XX"));
  }
  {
    // The centre of the top layer of levels -10 .. 0 at the surface.
    Column c(6, 1, "MY", "GA", 10.0, 0.0);
    c.col.eta = -1.0;
    EXPECT_EQ(abort_message([&] { c.run(7); }), ff("Zero in proximity function:", 7, 6));
  }
  {
    // The surface below level 5 of levels -10 .. 0.
    Column c(6, 1, "KE", "KC", 10.0, 0.0);
    c.col.eta = -3.0;
    EXPECT_EQ(abort_message([&] { c.run(4); }), ff("Dist<0 in MY-G", 4, 5, 7.0, -1.0, 8.0));
  }
  {
    // Only a negative floor and a negative drag coefficient can leave q2 below 0.
    Column c(6, 1, "KE", "KC");
    c.stratify();
    c.s.c.q2min = -1.0;
    c.col.drag_coef = -1.0;
    const double ub = c.u[1], vb = c.v[1];
    const std::string msg = abort_message([&] { c.run(); });
    EXPECT_EQ(msg.rfind(ff("Negative q2", double(3.2536845f) * -1.0 * (ub * ub + vb * vb)), 0), 0u)
        << msg;
  }
}

// The phase over a small grid: itur 3 runs the closure on every augmented node, with the dry
// node at the floors.
class GlsPhase : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = param;
    param.itur = 3;
    param.turb_met = "KE";
    param.turb_stab = "KC";
    param.dt = 60.0;
    param.xlsc0 = 0.5;
    gls = closure_constants("KE", "KC");
    LevelSpec ls;
    ls.nvrt = 6;
    ls.dry_node = [](int g) { return g == 5; };
    install_serial_domain(rectangle_mesh(3, 2, MeshKind::triangles), 1);
    fill_levels(ls);
    size_velocity_fields();
    const int n = dom.npa;
    for (Array2<double>* a : {&mix.q2, &mix.xl, &mix.dfv, &mix.dfh, &mix.dfq1, &mix.dfq2})
      a->resize(6, n);
    for (Array1<double>* a : {&mix.xl_min_node, &mix.diffmin, &mix.diffmax, &mix.bottom_drag_coef,
                              &fld.eta2})
      a->resize(n);
    air.wind_stress.resize(2, n);
    fld.water_density.resize(6, n);
    fld.water_density.fill(1005.0);
    for (int i = 1; i <= n; ++i) {
      fld.eta2(i) = lev.zcor(6, i);
      mix.xl_min_node(i) = min_mixing_length(gls.q2min, 0.01, dom.dp(i));
      mix.diffmin(i) = 1e-6;
      mix.diffmax(i) = 1.0;
      mix.bottom_drag_coef(i) = 2e-3;
      air.wind_stress(1, i) = 2e-4;
      for (int k = 1; k <= 6; ++k) {
        mix.q2(k, i) = 1e-4;
        mix.xl(k, i) = 0.1;
        fld.uu_node(k, i) = 0.02 * k;
      }
    }
  }
  void TearDown() override { reset_model_state(saved_); }
  TempDir dir_;
  Settings saved_;
};

TEST_F(GlsPhase, EveryNodeAndOnlyForItur3) {
  step_turbulence();
  const double q2_surf = double(3.2536845f) * 2e-4;
  for (int i = 1; i <= dom.npa; ++i) {
    if (lev.idry(i) == 1 || 6 - lev.node_bottom(i) <= 1) {
      EXPECT_EQ(mix.q2(6, i), gls.q2min) << i;
      EXPECT_EQ(mix.dfv(6, i), 1e-6) << i;
    } else {
      EXPECT_EQ(mix.q2(6, i), q2_surf) << i;
      EXPECT_GT(mix.dfv(4, i), 1e-6) << i;
    }
  }
  param.itur = 1;
  mix.q2.fill(7.0);
  step_turbulence();
  EXPECT_EQ(mix.q2(3, 1), 7.0);
}
