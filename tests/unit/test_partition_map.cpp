// The element-to-process map file and the pre-processing centre files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "fixtures/subdomain_builder.hpp"
#include "grid/geometry.hpp"
#include "grid/global_to_local.hpp"
#include "grid/sides.hpp"
#include "runtime/freefmt.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// Restores the process-wide state a test changes.
struct StateGuard {
  // The members copy the globals when the guard is constructed, so a test declares it before its
  // first change. The destructor then writes the copies back on every way out of the test body,
  // including the early return of a failed ASSERT.
  GridState g = grd;
  Subdomain d = dom;
  Settings s = param;
  int rank = par.myrank;
  ~StateGuard() {
    grd = g;
    dom = d;
    param = s;
    par.myrank = rank;
  }
};

}  // namespace

TEST(ExpField, ExponentForm) {
  struct Case {
    double v;
    int w, d;
    const char* text;
  };
  // The result is right-aligned in w columns with d digits after the point. 0.99996 rounds to
  // 1.0000 at four digits, so the mantissa is shifted back to 0.1000 and the exponent goes up to
  // +01. 1e-101 is 0.1E-100, whose three-digit exponent takes the place of the E so that the width
  // stays 12.
  const Case cases[] = {
      {1234.5, 12, 4, "  0.1235E+04"},
      {0.0, 12, 4, "  0.0000E+00"},
      {-0.000123456, 12, 4, " -0.1235E-03"},
      {0.99996, 12, 4, "  0.1000E+01"},
      {0.125, 10, 2, "  0.13E+00"},  // an exact half rounds away from zero
      {-0.125, 10, 2, " -0.13E+00"},
      {0.12345, 12, 4, "  0.1235E+00"},  // the double lies just above the half
      {0.12355, 12, 4, "  0.1235E+00"},  // the double lies just below the half
      {1e-100, 12, 4, "  0.1000E-99"},
      {1e-101, 12, 4, "  0.1000-100"},
      {3.141592653589793, 22, 14, "  0.31415926535898E+01"},
      {-6378206.4, 22, 14, " -0.63782064000000E+07"},
  };
  for (const Case& c : cases) EXPECT_EQ(exp_field(c.v, c.w, c.d), c.text) << c.v;
}

TEST(GlobalToLocal, OneLinePerElementWideFieldsWiden) {
  StateGuard keep;
  TempDir dir;
  std::filesystem::create_directory("outputs");
  grd.ne_global = 4;
  dom.iegrpv.resize(4);
  dom.iegrpv(1) = 0;
  dom.iegrpv(2) = 3;
  // Five digits fill the whole rank field, so this line grows by one column to keep a blank after
  // the element number; ranks 0 and 3 are padded to five columns.
  dom.iegrpv(3) = 12345;
  dom.iegrpv(4) = 3;
  par.myrank = 0;
  write_global_to_local();
  EXPECT_EQ(dir.read("outputs/global_to_local.prop"),
            "       1    0\n       2    3\n       3 12345\n       4    3\n");
  // Without this removal the file from rank 0 would still be there and the check for rank 1 could
  // not pass.
  std::filesystem::remove("outputs/global_to_local.prop");
  par.myrank = 1;  // only process 0 writes
  write_global_to_local();
  EXPECT_FALSE(dir.exists("outputs/global_to_local.prop"));
  par.myrank = 0;
  // The directory is empty by now, which this call needs in order to remove it. With no directory
  // the file cannot be opened, and the stop has to name its path.
  std::filesystem::remove("outputs");
  const std::string msg = abort_message([] { write_global_to_local(); });
  EXPECT_NE(msg.find("outputs/global_to_local.prop"), std::string::npos) << msg;
}

// The unit square of two triangles with depths 1..4: five sides and two centres.
TEST(CentersBp, PlaneAndSphericalGrids) {
  StateGuard keep;
  SimpleMesh m;
  m.nodes = {{0, 0, 1}, {1, 0, 2}, {1, 1, 3}, {0, 1, 4}};
  m.elems = {{1, 2, 3}, {1, 3, 4}};
  GridState g;
  fill_whole_grid(g, m);
  TempDir dir;
  dir.write("hgrid.gr3", gr3_text(m));
  for (int ics : {1, 2}) {
    param.ics = ics;
    // The whole subdomain is replaced on each pass, so nothing computed for the plane grid reaches
    // the spherical one.
    dom = build_rank(g, block_map(2, 1), 0, 1);
    read_node_coordinates(dom, 4, ics, 6378206.4, 6356583.8, "hgrid.gr3");
    build_element_geometry(dom, ics);
    build_side_tables(dom, ics);
    write_centers_bp();
    if (ics == 1) {
      // Side j of a triangle lies opposite its node j: side 1 joins nodes 2 and 3, giving the
      // midpoint (1, 0.5) and the depth (2 + 3) / 2 = 2.5. The second triangle adds only sides 4
      // and 5, since the diagonal is already side 2.
      EXPECT_EQ(dir.read("sidecenters.bp"),
                " Sidegrid\n 5\n 1 1.0 0.5 2.5\n 2 0.5 0.5 2.0\n 3 0.5 0.0 1.5\n"
                " 4 0.5 1.0 3.5\n 5 0.0 0.5 2.5\n");
      EXPECT_EQ(dir.read("centers.bp"),
                " centers pts\n 2\n"
                "           1   0.66666666666667E+00   0.33333333333333E+00  0.1000E+01\n"
                "           2   0.33333333333333E+00   0.66666666666667E+00  0.1000E+01\n");
    } else {
      // The mesh coordinates count as degrees here and the files hold radians in single precision.
      const float r = static_cast<float>(deg2rad);
      const float h = static_cast<float>(0.5 * deg2rad);
      const float t1 = static_cast<float>((deg2rad + deg2rad + 0.0) / 3.0);
      const float t2 = static_cast<float>((0.0 + deg2rad + 0.0) / 3.0);
      // Two header lines come first, so index 2 is side 1 and index 6 is side 5.
      EXPECT_EQ(lines_of(dir.read("sidecenters.bp"))[2], ff(1, r, h, 2.5f));
      EXPECT_EQ(lines_of(dir.read("sidecenters.bp"))[6], ff(5, 0.0f, h, 2.5f));
      const auto c = lines_of(dir.read("centers.bp"));
      ASSERT_EQ(c.size(), 4u);
      EXPECT_EQ(c[0], " centers pts");
      EXPECT_EQ(c[2], ff(1, t1, t2, 1.0f));
      EXPECT_EQ(c[3], ff(2, t2, t1, 1.0f));
    }
  }
}
