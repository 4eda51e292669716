// Pieces shared by the two tracer transport routines (explicit `transport` and implicit-vertical
// `trans_imp`): the flux markers, the superbee limiter, the tracer value beyond an open-boundary
// side, the side fluxes, the per-element upwind fallback, the common sub-step with its check,
// the sub-step log "fort.17" and the warning about second-tier neighbours.
//
// Conventions: a side flux is positive from isdel(1) to isdel(2) (ssign times it is the flux out
// of an element), a level-face flux positive upward; flux_unset marks a flux never computed and
// a value below flux_unset_test detects it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "runtime/abort.hpp"
#include "state/array.hpp"
#include "state/levels_state.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

inline constexpr double flux_unset = -1.0e34;       // marker of a flux never computed [m3 s-1]
inline constexpr double flux_unset_test = -1.0e33;  // below this a flux is unset [m3 s-1]

// Volume of layer k (between levels k - 1 and k) of element ie [m3].
inline double layer_volume(int ie, int k) {
  return (lev.zcor_elem(k, ie) - lev.zcor_elem(k - 1, ie)) * dom.area(ie);
}

// phi(r) = max(0, min(1, 2r), min(r, 2)): 0 for r <= 0, 2r up to 0.5, 1 up to 1, r up to 2,
// then 2 [nondim].
inline double superbee_limiter(double r) {
  const double a = std::max(std::min(1.0, 2.0 * r), std::min(2.0, r));
  return std::max(a, 0.0);
}

// Every entry of the levels-by-tracers slab (extents 1 and 2) of `item` in a set to v.
inline void fill_slab(Array3<double>& a, int item, double v) {
  double* p = a.ptr(1, 1, item);
  const std::int64_t n = a.extent(1) * a.extent(2);
  for (std::int64_t i = 0; i < n; ++i) p[i] = v;
}

// Gives a scratch array of the transport the shape `dims` (each an extent or a Dim) unless it has
// it already; a new shape is value-initialised. A failed allocation stops the run with
// "Transport: fail to allocate".
template <class A, class... D>
void shape_scratch_array(A& a, D... dims) {
  const Dim want[] = {Dim(dims)...};
  bool same = true;
  for (int k = 0; k < static_cast<int>(sizeof...(D)); ++k)
    same = same && a.extent(k + 1) == want[k].extent() && (want[k].extent() == 0 || a.lbound(k + 1) == want[k].lo);
  if (!same) alloc_or_abort("Transport: fail to allocate", [&] { a.resize(dims...); });
}

// The tables the open-boundary tracer value reads.
struct ObcTracerTables {
  const Array2<int>& itrtype;          // (11, segments) boundary type per module and segment
  const Array2<double>& tr_obc_nudge;  // (11, segments) relaxation weight [nondim]
  const Array<double, 4>& tr_bc_value; // (ntracers, nvrt, nodes, segments) [tracer unit]
  const Array3<double>& tr_nd0;        // (ntracers, nvrt, npa) initial node values [tracer unit]
  const Array1<int>& ntr_module;       // (11) tracers of each module
  const Array2<int>& tr_range;         // (2, 11) tracer index range of each module
};

// Values beyond an open-boundary side of global segment g in layer k, for every tracer of every
// module, from the inside values `inside` (ntracers): p1, p2 are the positions of the side's end
// nodes within the segment, `nodes` the nnode local nodes of the element (boundary type 3).
// A boundary type outside 0..4 stops with "TRASNPORT: INVALID VALUE FOR ITRTYPE:", module, g.
void open_boundary_tracer(const ObcTracerTables& t, int g, int p1, int p2, int nnode,
                          const int* nodes, int k, const double* inside, double* out);

// The same for side s of element ie of this process (process-wide tables).
void open_boundary_side_tracer(int ie, int s, int k, const double* inside, double* out);

// side_flux (nvrt, nsa): -1e34, then every layer of every wet resident side from the side
// velocities and heights (0 on land sides), then exchanged.
void transport_side_fluxes(Array2<double>& side_flux);

// upwind_elem (nea): 1 where tvd.prop forbids TVD or a node is shallower than h_tvd, else 0.
void set_upwind_elements(Array1<double>& upwind_elem);

// The smallest sub-step one process allows, with the prism that sets it. A NaN outranks every
// number, so that a broken prism is never hidden by a healthy one.
struct SubStepLimit {
  bool set = false;     // something was offered
  double value = 0.0;   // allowed sub-step [s]
  int elem = 0;         // local element of the limiting prism, 0 when no prism
  int layer = 0;        // its layer
  double volume = 0.0;  // its volume [m3]
  void offer(double v, int ie, int l, double vol);
};

// The common sub-step: the minimum over all processes (MPI_MINLOC on a double-int pair). A
// value that is not positive and finite stops every process with "Transport: bad sub-step:",
// `it`, the value and the rank of the limiting prism; that process first writes element, layer
// and volume of the prism to its warning file. `who` names the routine in the log line.
double agree_sub_step(int it, const SubStepLimit& local, const char* who);
// Number of agree_sub_step calls (all-reduces) made by this process so far in the run.
long sub_step_agreements();

// Process 0 writes `it` and the number of sub-steps as one line to "fort.17" (opened by the
// first line of the run) and flushes it.
void write_substep_count(int it, int nsub);

// Local index of the second-tier ghost element of global number g, with the checks "TVD:
// element outside:" and "TVD: element wrong:". When `report`, the first time g is met in the
// run it writes "inside 2-tier ghost zone:" and g to the warning file.
int second_tier_element(int g, bool report = true);
// Forgets which elements were reported (a new run in the same process).
void reset_second_tier_warnings();

// The end of a column's transport in element ie with bottom level kb: temperature (tracer 1)
// and salinity (tracer 2 of ntr) of the layers kb+1..nvrt held in their valid ranges where
// ihconsv and isconsv ask for it, then every level at and below kb given the values of layer
// kb+1.
void clip_column_and_fill_below(int ie, int kb, int ntr);

// to(1..ntr, :, 1..nea) = tr_el(1..ntr, :, 1..nea), to shaped (ntr, nvrt, 0:nea).
void copy_element_tracers(int ntr, Array3<double>& to);

}  // namespace korvel
