// korvel-nprocs: 1 2 4
// The start-up geometry on generated grids of triangles, quadrilaterals and both, plane and
// longitude/latitude: the run-log lines, every table compared bitwise, by global number, with
// the tables of the same grid built on one process, independent checks of each table, and the
// stops on edited tables.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/subdomain_builder.hpp"
#include "grid/geometry.hpp"
#include "grid/hgrid.hpp"
#include "grid/sides.hpp"
#include "init/init_phases.hpp"
#include "init/startup_geometry.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/positions.hpp"
#include "state_reset.hpp"
#include "state_table.hpp"
#include "test_support.hpp"

using namespace korvel;
namespace fx = korvel::fixtures;
using korvel::test::abort_message;

namespace {

constexpr double kReq = 6378206.4, kRpole = 6356583.8;

struct GeoCase {
  std::string name;
  fx::ElemKind kind;
  bool lonlat;
  bool sphere;      // rearth_pole = rearth_eq
  double jitter;    // 0: rectangles, so every quadrilateral is a parallelogram
  int ivcor;
  bool random_map;  // else stripes
};
void PrintTo(const GeoCase& c, std::ostream* os) { *os << c.name; }

const GeoCase kCases[] = {
    {"tri_plane", fx::ElemKind::triangles, false, false, 0.2, 2, false},
    {"quad_plane_rect", fx::ElemKind::quads, false, false, 0.0, 1, true},
    {"quad_plane_jitter", fx::ElemKind::quads, false, false, 0.2, 2, true},
    {"mixed_plane", fx::ElemKind::mixed, false, false, 0.15, 2, false},
    {"tri_lonlat", fx::ElemKind::triangles, true, false, 0.1, 2, true},
    {"mixed_lonlat", fx::ElemKind::mixed, true, false, 0.2, 1, false},
    {"quad_sphere", fx::ElemKind::quads, true, true, 0.2, 2, false},
};

using Key = std::pair<int, int>;  // a side by its global end nodes, smaller first
Key key_of(int a, int b) { return {std::min(a, b), std::max(a, b)}; }
Key side_key(const Subdomain& d, int s) {
  return key_of(d.iplg(d.isidenode(1, s)), d.iplg(d.isidenode(2, s)));
}

// The grid set up on this run's processes (the grid pass as the initialisation makes it, the
// model state allocated), with the same grid's tables built on one process beside it.
class GeometryPhase : public ::testing::Test {
 protected:
  void setup(const GeoCase& c) {
    fx::GridSpec spec;
    spec.nx = 8;
    spec.ny = 6;
    spec.kind = c.kind;
    spec.lonlat = c.lonlat;
    spec.jitter = c.jitter;
    spec.island = c.kind == fx::ElemKind::mixed;
    spec.open_sides = fx::west | fx::east;
    grid_ = fx::make_grid(spec);
    dir_.emplace(korvel::test::all_processes, true);
    if (par.myrank == 0) korvel::test::write_file("hgrid.gr3", fx::hgrid_text(grid_));
    parallel_barrier();
    saved_ = param;
    param.ics = c.lonlat ? 2 : 1;
    param.rearth_eq = kReq;
    param.rearth_pole = c.sphere ? kReq : kRpole;
    vgrid.nvrt = 4;
    vgrid.ivcor = c.ivcor;
    vgrid.h_s = 20.0;
    fill_cycle_next(pos);
    if (par.myrank == 0) open_unit_or_abort(unit_mirror, "mirror.out", OpenStatus::replace);
    open_unit_or_abort(unit_nonfatal, "outputs/nonfatal_" + rank_tag(par.myrank),
                       OpenStatus::replace);
    const korvel::test::SimpleMesh mesh = korvel::test::to_simple_mesh(grid_);
    dom.release();
    dom.iegrpv = c.random_map ? korvel::test::random_map(grid_.ne(), par.nproc, 5)
                              : korvel::test::stripe_map(mesh, par.nproc);
    aquire_hgrid(true);
    init_allocate_state();

    // One process's tables of the same grid.
    GridState g;
    korvel::test::fill_whole_grid(g, mesh);
    ref_ = korvel::test::build_rank(g, Array1<int>(grid_.ne()), 0, 1);
    read_node_coordinates(ref_, g.np_global, param.ics, param.rearth_eq, param.rearth_pole);
    build_element_geometry(ref_, param.ics);
    build_side_tables(ref_, param.ics);
    for (int s = 1; s <= ref_.nsa; ++s) ref_side_[side_key(ref_, s)] = s;
  }
  void TearDown() override {
    close_unit(unit_mirror);
    close_unit(unit_nonfatal);
    korvel::test::reset_model_state(saved_);
    dir_.reset();
  }
  // The run log of process 0, on every process.
  std::vector<std::string> mirror_lines() {
    flush_unit(unit_mirror);
    parallel_barrier();
    return korvel::test::lines_of(korvel::test::read_file("mirror.out"));
  }

  fx::Grid grid_;
  Subdomain ref_;
  std::map<Key, int> ref_side_;

 private:
  Settings saved_;
  std::optional<korvel::test::TempDir> dir_;
};

class GeometryPhaseCases : public GeometryPhase,
                             public ::testing::WithParamInterface<GeoCase> {};

TEST_P(GeometryPhaseCases, TablesAgreeWithOneProcessAndWithTheirDefinitions) {
  const GeoCase& c = GetParam();
  setup(c);
  init_geometry();
  init_side_neighbours();
  const Subdomain& d = dom;

  // The serial tables.
  Array3<double> pframe(3, 3, ref_.npa), sde(4, 2, ref_.nea), qds(4, 2, ref_.nea);
  Array1<double> snx(ref_.nsa), sny(ref_.nsa), sdist(ref_.ns);
  double smax, smin;
  side_length_range(ref_, smax, smin);
  const double dev = build_node_frames(ref_, param.ics, pframe);
  build_side_normals(ref_, param.ics, pframe, snx, sny);
  build_shape_gradients(ref_, pos.cycle_next, sde);
  build_element_distances(ref_, sdist);
  EXPECT_FALSE(build_quad_diagonal_weights(ref_, pos.cycle_next, qds));

  // Run log: the extrema over all sides and, on longitude/latitude grids, the radial line.
  const auto log = mirror_lines();
  const std::vector<std::string> want_log =
      c.lonlat ? std::vector<std::string>{ff("Max. & min. sidelength= ", smax, smin),
                                          ff("Max. pframe dev. from radial= ",
                                             static_cast<float>(dev))}
               : std::vector<std::string>{ff("Max. & min. sidelength= ", smax, smin)};
  ASSERT_GE(log.size(), want_log.size());
  EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<long>(want_log.size()), log.end()),
            want_log);
  double all_max = 0, all_min = DBL_MAX;
  for (int s = 1; s <= ref_.ns; ++s) {
    all_max = std::max(all_max, ref_.distj(s));
    all_min = std::min(all_min, ref_.distj(s));
  }
  EXPECT_EQ(smax, all_max);
  EXPECT_EQ(smin, all_min);
  if (c.sphere) {
    EXPECT_LT(dev, 1e-12);
  }

  // Nodes: frames, depths.
  for (int ip = 1; ip <= d.npa; ++ip) {
    const int g = d.iplg(ip);
    for (int k = 1; k <= 3; ++k)
      for (int i = 1; i <= 3; ++i) ASSERT_EQ(geo.pframe(i, k, ip), pframe(i, k, g)) << g;
    ASSERT_EQ(lev.dp_initial(ip), grid_.dp[static_cast<std::size_t>(g - 1)]);
    ASSERT_EQ(lev.dp_clip(ip), c.ivcor == 2 ? std::min(lev.dp_initial(ip), 20.0) : 0.0);
    for (int k = 1; k <= 3; ++k)
      for (int m = 1; m <= 3; ++m) {
        double dot = 0;
        for (int i = 1; i <= 3; ++i) dot += geo.pframe(i, k, ip) * geo.pframe(i, m, ip);
        ASSERT_NEAR(dot, c.lonlat ? (k == m ? 1.0 : 0.0) : 0.0, 1e-15) << g;
      }
  }

  // Sides: normals, centre distances, neighbours.
  std::map<Key, std::vector<int>> side_elems;  // global elements, ascending
  for (int ie = 1; ie <= grid_.ne(); ++ie) {
    const int n = grid_.i34[static_cast<std::size_t>(ie - 1)];
    for (int p = 1; p <= n; ++p) side_elems[key_of(grid_.node(ie, p), grid_.node(ie, p % n + 1))].push_back(ie);
  }
  for (int s = 1; s <= d.nsa; ++s) {
    const int rs = ref_side_.at(side_key(d, s));
    ASSERT_EQ(geo.side_nx(s), snx(rs));
    ASSERT_EQ(geo.side_ny(s), sny(rs));
    if (!c.lonlat) {
      ASSERT_EQ(geo.side_nx(s), d.sframe(1, 1, s));
      ASSERT_EQ(geo.side_ny(s), d.sframe(2, 1, s));
    } else {
      // The normal on the east and north directions at the side's first node.
      const int n = d.isidenode(1, s);
      const double lam = d.xlon(n), phi = d.ylat(n);
      const double east[3] = {-std::sin(lam), std::cos(lam), 0.0};
      const double north[3] = {-std::sin(phi) * std::cos(lam), -std::sin(phi) * std::sin(lam),
                               std::cos(phi)};
      double ne = 0, nn = 0;
      for (int i = 1; i <= 3; ++i) {
        ne += d.sframe(i, 1, s) * east[i - 1];
        nn += d.sframe(i, 1, s) * north[i - 1];
      }
      ASSERT_NEAR(geo.side_nx(s), ne, 1e-14);
      ASSERT_NEAR(geo.side_ny(s), nn, 1e-14);
    }
    if (s > d.ns) continue;
    const std::vector<int>& els = side_elems.at(side_key(d, s));
    if (els.size() == 1) {
      ASSERT_EQ(geo.side_elem_dist(s), 0.0);
      for (int l = 1; l <= 4; ++l) ASSERT_EQ(geo.side_nbr(l, s), 0);
      continue;
    }
    ASSERT_EQ(geo.side_elem_dist(s), sdist(rs));
    ASSERT_GT(geo.side_elem_dist(s), 0.0);
    // The next and the previous side of s in each element, from the grid's node lists.
    for (int l = 1; l <= 2; ++l) {
      const int ie = els[static_cast<std::size_t>(l - 1)], n = grid_.i34[static_cast<std::size_t>(ie - 1)];
      int p = 1;
      while (key_of(grid_.node(ie, p), grid_.node(ie, p % n + 1)) != side_key(d, s)) ++p;
      const auto nd = [&](int q) { return grid_.node(ie, (q - 1 + 2 * n) % n + 1); };
      EXPECT_EQ(side_key(d, geo.side_nbr(2 * l - 1, s)), key_of(nd(p + 1), nd(p + 2))) << s;
      EXPECT_EQ(side_key(d, geo.side_nbr(2 * l, s)), key_of(nd(p - 1), nd(p))) << s;
    }
  }

  // Elements: gradients of a + bx + cy, diagonal weights.
  for (int e = 1; e <= d.nea; ++e) {
    const int g = d.ielg(e), n = d.i34(e);
    for (int j = 1; j <= 4; ++j)
      for (int k = 1; k <= 2; ++k) {
        ASSERT_EQ(geo.shape_deriv_e(j, k, e), sde(j, k, g)) << g;
        ASSERT_EQ(geo.quad_diag_shape(j, k, e), qds(j, k, g)) << g;
      }
    const double a = 2.0, b = 3e-3, cc = -5e-3;
    double gx = 0, gy = 0, sx = 0, sy = 0, mag = 0;
    for (int j = 1; j <= n; ++j) {
      const double f = a + b * d.xel(j, e) + cc * d.yel(j, e);
      gx += f * geo.shape_deriv_e(j, 1, e);
      gy += f * geo.shape_deriv_e(j, 2, e);
      sx += geo.shape_deriv_e(j, 1, e);
      sy += geo.shape_deriv_e(j, 2, e);
      mag += std::abs(geo.shape_deriv_e(j, 1, e)) + std::abs(geo.shape_deriv_e(j, 2, e));
    }
    EXPECT_NEAR(gx, b, 1e-12 * a * mag) << g;
    EXPECT_NEAR(gy, cc, 1e-12 * a * mag) << g;
    EXPECT_NEAR(sx, 0.0, 1e-14 * mag) << g;
    EXPECT_NEAR(sy, 0.0, 1e-14 * mag) << g;
    if (n == 3) {
      for (int j = 1; j <= 4; ++j)
        for (int k = 1; k <= 2; ++k) ASSERT_EQ(geo.quad_diag_shape(j, k, e), -99.0);
      continue;
    }
    // Where the diagonals cross: P1 + s (P3 - P1) = P2 + t (P4 - P2). Side j joins positions
    // j + 1 and j + 2, so the weight of side j is the weight of the side from node j + 1.
    const auto px = [&](int j) { return d.xel(j, e); };
    const auto py = [&](int j) { return d.yel(j, e); };
    const double ux = px(3) - px(1), uy = py(3) - py(1), vx = px(4) - px(2), vy = py(4) - py(2);
    const double rx = px(2) - px(1), ry = py(2) - py(1), det = -ux * vy + vx * uy;
    const double s = (-rx * vy + vx * ry) / det, t = (ux * ry - uy * rx) / det;
    const double w13[4] = {s * (1 - t), (1 - s) * (1 - t), (1 - s) * t, s * t};
    const double w24[4] = {(1 - s) * t, s * t, s * (1 - t), (1 - s) * (1 - t)};
    double q13x = 0, q13y = 0, q24x = 0, q24y = 0;
    for (int j = 1; j <= 4; ++j) {
      EXPECT_NEAR(geo.quad_diag_shape(j, 1, e), w13[j % 4], 1e-12) << g << " " << j;
      EXPECT_NEAR(geo.quad_diag_shape(j, 2, e), w24[j % 4], 1e-12) << g << " " << j;
      if (c.jitter == 0.0) {
        EXPECT_NEAR(geo.quad_diag_shape(j, 1, e), 0.25, 1e-14);
        EXPECT_NEAR(geo.quad_diag_shape(j, 2, e), 0.25, 1e-14);
      }
      // The weights of the side midpoints give the diagonal's midpoint back.
      const double mx = (px(j % 4 + 1) + px((j + 1) % 4 + 1)) / 2;
      const double my = (py(j % 4 + 1) + py((j + 1) % 4 + 1)) / 2;
      q13x += geo.quad_diag_shape(j, 1, e) * mx;
      q13y += geo.quad_diag_shape(j, 1, e) * my;
      q24x += geo.quad_diag_shape(j, 2, e) * mx;
      q24y += geo.quad_diag_shape(j, 2, e) * my;
    }
    const double h = std::sqrt(d.area(e));
    EXPECT_NEAR(q13x, (px(1) + px(3)) / 2, 1e-12 * h);
    EXPECT_NEAR(q13y, (py(1) + py(3)) / 2, 1e-12 * h);
    EXPECT_NEAR(q24x, (px(2) + px(4)) / 2, 1e-12 * h);
    EXPECT_NEAR(q24y, (py(2) + py(4)) / 2, 1e-12 * h);
  }
}

INSTANTIATE_TEST_SUITE_P(Grids, GeometryPhaseCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(GeometryPhaseRange, NoResidentSideLeavesTheReductionsUnchanged) {
  double smax = 0, smin = 0;
  side_length_range(Subdomain(), smax, smin);
  EXPECT_EQ(smax, -DBL_MAX);
  EXPECT_EQ(smin, DBL_MAX);
}

// The first interior resident side of this process.
int first_interior_side() {
  for (int s = 1; s <= dom.ns; ++s)
    if (dom.isdel(2, s) != 0) return s;
  return 0;
}

TEST_F(GeometryPhase, EditedTablesStop) {
  setup(kCases[5]);
  // Every process edits its own tables the same way, so all stop at the same point.
  const Subdomain saved = dom;
  dom.x(1) = dom.y(1) = dom.z(1) = 0.0;
  EXPECT_EQ(abort_message([] { init_geometry(); }), "MAIN: node radial wrong");

  dom = saved;
  const int s = first_interior_side();
  ASSERT_GT(s, 0);
  const int e1 = dom.isdel(1, s), e2 = dom.isdel(2, s);
  dom.xctr(e2) = dom.xctr(e1);
  dom.yctr(e2) = dom.yctr(e1);
  dom.zctr(e2) = dom.zctr(e1);
  EXPECT_EQ(abort_message([] { init_geometry(); }), "MAIN: Element distance =0");

  dom = saved;
  for (int j = 1; j <= 4; ++j)
    if (dom.elside(j, e2) == s) dom.elside(j, e2) = 0;
  EXPECT_EQ(abort_message([] { init_side_neighbours(); }), "Cannot find a side");
}

TEST_F(GeometryPhase, ClockwiseQuadWarnsOnItsProcessAndStopsAll) {
  setup(kCases[2]);
  // The last process turns its first quadrilateral clockwise (positions 2 and 4 swapped).
  const int culprit = par.nproc - 1;
  int ge = 0;
  if (par.myrank == culprit) {
    std::swap(dom.xel(2, 1), dom.xel(4, 1));
    std::swap(dom.yel(2, 1), dom.yel(4, 1));
    ge = dom.ielg(1);
  }
  EXPECT_EQ(abort_message([] { init_geometry(); }), "Check nonfatal_* for quad issue (2)");
  flush_unit(unit_nonfatal);
  const auto lines =
      korvel::test::lines_of(korvel::test::read_file("outputs/nonfatal_" + rank_tag(par.myrank)));
  if (par.myrank == culprit) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(ff("Concave quad formed by sides:", ge) + " ", 0), 0u) << lines[0];
  } else {
    EXPECT_TRUE(lines.empty());
  }
}

}  // namespace
