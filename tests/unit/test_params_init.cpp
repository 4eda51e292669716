// Node-position tables, the step range and the grid-dependent checks of the initialisation.
#include <gtest/gtest.h>

#include <string>

#include "init/model_init.hpp"
#include "state/grid_state.hpp"
#include "state/positions.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;

TEST(PositionTables, TriangleTableAndSides) {
  PositionTables p;
  fill_nx(p);
  fill_cycle_next(p);
  // These arrays count from 0 and the tables from 1, hence j - 1 below. They hold the next
  // position and the one after it, going round the triangle.
  const int nx1[3] = {2, 3, 1}, nx2[3] = {3, 1, 2};
  for (int j = 1; j <= 3; ++j) {
    EXPECT_EQ(p.nx(j, 1), nx1[j - 1]);
    EXPECT_EQ(p.nx(j, 2), nx2[j - 1]);
    // For triangles the general table must agree with nx, so code may use either.
    for (int k = 1; k <= 2; ++k) EXPECT_EQ(p.cycle_next(k, j, 3), p.nx(j, k));
    EXPECT_EQ(p.cycle_next(3, j, 3), 0);  // never set for triangles
  }
  // A triangle has no fourth position, so the entry stays 0.
  EXPECT_EQ(p.cycle_next(1, 4, 3), 0);
  // Side 1 of a triangle joins positions 2 and 3, side 3 joins 1 and 2.
  EXPECT_EQ(p.cycle_next(1, 1, 3), 2);
  EXPECT_EQ(p.cycle_next(2, 1, 3), 3);
  EXPECT_EQ(p.cycle_next(1, 3, 3), 1);
  EXPECT_EQ(p.cycle_next(2, 3, 3), 2);
}

TEST(PositionTables, QuadrilateralTableAndCorners) {
  PositionTables p;
  fill_cycle_next(p);
  // Row k, column j holds the position k steps after j, wrapping after 4: two steps on from 3 come
  // to 1.
  const int c[3][4] = {{2, 3, 4, 1}, {3, 4, 1, 2}, {4, 1, 2, 3}};
  for (int k = 1; k <= 3; ++k)
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(p.cycle_next(k, j, 4), c[k - 1][j - 1]) << k << j;
  // Side 4 joins positions 1 and 2; side 1 joins 2 and 3.
  EXPECT_EQ(p.cycle_next(1, 4, 4), 1);
  EXPECT_EQ(p.cycle_next(2, 4, 4), 2);
  EXPECT_EQ(p.cycle_next(1, 1, 4), 2);
  EXPECT_EQ(p.cycle_next(2, 1, 4), 3);
  fill_quad_corner(p);
  // Corners of the square from -1 to 1, going round from (-1, -1).
  const int xi[4] = {-1, 1, 1, -1}, eta[4] = {-1, -1, 1, 1};
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(p.quad_corner(i, 1), xi[i - 1]);
    EXPECT_EQ(p.quad_corner(i, 2), eta[i - 1]);
  }
}

TEST(StepRange, LastStepAndRecordsPerFile) {
  EXPECT_EQ(compute_last_step(1, 90), 960);
  // 86400 / 7 is 12342.86, so the count is rounded and not cut off.
  EXPECT_EQ(compute_last_step(1, 7), 12343);
  EXPECT_EQ(compute_last_step(0, 100), 0);
  const Settings saved = param;
  struct C { double rnday, dt; int ihfskip, nspool, last, records; };
  // Records per file are the smaller of last and ihfskip, divided by nspool. The first run has 50
  // steps, so 50 / 10 gives 5 although ihfskip is 100; the second gives 100 / 10 = 10.
  const C cases[] = {{50 * 100 / 86400.0, 100, 100, 10, 50, 5},
                     {1, 90, 100, 10, 960, 10},
                     {1, 90, 90, 45, 960, 2},
                     {0, 90, 100, 10, 0, 0}};
  for (const auto& c : cases) {
    param.rnday = c.rnday;
    param.dt = c.dt;
    param.ihfskip = c.ihfskip;
    param.nspool = c.nspool;
    // Starts at a value no case expects, so a call that leaves it unset is noticed even when the
    // answer is 0.
    int last = -1;
    set_step_range(last);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(run.last_step, c.last);
    EXPECT_EQ(run.records_per_file, c.records);
  }
  // param is shared with the other tests, so the saved copy goes back.
  param = saved;
}

TEST(StepRange, BadTimesStop) {
  EXPECT_NE(abort_message([] { compute_last_step(1, 0); }).find("dt must be positive"),
            std::string::npos);
  EXPECT_NE(abort_message([] { compute_last_step(-1, 10); }).find("rnday must not be negative"),
            std::string::npos);
  // The third call asks for 8.64e13 steps, which a 32-bit integer cannot hold.
  EXPECT_NE(abort_message([] { compute_last_step(1e6, 1e-3); }).find("32-bit range"),
            std::string::npos);
}

TEST(GridChecks, QuadrilateralsAndCounts) {
  const Settings saved = param;
  const bool had_quad = grd.lhas_quad;
  const int nea = dom.nea, npa = dom.npa, nsa = dom.nsa;
  struct C { bool quad; int indvel, inunfl, ibtrack_test, nea, npa, nsa; const char* msg; };
  // The options that stop a grid with quadrilaterals pass together on triangles. In the two count
  // rows, 9 nodes or 9 elements exceed the 8 sides.
  const C cases[] = {
      {true, 0, 0, 0, 4, 5, 8, ""},
      {true, -1, 0, 0, 4, 5, 8, "INIT: quad grid does not work for certain options"},
      {true, 0, 1, 0, 4, 5, 8, "INIT: quad grid does not work for certain options"},
      {true, 1, 0, 1, 4, 5, 8,
       "INIT: btrack cannot have quads; ibtrack_test = 1 needs a grid of triangles"},
      {false, -1, 1, 1, 4, 5, 8, ""},
      {false, 0, 0, 0, 4, 9, 8, "npa>nsa.or.nea>nsa"},
      {false, 0, 0, 0, 9, 5, 8, "npa>nsa.or.nea>nsa"},
      {false, 0, 0, 0, 0, 0, 0, ""},  // before the grid readers fill the counts
  };
  for (const auto& c : cases) {
    grd.lhas_quad = c.quad;
    param.indvel = c.indvel;
    param.inunfl = c.inunfl;
    param.ibtrack_test = c.ibtrack_test;
    dom.nea = c.nea;
    dom.npa = c.npa;
    dom.nsa = c.nsa;
    // An empty text marks a case that must pass.
    if (*c.msg) {
      EXPECT_EQ(abort_message([] { check_grid_options(); }), c.msg);
    } else {
      check_grid_options();
    }
  }
  param = saved;
  grd.lhas_quad = had_quad;
  dom.nea = nea;
  dom.npa = npa;
  dom.nsa = nsa;
}
