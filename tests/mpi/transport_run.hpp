// Helpers of the MPI tests of the tracer transport: a run directory with the transport's logs,
// generated grids, tracer fields from formulas, one call of a scheme, and one-process runs
// inside the job.
#pragma once

#include <mpi.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/transport_case.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/grid_state.hpp"
#include "state/obc_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"
#include "transport/trans_imp.hpp"
#include "transport/transport.hpp"
#include "transport/transport_common.hpp"

namespace korvel::test {

// A run directory shared by the processes; at the end the logs of the transport are closed,
// the comparison options reset and the case's model state released.
struct RunDir {
  TempDir dir{all_processes, true};
  RunDir() { open_unit_or_abort(unit_nonfatal, "outputs/nonfatal_" + rank_tag(par.myrank), OpenStatus::replace); }
  ~RunDir() {
    close_unit(unit_nonfatal);
    close_unit(unit_fort17);
    reset_second_tier_warnings();
    transport_options = TransportOptions();
    trans_imp_options = TransImpOptions();
    reset_model_state();
  }
  std::vector<std::string> warnings() const {
    flush_unit(unit_nonfatal);
    return lines_of(read_file(dir.path() / ("outputs/nonfatal_" + rank_tag(par.myrank))));
  }
  std::string fort17() const {
    flush_unit(unit_fort17);
    return par.myrank == 0 ? read_file(dir.path() / "fort.17") : std::string();
  }
};

// Cells of dx metres, jittered by `jitter` of a cell; the bottom `depth` (a constant or of x
// and y).
inline fixtures::Grid grid_of(fixtures::ElemKind kind, int nx, int ny, unsigned open,
                              const std::function<double(double, double)>& depth, double dx = 100.0,
                              double jitter = 0.0) {
  fixtures::GridSpec s;
  s.nx = nx, s.ny = ny, s.kind = kind, s.open_sides = open, s.dx = dx, s.dy = dx;
  s.jitter = jitter;
  s.depth = depth;
  return fixtures::make_grid(s);
}
inline fixtures::Grid grid_of(fixtures::ElemKind kind, int nx, int ny, unsigned open, double depth = 10.0,
                              double dx = 100.0, double jitter = 0.0) {
  return grid_of(kind, nx, ny, open, [depth](double, double) { return depth; }, dx, jitter);
}

// Tracer values of every element of the tracer array from its centre and level; those past the
// augmented elements (their ghosts come from the exchanges) from the origin.
inline void set_tracers(const std::function<double(int itr, double x, double y, int k)>& f) {
  for (int e = 1; e <= fld.tr_el.extent(3); ++e)
    for (int k = 1; k <= vgrid.nvrt; ++k)
      for (int t = 1; t <= 2; ++t)
        fld.tr_el(t, k, e) = e <= dom.nea ? f(t, dom.xctr(e), dom.yctr(e), k) : f(t, 0.0, 0.0, k);
}

// One call of the transport of itr_met `scheme` (1 upwind, 2 TVD, 3 horizontal TVD with
// implicit vertical); returns the diffusion number.
inline double step(int it, int scheme) {
  double dn = -1.0;
  param.itr_met = scheme;
  if (scheme <= 2) transport(it, scheme == 2, param.ntracers, dn);
  else trans_imp(it, true, param.ntracers, dn);
  return dn;
}

// Sub-steps of the last line of "fort.17" (process 0; -1 elsewhere).
inline int last_substeps(const RunDir& d) {
  if (par.myrank != 0) return -1;
  std::istringstream is(lines_of(d.fort17()).back());
  int it = 0, n = 0;
  is >> it >> n;
  return n;
}

// Runs f on process 0 alone (a one-process run inside the job), for cases that stop or that
// are too small to split; the other processes wait.
inline void alone(const std::function<void()>& f) {
  parallel_barrier();
  if (par.myrank == 0) {
    const ParallelContext saved = par;
    par.comm = MPI_COMM_SELF;
    par.nproc = 1;
    f();
    par = saved;
  }
  parallel_barrier();
}

// A bottom sloping up to the north-east [m].
inline double sloping_bottom(double x, double y) { return 8.0 + 0.01 * x + 0.005 * y; }

// Every open segment gives temperature by type 1 and salinity by type 4, nudged by 0.75, from
// values that vary with level and boundary node.
inline void set_open_boundary_tracers(int nvrt) {
  for (int g = 1; g <= grd.nope_global; ++g)
    for (int m = 1; m <= 2; ++m) {
      obc.itrtype(m, g) = m == 1 ? 1 : 4;
      obc.tr_obc_nudge(m, g) = 0.75;
      for (int k = 1; k <= nvrt; ++k)
        for (int p = 1; p <= grd.mnond_global; ++p) obc.tr_bc_value(m, k, p, g) = 5.0 + 0.1 * k + 0.01 * p + m;
    }
}

// A 0/1 step of both tracers carried along a quadrilateral channel of 40 x 2 cells with two
// levels at 1 m/s, open at both ends with ones coming in: 20 calls of `scheme` after
// `prepare` (the vertical fluxes, the coefficient rule); the largest overshoot of tracer 1
// beyond [0, 1].
inline double step_overshoot(int scheme, const std::function<void()>& prepare) {
  RunDir d;
  TransportCase c;
  c.grid = grid_of(fixtures::ElemKind::quads, 40, 2, fixtures::west | fixtures::east);
  c.nvrt = 2;
  build_transport_case(c);
  set_side_velocity([](double, double, int, double& u, double& v) { u = 1.0, v = 0.0; });
  prepare();
  for (int g = 1; g <= grd.nope_global; ++g) {
    for (int m = 1; m <= 2; ++m) obc.itrtype(m, g) = 1, obc.tr_obc_nudge(m, g) = 1.0;
    obc.tr_bc_value(1, 1, 1, g) = obc.tr_bc_value(2, 1, 1, g) = 1.0;
  }
  set_tracers([](int, double x, double, int) { return x < 1000.0 ? 1.0 : 0.0; });
  for (int it = 1; it <= 20; ++it) step(it, scheme);
  double lo = 0.0, hi = 0.0;
  tracer_range(1, lo, hi);
  return std::max(hi - 1.0, -lo);
}

inline const char* kind_name(fixtures::ElemKind k) {
  return k == fixtures::ElemKind::triangles ? "tri" : k == fixtures::ElemKind::quads ? "quad" : "mixed";
}

}  // namespace korvel::test
