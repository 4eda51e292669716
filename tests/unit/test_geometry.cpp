// Node coordinates, element geometry and the geometric kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "fixtures/subdomain_builder.hpp"
#include "grid/geometry.hpp"
#include "grid/hgrid.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/settings.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// The two radii differ by about 21.6 km, so a mix-up between the equatorial and the polar one
// shows in the coordinate checks.
constexpr double kReq = 6378206.4, kRpole = 6356583.8;

// Builds every rank's subdomain with coordinates read from a grid file of the mesh.
std::vector<Subdomain> with_coordinates(const SimpleMesh& m, const Array1<int>& map, int nproc,
                                        int ics, double req = kReq, double rpole = kRpole) {
  // The ranks are built from the whole-grid tables in g, but the coordinates come from the file.
  // read_node_coordinates is given no path, so dir has to live until the last rank has read.
  GridState g;
  fill_whole_grid(g, m);
  TempDir dir;
  dir.write("hgrid.gr3", gr3_text(m));
  auto doms = build_all_ranks(g, map, nproc);
  for (auto& d : doms) read_node_coordinates(d, g.np_global, ics, req, rpole);
  return doms;
}

TEST(Kernels, SignedAreaCrossProductAndLongitudeLatitude) {
  // The arguments are three x values followed by three y values. (0,0), (1,0), (1,1) runs
  // counterclockwise and gives +0.5; swapping the last two nodes gives -0.5.
  EXPECT_DOUBLE_EQ(signed_area(0, 1, 1, 0, 0, 1), 0.5);
  EXPECT_DOUBLE_EQ(signed_area(0, 1, 1, 0, 1, 0), -0.5);
  double a, b, c;
  cross_product(1, 0, 0, 0, 1, 0, a, b, c);
  EXPECT_EQ(a, 0.0);
  EXPECT_EQ(b, 0.0);
  EXPECT_EQ(c, 1.0);
  // By components: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6 and 1*5 - 2*4 = -3.
  cross_product(1, 2, 3, 4, 5, 6, a, b, c);
  EXPECT_EQ(a, -3.0);
  EXPECT_EQ(b, 6.0);
  EXPECT_EQ(c, -3.0);

  // compute_ll inverts the transform of the grid reader on a sphere; on the ellipsoid the
  // longitude still comes back exactly and the latitude is the geocentric one.
  const double pts[][2] = {{0, 0}, {10.5, 45}, {-120, -33.3}, {179.9, 89.5}, {-179.9, -89.5}};
  for (const auto& p : pts) {
    const double lam = p[0] * deg2rad, phi = p[1] * deg2rad;
    double lon, lat;
    const double r = 6.4e6;
    compute_ll(r * std::cos(phi) * std::cos(lam), r * std::cos(phi) * std::sin(lam),
               r * std::sin(phi), lon, lat);
    EXPECT_NEAR(lon, lam, 1e-12);
    EXPECT_NEAR(lat, phi, 1e-12);
    compute_ll(kReq * std::cos(phi) * std::cos(lam), kReq * std::cos(phi) * std::sin(lam),
               kRpole * std::sin(phi), lon, lat);
    EXPECT_NEAR(lon, lam, 1e-12);
    // On the ellipsoid z / sqrt(x^2 + y^2) is kRpole sin(phi) / (kReq cos(phi)), hence the ratio
    // of radii. The tolerance grows with the tangent, which is about 115 at 89.5 degrees.
    EXPECT_NEAR(std::tan(lat), kRpole / kReq * std::tan(phi), 1e-9 * (1 + std::abs(std::tan(phi))));
  }
  double lon, lat;
  // rfind with position 0 matches only at the start, so this checks the prefix of the message and
  // leaves the rest open.
  EXPECT_EQ(abort_message([&] { compute_ll(0, 0, 0, lon, lat); }).rfind(" COMPUTE_LL: rad=0:", 0),
            0u);
}

struct AreaCase {
  const char* name;
  MeshKind kind;
  int nproc;
  int map;              // 0 blocks, 1 stripes, 2 random
  bool island = false;  // a generated grid with a hole and jittered nodes instead
};
// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; otherwise
// a failure would print the bytes of the struct.
void PrintTo(const AreaCase& c, std::ostream* os) { *os << c.name; }

const AreaCase kAreaCases[] = {
    {"tri_1", MeshKind::triangles, 1, 0},   {"tri_blocks_2", MeshKind::triangles, 2, 0},
    {"quad_stripes_3", MeshKind::quads, 3, 1}, {"mixed_random_4", MeshKind::mixed, 4, 2},
    {"mixed_stripes_2", MeshKind::mixed, 2, 1}, {"quad_random_3", MeshKind::quads, 3, 2},
    {"island_mixed_random_3", MeshKind::mixed, 3, 2, true},
    {"island_quads_stripes_4", MeshKind::quads, 4, 1, true},
};

// Shoelace area of every element of the mesh, added up.
double mesh_area(const SimpleMesh& m) {
  double a = 0;
  for (const auto& el : m.elems)
    for (std::size_t k = 0; k < el.size(); ++k) {
      // Node numbers in elems start at 1 and the vector at 0. The modulo joins the last node to
      // the first, and counterclockwise elements count as positive.
      const auto& p = m.nodes[static_cast<std::size_t>(el[k] - 1)];
      const auto& q = m.nodes[static_cast<std::size_t>(el[(k + 1) % el.size()] - 1)];
      a += 0.5 * (p[0] * q[1] - q[0] * p[1]);
    }
  return a;
}

class Areas : public ::testing::TestWithParam<AreaCase> {};

// Plane grid: the resident areas add up to the domain area whatever the partition; centres,
// depths and element-plane coordinates follow the nodes.
TEST_P(Areas, ResidentAreasSumToTheDomain) {
  const AreaCase c = GetParam();
  // 7 by 5 cells of 0.3 by 0.7, with the corner moved to (1000, -50), so the domain area is 7.35
  // wherever it lies.
  SimpleMesh m = rectangle_mesh(7, 5, c.kind, 0.3, 0.7, 1000.0, -50.0);
  if (c.island) {
    korvel::fixtures::GridSpec s;
    s.nx = 10;
    s.ny = 8;
    s.kind = c.kind == MeshKind::quads ? korvel::fixtures::ElemKind::quads
                                       : korvel::fixtures::ElemKind::mixed;
    s.island = true;
    s.jitter = 0.2;
    m = to_simple_mesh(korvel::fixtures::make_grid(s));
  }
  const int ne = static_cast<int>(m.elems.size());
  const Array1<int> map = c.map == 0   ? block_map(ne, c.nproc)
                          : c.map == 1 ? stripe_map(m, c.nproc)
                                       : random_map(ne, c.nproc, 99);
  auto doms = with_coordinates(m, map, c.nproc, 1);
  double total = 0;
  for (auto& d : doms) {
    // A plane grid has no local axes to compare, so the result is -1.0e10 instead of a dot
    // product.
    EXPECT_EQ(build_element_geometry(d, 1), -1.0e10);
    for (int ip = 1; ip <= d.npa; ++ip) {
      // iplg turns a local node number into the global one, which starts at 1. The exact
      // comparisons below also need gr3_text to write enough digits for each double to come back
      // unchanged.
      const auto& n = m.nodes[static_cast<std::size_t>(d.iplg(ip) - 1)];
      EXPECT_EQ(d.x(ip), n[0]);
      EXPECT_EQ(d.y(ip), n[1]);
      EXPECT_EQ(d.dp(ip), n[2]);
      EXPECT_EQ(d.z(ip), 0.0);
    }
    for (int ie = 1; ie <= d.nea; ++ie) {
      const int n = d.i34(ie);
      // dmin starts at 1e10, the cap that dpe has for very deep elements.
      double xc = 0, dmin = 1e10;
      for (int j = 1; j <= n; ++j) {
        xc += d.x(d.elnode(j, ie)) / n;
        dmin = std::min(dmin, d.dp(d.elnode(j, ie)));
        // In the plane the element coordinates are the node coordinates themselves, not offsets
        // from the centre as on the sphere.
        EXPECT_EQ(d.xel(j, ie), d.x(d.elnode(j, ie)));
        EXPECT_EQ(d.yel(j, ie), d.y(d.elnode(j, ie)));
      }
      EXPECT_DOUBLE_EQ(d.xctr(ie), xc);
      EXPECT_EQ(d.zctr(ie), 0.0);
      EXPECT_EQ(d.dpe(ie), dmin);
      EXPECT_GT(d.area(ie), 0.0);
      for (int k = 1; k <= 3; ++k)
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(d.eframe(i, k, ie), 0.0);
    }
    // Stops at ne, not nea: the elements beyond ne are resident on another rank and would be
    // counted twice.
    for (int ie = 1; ie <= d.ne; ++ie) total += d.area(ie);
  }
  // The closed form holds only for the plain rectangle; the island grid has a hole and is compared
  // with the shoelace sum alone. That sum gets a looser tolerance, since its products of about
  // 1000 x 50 cancel to a cell area of 0.21.
  if (!c.island) { EXPECT_NEAR(total, 7 * 0.3 * 5 * 0.7, 1e-12 * total); }
  EXPECT_NEAR(total, mesh_area(m), 1e-9 * total);
}

INSTANTIATE_TEST_SUITE_P(Maps, Areas, ::testing::ValuesIn(kAreaCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Longitude/latitude grid: orthonormal frames with the third axis outwards, element-plane
// coordinates centred on the element, the same resident area sum on any number of processes.
TEST(LonLat, FramesAreOrthonormalAndAreasAgree) {
  // Cells of 0.05 by 0.04 degrees cover 0.3 by 0.16 degrees. The middle latitude is 41.2 + 0.08 =
  // 41.28, the value in the rough area estimate at the end.
  const SimpleMesh m = rectangle_mesh(6, 4, MeshKind::mixed, 0.05, 0.04, -70.3, 41.2);
  const int ne = static_cast<int>(m.elems.size());
  // Indexed by the number of processes, 1 to 4; entry 0 stays unused.
  double sums[5] = {};
  for (int nproc : {1, 2, 3, 4}) {
    auto doms = with_coordinates(m, random_map(ne, nproc, 5), nproc, 2);
    for (auto& d : doms) {
      const double dot = build_element_geometry(d, 2);
      EXPECT_LT(dot, 1e-12);
      for (int ip = 1; ip <= d.npa; ++ip) {
        const auto& n = m.nodes[static_cast<std::size_t>(d.iplg(ip) - 1)];
        EXPECT_DOUBLE_EQ(d.xlon(ip), n[0] * deg2rad);
        EXPECT_DOUBLE_EQ(d.ylat(ip), n[1] * deg2rad);
        EXPECT_DOUBLE_EQ(d.z(ip), kRpole * std::sin(n[1] * deg2rad));
        // The equatorial radius scales x and y, the polar radius z.
        const double lam = n[0] * deg2rad, phi = n[1] * deg2rad;
        EXPECT_DOUBLE_EQ(d.x(ip), kReq * std::cos(phi) * std::cos(lam));
        EXPECT_DOUBLE_EQ(d.y(ip), kReq * std::cos(phi) * std::sin(lam));
        EXPECT_EQ(d.dp(ip), n[2]);
      }
      for (int ie = 1; ie <= d.nea; ++ie) {
        for (int k = 1; k <= 3; ++k)
          for (int l = 1; l <= 3; ++l) {
            // eframe(i, k, ie) is component i of axis k, so s is the dot product of axes k and l:
            // 1 for an axis with itself, 0 for two different ones.
            double s = 0;
            for (int i = 1; i <= 3; ++i) s += d.eframe(i, k, ie) * d.eframe(i, l, ie);
            EXPECT_NEAR(s, k == l ? 1.0 : 0.0, 1e-12);
          }
        // The origin is the centre of the earth, so the vector to the element centre points
        // outwards and its product with the third axis must be positive.
        const double out = d.eframe(1, 3, ie) * d.xctr(ie) + d.eframe(2, 3, ie) * d.yctr(ie) +
                           d.eframe(3, 3, ie) * d.zctr(ie);
        EXPECT_GT(out, 0.0);
        EXPECT_GT(d.eframe(3, 2, ie), 0.0);  // north points towards +z
        // Coordinates measured from the element centre sum to zero over its nodes; the tolerance
        // leaves room for rounding in positions of several million metres.
        double sx = 0;
        for (int j = 1; j <= d.i34(ie); ++j) sx += d.xel(j, ie);
        EXPECT_NEAR(sx, 0.0, 1e-6);
        EXPECT_GT(d.area(ie), 0.0);
      }
      for (int ie = 1; ie <= d.ne; ++ie) sums[nproc] += d.area(ie);
    }
  }
  for (int nproc = 2; nproc <= 4; ++nproc) EXPECT_NEAR(sums[nproc], sums[1], 1e-12 * sums[1]);
  // About 0.3 by 0.16 degrees at 41 degrees north.
  EXPECT_NEAR(sums[1], 0.3 * 111.2e3 * std::cos(41.28 * deg2rad) * 0.16 * 110.6e3, 0.01 * sums[1]);
}

// The phase writes the largest dot product of the axes to the run log for ics = 2 only.
TEST(LonLat, RunLogLine) {
  TempDir dir;
  const SimpleMesh m = rectangle_mesh(3, 2, MeshKind::triangles, 0.1, 0.1, 10, 50);
  GridState g;
  fill_whole_grid(g, m);
  // The two phases called below take no subdomain and work on the globals dom, grd and param, so
  // the test fills those. The map is all zeros, which puts the whole mesh on rank 0.
  dom = build_rank(g, Array1<int>(g.ne_global), 0, 1);
  dir.write("hgrid.gr3", gr3_text(m));
  const Settings saved = param;
  for (int ics : {1, 2}) {
    param.ics = ics;
    param.rearth_eq = kReq;
    param.rearth_pole = kRpole;
    // Opened anew for each ics, so the lines read back belong to this pass only.
    ASSERT_TRUE(open_unit(unit_mirror, "mirror.out", OpenStatus::replace));
    grd.np_global = g.np_global;
    hgrid_read_coordinates(false);
    hgrid_build_geometry();
    // Closed before reading, so that buffered output has reached the file.
    close_unit(unit_mirror);
    const auto lines = lines_of(dir.read("mirror.out"));
    if (ics == 1) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].rfind(" Max. dot product of 3 axes= ", 0), 0u) << lines[0];
    }
  }
  // The globals outlive the test, and later tests in the same process would otherwise start from
  // these settings and this grid.
  param = saved;
  grd = GridState();
  dom.release();
}

// Clockwise elements and concave quadrilaterals: every one listed in the warning file, then
// one stop after the last element.
TEST(Checks, ClockwiseAndConcaveElements) {
  struct Bad {
    const char* name;
    std::vector<std::array<double, 3>> nodes;
    std::vector<std::vector<int>> elems;
    std::vector<std::string> lines;
  };
  // In the first case element 2 is counterclockwise, so only 1 and 3 are listed and the check must
  // go on past the first bad one. A clockwise quad earns both messages. The concave quad has its
  // fourth node pushed inwards but a positive area of 1.5, so only the concave line appears. In
  // the last case nodes 2, 3 and 4 lie on x + y = 2, and a corner of zero area counts as concave
  // too.
  const std::vector<Bad> cases = {
      {"clockwise triangles",
       {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {5, 5, 1}, {6, 5, 1}, {5, 6, 1}, {9, 9, 1}, {9, 8, 1},
        {8, 9, 1}},
       {{1, 3, 2}, {4, 5, 6}, {7, 8, 9}},
       {"AQUIRE_HGRID: negative area at       1", "AQUIRE_HGRID: negative area at       3"}},
      {"clockwise quad", {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, {{1, 4, 3, 2}},
       {"AQUIRE_HGRID: negative area at       1", " AQUIRE_HGRID: concave quad at  1"}},
      {"concave quad", {{0, 0, 1}, {2, 1, 1}, {0, 2, 1}, {0.5, 1, 1}}, {{1, 2, 3, 4}},
       {" AQUIRE_HGRID: concave quad at  1"}},
      {"three collinear nodes", {{0, 0, 1}, {2, 0, 1}, {1, 1, 1}, {0, 2, 1}}, {{1, 2, 3, 4}},
       {" AQUIRE_HGRID: concave quad at  1"}},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    SimpleMesh m;
    m.nodes = c.nodes;
    m.elems = c.elems;
    auto doms = with_coordinates(m, Array1<int>(static_cast<int>(m.elems.size())), 1, 1);
    TempDir dir;
    // The warnings go to this unit, so it is opened before the geometry is built and closed before
    // the file is read back.
    ASSERT_TRUE(open_unit(unit_nonfatal, "nonfatal_0000", OpenStatus::replace));
    const std::string msg = abort_message([&] { build_element_geometry(doms[0], 1); });
    close_unit(unit_nonfatal);
    EXPECT_EQ(msg, "Negative elem. areas; check nonfatal_*");
    EXPECT_EQ(lines_of(dir.read("nonfatal_0000")), c.lines);
  }
}

TEST(Coordinates, NodeLinesInAnyOrderAndDepthCap) {
  SimpleMesh m = rectangle_mesh(3, 2, MeshKind::quads);
  // Well under the reader's limit of 1e30, so the node is still read.
  m.nodes[0][2] = 5e10;
  GridState g;
  fill_whole_grid(g, m);
  TempDir dir;
  std::vector<int> order(m.nodes.size());
  // Filling through reverse iterators puts 1 in the last place and np in the first.
  std::iota(order.rbegin(), order.rend(), 1);  // np, np-1, ..., 1
  dir.write("hgrid.gr3", gr3_text(m, order));
  Array1<int> map = block_map(g.ne_global, 2);
  for (int r = 0; r < 2; ++r) {
    Subdomain d = build_rank(g, map, r, 2);
    // With ics = 1 the coordinates are taken from the file as they are, so radii of 0 do no harm.
    // Node lines are matched by their number, not their place, or the reversed file would give
    // wrong x values below.
    read_node_coordinates(d, g.np_global, 1, 0, 0);
    for (int ip = 1; ip <= d.npa; ++ip)
      EXPECT_EQ(d.x(ip), m.nodes[static_cast<std::size_t>(d.iplg(ip) - 1)][0]);
  }
  // One element whose nodes all lie deeper than 1.0e10.
  SimpleMesh deep;
  deep.nodes = {{0, 0, 2e10}, {1, 0, 3e10}, {0, 1, 4e10}};
  deep.elems = {{1, 2, 3}};
  auto doms = with_coordinates(deep, Array1<int>(1), 1, 1);
  build_element_geometry(doms[0], 1);
  // The shallowest node is at 2e10, yet the result is the cap, because the minimum never rises
  // above 1.0e10.
  EXPECT_EQ(doms[0].dpe(1), 1.0e10);
}

// Node numbers outside 1..np_global, a node left without coordinates and a missing file.
TEST(Coordinates, BadNodeLinesAreRefused) {
  const SimpleMesh m = rectangle_mesh(2, 1, MeshKind::triangles);
  GridState g;
  fill_whole_grid(g, m);
  Subdomain d = build_rank(g, Array1<int>(g.ne_global), 0, 1);
  TempDir dir;
  struct Bad {
    std::vector<int> order;
    std::string want;
  };
  const Bad bad[] = {
      {{1, 2, 3, 4, 5, 0}, "line 8: node number 0 outside 1..6"},
      {{1, 2, 7, 4, 5, 6}, "line 5: node number 7 outside 1..6"},
      {{1, 2, 3, 4, 5, 5}, "AQUIRE_HGRID: no node line in hgrid.gr3 for node 6"},
  };
  for (const Bad& b : bad) {
    // Lines of out-of-range numbers carry the coordinates of node 1.
    std::string text = "t\n" + std::to_string(g.ne_global) + " 6\n";
    for (int i : b.order) text += std::to_string(i) + " 0.5 0.5 1\n";
    dir.write("hgrid.gr3", text);
    const std::string msg =
        abort_message([&] { read_node_coordinates(d, g.np_global, 1, 0, 0); });
    EXPECT_NE(msg.find(b.want), std::string::npos) << msg;
  }
  // With the file gone, the same call must stop at the open, before any node is looked at.
  std::remove("hgrid.gr3");
  EXPECT_EQ(abort_message([&] { read_node_coordinates(d, g.np_global, 1, 0, 0); }),
            "AQUIRE_HGRID: open(14) failure");

  // Node 3 given other values; the count record on one line or on two.
  auto grid_with = [&](const std::string& counts, const std::string& node3) {
    std::string text = "t\n" + counts;
    for (int i = 1; i <= 6; ++i) text += std::to_string(i) + (i == 3 ? node3 : " 0.5 0.5 1") + "\n";
    dir.write("hgrid.gr3", text);
  };
  const std::string counts = std::to_string(g.ne_global) + " 6\n";
  struct Value {
    std::string node3;
    int ics;
    std::string want;  // "" when read
  };
  // The size limit ignores the sign and lets 1e30 itself pass. Latitudes are checked only for ics
  // = 2, and the range includes its ends: 90 is read, while -90 passes the range but is refused as
  // the south pole.
  const Value values[] = {
      {" 1e160 0.5 1", 1, "line 5: node 3 has the value 1e+160, beyond 1e+30 in size"},
      {" 0.5 -2e31 1", 1, "line 5: node 3 has the value -2e+31, beyond 1e+30 in size"},
      {" 0.5 0.5 1e300", 1, "line 5: node 3 has the value 1e+300, beyond 1e+30 in size"},
      {" 0.5 1000 1", 2, "line 5: node 3 has the latitude 1000.0, outside -90..90 degrees"},
      {" 0.5 -90.5 1", 2, "line 5: node 3 has the latitude -90.5, outside -90..90 degrees"},
      {" 0.5 1000 1", 1, ""},  // a plane coordinate
      {" 1e30 90 1", 2, ""},
      {" 1e30 -90 1", 2, "line 5: node 3 lies at the south pole (latitude -90.0): remove south pole"},
  };
  for (const Value& v : values) {
    grid_with(counts, v.node3);
    if (v.want.empty()) {
      // Called without abort_message, so a stop here would not be caught and compared.
      read_node_coordinates(d, g.np_global, v.ics, 6.4e6, 6.3e6);
      continue;
    }
    const std::string msg =
        abort_message([&] { read_node_coordinates(d, g.np_global, v.ics, 6.4e6, 6.3e6); });
    EXPECT_EQ(msg, "input error: file hgrid.gr3, " + v.want);
  }
  // The element and node counts stand on separate lines here, and the reader has to go on to the
  // next line for the second one.
  grid_with(std::to_string(g.ne_global) + "\n6\n", " 0.5 0.5 1");
  read_node_coordinates(d, g.np_global, 1, 0, 0);
  EXPECT_EQ(d.x(1), 0.5);
}

// Areas too large for a double stop the run naming the element.
TEST(Checks, InfiniteAreaIsRefused) {
  SimpleMesh huge;
  huge.nodes = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  huge.elems = {{1, 2, 3}};
  auto doms = with_coordinates(huge, Array1<int>(1), 1, 1);
  // Moving node 2 along x and node 3 along y makes the area about 1e160 x 1e160 / 2, beyond the
  // double maximum of about 1.8e308, so it becomes infinite although each coordinate is finite.
  doms[0].x(2) = doms[0].y(3) = 1e160;  // the reader refuses such values; the area check stays
  EXPECT_EQ(abort_message([&] { build_element_geometry(doms[0], 1); }),
            korvel::ff("AQUIRE_HGRID: hgrid.gr3: element", 1, "has the area", HUGE_VAL,
               "(coordinates too large)"));
}

}  // namespace
