// The elevation phases of a step on one process: imposed boundary elevations of every kind
// against values worked out by hand from the tables; the side terms (depth integral, hhat and
// its clipping, vegetation) and the drag of the explicit element flux; the node rows on closed grids against the test's own quadrature
// (symmetry, mass, stiffness of constants); one implicit step from a bump at rest against a
// dense solve of the system built here; still water; the explicit gravity term of a dry
// element of either kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "fixtures/kernel_state.hpp"
#include "init/init_phases.hpp"
#include "runtime/abort.hpp"
#include "runtime/units.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/maxima_state.hpp"
#include "state/mixing_state.hpp"
#include "state/momentum_state.hpp"
#include "state/nudging_state.hpp"
#include "state/obc_state.hpp"
#include "state/positions.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/vgrid_state.hpp"
#include "state_table.hpp"
#include "step/elevation_system.hpp"
#include "step/step_phases.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::fixtures::ElemKind;
using korvel::test::abort_message;
using korvel::test::SimpleMesh;
using korvel::test::TempDir;

namespace {

constexpr double pi = 3.141592653589793;

SimpleMesh jittered(ElemKind kind) {
  korvel::fixtures::GridSpec s;
  s.nx = 5, s.ny = 4;
  s.kind = kind;
  s.jitter = 0.2;
  s.open_sides = 0;
  return korvel::test::to_simple_mesh(korvel::fixtures::make_grid(s));
}

class Elevation : public ::testing::Test {
 protected:
  void TearDown() override {
    close_unit(unit_fort33);
    korvel::test::reset_model_state(saved_);
  }
  // The state of a mesh at rest: nvrt levels above node bottom `kb`, elevation 0 unless
  // set later, every step array sized and zero.
  void build(const SimpleMesh& m, int nvrt, int kb, int nope = 0, int mnond = 0) {
    saved_ = param;
    install_serial_domain(m, 1);
    vgrid.nvrt = nvrt;
    param.ntracers = 2;
    grd.nope_global = nope;
    grd.mnond_global = mnond;
    grd.nond_global.resize(nope);
    grd.iond_global.resize(nope, mnond);
    init_allocate_state();
    init_fill_state();
    param.dt = 100.0;
    param.thetai = 1.0;
    param.rho0 = 1025.0;
    param.h0 = 0.01;
    param.mxitn = 2000;
    param.tolerance = 1e-14;
    param.slvr_output_spool = 50;
    param.ibcc = 1;
    level_spec.nvrt = nvrt;
    level_spec.bottom = [kb](int) { return kb; };
    level_spec.eta = [](double, double) { return 0.0; };
    fill_levels(level_spec);
    korvel::test::fill_shape_tables();
    const int npa = dom.npa, nsa = dom.nsa, nea = dom.nea;
    stp.tide_potential.resize(npa);
    stp.vsource_elem.resize(nea);
    stp.eta_bnd.resize(npa);
    stp.uv_int_side.resize(2, nsa);
    for (auto* a : {&stp.cdu_side, &stp.drag_side, &stp.hhat, &stp.sav_drag_side, &stp.sav_fac_side})
      a->resize(nsa);
    stp.bcc_grad.resize(2, nvrt, nea);
    stp.ghat1.resize(2, nea);
    stp.elev_rhs.resize(dom.np);
  }
  // Elevation eta(x, y) at the nodes, with levels and wet flags that follow it.
  void set_eta(const std::function<double(double, double)>& eta) {
    for (int i = 1; i <= dom.npa; ++i) fld.eta2(i) = eta(dom.x(i), dom.y(i));
    level_spec.eta = eta;
    fill_levels(level_spec);
  }
  // The row coefficient of node j in the row of node i (0 when j is not a neighbour).
  double entry(int i, int j) const {
    if (i == j) return mom.wcont_matrix(0, i);
    for (int p = 1; p <= dom.nnp(i); ++p)
      if (dom.indnd(p, i) == j) return mom.wcont_matrix(p, i);
    return 0.0;
  }
  korvel::test::LevelSpec level_spec;
  TempDir dir;
  Settings saved_;
};

// ---------------------------------------------------------------- imposed boundary elevations

struct BndCase {
  const char* name;
  int nramp_elev, inv_atm_bnd, nbfreq;
  double ramp;
};
void PrintTo(const BndCase& c, std::ostream* os) { *os << c.name; }

class BoundaryElevations : public Elevation, public ::testing::WithParamInterface<BndCase> {};

// Six segments of two nodes, kinds 0..5; the last two share node 10 (the later one holds).
TEST_P(BoundaryElevations, AllKinds) {
  const BndCase& c = GetParam();
  build(korvel::test::rectangle_mesh(5, 3, ElemKind::triangles), 3, 1, 6, 2);
  const int seg_nodes[6][2] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {10, 11}};
  for (int j = 1; j <= 6; ++j) {
    grd.nond_global(j) = 2;
    for (int k = 1; k <= 2; ++k) grd.iond_global(j, k) = seg_nodes[j - 1][k - 1];
    obc.iettype(j) = j - 1;
    for (int k = 1; k <= 2; ++k) obc.elev_bc_value(k, j) = 0.1 * j + 0.01 * k;
  }
  obc.nbfreq = c.nbfreq;
  obc.amig.resize(2), obc.bfr_nodal.resize(2), obc.bfr_phase.resize(2);
  obc.elev_bc_amp.resize(6, 2, 2), obc.elev_bc_phase.resize(6, 2, 2);
  const double w[2] = {1.405e-4, 7.3e-5}, nod[2] = {0.97, 1.03}, ph[2] = {0.4, 2.9};
  for (int f = 1; f <= 2; ++f) {
    obc.amig(f) = w[f - 1], obc.bfr_nodal(f) = nod[f - 1], obc.bfr_phase(f) = ph[f - 1];
    for (int j = 1; j <= 6; ++j)
      for (int k = 1; k <= 2; ++k) {
        obc.elev_bc_amp(j, k, f) = 0.3 * f + 0.05 * j + 0.01 * k;
        obc.elev_bc_phase(j, k, f) = 0.7 * f - 0.1 * j + 0.2 * k;
      }
  }
  param.nramp_elev = c.nramp_elev;
  param.inv_atm_bnd = c.inv_atm_bnd;
  param.prmsl_ref = 101325.0;
  for (int i = 1; i <= dom.npa; ++i) {
    fld.eta_init(i) = 0.02 * i;
    air.air_pressure(i) = 100000.0 + 30.0 * i;
  }
  run.time = 2.0e6 + 37.0;
  stp.ramp_tide = c.ramp;
  prepare_boundary_elevations();

  const double r = c.ramp, t = run.time;
  auto tide = [&](int j, int k, double base) {
    double s = base * (1 - r);
    for (int f = 1; f <= c.nbfreq; ++f) {
      const double wt = std::fmod(w[f - 1] * t, 2 * pi);
      s += r * nod[f - 1] * obc.elev_bc_amp(j, k, f) *
           std::cos(wt + ph[f - 1] - obc.elev_bc_phase(j, k, f));
    }
    return s;
  };
  for (int ip = 1; ip <= dom.npa; ++ip) {
    const int gnode = dom.iplg(ip);
    double want = -9999.0;
    for (int j = 6; j >= 1 && want == -9999.0; --j)
      for (int k = 1; k <= 2; ++k) {
        if (seg_nodes[j - 1][k - 1] != gnode || j == 1) continue;
        const double base = c.nramp_elev == 1 ? 0.02 * ip : 0.0;
        const double v = obc.elev_bc_value(k, j);
        switch (j - 1) {
          case 1: case 2: want = base * (1 - r) + r * obc.elev_bc_value(1, j); break;
          case 3: want = tide(j, k, base); break;
          case 4: want = (1 - r) * base + r * v; break;
          case 5: want = tide(j, k, base) + r * v; break;
        }
        if (c.inv_atm_bnd == 1) want += r * (101325.0 - air.air_pressure(ip)) / 9.81 / 1025.0;
      }
    EXPECT_NEAR(stp.eta_bnd(ip), want, 1e-12) << "node " << gnode;
  }
}

const BndCase kBnd[] = {
    {"FromZero", 0, 0, 2, 0.4},
    {"FromInitial", 1, 0, 2, 0.4},
    {"FullRamp", 0, 0, 2, 1.0},
    {"NoFrequencies", 1, 0, 0, 0.3},
    {"InverseBarometer", 1, 1, 2, 0.8},
};
INSTANTIATE_TEST_SUITE_P(Table, BoundaryElevations, ::testing::ValuesIn(kBnd),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- side terms

TEST_F(Elevation, DepthIntegralIsExactForALinearProfile) {
  build(jittered(ElemKind::mixed), 6, 1);
  set_eta([](double x, double y) { return 0.1 + 1e-3 * x - 5e-4 * y; });
  for (int j = 1; j <= dom.nsa; ++j)
    for (int k = 1; k <= 6; ++k) {
      const double z = lev.zcor_side(k, j);
      fld.su2(k, j) = 0.3 + 0.02 * z;
      fld.sv2(k, j) = -0.1 - 0.05 * z;
    }
  prepare_side_terms();
  for (int j = 1; j <= dom.nsa; ++j) {
    const double zb = lev.zcor_side(1, j), zs = lev.zcor_side(6, j), h = zs - zb;
    EXPECT_NEAR(stp.uv_int_side(1, j), 0.3 * h + 0.01 * (zs * zs - zb * zb), 1e-12);
    EXPECT_NEAR(stp.uv_int_side(2, j), -0.1 * h - 0.025 * (zs * zs - zb * zb), 1e-12);
  }
}

struct HhatCase {
  const char* name;
  int nvrt, ihhat;
  double cd;    // bottom drag coefficient
  bool canopy;  // vegetation switched on
};
void PrintTo(const HhatCase& c, std::ostream* os) { *os << c.name; }

class Hhat : public Elevation, public ::testing::WithParamInterface<HhatCase> {};

TEST_P(Hhat, EffectiveDepthOfEverySide) {
  const HhatCase& c = GetParam();
  build(korvel::test::rectangle_mesh(4, 3, ElemKind::mixed), c.nvrt, 1);
  param.ihhat = c.ihhat;
  param.isav = c.canopy ? 1 : 0;
  param.dt = 60.0;
  set_eta([](double x, double) { return 0.05 * x; });
  for (int j = 1; j <= dom.nsa; ++j) {
    mix.bottom_drag_coef_side(j) = c.cd;
    for (int k = 1; k <= c.nvrt; ++k) {
      mom.btrack_side(1, k, j) = 0.6 + 0.01 * j;
      mom.btrack_side(2, k, j) = -0.2;
      fld.su2(k, j) = 0.5 + 0.1 * k;
      fld.sv2(k, j) = 0.1 * k;
    }
  }
  if (c.canopy)
    for (int i = 1; i <= dom.npa; ++i) {
      // Canopies from emergent (tall) to deeply submerged (short) across the grid.
      nud.sav_height(i) = 0.4 + 8.0 * (i % 4) / 3.0;
      nud.sav_density(i) = 50.0 + 10 * i;
      nud.sav_drag_factor(i) = 0.02 + 0.001 * i;
    }
  prepare_side_terms();
  int negative = 0, emergent = 0, submerged = 0;
  for (int j = 1; j <= dom.nsa; ++j) {
    const int a = dom.isidenode(1, j), b = dom.isidenode(2, j);
    const double htot = 0.5 * (fld.eta2(a) + fld.eta2(b)) + dom.dps(j);
    const double ub = std::hypot(mom.btrack_side(1, 2, j), mom.btrack_side(2, 2, j));
    const double cdu = c.cd * ub;
    EXPECT_DOUBLE_EQ(stp.cdu_side(j), cdu);
    if (c.nvrt == 2) {
      EXPECT_DOUBLE_EQ(stp.hhat(j), htot * htot / (htot + param.dt * cdu)) << j;
      continue;
    }
    EXPECT_GE(stp.sav_fac_side(j), 0.0);
    EXPECT_LE(stp.sav_fac_side(j), 10.0);
    if (!c.canopy) {
      const double h = htot - param.dt * cdu;
      negative += h < 0;
      EXPECT_DOUBLE_EQ(stp.hhat(j), c.ihhat == 1 ? std::max(0.0, h) : h) << j;
      EXPECT_EQ(stp.sav_drag_side(j), 0.0);
      continue;
    }
    const double hs = 0.5 * (nud.sav_height(a) + nud.sav_height(b));
    const double alpha = 0.5 * (nud.sav_drag_factor(a) + nud.sav_drag_factor(b));
    const double drag = cdu / (1 + param.dt * alpha * ub);
    EXPECT_DOUBLE_EQ(stp.drag_side(j), drag);
    if (hs >= double(0.99f) * htot) {
      ++emergent;
      EXPECT_EQ(stp.sav_fac_side(j), 0.0);
      EXPECT_DOUBLE_EQ(stp.hhat(j), (htot - param.dt * drag) / (1 + stp.sav_drag_side(j)));
    } else {
      ++submerged;
    }
  }
  if (!c.canopy && c.nvrt > 2) {
    EXPECT_EQ(negative > 0, c.cd > 0.5) << "the case meant to go negative";
  }
  if (c.canopy) {
    EXPECT_GT(emergent, 0);
    EXPECT_GT(submerged, 0);
    double fac = 0;
    for (int j = 1; j <= dom.nsa; ++j) fac = std::max(fac, stp.sav_fac_side(j));
    EXPECT_GT(fac, 0.0) << "some submerged canopy has a positive factor";
  }
}

const HhatCase kHhat[] = {
    {"OneLayerUnclipped", 2, 1, 2.0, false},
    {"SeveralLayersNegativeKept", 5, 0, 2.0, false},
    {"SeveralLayersClippedToZero", 5, 1, 2.0, false},
    {"SeveralLayersPositive", 5, 1, 0.0025, false},
    {"Vegetation", 5, 0, 0.0025, true},
};
INSTANTIATE_TEST_SUITE_P(Table, Hhat, ::testing::ValuesIn(kHhat),
                         [](const auto& info) { return std::string(info.param.name); });

// The explicit element flux of columns moving uniformly at u over a bed with drag: each side
// gives u times its effective depth hhat, h - dt * drag; where ihhat 1 holds hhat at zero the
// side gives nothing, never a flux against the flow, and with ihhat 0 the negative depth
// turns the flux as it is asked to.
struct DragCase {
  const char* name;
  int ihhat;
  double cd;  // bottom drag coefficient
};
void PrintTo(const DragCase& c, std::ostream* os) { *os << c.name; }

class ExplicitDrag : public Elevation, public ::testing::WithParamInterface<DragCase> {};

TEST_P(ExplicitDrag, EachSideGivesItsEffectiveDepthTimesTheVelocity) {
  const DragCase& c = GetParam();
  build(korvel::test::rectangle_mesh(4, 3, ElemKind::mixed), 5, 1);
  param.ihhat = c.ihhat;
  param.dt = 60.0;
  set_eta([](double x, double) { return 0.05 * x; });
  const double u[2] = {0.6, -0.2};
  for (int j = 1; j <= dom.nsa; ++j) {
    mix.bottom_drag_coef_side(j) = c.cd;
    for (int k = 1; k <= 5; ++k)
      for (int d = 0; d < 2; ++d) mom.btrack_side(d + 1, k, j) = u[d];
  }
  prepare_side_terms();
  assemble_element_vectors();
  int against = 0, stopped = 0;
  for (int ie = 1; ie <= dom.nea; ++ie) {
    double hhat = 0.0;
    for (int j = 1; j <= dom.i34(ie); ++j) {
      const int s = dom.elside(j, ie);
      hhat += stp.hhat(s) / dom.i34(ie);
      stopped += c.ihhat == 1 && stp.hhat(s) == 0.0;
    }
    for (int d = 0; d < 2; ++d) {
      EXPECT_NEAR(stp.ghat1(d + 1, ie), u[d] * hhat, 1e-12) << "element " << ie;
    }
    against += stp.ghat1(1, ie) * u[0] + stp.ghat1(2, ie) * u[1] < -1e-12;
  }
  EXPECT_EQ(against > 0, c.ihhat == 0) << "a flux against the flow";
  EXPECT_EQ(stopped > 0, c.ihhat == 1 && c.cd > 0.1) << "the case meant to stop some sides";
}

const DragCase kDrag[] = {
    {"HeldAtZero", 1, 0.15},
    {"NegativeKept", 0, 0.15},
    {"Positive", 1, 0.0025},
};
INSTANTIATE_TEST_SUITE_P(Table, ExplicitDrag, ::testing::ValuesIn(kDrag),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Elevation, DrySideKeepsZeroAndNonPositiveDepthStops) {
  build(korvel::test::rectangle_mesh(3, 2, ElemKind::triangles), 4, 1);
  level_spec.dry_node = [](int g) { return g == 5; };
  fill_levels(level_spec);
  for (int j = 1; j <= dom.nsa; ++j) mix.bottom_drag_coef_side(j) = 0.01;
  mom.btrack_side.fill(0.3);
  fld.su2.fill(0.2);
  prepare_side_terms();
  int dry = 0;
  for (int j = 1; j <= dom.nsa; ++j) {
    if (lev.idry_s(j) != 1) continue;
    ++dry;
    for (double v : {stp.hhat(j), stp.drag_side(j), stp.cdu_side(j), stp.uv_int_side(1, j),
                     stp.sav_drag_side(j), stp.sav_fac_side(j)})
      EXPECT_EQ(v, 0.0);
  }
  EXPECT_GT(dry, 0);
  fld.eta2(1) = -dom.dp(1) - 5.0, fld.eta2(2) = -dom.dp(2) - 5.0;
  lev.idry_s.fill(0);
  EXPECT_EQ(abort_message([] { prepare_side_terms(); }), "STEP: htot(9.1)");
}

// ---------------------------------------------------------------- node rows

// Integral of phi_j over an element from the test's own quadrature: a third of the area for
// a triangle, 2 x 2 Gauss points of the bilinear map for a quadrilateral.
double shape_integral(int ie, int j) {
  if (dom.i34(ie) == 3) return dom.area(ie) / 3.0;
  const double xi[4] = {-1, 1, 1, -1}, et[4] = {-1, -1, 1, 1};
  const double gp = 1.0 / std::sqrt(3.0);
  double s = 0.0;
  for (double a : {-gp, gp})
    for (double b : {-gp, gp}) {
      double xa = 0, xb = 0, ya = 0, yb = 0;
      for (int k = 0; k < 4; ++k) {
        const double da = xi[k] * (1 + et[k] * b) / 4, db = et[k] * (1 + xi[k] * a) / 4;
        xa += da * dom.xel(k + 1, ie), xb += db * dom.xel(k + 1, ie);
        ya += da * dom.yel(k + 1, ie), yb += db * dom.yel(k + 1, ie);
      }
      s += (1 + xi[j - 1] * a) * (1 + et[j - 1] * b) / 4 * (xa * yb - xb * ya);
    }
  return s;
}

class Rows : public Elevation, public ::testing::WithParamInterface<ElemKind> {};

TEST_P(Rows, SymmetricMassAndStiffnessFromQuadrature) {
  build(jittered(GetParam()), 4, 1);
  set_eta([](double x, double y) { return 0.2 + 2e-3 * x - 1e-3 * y; });
  param.thetai = 0.7;
  prepare_side_terms();
  param.dt = 0.0;
  assemble_elevation_rows();
  const Array2<double> mass = mom.wcont_matrix;
  param.dt = 300.0;
  assemble_elevation_rows();
  const int np = dom.np;
  double amax = 0.0;
  for (double v : mom.wcont_matrix.storage()) amax = std::max(amax, std::abs(v));
  std::vector<double> col(np + 1, 0.0), want(np + 1, 0.0);
  for (int i = 1; i <= np; ++i) {
    double srow = 0.0, smax = 0.0;
    for (int p = 0; p <= dom.nnp(i); ++p) {
      const int j = p == 0 ? i : dom.indnd(p, i);
      EXPECT_NEAR(entry(i, j), entry(j, i), 1e-14 * amax) << i << " " << j;
      col[j] += mass(p, i);
      const double s = mom.wcont_matrix(p, i) - mass(p, i);
      srow += s;
      smax = std::max(smax, std::abs(s));
    }
    EXPECT_GT(smax, 0.0);
    EXPECT_LE(std::abs(srow), 1e-13 * smax) << "row " << i;
  }
  for (int ie = 1; ie <= dom.nea; ++ie)
    for (int j = 1; j <= dom.i34(ie); ++j) want[dom.elnode(j, ie)] += shape_integral(ie, j);
  for (int j = 1; j <= np; ++j) EXPECT_NEAR(col[j], want[j], 1e-12 * want[j]) << "column " << j;
}

INSTANTIATE_TEST_SUITE_P(Grids, Rows,
                         ::testing::Values(ElemKind::triangles, ElemKind::quads, ElemKind::mixed),
                         [](const auto& info) {
                           return info.param == ElemKind::triangles ? std::string("triangles")
                                  : info.param == ElemKind::quads   ? std::string("quads")
                                                                    : std::string("mixed");
                         });

// ---------------------------------------------------------------- one implicit step

// Dense Gaussian elimination with partial pivoting.
std::vector<double> dense_solve(std::vector<std::vector<double>> a, std::vector<double> b) {
  const std::size_t n = b.size();
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
    std::swap(a[p], a[c]);
    std::swap(b[p], b[c]);
    for (std::size_t r = c + 1; r < n; ++r) {
      const double f = a[r][c] / a[c][c];
      for (std::size_t k = c; k < n; ++k) a[r][k] -= f * a[c][k];
      b[r] -= f * b[c];
    }
  }
  std::vector<double> x(n);
  for (std::size_t r = n; r-- > 0;) {
    double s = b[r];
    for (std::size_t k = r + 1; k < n; ++k) s -= a[r][k] * x[k];
    x[r] = s / a[r][r];
  }
  return x;
}

// Element mass and stiffness matrices from the test's own formulas: closed forms for
// triangles (gradients from the node coordinates), 2 x 2 Gauss points for rectangles (exact
// points for the mass; the stiffness at the single-precision points +-0.57735002 that the
// model's quadrature takes, whose error alone would be 1e-10 of the solution).
void element_matrices(int ie, double m[4][4], double k[4][4]) {
  const int n = dom.i34(ie);
  const double* xs = dom.xel.ptr(1, ie);
  const double* ys = dom.yel.ptr(1, ie);
  if (n == 3) {
    const double a = dom.area(ie);
    double gx[3], gy[3];
    for (int i = 0; i < 3; ++i) {
      const int p = (i + 1) % 3, q = (i + 2) % 3;
      gx[i] = (ys[p] - ys[q]) / (2 * a);
      gy[i] = (xs[q] - xs[p]) / (2 * a);
    }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        m[i][j] = a / 12.0 * (i == j ? 2.0 : 1.0);
        k[i][j] = a * (gx[i] * gx[j] + gy[i] * gy[j]);
      }
    return;
  }
  const double xi[4] = {-1, 1, 1, -1}, et[4] = {-1, -1, 1, 1};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = k[i][j] = 0.0;
  for (const double gp : {1.0 / std::sqrt(3.0), static_cast<double>(static_cast<float>(1.0 / std::sqrt(3.0)))})
  for (double a : {-gp, gp})
    for (double b : {-gp, gp}) {
      const bool exact = gp == 1.0 / std::sqrt(3.0);
      double da[4], db[4], phi[4], xa = 0, xb = 0, ya = 0, yb = 0;
      for (int c = 0; c < 4; ++c) {
        phi[c] = (1 + xi[c] * a) * (1 + et[c] * b) / 4;
        da[c] = xi[c] * (1 + et[c] * b) / 4, db[c] = et[c] * (1 + xi[c] * a) / 4;
        xa += da[c] * xs[c], xb += db[c] * xs[c], ya += da[c] * ys[c], yb += db[c] * ys[c];
      }
      const double jac = xa * yb - xb * ya;
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
          const double gxi = (yb * da[i] - ya * db[i]) / jac, gyi = (-xb * da[i] + xa * db[i]) / jac;
          const double gxj = (yb * da[j] - ya * db[j]) / jac, gyj = (-xb * da[j] + xa * db[j]) / jac;
          if (exact) m[i][j] += phi[i] * phi[j] * jac;
          if (!exact) k[i][j] += (gxi * gxj + gyi * gyj) * jac;
        }
    }
}

class BumpStep : public Elevation, public ::testing::WithParamInterface<ElemKind> {};

TEST_P(BumpStep, OneImplicitStepEqualsTheDenseSolve) {
  build(korvel::test::rectangle_mesh(6, 5, GetParam(), 40.0, 30.0), 3, 1);
  auto bump = [](double x, double y) {
    return 0.5 * std::exp(-((x - 120) * (x - 120) + (y - 75) * (y - 75)) / 2000.0);
  };
  set_eta(bump);
  param.dt = 60.0;
  run.it = 1;
  const int np = dom.np;
  std::vector<double> eta0(np);
  for (int i = 1; i <= np; ++i) eta0[i - 1] = fld.eta2(i);

  step_first_preparation();
  step_second_preparation();
  step_elevation_solve();

  std::vector<std::vector<double>> a(np, std::vector<double>(np, 0.0));
  std::vector<double> b(np, 0.0);
  const double c = 9.81 * param.dt * param.dt;
  for (int ie = 1; ie <= dom.nea; ++ie) {
    const int n = dom.i34(ie);
    double hhat = 0.0;
    for (int s = 1; s <= n; ++s) {
      const int isd = dom.elside(s, ie);
      const int p = dom.isidenode(1, isd), q = dom.isidenode(2, isd);
      hhat += (0.5 * (dom.dp(p) + dom.dp(q)) + 0.5 * (eta0[p - 1] + eta0[q - 1])) / n;
    }
    double m[4][4], k[4][4];
    element_matrices(ie, m, k);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const int r = dom.elnode(i + 1, ie) - 1, s = dom.elnode(j + 1, ie) - 1;
        a[r][s] += m[i][j] + c * hhat * k[i][j];
        b[r] += m[i][j] * eta0[s];
      }
  }
  const std::vector<double> want = dense_solve(a, b);
  double moved = 0.0;
  for (int i = 1; i <= np; ++i) {
    EXPECT_NEAR(fld.eta2(i), want[i - 1], 1e-10) << "node " << i;
    EXPECT_EQ(fld.eta1(i), eta0[i - 1]);
    EXPECT_GE(maxima.elev_max(i), fld.eta2(i));
    moved = std::max(moved, std::abs(fld.eta2(i) - eta0[i - 1]));
  }
  EXPECT_GT(moved, 1e-3) << "the bump spreads";
}

INSTANTIATE_TEST_SUITE_P(Grids, BumpStep, ::testing::Values(ElemKind::triangles, ElemKind::quads),
                         [](const auto& info) {
                           return info.param == ElemKind::triangles ? std::string("triangles")
                                                                    : std::string("rectangles");
                         });

TEST_F(Elevation, StillWaterStaysBitwiseZero) {
  build(jittered(ElemKind::mixed), 4, 1);
  param.prmsl_ref = 0.0;
  param.thetai = 0.6;
  run.it = 3;
  step_first_preparation();
  step_second_preparation();
  step_elevation_solve();
  for (int i = 1; i <= dom.npa; ++i) {
    EXPECT_EQ(fld.eta2(i), 0.0);
    EXPECT_FALSE(std::signbit(fld.eta2(i)));
  }
  close_unit(unit_fort33);
  const std::string log = dir.exists("fort.33") ? dir.read("fort.33") : std::string();
  EXPECT_EQ(log.find("JCG converged"), std::string::npos) << log;
  EXPECT_EQ(log.find("did not converge"), std::string::npos) << log;
}

// ---------------------------------------------------------------- dry elements

class DryElement : public Elevation, public ::testing::WithParamInterface<ElemKind> {};

// One element, dry as a whole but with wet sides: its rows get the mass terms and the fluxes
// only, without the explicit gravity term; wet, the term is there. The mass of the dry element
// is lumped: each of its nodes' rows holds the integral of the node's shape function on the
// diagonal alone, on the left and against the node's own elevation on the right.
TEST_P(DryElement, NoExplicitGravityTermAndLumpedMass) {
  build(korvel::test::rectangle_mesh(1, 1, GetParam(), 50.0, 40.0), 3, 1);
  ASSERT_EQ(dom.ne, GetParam() == ElemKind::quads ? 1 : 2);
  set_eta([](double x, double y) { return 0.3 + 0.004 * x + 0.002 * y; });
  param.thetai = 0.5;
  prepare_side_terms();
  auto rhs = [] {
    assemble_elevation_rows();
    std::vector<double> r(dom.np + 1);
    for (int i = 1; i <= dom.np; ++i) r[i] = stp.elev_rhs(i);
    return r;
  };
  lev.idry_e.fill(1);
  const std::vector<double> dry = rhs();
  lev.idry_e.fill(0);
  const std::vector<double> wet = rhs();
  param.dt = 0.0;  // the mass terms alone
  const std::vector<double> mass = rhs();
  lev.idry_e.fill(1);
  const std::vector<double> dry_mass = rhs();
  std::vector<double> lumped(dom.np + 1, 0.0);
  for (int ie = 1; ie <= dom.nea; ++ie)
    for (int j = 1; j <= dom.i34(ie); ++j) lumped[dom.elnode(j, ie)] += shape_integral(ie, j);
  double differ = 0.0;
  for (int i = 1; i <= dom.np; ++i) {
    EXPECT_NEAR(dry[i], dry_mass[i], 1e-12 * std::abs(dry_mass[i])) << "node " << i;
    EXPECT_NEAR(dry_mass[i], lumped[i] * fld.eta2(i), 1e-12 * std::abs(dry_mass[i])) << "node " << i;
    EXPECT_NEAR(entry(i, i), lumped[i], 1e-12 * lumped[i]) << "node " << i;
    for (int p = 1; p <= dom.nnp(i); ++p) EXPECT_EQ(mom.wcont_matrix(p, i), 0.0) << "node " << i;
    differ = std::max(differ, std::abs(wet[i] - mass[i]));
  }
  EXPECT_GT(differ, 1e-6) << "a wet element has the explicit term";
}

INSTANTIATE_TEST_SUITE_P(Kinds, DryElement, ::testing::Values(ElemKind::triangles, ElemKind::quads),
                         [](const auto& info) {
                           return info.param == ElemKind::triangles ? std::string("triangles")
                                                                    : std::string("quad");
                         });

// A shore: water 2 m deep over columns 0..3 of a strip of 100 m cells, dry land rising from
// column 4 (bed 0.1 m below the datum, the surface on the bed) and a wave arriving. After one
// step the first dry column has risen towards the water beside it wherever one of its
// elements has a wet side (a triangle with a single wet node gives it nothing) and has fallen
// nowhere; land further out, whose elements have no wet side, keeps its elevation (consistent
// mass would move it with the column beside it); the integral of the elevation is kept.
class ShoreStep : public Elevation, public ::testing::WithParamInterface<ElemKind> {};

TEST_P(ShoreStep, LandBesideTheWaterFollowsItAndLandBeyondKeepsStill) {
  korvel::fixtures::GridSpec g;
  g.nx = 8, g.ny = 2;
  g.dx = g.dy = 100.0;
  g.kind = GetParam();
  g.open_sides = 0;
  auto column = [](double x) { return static_cast<int>(std::lround(x / 100.0)); };
  g.depth = [column](double x, double) {
    const int c = column(x);
    return c <= 3 ? 2.0 : 0.1 - 0.5 * (c - 4);
  };
  const SimpleMesh m = korvel::test::to_simple_mesh(korvel::fixtures::make_grid(g));
  build(m, 2, 1);
  level_spec.dry_node = [&m, column](int n) { return column(m.nodes[n - 1][0]) >= 4; };
  set_eta([column](double x, double) {
    return column(x) <= 3 ? 0.4 * std::exp(-(x - 150.0) * (x - 150.0) / 22500.0) : -0.1 + 0.5 * (column(x) - 4);
  });
  param.dt = 60.0;
  run.it = 1;
  std::vector<double> eta0(dom.np + 1), w(dom.np + 1, 0.0);
  for (int i = 1; i <= dom.np; ++i) eta0[i] = fld.eta2(i);
  for (int ie = 1; ie <= dom.nea; ++ie)
    for (int j = 1; j <= dom.i34(ie); ++j) w[dom.elnode(j, ie)] += shape_integral(ie, j);

  step_first_preparation();
  step_second_preparation();
  step_elevation_solve();

  double q0 = 0.0, q1 = 0.0, scale = 0.0;
  int risen = 0;
  for (int i = 1; i <= dom.np; ++i) {
    q0 += w[i] * eta0[i], q1 += w[i] * fld.eta2(i), scale += w[i] * std::abs(eta0[i]);
    const int c = column(dom.x(i));
    if (c == 4) {
      EXPECT_GE(fld.eta2(i), eta0[i]) << "first dry column, node " << i;
      risen += fld.eta2(i) > eta0[i] + 0.1;
    }
    if (c >= 5) {
      EXPECT_NEAR(fld.eta2(i), eta0[i], 1e-12) << "land, node " << i;
    }
  }
  EXPECT_GE(risen, 2) << "the water flows onto the land";
  EXPECT_NEAR(q1, q0, 1e-13 * scale);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShoreStep, ::testing::Values(ElemKind::triangles, ElemKind::quads),
                         [](const auto& info) {
                           return info.param == ElemKind::triangles ? std::string("triangles")
                                                                    : std::string("quad");
                         });

}  // namespace
