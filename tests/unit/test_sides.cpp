// Side tables and frames of every rank of several element maps, built inside one process and
// checked against the sides of the whole grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "fixtures/subdomain_builder.hpp"
#include "grid/geometry.hpp"
#include "grid/sides.hpp"
#include "state/positions.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

constexpr double req = 6378206.4, rpole = 6356583.8;

// A global side: its elements in ascending order and its end nodes in the counter-clockwise
// order of its first element.
struct GlobalSide {
  std::vector<int> elems;
  int a = 0, b = 0;
};

std::map<int, GlobalSide> global_sides(const GridState& g) {
  const auto& cyc = pos.cycle_next;
  std::map<int, GlobalSide> out;
  for (int ie = 1; ie <= g.ne_global; ++ie) {
    const int n = g.gb.i34gb(ie);
    for (int j = 1; j <= n; ++j) {
      GlobalSide& s = out[g.gb.jsgb(j, ie)];
      if (s.elems.empty()) {  // elements come in ascending order, so this is the first
        s.a = g.gb.nmgb(cyc(1, j, n), ie);
        s.b = g.gb.nmgb(cyc(2, j, n), ie);
      }
      s.elems.push_back(ie);
    }
  }
  return out;
}

Subdomain with_geometry(const GridState& g, const Array1<int>& map, int r, int nproc, int ics,
                        double rp = rpole) {
  Subdomain d = build_rank(g, map, r, nproc);
  read_node_coordinates(d, g.np_global, ics, req, rp, "hgrid.gr3");
  build_element_geometry(d, ics);
  return d;
}

int glob(const Subdomain& d, int e) { return e < 0 ? -e : (e == 0 ? 0 : d.ielg(e)); }

void check_rank(const GridState& g, const std::map<int, GlobalSide>& sides, Subdomain& d, int ics,
                const std::string& what) {
  const SideFrameChecks chk = build_side_tables(d, ics);
  for (int s = 1; s <= d.nsa; ++s) {
    const GlobalSide& gs = sides.at(d.islg(s));
    const int p1 = d.isidenode(1, s), p2 = d.isidenode(2, s);
    ASSERT_EQ(d.iplg(p1), gs.a) << what << " side " << s;
    ASSERT_EQ(d.iplg(p2), gs.b) << what << " side " << s;
    EXPECT_EQ(glob(d, d.isdel(1, s)), gs.elems[0]) << what;
    EXPECT_EQ(glob(d, d.isdel(2, s)), gs.elems.size() > 1 ? gs.elems[1] : 0) << what;
    EXPECT_DOUBLE_EQ(d.xcj(s), 0.5 * (d.x(p1) + d.x(p2)));
    EXPECT_DOUBLE_EQ(d.ycj(s), 0.5 * (d.y(p1) + d.y(p2)));
    EXPECT_DOUBLE_EQ(d.zcj(s), ics == 2 ? 0.5 * (d.z(p1) + d.z(p2)) : 0.0);
    EXPECT_DOUBLE_EQ(d.dps(s), 0.5 * (d.dp(p1) + d.dp(p2)));
    const double t[3] = {d.x(p2) - d.x(p1), d.y(p2) - d.y(p1), d.z(p2) - d.z(p1)};
    const double len = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    EXPECT_NEAR(d.distj(s), len, 1e-12 * len);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(d.sframe(i, 2, s), t[i - 1] / len, 1e-12) << what;
    double nrm = 0, ndot = 0;
    for (int i = 1; i <= 3; ++i) {
      nrm += d.sframe(i, 1, s) * d.sframe(i, 1, s);
      ndot += d.sframe(i, 1, s) * d.sframe(i, 2, s);
    }
    EXPECT_NEAR(nrm, 1.0, 1e-12);
    EXPECT_NEAR(ndot, 0.0, 1e-9);
    if (ics == 1) {
      for (int k = 1; k <= 3; ++k) EXPECT_EQ(d.sframe(3, k, s), 0.0);
      for (int i = 1; i <= 3; ++i) EXPECT_EQ(d.sframe(i, 3, s), 0.0);
      EXPECT_NEAR(d.sframe(1, 1, s), t[1] / len, 1e-12);
      EXPECT_NEAR(d.sframe(2, 1, s), -t[0] / len, 1e-12);
    } else {
      const double r = std::sqrt(d.xcj(s) * d.xcj(s) + d.ycj(s) * d.ycj(s) + d.zcj(s) * d.zcj(s));
      EXPECT_NEAR(d.sframe(1, 3, s), d.xcj(s) / r, 1e-12);
      EXPECT_NEAR(d.sframe(2, 3, s), d.ycj(s) / r, 1e-12);
      EXPECT_NEAR(d.sframe(3, 3, s), d.zcj(s) / r, 1e-12);
    }
    // The normal points away from the first element: towards the second, or out of the grid.
    const int e1 = d.isdel(1, s);
    if (e1 > 0) {
      double away = 0;
      const double c[3] = {d.xctr(e1) - d.xcj(s), d.yctr(e1) - d.ycj(s), d.zctr(e1) - d.zcj(s)};
      for (int i = 1; i <= 3; ++i) away += d.sframe(i, 1, s) * c[i - 1];
      EXPECT_LT(away, 0.0) << what << " side " << s;
    }
  }
  // Signs: +1 exactly for the side's first element, so the two elements of an interior side
  // see opposite signs.
  std::map<int, std::vector<double>> signs;  // global side -> signs seen
  for (int ie = 1; ie <= d.nea; ++ie)
    for (int j = 1; j <= d.i34(ie); ++j) {
      const int gside = d.islg(d.elside(j, ie));
      const double want = sides.at(gside).elems[0] == d.ielg(ie) ? 1.0 : -1.0;
      EXPECT_EQ(d.ssign(j, ie), want) << what << " element " << d.ielg(ie) << " side " << j;
      signs[gside].push_back(d.ssign(j, ie));
    }
  for (const auto& [gside, v] : signs)
    if (v.size() == 2) { EXPECT_EQ(v[0] + v[1], 0.0) << what << " side " << gside; }
  if (ics == 1) {
    EXPECT_EQ(chk.dev, -1.0e10);
    EXPECT_EQ(chk.dot, -1.0e10);
  }
  (void)g;
}

}  // namespace

TEST(SideTables, EveryRankMatchesTheWholeGrid) {
  struct Case {
    MeshKind kind;
    int ics;
  };
  const Case cases[] = {
      {MeshKind::mixed, 1}, {MeshKind::quads, 1}, {MeshKind::triangles, 1}, {MeshKind::mixed, 2}};
  for (const Case& c : cases) {
    // Plane grids in metres; the longitude/latitude grid in degrees around (-10, 30).
    const SimpleMesh m = c.ics == 1 ? rectangle_mesh(6, 4, c.kind, 100.0, 70.0, 5.0, -3.0)
                                    : rectangle_mesh(6, 4, c.kind, 0.5, 0.4, -10.0, 30.0);
    GridState g;
    fill_whole_grid(g, m);
    const auto sides = global_sides(g);
    TempDir dir;
    dir.write("hgrid.gr3", gr3_text(m));
    for (int nproc : {1, 2, 4}) {
      const Array1<int> map =
          nproc == 1 ? block_map(g.ne_global, 1) : random_map(g.ne_global, nproc, 3u + nproc);
      for (int r = 0; r < nproc; ++r) {
        Subdomain d = with_geometry(g, map, r, nproc, c.ics);
        check_rank(g, sides, d, c.ics,
                   "kind " + std::to_string(int(c.kind)) + " ics " + std::to_string(c.ics) +
                       " nproc " + std::to_string(nproc) + " rank " + std::to_string(r));
      }
    }
  }
}

// On a sphere the tangent is orthogonal to the vertical to round-off, and the vertical of a
// side stays close to that of its element.
TEST(SideTables, SphereDiagnostics) {
  const SimpleMesh m = rectangle_mesh(5, 5, MeshKind::mixed, 0.25, 0.25, 120.0, -40.0);
  GridState g;
  fill_whole_grid(g, m);
  TempDir dir;
  dir.write("hgrid.gr3", gr3_text(m));
  Subdomain d = with_geometry(g, block_map(g.ne_global, 1), 0, 1, 2, req);
  const SideFrameChecks chk = build_side_tables(d, 2);
  EXPECT_GE(chk.dot, 0.0);
  EXPECT_LT(chk.dot, 1e-12);
  EXPECT_GE(chk.dev, 0.0);
  EXPECT_LT(chk.dev, 1e-4);
}

TEST(SideTables, DegenerateSidesStop) {
  SimpleMesh m;
  m.nodes = {{10, 10, 1}, {11, 10, 1}, {11, 11, 1}, {10, 11, 1}};
  m.elems = {{1, 2, 3}, {1, 3, 4}};
  GridState g;
  fill_whole_grid(g, m);
  TempDir dir;
  dir.write("hgrid.gr3", gr3_text(m));
  const Array1<int> map = block_map(2, 1);
  struct Case {
    int ics;
    double p2[3], p3[3];  // coordinates given to nodes 2 and 3 (side 1 of element 1)
    const char* msg;
  };
  const Case cases[] = {
      {1, {11, 10, 0}, {11, 10, 0}, " AQUIRE_HGRID: Zero side 1"},
      {2, {req, 0, 0}, {-req, 0, 0}, " AQUIRE_HGRID: 0 zs-vector 2 3"},
      {2, {req, 0, 0}, {2 * req, 0, 0}, " AQUIRE_HGRID: 0 xs-vector 2 3"},
  };
  for (const Case& c : cases) {
    Subdomain d = build_rank(g, map, 0, 1);
    read_node_coordinates(d, g.np_global, c.ics, req, rpole, "hgrid.gr3");
    if (c.ics == 2) build_element_geometry(d, 2);
    d.x(2) = c.p2[0], d.y(2) = c.p2[1], d.z(2) = c.p2[2];
    d.x(3) = c.p3[0], d.y(3) = c.p3[1], d.z(3) = c.p3[2];
    EXPECT_EQ(abort_message([&] { build_side_tables(d, c.ics); }), c.msg);
  }
}
