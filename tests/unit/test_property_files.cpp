// Node property files, Coriolis factors and the diffusivity bounds on one process: values,
// count and range messages with their values, and the edge cases of each file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/subdomain_builder.hpp"
#include "init/property_files.hpp"
#include "state/mixing_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// A 2 x 1 rectangle of triangles (6 nodes, 4 elements) on one process.
class PropertyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    grd = GridState();
    fill_whole_grid(grd, rectangle_mesh(2, 1, MeshKind::triangles));
    dom = build_rank(grd, block_map(grd.ne_global, 1), 0, 1);
    mix = FrictionMixing();
    mix.diffmin.resize(dom.npa);
    mix.diffmax.resize(dom.npa);
  }
  void TearDown() override {
    mix = FrictionMixing();
    dom = Subdomain();
    grd = GridState();
  }
  // A one-value node file of this grid with the given values (counts "4 6" unless given).
  void write_gr3(const std::string& name, const std::vector<double>& v,
                 const std::string& counts = "4 6") {
    std::string s = "title\n" + counts + "\n";
    for (std::size_t i = 0; i < v.size(); ++i)
      s += std::to_string(i + 1) + " 0 0 " + ff_value(v[i]) + "\n";
    dir_.write(name, s);
  }
  static std::string ff_value(double x) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", x);
    return b;
  }
  TempDir dir_;
};

TEST_F(PropertyFileTest, DiffusivityBoundsAreReadInPairs) {
  write_gr3("diffmin.gr3", {1, -2, 3, 3, 0, 1e-6});
  write_gr3("diffmax.gr3", {2, -1, 3, 4, 0, 1e-5});
  read_diffusivity_bounds();
  for (int l = 1; l <= dom.npa; ++l) {
    const int g = dom.iplg(l);
    const double lo[] = {1, -2, 3, 3, 0, 1e-6}, hi[] = {2, -1, 3, 4, 0, 1e-5};
    EXPECT_EQ(mix.diffmin(l), lo[g - 1]);
    EXPECT_EQ(mix.diffmax(l), hi[g - 1]);
  }
}

TEST_F(PropertyFileTest, DiffusivityBoundFaults) {
  write_gr3("diffmin.gr3", {1, 1, 1, 1, 2, 1}, "4 7");
  write_gr3("diffmax.gr3", {1, 1, 1, 1, 1, 1}, "5 6");
  EXPECT_EQ(abort_message([] { read_diffusivity_bounds(); }), "Check diffmin.gr3");
  write_gr3("diffmin.gr3", {1, 1, 1, 1, 2, 1});
  EXPECT_EQ(abort_message([] { read_diffusivity_bounds(); }), "Check diffmax.gr3");
  write_gr3("diffmax.gr3", {1, 1, 1, 1, 1, 1});
  EXPECT_EQ(abort_message([] { read_diffusivity_bounds(); }), " diffmin > diffmax: 5");
}

}  // namespace
