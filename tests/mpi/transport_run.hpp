// Helpers of the MPI tests of the tracer transport: a run directory with the transport's logs,
// generated grids, tracer fields from formulas, one call of a scheme, and one-process runs
// inside the job.
#pragma once

#include <mpi.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "test_support.hpp"
#include "transport/trans_imp.hpp"
#include "transport/transport.hpp"
#include "transport/transport_common.hpp"

namespace korvel::test {

// A run directory shared by the processes; the logs of the transport are closed at the end
// and the comparison options reset.
struct RunDir {
  TempDir dir{all_processes, true};
  RunDir() { open_unit_or_abort(unit_nonfatal, "outputs/nonfatal_" + rank_tag(par.myrank), OpenStatus::replace); }
  ~RunDir() {
    close_unit(unit_nonfatal);
    close_unit(unit_fort17);
    reset_second_tier_warnings();
    transport_options = TransportOptions();
    trans_imp_options = TransImpOptions();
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

inline fixtures::Grid grid_of(fixtures::ElemKind kind, int nx, int ny, unsigned open, double depth = 10.0,
                              double dx = 100.0) {
  fixtures::GridSpec s;
  s.nx = nx, s.ny = ny, s.kind = kind, s.open_sides = open, s.dx = dx, s.dy = dx;
  s.depth = [depth](double, double) { return depth; };
  return fixtures::make_grid(s);
}

// Tracer values of every augmented element (both tiers) from its centre and level.
inline void set_tracers(const std::function<double(int itr, double x, double y, int k)>& f) {
  const int nvrt = vgrid.nvrt;
  for (int e = 1; e <= dom.nea; ++e)
    for (int k = 1; k <= nvrt; ++k)
      for (int t = 1; t <= 2; ++t) fld.tr_el(t, k, e) = f(t, dom.xctr(e), dom.yctr(e), k);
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

inline const char* kind_name(fixtures::ElemKind k) {
  return k == fixtures::ElemKind::triangles ? "tri" : k == fixtures::ElemKind::quads ? "quad" : "mixed";
}

}  // namespace korvel::test
