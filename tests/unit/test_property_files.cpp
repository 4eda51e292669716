// Node property files, Coriolis factors and the diffusivity bounds on one process: values,
// count and range messages with their values, the edge cases of each file, and Coriolis
// against an independent computation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/subdomain_builder.hpp"
#include "init/init_locals.hpp"
#include "init/init_phases.hpp"
#include "init/init_scratch.hpp"
#include "init/property_files.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/mixing_state.hpp"
#include "state/momentum_state.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// Converts degrees to radians. The exact comparisons of the beta-plane test use their own product
// instead, since 20 * deg may round differently from 20 * pi / 180.
constexpr double deg = 3.141592653589793 / 180.0;

std::string real(double x) {
  // Seventeen significant digits are enough to read any double back unchanged, so a value written
  // to a file can be compared with EXPECT_EQ after the phase has read it. The longest output, with
  // sign and three-digit exponent, is 24 characters and fits the buffer.
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", x);
  return b;
}

// Value of global node g in a node array of this process.
template <class A>
double at(const A& a, int g) {
  // Searches by global number because the local order of nodes is not assumed to match it. Local
  // indices start at 1.
  for (int l = 1; l <= dom.npa; ++l)
    if (dom.iplg(l) == g) return a(l);
  // A function that returns a value cannot use the fatal ASSERT macros, so the miss is recorded
  // and the test goes on with 0.
  ADD_FAILURE() << "node " << g << " not held";
  return 0;
}

// A one-value node file of the 6-node grid (counts "4 6" unless given).
std::string gr3(const std::vector<double>& v, const std::string& counts = "4 6") {
  // The counts line is independent of the number of values, so a test can announce 7 nodes while
  // the body still holds 6.
  std::string s = "title\n" + counts + "\n";
  for (std::size_t i = 0; i < v.size(); ++i) s += std::to_string(i + 1) + " 0 0 " + real(v[i]) + "\n";
  return s;
}

// A 2 x 1 rectangle of triangles (6 nodes, 4 elements, 9 sides) on one process, with the
// arrays of the property-file phase and every switch off.
class PropertyFileTest : public ::testing::Test {
 protected:
  // The grid must be filled before build_rank, and dom must exist before any array is sized,
  // because the lengths come from dom.npa and dom.nsa. The model state is global, so whatever a
  // test changes here has to be set afresh for the next one.
  void SetUp() override {
    grd = GridState();
    fill_whole_grid(grd, rectangle_mesh(2, 1, MeshKind::triangles));
    dom = build_rank(grd, block_map(grd.ne_global, 1), 0, 1);
    const int npa = dom.npa, nsa = dom.nsa;
    dom.xlon.resize(npa);
    dom.ylat.resize(npa);
    vgrid.nvrt = 3;
    param = Settings();
    param.ics = 1;
    init_local = InitLocals();
    // Zero is the value that makes the phase read adv.gr3, so 1 keeps that file out of the tests
    // that do not ask for it.
    init_local.nadv = 1;
    fld.bed_deform.resize(npa);
    mom.shapiro_side.resize(nsa);
    mom.coriolis_side.resize(nsa);
    mom.iadv.resize(npa);
    mix.hdif.resize(3, npa);
    mix.diffmin.resize(npa);
    mix.diffmax.resize(npa);
    mix.bottom_drag_coef.resize(npa);
    mix.bottom_drag_coef_side.resize(nsa);
    mix.roughness.resize(npa);
    mix.manning_n.resize(npa);
    air.windfactor.resize(npa);
    air.albedo.resize(npa);
    air.water_type.resize(npa);
    init_scratch.rwork.resize(nsa + 20);
    // bfric picks one of three files: 1 reads rough.gr3, 0 drag.gr3 and -1 manning.gr3. As the
    // fixture uses 1, a valid rough.gr3 has to be present for every test that leaves bfric alone.
    param.bfric = 1;
    dir_.write("rough.gr3", gr3({0, 0, 0, 0, 0, 0}));
  }
  void TearDown() override {
    korvel::test::reset_model_state(Settings());
  }
  TempDir dir_;
};

// One file of the phase: the switch that reads it, its values and what must come of them.
struct FileCase {
  std::string name;
  std::string file;
  std::function<void()> set;          // switches on the reading of the file
  std::vector<double> values;         // the file's node values
  std::string message;                // the abort message; empty: the phase passes
  std::function<void()> verify = {};  // checks of a passing case
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in place of a dump
// of the object's bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class PropertyValueTest : public PropertyFileTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(PropertyValueTest, ValueOrMessage) {
  const FileCase& c = GetParam();
  // The switch comes first because the heat cases write albedo.gr3 and watertype.gr3 from inside
  // it. For them c.file is a dummy name and c.values is empty.
  c.set();
  dir_.write(c.file, gr3(c.values));
  if (c.message.empty()) {
    init_property_files();
    if (c.verify) c.verify();
  } else {
    // The whole text is compared, including the leading blank and the way numbers are printed, so
    // a change of number format fails here too.
    EXPECT_EQ(abort_message([] { init_property_files(); }), c.message);
  }
}

const std::vector<double> ones{1, 1, 1, 1, 1, 1};
// Takes the vector by value, so the shared ones stays as it is. Nodes count from 1: with(ones, 4,
// 3.0) gives {1, 1, 1, 3, 1, 1}.
std::vector<double> with(std::vector<double> v, int node, double x) {
  v[static_cast<std::size_t>(node - 1)] = x;
  return v;
}

auto adv = [] { init_local.nadv = 0; };
auto hdif = [] { param.ihdif = 1; };
auto drag = [] { param.bfric = 0; };
auto manning = [] { param.bfric = -1; };
// Both switches are needed. The case wind_not_read_nws0 sets iwindoff alone, puts a refused value
// in the file and still expects a factor of 1 at every node.
auto wind = [] { param.nws = 1; param.iwindoff = 1; };
auto bdef = [] { param.imm = 1; };
auto heat = [] { param.ihconsv = 1; };
// One switch reads two files, so this builds a setter that writes both. The capture is by value
// because the vectors passed in are temporaries that are gone when the test runs.
auto heat_files = [](const std::vector<double>& albedo, const std::vector<double>& wtype) {
  return [=] {
    param.ihconsv = 1;
    write_file("albedo.gr3", gr3(albedo));
    write_file("watertype.gr3", gr3(wtype));
  };
};

// A refused case changes one node of an otherwise valid file, so the node number or value in the
// message can come only from that node.
INSTANTIATE_TEST_SUITE_P(
    Files, PropertyValueTest,
    ::testing::Values(
        FileCase{"adv_truncated", "adv.gr3", adv, {2.7, -0.5, 0, 1, 1.99, 2}, "",
                 [] {
                   // The fraction is dropped toward zero: 2.7 becomes 2, 1.99 becomes 1 and -0.5
                   // becomes 0. That is why -0.5 passes here while -1 is refused.
                   const int want[] = {2, 0, 0, 1, 1, 2};
                   for (int g = 1; g <= 6; ++g) EXPECT_EQ(at(mom.iadv, g), want[g - 1]);
                 }},
        FileCase{"adv_3_refused", "adv.gr3", adv, with(ones, 4, 3.0), " Unknown iadv 4"},
        FileCase{"adv_minus1_refused", "adv.gr3", adv, with(ones, 2, -1.0), " Unknown iadv 2"},
        FileCase{"adv_huge_refused", "adv.gr3", adv, with(ones, 5, 1e300), " Unknown iadv 5"},
        FileCase{"adv_huge_negative", "adv.gr3", adv, with(ones, 5, -3e10), " Unknown iadv 5"},
        FileCase{"hdif_column", "hdif.gr3", hdif, {0, 1, 2, 3, 4, 5}, "",
                 [] {
                   // Node g holds g - 1 in the file, and that one value must fill all three levels
                   // of its column.
                   for (int l = 1; l <= dom.npa; ++l)
                     for (int k = 1; k <= 3; ++k) EXPECT_EQ(mix.hdif(k, l), dom.iplg(l) - 1);
                 }},
        FileCase{"hdif_negative", "hdif.gr3", hdif, with(ones, 3, -0.5), " hdif out of bound: -0.5 3"},
        FileCase{"drag_sides", "drag.gr3", drag, {1, 2, 3, 4, 5, 6}, "",
                 [] {
                   // A side takes the mean of its two end nodes, and node g holds the value g: the
                   // side between nodes 1 and 4 gets 2.5. Halves are exact in binary, so EXPECT_EQ
                   // is fit.
                   for (int j = 1; j <= dom.nsa; ++j)
                     EXPECT_EQ(mix.bottom_drag_coef_side(j),
                               (dom.iplg(dom.isidenode(1, j)) + dom.iplg(dom.isidenode(2, j))) / 2.0);
                 }},
        FileCase{"drag_negative", "drag.gr3", drag, with(ones, 6, -1e-3), " Negative bottom drag -0.001"},
        FileCase{"manning_negative", "manning.gr3", manning, with(ones, 1, -2), " Negative Manning -2.0"},
        FileCase{"wind_zero_accepted", "windfactor.gr3", wind, with(ones, 2, 0.0), "",
                 [] { EXPECT_EQ(at(air.windfactor, 2), 0.0); }},
        FileCase{"wind_negative", "windfactor.gr3", wind, with(ones, 2, -1e-9),
                 " Wind scaling factor must be positive: 2 -1e-09"},
        FileCase{"wind_not_read_nws0", "windfactor.gr3", [] { param.iwindoff = 1; },
                 with(ones, 2, -1.0), "",
                 [] { for (int l = 1; l <= dom.npa; ++l) EXPECT_EQ(air.windfactor(l), 1.0); }},
        FileCase{"bdef_unchecked", "bdef.gr3", bdef, {-5, 0, 1, 2, 3, 4}, "",
                 [] { EXPECT_EQ(at(fld.bed_deform, 1), -5.0); }},
        FileCase{"watertype_truncated", "unused.gr3", heat_files(ones, {7.9, 1, 2.5, 3, 4, 7}), {}, "",
                 [] {
                   // Types lose their fraction as well: 7.9 counts as 7 and 2.5 as 2. The
                   // neighbouring cases fix the limits, with 0.99 and 8.0 both refused.
                   const int want[] = {7, 1, 2, 3, 4, 7};
                   for (int g = 1; g <= 6; ++g)
                     EXPECT_EQ(at(air.water_type, g), want[g - 1]);
                 }},
        FileCase{"watertype_099", "unused.gr3", heat_files(ones, with(ones, 3, 0.99)), {},
                 " Unknown water type: 3 0.99"},
        FileCase{"watertype_8", "unused.gr3", heat_files(ones, with(ones, 3, 8.0)), {},
                 " Unknown water type: 3 8.0"},
        FileCase{"watertype_huge", "unused.gr3", heat_files(ones, with(ones, 6, 1e300)), {},
                 " Unknown water type: 6 1e+300"},
        FileCase{"albedo_above_1", "unused.gr3", heat_files(with(ones, 4, 1.5), ones), {},
                 " Albedo out of bound: 4 1.5"},
        FileCase{"albedo_negative", "unused.gr3", heat_files(with(ones, 1, -0.1), ones), {},
                 " Albedo out of bound: 1 -0.1"}),
    [](const ::testing::TestParamInfo<FileCase>& i) { return i.param.name; });

TEST_F(PropertyFileTest, CountMessages) {
  struct C { std::function<void()> set; std::string file; };
  const C cases[] = {{[] { param.imm = 1; }, "bdef.gr3"},     {[] { param.ishapiro = -1; }, "shapiro.gr3"},
                     {[] { param.ihdif = 1; }, "hdif.gr3"},    {[] { init_local.nadv = 0; }, "adv.gr3"},
                     {[] { param.bfric = 0; }, "drag.gr3"},    {[] { param.bfric = 1; }, "rough.gr3"},
                     {[] { param.bfric = -1; }, "manning.gr3"}, {[] { param.nws = 1; param.iwindoff = 1; }, "windfactor.gr3"},
                     {[] { param.ihconsv = 1; }, "albedo.gr3"}};
  for (const C& c : cases) {
    SCOPED_TRACE(c.file);
    // Each turn starts from a fresh state, or the switch of the previous turn would still read its
    // bad file and could abort with the wrong name. The directory is kept between turns, but SetUp
    // writes a good rough.gr3 over the bad one.
    TearDown();
    SetUp();
    c.set();
    dir_.write(c.file, gr3(ones, "4 7"));
    EXPECT_EQ(abort_message([] { init_property_files(); }), "Check " + c.file);
  }
  TearDown();
  SetUp();
  param.ihconsv = 1;
  // The albedo file is valid here, so the phase gets past it and the stop comes from the second
  // file. This time the element count is wrong and the node count right.
  dir_.write("albedo.gr3", gr3(ones));
  dir_.write("watertype.gr3", gr3(ones, "5 6"));
  EXPECT_EQ(abort_message([] { init_property_files(); }), "Check watertype.gr3");
}

TEST_F(PropertyFileTest, ShapiroSideMeans) {
  param.ishapiro = -1;
  dir_.write("shapiro.gr3", gr3({0, 1, 0, 1, 0, 1}));  // every side joins a 0 and a 1? not all
  init_property_files();
  for (int j = 1; j <= dom.nsa; ++j) {
    // Even nodes hold 1 and odd nodes 0, so a side must get 0, 0.5 or 1 according to how many of
    // its ends are even.
    const int p = dom.iplg(dom.isidenode(1, j)), q = dom.iplg(dom.isidenode(2, j));
    EXPECT_EQ(mom.shapiro_side(j), ((p % 2 == 0) + (q % 2 == 0)) / 2.0);
  }
  dir_.write("shapiro.gr3", gr3({0, 1.2, 0, 0, 0, 0}));
  EXPECT_EQ(abort_message([] { init_property_files(); }), "INIT: shapiro>0.125");
  // The refused shapiro.gr3 is still on disk, so passing with ishapiro = 1 also shows that the
  // constant is used without reading the file.
  param.ishapiro = 1;
  init_local.shapiro = 0.25;
  init_property_files();
  for (int j = 1; j <= dom.nsa; ++j) EXPECT_EQ(mom.shapiro_side(j), 0.25);
}

TEST_F(PropertyFileTest, DiffusivityBoundsAreReadInPairs) {
  // Only the order within a pair matters: equal bounds pass (3 and 3, 0 and 0), and so do negative
  // ones (-2 and -1).
  const std::vector<double> lo{1, -2, 3, 3, 0, 1e-6}, hi{2, -1, 3, 4, 0, 1e-5};
  dir_.write("diffmin.gr3", gr3(lo));
  dir_.write("diffmax.gr3", gr3(hi));
  read_diffusivity_bounds();
  for (int g = 1; g <= 6; ++g) {
    EXPECT_EQ(at(mix.diffmin, g), lo[g - 1]);
    EXPECT_EQ(at(mix.diffmax, g), hi[g - 1]);
  }
}

TEST_F(PropertyFileTest, DiffusivityBoundFaults) {
  // Three faults are present at once and removed one by one, which fixes the order of the checks:
  // the header of diffmin, then that of diffmax, then the values. Node 5 has a minimum of 2
  // against a maximum of 1.
  dir_.write("diffmin.gr3", gr3(with(ones, 5, 2), "4 7"));
  dir_.write("diffmax.gr3", gr3(ones, "5 6"));
  EXPECT_EQ(abort_message([] { read_diffusivity_bounds(); }), "Check diffmin.gr3");
  dir_.write("diffmin.gr3", gr3(with(ones, 5, 2)));
  EXPECT_EQ(abort_message([] { read_diffusivity_bounds(); }), "Check diffmax.gr3");
  dir_.write("diffmax.gr3", gr3(ones));
  EXPECT_EQ(abort_message([] { read_diffusivity_bounds(); }), " diffmin > diffmax: 5");
}

// "hgrid.ll" with the given latitudes (longitude -70 - i).
std::string hgrid_ll(const std::vector<double>& lat) {
  std::string s = "ll\n4 6\n";
  for (std::size_t i = 0; i < lat.size(); ++i)
    s += std::to_string(i + 1) + " " + real(-70.0 - double(i)) + " " + real(lat[i]) + "\n";
  return s;
}

TEST_F(PropertyFileTest, CoriolisConstant) {
  // No hgrid.ll is written in this test, so the constant mode has to work without one.
  init_local.ncor = 0;
  init_local.coriolis_const = 1.25e-4;
  init_property_files();
  for (int j = 1; j <= dom.nsa; ++j) EXPECT_EQ(mom.coriolis_side(j), 1.25e-4);
  EXPECT_FALSE(dir_.exists("coriolis.out"));
}

TEST_F(PropertyFileTest, CoriolisBetaPlane) {
  init_local.ncor = 1;
  init_local.cpp_lat = 20.0;
  const std::vector<double> lat{20, 20, 10, 20, 20, 30};
  dir_.write("hgrid.ll", hgrid_ll(lat));
  init_property_files();
  // Multiplied out as 20 * pi / 180 because the factors below are compared exactly, and a last-bit
  // difference in s0 would break them.
  const double s0 = 20.0 * 3.141592653589793 / 180.0;
  const double fc = 1.4584e-4 * std::sin(s0), beta = 1.4584e-4 * std::cos(s0);
  const std::vector<std::string> out = lines_of(dir_.read("coriolis.out"));
  ASSERT_EQ(static_cast<int>(out.size()), dom.nsa);
  int at_fc = 0;
  for (int j = 1; j <= dom.nsa; ++j) {
    const int p = dom.iplg(dom.isidenode(1, j)), q = dom.iplg(dom.isidenode(2, j));
    EXPECT_DOUBLE_EQ(at(dom.ylat, p), lat[p - 1] * deg);
    // Uses the latitudes the phase stored, not the table above, so the expected value starts from
    // the same rounded numbers.
    const double phi = (at(dom.ylat, p) + at(dom.ylat, q)) / 2;
    // The factor is linear about s0. A side between latitudes 10 and 20 has its mean 5 degrees
    // below s0, so fc is lowered by beta times 5 degrees in radians.
    EXPECT_EQ(mom.coriolis_side(j), fc + beta * (phi - s0));
    if (lat[p - 1] == 20 && lat[q - 1] == 20) {
      EXPECT_EQ(mom.coriolis_side(j), fc);
      ++at_fc;
    }
    // Each line of coriolis.out holds the side number, the longitude and latitude of the side's
    // first node in degrees, and the factor. The factor must read back to the same double.
    double jj = 0, lon = 0, la = 0, f = 0;
    ASSERT_EQ(std::sscanf(out[static_cast<std::size_t>(j - 1)].c_str(), "%lf %lf %lf %lf", &jj,
                          &lon, &la, &f), 4);
    EXPECT_EQ(jj, j);
    EXPECT_NEAR(lon, -70.0 - (p - 1), 1e-12);
    EXPECT_NEAR(la, lat[p - 1], 1e-12);
    EXPECT_EQ(f, mom.coriolis_side(j));
  }
  // Guards the exact check in the loop against never being reached.
  EXPECT_GE(at_fc, 3);
}

TEST_F(PropertyFileTest, CoriolisOnTheSphere) {
  param.ics = 2;
  init_local.ncor = 1;
  // Nodes 1 and 4 (one side) at 10 and 30 degrees; nodes 2, 3, 5, 6 on the equator.
  dir_.write("hgrid.ll", hgrid_ll({10, 0, 0, 30, 0, 0}));
  init_property_files();
  int equator = 0, pair = 0;
  for (int j = 1; j <= dom.nsa; ++j) {
    const int p = dom.iplg(dom.isidenode(1, j)), q = dom.iplg(dom.isidenode(2, j));
    if ((p == 1 && q == 4) || (p == 4 && q == 1)) {
      // The latitudes are averaged before the sine is taken: sin(20) is 0.34202, while the mean of
      // sin(10) and sin(30) is 0.33682. The gap times 1.4584e-4 is about 7.6e-7, which the next
      // check tells apart with its limit of 1e-7.
      EXPECT_NEAR(mom.coriolis_side(j), 1.4584e-4 * std::sin(20 * deg), 1e-19);
      EXPECT_GT(std::fabs(mom.coriolis_side(j) -
                          1.4584e-4 * (std::sin(10 * deg) + std::sin(30 * deg)) / 2), 1e-7);
      ++pair;
    }
    // With both ends on the equator the mean latitude is exactly 0 and so is its sine, so no
    // tolerance is needed.
    if (p != 1 && p != 4 && q != 1 && q != 4) {
      EXPECT_EQ(mom.coriolis_side(j), 0.0);
      ++equator;
    }
  }
  // Exactly one side joins nodes 1 and 4. Without these counts the test would pass even if neither
  // branch had run.
  EXPECT_EQ(pair, 1);
  EXPECT_GE(equator, 2);
}

}  // namespace
