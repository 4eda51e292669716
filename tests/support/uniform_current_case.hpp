// A uniform current through a channel, for the whole-run tests of momentum advection: 5 km by
// 500 m, 5 m deep, of jittered triangles and quadrilaterals, 8 sigma levels, without drag or
// rotation; a restart input puts the current U along the channel at every side and level, the
// west end lets in Q = U B H and the east end holds the elevation 0. That state is steady, so
// every side level keeps (U, 0) to round-off over any number of steps.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "fixtures/hotstart_file.hpp"
#include "run_outputs.hpp"
#include "test_support.hpp"

namespace korvel::test::uniform_current {

constexpr double depth = 5.0, width = 500.0;
constexpr int nvrt = 8;

inline fixtures::GridSpec channel() {
  fixtures::GridSpec gs;
  gs.nx = 10, gs.ny = 2, gs.dx = 500.0, gs.dy = 250.0;
  gs.kind = fixtures::ElemKind::mixed;
  gs.jitter = 0.1;
  gs.open_sides = fixtures::east | fixtures::west;
  gs.depth = [](double, double) { return depth; };
  return gs;
}

// The largest |u - U| and |v| over every side level after `steps` steps of dt seconds with
// momentum advection `iupwind_mom`, on `nproc` processes (both -1 when the run failed).
inline std::pair<double, double> deviation(double u0, int iupwind_mom, double dt, int steps,
                                           int nproc) {
  const fixtures::GridSpec gs = channel();
  const fixtures::Grid g = fixtures::make_grid(gs);
  fixtures::ParamFile p = fixtures::ParamFile().steps(steps, dt).set("ihot", 1).set("nramp", 0)
                              .set("ncor", 0).set("coriolis", 0.0).set("iupwind_mom", iupwind_mom)
                              .set("dtb_max", dt).set("hotout", 1).set("hotout_write", steps)
                              .set("nspool", steps).set("ihfskip", steps);
  std::map<std::string, std::string> files = fixtures::case_files(p, gs);
  fixtures::VgridSigma levels;
  levels.nvrt = nvrt;
  files["vgrid.in"] = fixtures::vgrid_sigma_text(g, levels);
  files["drag.gr3"] = fixtures::gr3_text(g, std::vector<double>(static_cast<std::size_t>(g.np()), 0.0));
  // Segment 1 is the east end, segment 2 the west end (the walk starts along the south side).
  files["bctides.in"] = "uniform current\n0 40. ntpot, tpot_min_depth\n0 nbfreq\n2 nope\n" +
                        std::to_string(g.open_bnd.at(0).nodes.size()) + " 2 0 0 0\n0.0\n" +
                        std::to_string(g.open_bnd.at(1).nodes.size()) + " 0 2 0 0\n" +
                        std::to_string(-u0 * width * depth) + "\n";
  HotstartData d = hotstart_from(g, nvrt, 2);
  std::fill(d.real["su2"].begin(), d.real["su2"].end(), u0);
  {
    TempDir tmp(false);
    const std::string path = (tmp.path() / "h.nc").string();
    write_hotstart(path, d);
    files["hotstart.nc"] = read_file(path);
  }
  const RunResult r = run_korvel(files, nproc);
  EXPECT_EQ(r.status, 0) << r.out << r.file("fort.11");
  if (r.status != 0) return {-1.0, -1.0};
  const auto state = joined_restart(r, steps);
  const auto& su2 = state.at("su2");
  const auto& sv2 = state.at("sv2");
  EXPECT_EQ(su2.size(), static_cast<std::size_t>(side_count(g) * nvrt));
  double du = 0.0, dv = 0.0;
  for (std::size_t i = 0; i < su2.size(); ++i) {
    du = std::max(du, std::abs(su2[i] - u0));
    dv = std::max(dv, std::abs(sv2[i]));
  }
  return {du, dv};
}

}  // namespace korvel::test::uniform_current
