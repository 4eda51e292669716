// Kernels of the tracer transport: the superbee limiter and the tracer value beyond an
// open-boundary side for each boundary type.
#include <gtest/gtest.h>

#include "runtime/freefmt.hpp"
#include "state/array.hpp"
#include "state/settings.hpp"
#include "test_support.hpp"
#include "transport/transport_common.hpp"

using namespace korvel;

TEST(SuperbeeLimiter, Values) {
  const double table[][2] = {{-1e34, 0.0}, {-1.0, 0.0}, {-1e-9, 0.0}, {0.0, 0.0}, {0.25, 0.5},
                             {0.5, 1.0},   {1.0, 1.0},  {1.5, 1.5},   {2.0, 2.0}, {10.0, 2.0}};
  for (const auto& row : table) EXPECT_EQ(superbee_limiter(row[0]), row[1]) << "r = " << row[0];
}

namespace {

// Two modules of one tracer each on two segments; segment 2 carries the types under test.
struct ObcTables {
  Array2<int> itrtype{n_tr_modules, 2};
  Array2<double> nudge{n_tr_modules, 2};
  Array<double, 4> bc{2, 3, 4, 2};  // tracers, levels, node positions, segments
  Array3<double> nd0{2, 3, 4};      // tracers, levels, nodes
  Array1<int> ntr{n_tr_modules};
  Array2<int> range{2, n_tr_modules};
  ObcTables() {
    ntr(1) = ntr(2) = 1;
    range(1, 1) = range(2, 1) = 1;
    range(1, 2) = range(2, 2) = 2;
    for (int m = 1; m <= 2; ++m)
      for (int k = 1; k <= 3; ++k) {
        for (int p = 1; p <= 4; ++p) bc(m, k, p, 2) = 100.0 * m + 10.0 * k + p;
        for (int n = 1; n <= 4; ++n) nd0(m, k, n) = m * 1000.0 + k * 10.0 + n;
      }
  }
  ObcTracerTables view() const { return {itrtype, nudge, bc, nd0, ntr, range}; }
};

}  // namespace

TEST(OpenBoundaryTracer, EachTypeAgainstHandValues) {
  ObcTables t;
  const int nodes[3] = {1, 3, 4};
  const double inside[2] = {4.0, 8.0};
  struct Row { int type; double w; double want1; };
  // Tracer 1, layer k = 3, end node positions 2 and 4, w the weight of the boundary value.
  const Row rows[] = {
      {0, 0.5, 4.0},
      {1, 0.5, 0.5 * 111.0 + 0.5 * 4.0},
      {2, 1.0, 111.0},
      // Mean over the three nodes of tr_nd0 at levels 3 and 2.
      {3, 0.25, 0.25 * 0.5 * ((1031 + 1021) + (1033 + 1023) + (1034 + 1024)) / 3.0 + 0.75 * 4.0},
      {4, 1.0, 0.25 * (132.0 + 122.0 + 134.0 + 124.0)},
  };
  for (const Row& r : rows) {
    t.itrtype(1, 2) = r.type;
    t.nudge(1, 2) = r.w;
    t.itrtype(2, 2) = 0;
    double out[2] = {0.0, 0.0};
    open_boundary_tracer(t.view(), 2, 2, 4, 3, nodes, 3, inside, out);
    EXPECT_DOUBLE_EQ(out[0], r.want1) << "type " << r.type;
    EXPECT_EQ(out[1], 8.0) << "type " << r.type << ": module 2 of type 0 keeps the inside value";
  }
}

TEST(OpenBoundaryTracer, UnknownTypeStops) {
  ObcTables t;
  t.itrtype(2, 2) = 5;
  const int nodes[3] = {1, 2, 3};
  const double inside[2] = {1.0, 2.0};
  double out[2];
  const std::string msg = test::abort_message(
      [&] { open_boundary_tracer(t.view(), 2, 1, 2, 3, nodes, 2, inside, out); });
  EXPECT_EQ(msg, ff("TRASNPORT: INVALID VALUE FOR ITRTYPE:", 2, 2));
}
