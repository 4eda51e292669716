// korvel-nprocs: 2
// korvel-validation: *
// Accuracy of the WENO horizontal phase against the explicit upwind and TVD transport: a
// Gaussian and a square block carried once round a closed basin by a solid-body rotation, on
// squares (linear stencils) at 32 cells across. KORVEL_WENO_ROTATION=64 adds the 64-cell table
// with the convergence check, equilateral triangles (quadratic stencils), right triangles, and
// squares with quadratic stencils asked for (all fail the quality test, so the result is that
// of the linear ones); slow in a checked build, some two minutes in a release build, where it
// runs under the "validation" label.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/transport_case.hpp"
#include "runtime/exchange.hpp"
#include "runtime/repro_sum.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "state/weno_state.hpp"
#include "test_support.hpp"
#include "transport/transport.hpp"
#include "transport/transport_common.hpp"
#include "transport/weno_advection.hpp"
#include "transport/weno_stencils.hpp"

using namespace korvel;
using korvel::fixtures::ElemKind;

namespace {

constexpr double pi = 3.14159265358979323846;

enum class Mesh { squares, triangles, equilateral };

// Equilateral triangles of side h in rows offset by h/2: n across, rows enough for a square.
fixtures::Grid equilateral_grid(int n, double h) {
  fixtures::Grid g;
  const int ny = static_cast<int>(std::lround(n * 2.0 / std::sqrt(3.0)));
  const double rh = h * std::sqrt(3.0) / 2.0;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= n; ++i) {
      g.x.push_back(h * (i + 0.5 * (j % 2)));
      g.y.push_back(rh * j);
      g.dp.push_back(10.0);
    }
  auto id = [n](int i, int j) { return j * (n + 1) + i + 1; };
  auto tri = [&](int a, int b, int c) {
    g.i34.push_back(3);
    g.nm.push_back({a, b, c, 0});
  };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < n; ++i) {
      if (j % 2 == 0) {
        tri(id(i, j), id(i + 1, j), id(i, j + 1));
        tri(id(i + 1, j), id(i + 1, j + 1), id(i, j + 1));
      } else {
        tri(id(i, j), id(i + 1, j + 1), id(i, j + 1));
        tri(id(i, j), id(i + 1, j), id(i + 1, j + 1));
      }
    }
  fixtures::Segment land;  // the whole outer boundary, counter-clockwise
  for (int i = 0; i < n; ++i) land.nodes.push_back(id(i, 0));
  for (int j = 0; j < ny; ++j) land.nodes.push_back(id(n, j));
  for (int i = n; i > 0; --i) land.nodes.push_back(id(i, ny));
  for (int j = ny; j > 0; --j) land.nodes.push_back(id(0, j));
  g.land_bnd.push_back(land);
  return g;
}

struct Scheme {
  const char* name;
  int itr_met;  // 1 upwind, 2 TVD, 4 WENO
  int ip_weno;
};

// L1 errors (Gaussian, block) relative to the initial fields after one turn, and the largest
// overshoot of the block above 1 and below 0.
void rotation_errors(Mesh mesh, int n, const Scheme& sc, double err[2], double& over) {
  test::TempDir dir{test::all_processes, true};
  open_unit_or_abort(unit_nonfatal, "outputs/nonfatal_" + rank_tag(par.myrank), OpenStatus::replace);
  const double dx = 100.0, lx = n * dx;
  test::TransportCase c;
  if (mesh == Mesh::equilateral) {
    c.grid = equilateral_grid(n, dx);
  } else {
    fixtures::GridSpec s;
    s.nx = s.ny = n, s.kind = mesh == Mesh::squares ? ElemKind::quads : ElemKind::triangles;
    s.open_sides = 0u, s.dx = s.dy = dx;
    s.depth = [](double, double) { return 10.0; };
    c.grid = fixtures::make_grid(s);
  }
  c.nvrt = 2;
  test::build_transport_case(c);
  const double ly = *std::max_element(c.grid.y.begin(), c.grid.y.end());
  const double cx = lx / 2, cy = ly / 2;
  const int steps = 100;
  const double w = 2 * pi / (steps * param.dt), rmax = 0.45 * lx;
  test::set_streamfunction_flow([=](double x, double y) {
    const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    return 0.5 * w * std::min(r2, rmax * rmax);
  }, [](int) { return 1.0; });
  test::close_vertical_fluxes();
  // The rotation stops at rmax, where the velocity drops from w rmax to 0. The Gaussian
  // (0.2 lx out, width 0.08 lx) is below 1e-2 of its peak there, 3.1 widths away. A wider one
  // reaches the rim, where the turn shears its tail into a front that every scheme smears at
  // its low order for fronts: with width 0.12 lx WENO's gains from 32 to 64 and from 64 to
  // 128 cells on squares fall to 2.5 and 2.2, against 3.7 and 3.9 here.
  auto init = [=](int t, double x, double y) {
    if (t == 1) {
      const double s = 0.08 * lx, dx0 = x - (cx + 0.2 * lx), dy0 = y - cy;
      return std::exp(-(dx0 * dx0 + dy0 * dy0) / (2 * s * s));
    }
    return std::fabs(x - (cx - 0.2 * lx)) < 0.12 * lx && std::fabs(y - cy) < 0.12 * lx ? 1.0 : 0.0;
  };
  for (int e = 1; e <= dom.nea; ++e)
    for (int k = 1; k <= 2; ++k)
      for (int t = 1; t <= 2; ++t) fld.tr_el(t, k, e) = init(t, dom.xctr(e), dom.yctr(e));
  if (sc.itr_met == 4) {
    param.itr_met = 4, param.ip_weno = sc.ip_weno, param.ntd_weno = 3, param.courant_weno = 0.5;
    param.nquad = 2, param.epsilon1 = 1e-3, param.epsilon2 = 1e-10;
    mark_boundary_elements();
    side_quadrature_points();
    build_weno_p1();
    if (sc.ip_weno == 2) build_weno_p2();
  }
  Array2<double> side_flux(2, dom.nsa);
  Array1<double> upwind(dom.nea);
  Array3<double> old(2, 2, Dim(0, dom.nea));
  for (int it = 1; it <= steps; ++it) {
    if (sc.itr_met == 4) {
      exchange_e3d_2t_tr(fld.tr_el);
      transport_side_fluxes(side_flux);
      set_upwind_elements(upwind);
      trans_imp_weno(it, 2, side_flux, upwind, old);
    } else {
      double dn = 0.0;
      transport(it, sc.itr_met == 2, 2, dn);
    }
  }
  ReproSum num[2], den[2];
  double hi = 0.0;
  for (int e = 1; e <= dom.ne; ++e) {
    for (int t = 1; t <= 2; ++t) {
      const double c0v = init(t, dom.xctr(e), dom.yctr(e));
      num[t - 1].add(dom.area(e) * std::fabs(fld.tr_el(t, 2, e) - c0v));
      den[t - 1].add(dom.area(e) * std::fabs(c0v));
    }
    hi = std::max({hi, fld.tr_el(2, 2, e) - 1.0, -fld.tr_el(2, 2, e)});
  }
  for (int t = 0; t < 2; ++t) err[t] = reproducible_sum(num[t]) / reproducible_sum(den[t]);
  MPI_Allreduce(&hi, &over, 1, MPI_DOUBLE, MPI_MAX, par.comm);
  close_unit(unit_fort17);
  close_unit(unit_nonfatal);
  weno.release();
}

struct RotationCase {
  Mesh mesh;
  int ip_weno;
};
void PrintTo(const RotationCase& c, std::ostream* os) {
  *os << (c.mesh == Mesh::squares ? "squares" : c.mesh == Mesh::triangles ? "triangles" : "equilateral") << "_p"
      << c.ip_weno;
}

class WenoRotation : public ::testing::TestWithParam<RotationCase> {};

}  // namespace

TEST_P(WenoRotation, SmallestErrorOfAllSchemes) {
  const RotationCase rc = GetParam();
  const char* env = std::getenv("KORVEL_WENO_ROTATION");
  const bool fine = env && std::string(env) == "64";
  // WENO without stencils (ip_weno 0) is first-order upwind and keeps the bounds.
  const Scheme schemes[4] = {{"upwind", 1, 0}, {"tvd", 2, 0}, {"weno", 4, rc.ip_weno}, {"weno p0", 4, 0}};
  double err[2][4][2], over[2][4];
  for (int r = 0; r < (fine ? 2 : 1); ++r)
    for (int s = 0; s < 4; ++s) rotation_errors(rc.mesh, r == 0 ? 32 : 64, schemes[s], err[r][s], over[r][s]);
  for (int r = 0; r < (fine ? 2 : 1); ++r) {
    if (par.myrank == 0)
      for (int s = 0; s < 4; ++s)
        std::printf("rotation %d cells, %s: L1 Gaussian %.4f block %.4f, largest overshoot %.3g\n", r == 0 ? 32 : 64,
                    schemes[s].name, err[r][s][0], err[r][s][1], over[r][s]);
    // WENO is the most accurate on the smooth field; on the block only upwind must be worst.
    EXPECT_LT(err[r][2][0], err[r][1][0]);
    EXPECT_LT(err[r][2][0], err[r][0][0]);
    EXPECT_GT(err[r][0][1], err[r][1][1]);
    EXPECT_GT(err[r][0][1], err[r][2][1]);
    EXPECT_LE(over[r][3], 1e-14);
  }
  if (fine) {
    // Halving the cells cuts WENO's error of the Gaussian at least 2.5-fold (3.3 to 4.1 on
    // these meshes, close to second order), and by more than it cuts TVD's.
    EXPECT_LE(err[1][2][0] * 2.5, err[0][2][0]) << "WENO converges";
    EXPECT_GT(err[0][2][0] / err[1][2][0], err[0][1][0] / err[1][1][0]);
  }
}
// Squares; with KORVEL_WENO_ROTATION=64 also equilateral and right triangles and squares with
// quadratic stencils asked for.
std::vector<RotationCase> rotation_cases() {
  std::vector<RotationCase> c{{Mesh::squares, 1}};
  if (const char* env = std::getenv("KORVEL_WENO_ROTATION"); env && std::string(env) == "64") {
    c.push_back({Mesh::equilateral, 2});
    c.push_back({Mesh::triangles, 1});
    c.push_back({Mesh::squares, 2});
  }
  return c;
}
INSTANTIATE_TEST_SUITE_P(Meshes, WenoRotation, ::testing::ValuesIn(rotation_cases()),
                         [](const auto& i) { std::ostringstream os; PrintTo(i.param, &os); return os.str(); });
