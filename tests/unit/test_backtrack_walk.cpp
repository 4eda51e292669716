// The element walk of the backtracking on small generated grids: random ends against a search
// of every element, paths through nodes and along sides, walls (stuck and sliding), the border
// of the augmented domain before and after moving, the 1001st crossing, the level of the end,
// the side-based velocity, the stops, and the segment crossing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "backtrack/quicksearch.hpp"
#include "casegen/grid_gen.hpp"
#include "fixtures/kernel_state.hpp"
#include "fixtures/walk_case.hpp"
#include "grid/geometry.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/kriging_state.hpp"
#include "state/levels_state.hpp"
#include "state/momentum_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"
#include "state/structure_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

constexpr int kNvrt = 5;

class Walk : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = param; }
  void TearDown() override {
    close_unit(unit_nonfatal);
    korvel::test::reset_model_state(saved_);
  }
  void build(const SimpleMesh& m) {
    install_serial_domain(m, 1);
    install_walk_state(kNvrt);
    param.velmin_btrack = 1e-4;
    param.indvel = 0;
    open_unit_or_abort(unit_nonfatal, "nonfatal_0000", OpenStatus::replace);
  }
  std::vector<std::string> warnings() {
    flush_unit(unit_nonfatal);
    return lines_of(read_file("nonfatal_0000"));
  }
  TempDir dir_;
  Settings saved_;
};

// Smallest area coordinate of (x, y) in element ie (for a quadrilateral the smallest
// side-triangle area over the element area), computed directly from the node coordinates.
double inside_measure(int ie, double x, double y) {
  const int n = dom.i34(ie);
  double m = 1e300;
  for (int j = 1; j <= n; ++j) {
    const int a = dom.elnode(pos.cycle_next(1, j, n), ie), b = dom.elnode(pos.cycle_next(2, j, n), ie);
    m = std::min(m, signed_area(dom.x(a), dom.x(b), x, dom.y(a), dom.y(b), y) / dom.area(ie));
  }
  return m;
}

struct WalkOut {
  int elem = 0, level = 0;
  double x = 0, y = 0, z = 0;
  WalkResult r;
  std::vector<double> h = std::vector<double>(kNvrt, -777.0);
};

WalkOut walk(int ie, double x0, double y0, double z0, double xt, double yt, double zt,
             double time = 1.0, int level = kNvrt) {
  WalkOut o;
  o.elem = ie;
  o.level = level;
  o.x = xt, o.y = yt, o.z = zt;
  WalkTag tag;
  quicksearch(tag, nullptr, nullptr, time, x0, y0, z0, o.elem, o.level, o.x, o.y, o.z, o.r,
              o.h.data(), 0.0, 0.0, 0.0, 0.0);
  return o;
}

// The element holding (x, y) by a search of every element, or 0.
int element_holding(double x, double y) {
  int best = 0;
  double bm = -1e300;
  for (int e = 1; e <= dom.nea; ++e) {
    const double m = inside_measure(e, x, y);
    if (m > bm) bm = m, best = e;
  }
  return bm >= -1e-9 ? best : 0;
}

struct KindCase {
  const char* name;
  MeshKind kind;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
const KindCase kKinds[] = {{"triangles", MeshKind::triangles}, {"quads", MeshKind::quads},
                           {"mixed", MeshKind::mixed}};

class WalkKinds : public Walk, public ::testing::WithParamInterface<KindCase> {};

// Random starts and ends on a jittered grid: the walk ends in the element a search of every
// element finds (or its neighbour when the end is within 1e-9 of their side) and reports the
// end itself, with the velocity of the linear field there.
TEST_P(WalkKinds, RandomEndsFindTheirElement) {
  korvel::fixtures::GridSpec s;
  s.nx = 9, s.ny = 7, s.kind = GetParam().kind, s.dx = s.dy = 10.0, s.jitter = 0.2;
  build(to_simple_mesh(korvel::fixtures::make_grid(s)));
  set_walk_velocity([](double x, double y, int k) { return Vel{0.1 * x - 0.2 * y + k, 0.3 * y, 0.0}; });
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> U(0.0, 1.0);
  for (int t = 0; t < 400; ++t) {
    const int ie = 1 + static_cast<int>(U(rng) * dom.ne) % dom.ne;
    const int n = dom.i34(ie);
    double w[4], ws = 0.0, x0 = 0.0, y0 = 0.0;
    for (int j = 0; j < n; ++j) ws += (w[j] = 0.05 + U(rng));
    for (int j = 0; j < n; ++j) {
      x0 += w[j] / ws * dom.x(dom.elnode(j + 1, ie));
      y0 += w[j] / ws * dom.y(dom.elnode(j + 1, ie));
    }
    const double xt = 1.0 + 88.0 * U(rng), yt = 1.0 + 68.0 * U(rng);
    const WalkOut o = walk(ie, x0, y0, -1.0, xt, yt, -1.0);
    ASSERT_EQ(o.r.status, 0) << t;
    const int ref = element_holding(xt, yt);
    ASSERT_NE(ref, 0);
    EXPECT_TRUE(o.elem == ref || inside_measure(o.elem, xt, yt) >= -1e-9) << t;
    EXPECT_NEAR(o.x, xt, 1e-9) << t;
    EXPECT_NEAR(o.y, yt, 1e-9) << t;
    EXPECT_EQ(o.r.trm, 0.0);
    EXPECT_NEAR(o.r.uvw[1], 0.3 * yt, 1e-9) << t;
  }
}

// Paths through nodes and along sides of a regular grid still reach their end element.
TEST_P(WalkKinds, PathsThroughNodesAndAlongSides) {
  build(rectangle_mesh(6, 4, GetParam().kind, 10.0, 10.0));
  struct P { double x0, y0, xt, yt; };
  const P paths[] = {
      {3.0, 3.0, 37.0, 37.0},   // along the diagonal through (10, 10), (20, 20), (30, 30)
      {2.0, 6.0, 38.0, 14.0},   // through the node (20, 10)
      {3.0, 10.0, 57.0, 10.0},  // along the sides y = 10
      {56.0, 38.0, 4.0, 12.0},  // westwards through (40, 30) and (20, 20)
      {15.0, 2.0, 15.0, 38.0},  // along x = 15 through side centres
  };
  for (const P& p : paths) {
    const int ie = element_holding(p.x0, p.y0);
    ASSERT_NE(ie, 0);
    const WalkOut o = walk(ie, p.x0, p.y0, -1.0, p.xt, p.yt, -1.0);
    ASSERT_EQ(o.r.status, 0) << p.x0 << "," << p.y0;
    EXPECT_GE(inside_measure(o.elem, p.xt, p.yt), -1e-9) << p.x0 << "," << p.y0;
  }
}

// A diagonal path through a node whose crossing parameter rounds to just above 1 on the side
// that the signed areas select.
TEST_F(Walk, CrossingAtANodeRoundedPastTheSideEnd) {
  build(rectangle_mesh(6, 6, MeshKind::triangles, 100.0, 100.0));
  const double x0 = 350.15021666573983, y0 = 349.84978333426017;
  const double xt = 245.56912372824945, yt = 454.43087627175055;
  const WalkOut o = walk(element_holding(x0, y0), x0, y0, -1.0, xt, yt, -1.0);
  ASSERT_EQ(o.r.status, 0);
  EXPECT_GE(inside_measure(o.elem, xt, yt), -1e-9);
}

INSTANTIATE_TEST_SUITE_P(Grids, WalkKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& i) { return std::string(i.param.name); });

// A path that ends exactly on a side it crosses stops there, status 0, time 0.
TEST_F(Walk, EndOnACrossedSide) {
  build(rectangle_mesh(4, 2, MeshKind::quads, 10.0, 10.0));
  const WalkOut o = walk(1, 5.0, 5.0, -1.0, 20.0, 5.0, -1.0);
  EXPECT_EQ(o.r.status, 0);
  EXPECT_EQ(o.r.trm, 0.0);
  EXPECT_EQ(o.x, 20.0);
  EXPECT_EQ(o.y, 5.0);
  EXPECT_GE(inside_measure(o.elem, 20.0, 5.0), -1e-12);
}

// A wall with no speed along it: status 1 at the point 1 % of the way from the crossing
// towards the centre of the last element.
TEST_F(Walk, WallWithoutAlongSpeedSticks) {
  build(rectangle_mesh(4, 2, MeshKind::quads, 10.0, 10.0));
  set_walk_velocity([](double, double, int) { return Vel{0.0, 0.0, 0.0}; });
  // From (15, 15) (element 6) to (5, -5): through element 2 and element 1 to the wall y = 0
  // at x = 7.5.
  const WalkOut o = walk(6, 15.0, 15.0, -1.0, 5.0, -5.0, -1.0);
  ASSERT_EQ(o.r.status, 1);
  ASSERT_EQ(o.elem, 1);
  const double r = double(0.01f);
  EXPECT_NEAR(o.x, r * dom.xctr(1) + (1.0 - r) * 7.5, 1e-12);
  EXPECT_NEAR(o.y, r * dom.yctr(1), 1e-12);
  EXPECT_EQ(o.r.trm, 0.0);
}

// A side on a hydraulic structure is a wall while structures are on: the path of the test
// above stops at the structure side x = 10 (at y = 5) instead of the wall y = 0 beyond it,
// 1 % of the way towards the centre of element 2; with ihydraulics 0 the mark is ignored.
TEST_F(Walk, StructureSideIsAWallWhileStructuresAreOn) {
  build(rectangle_mesh(4, 2, MeshKind::quads, 10.0, 10.0));
  set_walk_velocity([](double, double, int) { return Vel{0.0, 0.0, 0.0}; });
  hyd.nhtblocks = 1;
  hyd.ht_side_mark.resize(2, dom.nsa);
  int marked = 0;
  for (int j = 1; j <= dom.i34(2); ++j) {
    const int s = dom.elside(j, 2);
    if (dom.isdel(1, s) + dom.isdel(2, s) == 3) hyd.ht_side_mark(1, s) = 1.0, marked = s;
  }
  ASSERT_GT(marked, 0);
  param.ihydraulics = 1;
  const WalkOut o = walk(6, 15.0, 15.0, -1.0, 5.0, -5.0, -1.0);
  ASSERT_EQ(o.r.status, 1);
  ASSERT_EQ(o.elem, 2);
  const double r = double(0.01f);
  EXPECT_NEAR(o.x, r * dom.xctr(2) + (1.0 - r) * 10.0, 1e-12);
  EXPECT_NEAR(o.y, r * dom.yctr(2) + (1.0 - r) * 5.0, 1e-12);
  EXPECT_EQ(o.r.trm, 0.0);

  param.ihydraulics = 0;
  const WalkOut through = walk(6, 15.0, 15.0, -1.0, 5.0, -5.0, -1.0);
  EXPECT_EQ(through.r.status, 1);
  EXPECT_EQ(through.elem, 1);
  EXPECT_NEAR(through.x, r * dom.xctr(1) + (1.0 - r) * 7.5, 1e-12);
}

// Along-wall speed above the limit: the path slides along the wall for the time left.
TEST_F(Walk, WallWithAlongSpeedSlides) {
  build(rectangle_mesh(4, 2, MeshKind::triangles, 10.0, 10.0));
  const double U = 2.0;
  set_walk_velocity([&](double, double, int) { return Vel{U, 0.0, 0.0}; });
  // From (25, 5) to (25, -5) over 1 s: the wall y = 0 is met half way, 0.5 s remain, and the
  // path goes on from just inside the wall element, 0.5 s back along the wall.
  const int ie = element_holding(25.0, 5.0);
  const int iw = element_holding(25.0, 1e-3);
  const WalkOut o = walk(ie, 25.0, 5.0, -1.0, 25.0, -5.0, -1.0);
  ASSERT_EQ(o.r.status, 0);
  const double r = double(0.01f);
  EXPECT_NEAR(o.x, r * dom.xctr(iw) + (1.0 - r) * 25.0 - 0.5 * U, 1e-12);
  EXPECT_NEAR(o.y, r * dom.yctr(iw), 1e-12);
  EXPECT_GE(inside_measure(o.elem, o.x, o.y), -1e-12);
}

// The border of the augmented domain: crossed first (status 2, start restored, piece time
// left) or after moving (status 3, at the crossing, the time left there).
TEST_F(Walk, BorderBeforeAndAfterMoving) {
  build(rectangle_mesh(4, 1, MeshKind::quads, 10.0, 10.0));
  // Make everything east of x = 20 lie outside: the sides x = 20 of element 2.
  for (int j = 1; j <= 4; ++j)
    if (dom.ic3(j, 2) == 3) dom.ic3(j, 2) = -3;
  WalkOut o = walk(2, 15.0, 5.0, -2.0, 25.0, 5.0, -4.0, 3.0);
  EXPECT_EQ(o.r.status, 2);
  EXPECT_EQ(o.elem, 2);
  EXPECT_EQ(o.x, 15.0);
  EXPECT_EQ(o.y, 5.0);
  EXPECT_EQ(o.z, -2.0);
  EXPECT_EQ(o.r.trm, 3.0);

  o = walk(1, 5.0, 5.0, -2.0, 25.0, 5.0, -4.0, 4.0);
  EXPECT_EQ(o.r.status, 3);
  EXPECT_EQ(o.elem, 2);
  EXPECT_DOUBLE_EQ(o.x, 20.0);
  EXPECT_DOUBLE_EQ(o.y, 5.0);
  EXPECT_NEAR(o.z, -2.0 - 2.0 * 0.75, 1e-12);
  EXPECT_NEAR(o.r.trm, 1.0, 1e-12);
}

// The 1001st crossing stops the walk there with status 1 and one warning line.
TEST_F(Walk, DeathTrapAtTheThousandAndFirstCrossing) {
  build(rectangle_mesh(1100, 1, MeshKind::quads, 1.0, 1.0));
  const WalkOut o = walk(1, 0.5, 0.5, -1.0, 1099.5, 0.5, -1.0);
  EXPECT_EQ(o.r.status, 1);
  EXPECT_NEAR(o.x, 1001.0, 1e-9);
  EXPECT_EQ(o.elem, 1001);
  int n = 0;
  for (const std::string& l : warnings()) n += l.find("QUICKSEARCH: Death trap reached") != std::string::npos;
  EXPECT_EQ(n, 1);
}

// The level of the end: below the bottom, above the surface, and inside a layer.
TEST_F(Walk, LevelOfTheEnd) {
  build(rectangle_mesh(2, 2, MeshKind::triangles, 10.0, 10.0));
  const int ie = element_holding(6.0, 3.0);
  struct L { double zt; int level; double zrat; };
  WalkOut probe = walk(ie, 5.0, 2.0, -1.0, 6.0, 3.0, 0.0);
  const std::vector<double> h = probe.h;
  const double mid = 0.25 * h[1] + 0.75 * h[2];
  const L cases[] = {{-1e3, 2, 1.0}, {h[0], 2, 1.0}, {5.0, kNvrt, 0.0}, {mid, 3, 0.25}};
  for (const L& c : cases) {
    const WalkOut o = walk(ie, 5.0, 2.0, -1.0, 6.0, 3.0, c.zt);
    EXPECT_EQ(o.level, c.level) << c.zt;
    EXPECT_NEAR(o.r.zrat, c.zrat, 1e-12) << c.zt;
    EXPECT_EQ(o.r.kbpt, 1);
    EXPECT_NEAR(o.z, (1 - o.r.zrat) * h[o.level - 1] + o.r.zrat * h[o.level - 2], 1e-12);
  }
  // Heights at the point: the weights times the node heights.
  double hk = 0.0;
  for (int j = 1; j <= 3; ++j) {
    const int nd = dom.elnode(j, ie);
    hk += probe.r.arco[j - 1] * (-dom.dp(nd) * 0.5);
  }
  EXPECT_NEAR(h[2], hk, 1e-12);
}

// indvel = -1: the velocity from the side values is exact for linear side fields.
TEST_F(Walk, SideVelocityExactForLinearFields) {
  build(rectangle_mesh(3, 3, MeshKind::triangles, 10.0, 10.0));
  param.indvel = -1;
  set_walk_velocity([](double x, double y, int k) { return Vel{0.5 + 0.03 * x - 0.02 * y + 0.1 * k, -0.01 * x + 0.04 * y, 0.0}; });
  fld.uu_node.fill(99.0);  // not read with indvel = -1
  fld.vv_node.fill(99.0);
  const WalkOut o = walk(element_holding(4.0, 4.0), 4.0, 4.0, -1.0, 17.0, 24.5, -1.0);
  ASSERT_EQ(o.r.status, 0);
  const double zr = o.r.zrat;
  const int k = o.level;
  auto ue = [&](int kk) { return 0.5 + 0.03 * 17.0 - 0.02 * 24.5 + 0.1 * kk; };
  EXPECT_NEAR(o.r.uvw[0], (1 - zr) * ue(k) + zr * ue(k - 1), 1e-12);
  EXPECT_NEAR(o.r.uvw[1], -0.01 * 17.0 + 0.04 * 24.5, 1e-12);
}

// The stops of the walk.
TEST_F(Walk, Stops) {
  build(rectangle_mesh(2, 2, MeshKind::quads, 10.0, 10.0));
  EXPECT_EQ(abort_message([] { walk(1, 5.0, 5.0, -1.0, 5.0, 5.0, -1.0); }).rfind(" QUICKSEARCH: Zero path", 0), 0u);
  EXPECT_EQ(abort_message([] { walk(1, 5.0, 5.0, -1.0, 6.0, 5.0, -1.0, 0.0); }).rfind(" QUICKSEARCH: Zero path", 0), 0u);
  lev.idry_e(1) = 1;
  EXPECT_EQ(abort_message([] { walk(1, 5.0, 5.0, -1.0, 15.0, 5.0, -1.0); }), " QUICKSEARCH: Starting element is dry: 1");
}

struct SegCase {
  const char* name;
  double x1, x2, x3, x4, y1, y2, y3, y4;
  int found;
  double xi, yi, t1, t2;
};
void PrintTo(const SegCase& c, std::ostream* os) { *os << c.name; }
class SegmentIntersect : public ::testing::TestWithParam<SegCase> {};

TEST_P(SegmentIntersect, Table) {
  const SegCase& c = GetParam();
  int found = -1;
  double xi, yi, t1, t2;
  segment_intersect(c.x1, c.x2, c.x3, c.x4, c.y1, c.y2, c.y3, c.y4, found, xi, yi, t1, t2);
  EXPECT_EQ(found, c.found);
  EXPECT_DOUBLE_EQ(xi, c.xi);
  EXPECT_DOUBLE_EQ(yi, c.yi);
  EXPECT_DOUBLE_EQ(t1, c.t1);
  EXPECT_DOUBLE_EQ(t2, c.t2);
}

const double kNone = double(-1e25f);
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentIntersect,
    ::testing::Values(SegCase{"crossing", 0, 4, 2, 2, 0, 0, -1, 3, 1, 2, 0, 0.5, 0.25},
                      SegCase{"side_end", 0, 4, 2, 2, 0, 0, 0, 3, 1, 2, 0, 0.5, 0.0},
                      SegCase{"beyond_path_still_found", 0, 1, 2, 2, 0, 0, -1, 3, 1, 2, 0, 2.0, 0.25},
                      SegCase{"beside_side", 0, 4, 2, 2, 0, 0, 1, 3, 0, kNone, kNone, 0.5, -0.5},
                      SegCase{"parallel", 0, 4, 0, 4, 0, 0, 1, 1, 0, kNone, kNone, -1000, -1000}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
