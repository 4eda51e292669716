// korvel-nprocs: 1 2 3
// Dataset triangles, weights and values at the nodes of a partitioned grid whose nodes lie on
// grid lines, on cell diagonals, on grid points and outside the dataset's grid: every process's
// nodes get the triangles, weights and values (bitwise) of the same nodes numbered globally in
// one process, so the fields gathered by global number agree on any process count.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstring>

#include "fixtures/sflux_files.hpp"
#include "fixtures/subdomain_builder.hpp"
#include "forcing/sflux_datasets.hpp"
#include "forcing/sflux_values.hpp"
#include "runtime/parallel.hpp"
#include "state/forcing_state.hpp"
#include "state/parallel_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

constexpr double deg = 0.017453292519943295;

struct GridCase {
  const char* name;
  bool falling;  // longitudes and latitudes both fall with i and j
};
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class SfluxWeightsMpi : public ::testing::TestWithParam<GridCase> {};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_P(SfluxWeightsMpi, NodesGetTheTrianglesOfTheirGlobalNumbers) {
  TempDir dir(all_processes);
  // Dataset: 5 x 4 points one degree apart over lon 0..4, lat 0..3.
  SfluxFileSpec s = GetParam().falling ? regular_sflux_grid(5, 4, 4, 3, -1, -1)
                                       : regular_sflux_grid(5, 4, 0, 0, 1, 1);
  s.times = {0.0, 1.0};
  s.fields = {{"f", [&](int rec, int i, int j) {
                 return 0.37 * s.lon(i, j) * s.lon(i, j) - 1.3 * s.lat(i, j) + rec;
               }}};
  if (par.myrank == 0) write_sflux_file(sflux_file_path("d", 1), s);
  parallel_barrier();

  // Model grid: nodes every half degree from (-0.5, -0.5) to (5.5, 3.5).
  const SimpleMesh m = rectangle_mesh(12, 8, MeshKind::mixed, 0.5, 0.5, -0.5, -0.5);
  fill_whole_grid(grd, m);
  const Array1<int> map = stripe_map(m, par.nproc);
  auto place = [&](int npa, auto&& global) {
    dom.xlon.resize(npa);
    dom.ylat.resize(npa);
    for (int l = 1; l <= npa; ++l) {
      dom.xlon(l) = m.nodes[global(l) - 1][0] * deg;
      dom.ylat(l) = m.nodes[global(l) - 1][1] * deg;
    }
  };
  // The whole grid in global order, in every process.
  dom.release();
  dom.npa = grd.np_global;
  dom.iplg.resize(dom.npa);
  for (int g = 1; g <= dom.npa; ++g) dom.iplg(g) = g;
  place(dom.npa, [](int g) { return g; });
  sflux_dataset ref;
  ref.name = "d";
  ref.fail_if_missing = true;
  ref.relative_weight = 1.0;
  ref.max_window_hours = 100.0;
  sflux_dataset mine = ref;
  get_dataset_info(ref);
  Array1<double> vref(dom.npa);
  ASSERT_TRUE(get_dataset_values(2451545.0 + 0.4, ref, "f", vref, dom.npa));

  dom = build_rank(grd, map, par.myrank, par.nproc);
  place(dom.npa, [](int l) { return dom.iplg(l); });
  get_dataset_info(mine);
  Array1<double> v(dom.npa);
  ASSERT_TRUE(get_dataset_values(2451545.0 + 0.4, mine, "f", v, dom.npa));
  int diff = 0;
  for (int l = 1; l <= dom.npa; ++l) {
    const int g = dom.iplg(l);
    diff += mine.in_elem_for_out_node(l) != ref.in_elem_for_out_node(g);
    for (int c = 1; c <= 3; ++c) diff += !same_bits(mine.weight(l, c), ref.weight(g, c));
    diff += !same_bits(v(l), vref(g));
  }
  EXPECT_EQ(diff, 0);
  dom.release();
  grd = GridState();
}

const GridCase kCases[] = {{"rising", false}, {"falling", true}};
INSTANTIATE_TEST_SUITE_P(Grids, SfluxWeightsMpi, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
