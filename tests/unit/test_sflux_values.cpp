// Input-grid triangles and weights, the time bracket, values at a model time and the blend of
// two sources.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures/sflux_files.hpp"
#include "forcing/sflux_datasets.hpp"
#include "forcing/sflux_values.hpp"
#include "forcing/sflux_weights.hpp"
#include "state/forcing_state.hpp"
#include "state/subdomain_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::regular_sflux_grid;
using korvel::test::SfluxFileSpec;
using korvel::test::sflux_file_path;
using korvel::test::TempDir;
using korvel::test::write_sflux_file;

namespace {

constexpr double deg = 0.017453292519943295;
constexpr double day0 = 2451545.0;  // 2000-01-01

// Model nodes at the given positions in degrees.
void set_nodes(const std::vector<std::pair<double, double>>& pos) {
  dom.release();
  dom.npa = static_cast<int>(pos.size());
  dom.xlon.resize(dom.npa);
  dom.ylat.resize(dom.npa);
  dom.iplg.resize(dom.npa);
  for (int k = 1; k <= dom.npa; ++k) {
    dom.xlon(k) = pos[k - 1].first * deg;
    dom.ylat(k) = pos[k - 1].second * deg;
    dom.iplg(k) = 100 + k;
  }
}

// The linear field 5 + 2 lon + 3 lat (degrees) plus 10 per record.
double plane(int rec, double lon, double lat) { return 5.0 + 2.0 * lon + 3.0 * lat + 10.0 * (rec - 1); }

SfluxFileSpec plane_file(int nx, int ny, double lon0, double lat0, std::vector<double> times) {
  SfluxFileSpec s = regular_sflux_grid(nx, ny, lon0, lat0, 1.0, 1.0);
  s.times = std::move(times);
  s.fields = {{"f", [=](int rec, int i, int j) { return plane(rec, lon0 + i - 1, lat0 + j - 1); }}};
  return s;
}

sflux_dataset set_up(const std::string& name, double weight = 1.0, bool fail = true,
                     bool second_source = false) {
  sflux_dataset d;
  d.name = name;
  d.fail_if_missing = fail;
  d.relative_weight = weight;
  d.max_window_hours = 168.0;
  get_dataset_info(d, second_source);
  return d;
}

class SfluxValues : public ::testing::Test {
 protected:
  void TearDown() override { dom.release(); }
  TempDir dir_;
};

TEST_F(SfluxValues, ThreeByTwoGridCentreOfCellTwo) {
  write_sflux_file(sflux_file_path("g", 1), regular_sflux_grid(3, 2, 0, 0, 1, 1));
  set_nodes({{1.5, 0.5}, {2.1, 0.5}});
  sflux_dataset d = set_up("g");
  EXPECT_EQ(d.num_elems, 4);
  EXPECT_EQ(d.in_elem_for_out_node(1), 3);
  EXPECT_NEAR(d.weight(1, 1), 0.5, 1e-15);
  EXPECT_NEAR(d.weight(1, 2), 0.5, 1e-15);
  EXPECT_NEAR(d.weight(1, 3), 0.0, 1e-15);
  // 0.1 degree east of the grid: closest triangle, one weight negative.
  EXPECT_EQ(d.in_elem_for_out_node(2), 4);
  EXPECT_LT(std::min({d.weight(2, 1), d.weight(2, 2), d.weight(2, 3)}), 0.0);
  EXPECT_NEAR(d.weight(2, 1) + d.weight(2, 2) + d.weight(2, 3), 1.0, 1e-14);
}

TEST_F(SfluxValues, TrianglesOnEdgesTakeTheLowestNumber) {
  // On the diagonal of cell (1, 1), on the edge between cells (1, 1) and (2, 1), on the grid
  // point (2, 2) shared by six triangles and on the diagonal of cell (3, 2): the lowest number
  // wins wherever the search starts.
  write_sflux_file(sflux_file_path("t", 1), regular_sflux_grid(4, 3, 0, 0, 1, 1));
  set_nodes({{0.5, 0.5}, {1.0, 0.25}, {1.0, 1.0}, {2.5, 1.5}, {1.0, 1.0}, {0.5, 0.5}});
  sflux_dataset d = set_up("t");
  const int want[] = {1, 2, 1, 11, 1, 1};
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(d.in_elem_for_out_node(k), want[k - 1]) << k;
}

TEST_F(SfluxValues, FallingLatitudesStopAtNodeOne) {
  SfluxFileSpec s = regular_sflux_grid(3, 3, 0, 2, 1, -1);
  write_sflux_file(sflux_file_path("f", 1), s);
  set_nodes({{0.5, 0.5}});
  const std::string m = abort_message([] { set_up("f"); });
  EXPECT_EQ(m.rfind(" Could not find suitable element in input  grid for output node # 1 ", 0), 0u) << m;
}

TEST(SfluxWeights, FillLongitudesFlaggedInDegreesAndStopWhenUsed) {
  Array2<double> lon(3, 2), lat(3, 2);
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 3; ++i) lon(i, j) = i - 1, lat(i, j) = j - 1;
  lon(3, 2) = double(-9.99e20f);
  lon(3, 1) = -9.8e20;
  const std::vector<char> flagged = flag_fill_longitudes(lon, 3, 2);
  EXPECT_EQ(flagged, (std::vector<char>{0, 0, 0, 0, 0, 0, 1}));
  // On a sound grid with point 6 flagged: a node in triangle 1 passes, one in triangle 4 stops.
  lon(3, 2) = 2.0, lon(3, 1) = 2.0;
  Array1<int> ni(6), nj(6), elem(2);
  Array2<int> num(3, 2), en(4, 3);
  build_node_indices(ni, nj, num, 6, 3, 2);
  build_element_nodes(en, num, 3, 2, 4);
  Array1<double> x(2), y(2);
  x(1) = 0.25, y(1) = 0.5, x(2) = 1.75, y(2) = 0.5;
  Array2<double> w(2, 3);
  EXPECT_NO_THROW(get_weight(lon, lat, x, y, en, ni, nj, 3, 2, 4, 6, 1, flagged, elem, w));
  const std::string m = abort_message(
      [&] { get_weight(lon, lat, x, y, en, ni, nj, 3, 2, 4, 6, 2, flagged, elem, w); });
  EXPECT_EQ(m, " Bad x-y flag from input grid for output node # 2 x_out, y_out =  1.75 0.5"
               " in_elem_for_out_node, ae_min =  4 0.0");
}

TEST_F(SfluxValues, LinearFieldReproducedInsideAndInTime) {
  write_sflux_file(sflux_file_path("p", 1), plane_file(6, 5, -3.0, 40.0, {0.0, 1.0}));
  std::vector<std::pair<double, double>> pos;
  for (int k = 0; k < 40; ++k) pos.push_back({-3.0 + 0.123 * k, 40.0 + 0.0977 * k});
  set_nodes(pos);
  sflux_dataset d = set_up("p");
  Array1<double> v(dom.npa);
  ASSERT_TRUE(get_dataset_values(day0 + 0.3, d, "f", v, dom.npa));
  // r is 0.3 to the precision of a day number.
  const double r = time_fraction(day0 + 0.3, day0, day0 + 1.0);
  EXPECT_NEAR(r, 0.3, 1e-9);
  for (int k = 1; k <= dom.npa; ++k)
    EXPECT_NEAR(v(k), plane(1, pos[k - 1].first, pos[k - 1].second) + 10.0 * r, 1e-12) << k;
}

TEST(SfluxBracket, IntervalsAndFraction) {
  Array1<double> t(4);
  t(1) = 1.0, t(2) = 2.0, t(3) = 2.0, t(4) = 3.0;
  auto b = find_time_bracket(2.0, t, 4);
  EXPECT_TRUE(b.got_bracket);
  EXPECT_EQ(b.i, 1);
  EXPECT_EQ(time_fraction(2.0, t(1), t(2)), 1.0);
  EXPECT_EQ(find_time_bracket(1.0, t, 4).i, 1);
  EXPECT_EQ(time_fraction(1.0, t(1), t(2)), 0.0);
  EXPECT_EQ(time_fraction(2.0, t(2), t(3)), 0.0);  // equal times
  b = find_time_bracket(3.5, t, 4);
  EXPECT_FALSE(b.got_bracket);
  EXPECT_EQ(b.i, 3);
  b = find_time_bracket(1.0, t, 1);
  EXPECT_FALSE(b.got_bracket);
  EXPECT_EQ(b.i, 0);
}

TEST_F(SfluxValues, WindowAndMissingTimeMessages) {
  write_sflux_file(sflux_file_path("w", 1), plane_file(3, 3, 0, 0, {0.0, 7.0, 7.5}));
  set_nodes({{0.5, 0.5}});
  sflux_dataset d = set_up("w");
  Array1<double> v(1);
  // Seven days is exactly the window: not suitable.
  std::string m = abort_message([&] { get_dataset_values(day0 + 1.0, d, "f", v, 1); });
  EXPECT_EQ(m, " no appropriate time exists for:  w" + std::string(49, ' ') +
                   " time_now =  2451546.0 first time available =  2451545.0 last time available = "
                   " 2451552.5 got_bracket =  T got_suitable_bracket =  F , window_hours =  168.0"
                   " max_window_hours =  168.0 time_1 =  2451545.0 time_2 =  2451552.0");
  m = abort_message([&] { get_dataset_values(day0 + 8.0, d, "f", v, 1); });
  EXPECT_EQ(m.substr(m.size() - 42), "got_bracket =  F got_suitable_bracket =  F");
  d.max_window_hours = 168.5;
  EXPECT_TRUE(get_dataset_values(day0 + 1.0, d, "f", v, 1));
  d.fail_if_missing = false;
  v(1) = -1.0;
  EXPECT_FALSE(get_dataset_values(day0 + 8.0, d, "f", v, 1));
  EXPECT_EQ(v(1), -1.0);
}

TEST_F(SfluxValues, HeldRecordsGiveTheSameBits) {
  write_sflux_file(sflux_file_path("h", 1), plane_file(5, 4, 0, 0, {0.0, 1.0, 2.0, 3.0}));
  set_nodes({{0.3, 0.7}, {3.2, 2.9}, {1.7, 1.1}});
  sflux_dataset a = set_up("h");
  Array1<double> va(3), vb(3);
  for (double t : {0.25, 0.75, 1.5, 1.0, 2.9, 0.1}) {
    sflux_dataset fresh = set_up("h");
    ASSERT_TRUE(get_dataset_values(day0 + t, a, "f", va, 3));
    ASSERT_TRUE(get_dataset_values(day0 + t, fresh, "f", vb, 3));
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(va(k), vb(k)) << t << " " << k;
    EXPECT_LE(a.held.size(), 2u);
  }
}

TEST_F(SfluxValues, BlendOfTwoSources) {
  // Source 1 everywhere, source 2 (value + 100) covers lon 0..2, lat 0..2 only; a NaN in source 2
  // outside its nodes' triangles does not matter.
  write_sflux_file(sflux_file_path("s1", 1), plane_file(6, 6, -1, -1, {0.0, 1.0}));
  SfluxFileSpec s2 = plane_file(3, 3, 0, 0, {0.0, 1.0});
  s2.fields = {{"f", [](int rec, int i, int j) { return plane(rec, i - 1, j - 1) + 100.0; }}};
  write_sflux_file(sflux_file_path("s2", 1), s2);
  set_nodes({{0.5, 0.5}, {2.0, 2.0}, {2.001, 1.0}, {3.5, 3.5}});
  sflux_dataset d1 = set_up("s1", 1.0), d2 = set_up("s2", 99.0, true, true);
  Array1<double> v(4), x1(4);
  blend_dataset_values(day0, d1, d2, true, true, "f", v, 4);
  get_dataset_values(day0, d1, "f", x1, 4);
  EXPECT_DOUBLE_EQ(v(1), (x1(1) + 99.0 * (x1(1) + 100.0)) / 100.0);
  EXPECT_DOUBLE_EQ(v(2), (x1(2) + 99.0 * (x1(2) + 100.0)) / 100.0);  // on the corner: inside
  EXPECT_EQ(v(3), x1(3));
  EXPECT_EQ(v(4), x1(4));
  blend_dataset_values(day0, d1, d2, true, false, "f", v, 4);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(v(k), x1(k));
  d1.relative_weight = 0.0;
  blend_dataset_values(day0, d1, d2, true, true, "f", v, 4);
  EXPECT_EQ(v(4), x1(4));
  EXPECT_DOUBLE_EQ(v(1), x1(1) + 100.0);
  EXPECT_EQ(abort_message([&] { blend_dataset_values(day0, d1, d2, false, true, "f", v, 4); }),
            "missing data_1: f" + std::string(49, ' '));
}

TEST_F(SfluxValues, NonFiniteValuesStopUnlessSourceTwoHasNoSay) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  SfluxFileSpec s1 = plane_file(4, 4, 0, 0, {0.0, 1.0});
  write_sflux_file(sflux_file_path("n1", 1), s1);
  SfluxFileSpec s2 = plane_file(4, 4, 0, 0, {0.0, 1.0});
  s2.lon = [](int i, int) { return 1.0 + 0.5 * (i - 1); };  // covers lon 1..2.5
  s2.fields = {{"f", [=](int, int i, int) { return i == 1 ? nan : 1.0; }}};
  write_sflux_file(sflux_file_path("n2", 1), s2);
  Array1<double> v(1);
  // Node 1 lies west of source 2, whose nearest triangle has NaN corners: x1 there.
  set_nodes({{0.5, 0.5}});
  sflux_dataset d1 = set_up("n1"), d2 = set_up("n2", 99.0, true, true);
  blend_dataset_values(day0, d1, d2, true, true, "f", v, 1);
  EXPECT_EQ(v(1), plane(1, 0.5, 0.5));
  // A node inside source 2 in a cell with NaN corners stops the run when the record is read,
  // naming the file, the record and the point.
  set_nodes({{1.2, 0.5}});
  d1 = set_up("n1"), d2 = set_up("n2", 99.0, true, true);
  const std::string m = abort_message([&] { blend_dataset_values(day0, d1, d2, true, true, "f", v, 1); });
  EXPECT_EQ(m, " sflux: variable f of sflux/n2.001.nc, record 1, at point (i, j) = (1, 1) is not finite: NaN");
  // As the first source it has a say everywhere: the NaN corner of node 1's triangle stops.
  set_nodes({{0.5, 0.5}});
  d1 = set_up("n2");
  EXPECT_EQ(abort_message([&] { get_dataset_values(day0, d1, "f", v, 1); }),
            " sflux: variable f of sflux/n2.001.nc, record 1, at point (i, j) = (1, 1) is not finite: NaN");
}

}  // namespace
