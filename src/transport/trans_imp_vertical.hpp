// Column kernels of the vertical phase of the implicit-vertical transport, as functions of their
// arguments. Arrays are indexed by level: entry k-1 holds level (face) k or layer k, k = 1..nvrt;
// layer k of a column with bottom index kb (k = kb+1..nvrt) lies between faces k-1 and k, face
// kb is the bed and face nvrt the surface.
#pragma once

#include <vector>

namespace korvel {

// Work vectors of one column and its tridiagonal system, reused for every column.
struct VerticalColumnWork {
  std::vector<double> layer_vol;    // volume of each layer [m3]
  std::vector<double> vratio;       // space ratio of each interior face (0 where not formed) [nondim]
  std::vector<double> vlimiter;     // its limiter [nondim]
  std::vector<double> flux_mod;     // factor on the inflow coefficient of each face [nondim]
  std::vector<double> tratio;       // time ratio of each interior face [nondim]
  std::vector<double> tlimiter;     // time limiter of each face [nondim]
  std::vector<double> flux_mod_v2;  // time correction of each face; -1e20 where not formed [m3 s-1]
  std::vector<double> lower, diag, upper, rhs, sol, gam;  // the system of one column
  // Sizes every vector to nvrt entries; a failed allocation stops the run.
  void size(int nvrt);
};

// What the stop messages of a column name.
struct ColumnTag {
  int it = 0;           // step number
  int tracer = 0;       // tracer index
  int elem_global = 0;  // global element number
};

// Pass 1 for one tracer of one column: implicit upwind advection over dt by the face fluxes
// F (positive upward; faces kb..nvrt read) with the space and time TVD corrections, solved
// again from the latest solution until the change is within eps1 times its size plus eps2, at
// most 50 times, the 50th solve pure upwind (every solve pure upwind when `upwind`). w.layer_vol
// holds the layer volumes on entry. T0 holds the values before the pass, T the values to start
// from (normally T0) and on return the solution (layers kb+1..nvrt). Returns the number of
// solves.
int vertical_advection_column(int kb, int nvrt, double dt, const double* F, const double* T0,
                              double* T, bool upwind, double eps1, double eps2,
                              const ColumnTag& tag, VerticalColumnWork& w);

// Columns (element and tracer) and solves of pass 1 in the last vertical phase of this process.
struct Pass1Counts {
  long columns = 0;
  long solves = 0;
};
Pass1Counts last_pass1_counts();

// Per tracer, what the last budget closure of this process let out of its columns: dt F C of
// each top layer through the free surface, less that of each bottom layer through the bed,
// plus dt |F| C of each layer through its sides beside dry elements, all at the values after
// pass 1 [m3 tracer unit]. Empty when the vertical phase ran without a horizontal phase.
const std::vector<double>& last_column_export();

}  // namespace korvel
