// Probes of the step benchmark, for one program only (it defines global functions):
//   - a global operator new that counts the heap allocations made while `probes.counting` is on;
//   - MPI calls that add their time to `probes.mpi_time` and count the all-reduces (the
//     profiling interface: these definitions take the place of the library's names and call
//     its PMPI_ entry points);
//   - a timer per phase of the step: the link wraps model_step's call of each phase (see
//     bench/CMakeLists.txt, which lists the same phases), so every call passes through
//     phase_begin / phase_end while `probes.timing` is on.
#pragma once

#include <mpi.h>

#include <execinfo.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "bench_timing.hpp"

namespace korvel::bench {

// One row of the in-step table: a phase and its accumulated time.
struct PhaseRow {
  const char* name;
  double seconds;
  long calls;
};

struct StepProbes {
  bool counting = false;       // count heap allocations
  bool timing = false;         // time the wrapped phases
  long allocations = 0;        // heap allocations while counting
  std::size_t bytes = 0;       // their bytes
  double mpi_time = 0.0;       // seconds inside MPI calls
  long allreduces = 0;         // MPI_Allreduce calls
  long barriers = 0;           // MPI_Barrier calls
  long sends = 0;              // point-to-point messages sent (Isend, Send, Ssend)
  double send_bytes = 0.0;     // their bytes
  long waits = 0;              // completion calls (Wait, Waitall, Waitsome): rounds
  double wait_time = 0.0;      // seconds inside them
  bool sync = false;           // a barrier before each step phase (KORVEL_BENCH_SYNC)
  int depth = 0;               // nesting of the MPI probes (a collective built on another)
};
inline StepProbes probes;

// The phases model_step calls, in its order; the index is the row of the in-step table.
enum PhaseId : int {
  ph_ramps, ph_bed_deform, ph_tide_potential, ph_atmosphere, ph_wind_stress, ph_nudging_inputs,
  ph_boundary_text, ph_boundary_nc, ph_flow_bc, ph_bottom_drag, ph_turbulence,
  ph_horizontal_viscosity, ph_backtracking, ph_first_preparation, ph_second_preparation,
  ph_elevation_solve, ph_momentum, ph_vertical_velocity, ph_tracer_end, ph_depth_update,
  ph_levels, ph_nodalvel, ph_budgets_density, ph_global_output, ph_step_count,
  // The phases of model_init that the link can wrap, in their order.
  in_read_params = ph_step_count, in_grid, in_allocate, in_fill, in_vgrid_nodes, in_geometry,
  in_open_boundaries, in_side_neighbours, in_property_files, in_turbulence, in_nudging_flags,
  in_backtrack_paths, in_kriging, in_cold_start, in_nudging_series, in_boundary_series,
  in_outputs, in_diagnostic_state, in_vgrid, in_partition, in_hgrid, in_global_to_local,
  in_msgp_tables, in_msgp_init, ph_count
};
inline PhaseRow phase_rows[ph_count] = {
    {"ramps", 0, 0},
    {"bed deformation", 0, 0},
    {"tidal potential", 0, 0},
    {"atmosphere", 0, 0},
    {"wind stress", 0, 0},
    {"nudging inputs", 0, 0},
    {"boundary text series", 0, 0},
    {"boundary nc series", 0, 0},
    {"flow b.c.", 0, 0},
    {"bottom drag", 0, 0},
    {"turbulence closure", 0, 0},
    {"horizontal viscosity", 0, 0},
    {"backtracking", 0, 0},
    {"1st preparation", 0, 0},
    {"2nd preparation", 0, 0},
    {"elevation solve", 0, 0},
    {"momentum", 0, 0},
    {"vertical velocity", 0, 0},
    {"end of tracer phase", 0, 0},
    {"depth update", 0, 0},
    {"levels", 0, 0},
    {"node velocities", 0, 0},
    {"budgets and density", 0, 0},
    {"global output", 0, 0},
    {"parameters", 0, 0},
    {"grid and exchange tables", 0, 0},
    {"state allocation", 0, 0},
    {"state first values", 0, 0},
    {"node levels (vgrid)", 0, 0},
    {"start-up geometry", 0, 0},
    {"open boundaries", 0, 0},
    {"side neighbours", 0, 0},
    {"property files", 0, 0},
    {"turbulence set-up", 0, 0},
    {"nudging and flags", 0, 0},
    {"backtracking paths", 0, 0},
    {"kriging", 0, 0},
    {"cold start", 0, 0},
    {"nudging series", 0, 0},
    {"boundary series", 0, 0},
    {"outputs", 0, 0},
    {"initial diagnostic state", 0, 0},
    {"  of the grid: vgrid.in", 0, 0},
    {"  of the grid: partition", 0, 0},
    {"  of the grid: hgrid pass", 0, 0},
    {"  of the grid: numbering file", 0, 0},
    {"  of the grid: msgp tables", 0, 0},
    {"  of the grid: msgp types", 0, 0},
};
inline double phase_started[ph_count] = {};
inline double phase_mpi_started[ph_count] = {};
inline double phase_mpi[ph_count] = {};
inline long phase_reduce_started[ph_count] = {};
inline long phase_allreduces[ph_count] = {};
// Per phase: messages sent, their bytes, completion calls, seconds inside them, and (with the
// barrier before each phase) the seconds this process waited at it for the others to arrive.
struct PhaseComm {
  long sends, waits;
  double bytes, wait_time, arrival;
};
inline PhaseComm phase_comm_started[ph_count] = {};
inline PhaseComm phase_comm[ph_count] = {};

inline void phase_begin(int id) {
  if (!probes.timing) return;
  if (probes.sync && id < ph_step_count) {
    const double t = bench_clock();
    PMPI_Barrier(par.comm);
    phase_comm[id].arrival += bench_clock() - t;
  }
  phase_comm_started[id] = {probes.sends, probes.waits, probes.send_bytes, probes.wait_time, 0.0};
  phase_started[id] = bench_clock();
  phase_mpi_started[id] = probes.mpi_time;
  phase_reduce_started[id] = probes.allreduces;
}
inline void phase_end(int id) {
  if (!probes.timing) return;
  phase_rows[id].seconds += bench_clock() - phase_started[id];
  phase_mpi[id] += probes.mpi_time - phase_mpi_started[id];
  phase_allreduces[id] += probes.allreduces - phase_reduce_started[id];
  PhaseComm& c = phase_comm[id];
  const PhaseComm& c0 = phase_comm_started[id];
  c.sends += probes.sends - c0.sends;
  c.waits += probes.waits - c0.waits;
  c.bytes += probes.send_bytes - c0.bytes;
  c.wait_time += probes.wait_time - c0.wait_time;
  ++phase_rows[id].calls;
}
inline void reset_probes() {
  for (auto& r : phase_rows) r.seconds = 0.0, r.calls = 0;
  for (double& t : phase_mpi) t = 0.0;
  for (long& n : phase_allreduces) n = 0;
  for (PhaseComm& c : phase_comm) c = {};
  probes.allocations = 0;
  probes.bytes = 0;
  probes.mpi_time = 0.0;
  probes.allreduces = 0;
  probes.barriers = 0;
  probes.sends = probes.waits = 0;
  probes.send_bytes = probes.wait_time = 0.0;
}

// A message's bytes, added to the sent count.
inline void count_send(int n, MPI_Datatype t) {
  int size = 0;
  PMPI_Type_size(t, &size);
  ++probes.sends;
  probes.send_bytes += static_cast<double>(n) * size;
}

// Time of one completion call (inside the MPI span that holds it).
struct WaitSpan {
  double t0 = bench_clock();
  WaitSpan() { ++probes.waits; }
  ~WaitSpan() { probes.wait_time += bench_clock() - t0; }
};

// Time of one MPI call, added once even when the library's collective calls another.
struct MpiSpan {
  double t0;
  MpiSpan() : t0(probes.depth++ == 0 ? bench_clock() : 0.0) {}
  ~MpiSpan() {
    if (--probes.depth == 0) probes.mpi_time += bench_clock() - t0;
  }
};

}  // namespace korvel::bench

// A wrapped phase: `len` and `name` spell its mangled name _ZN6korvel<len><name>Ev.
#define KORVEL_BENCH_PHASE(id, len, name)                                  \
  extern "C" void __real__ZN6korvel##len##name##Ev();                      \
  extern "C" void __wrap__ZN6korvel##len##name##Ev() {                     \
    korvel::bench::phase_begin(korvel::bench::id);                         \
    __real__ZN6korvel##len##name##Ev();                                    \
    korvel::bench::phase_end(korvel::bench::id);                           \
  }

KORVEL_BENCH_PHASE(ph_ramps, 10, step_ramps)
KORVEL_BENCH_PHASE(ph_bed_deform, 24, step_bed_deform_fraction)
KORVEL_BENCH_PHASE(ph_tide_potential, 19, step_tide_potential)
KORVEL_BENCH_PHASE(ph_atmosphere, 15, step_atmosphere)
KORVEL_BENCH_PHASE(ph_wind_stress, 16, step_wind_stress)
KORVEL_BENCH_PHASE(ph_nudging_inputs, 26, step_tracer_nudging_inputs)
KORVEL_BENCH_PHASE(ph_boundary_text, 25, step_boundary_text_series)
KORVEL_BENCH_PHASE(ph_boundary_nc, 23, step_boundary_nc_series)
KORVEL_BENCH_PHASE(ph_flow_bc, 12, step_flow_bc)
KORVEL_BENCH_PHASE(ph_bottom_drag, 16, step_bottom_drag)
KORVEL_BENCH_PHASE(ph_turbulence, 15, step_turbulence)
KORVEL_BENCH_PHASE(ph_horizontal_viscosity, 25, step_horizontal_viscosity)
KORVEL_BENCH_PHASE(ph_backtracking, 17, step_backtracking)
KORVEL_BENCH_PHASE(ph_first_preparation, 22, step_first_preparation)
KORVEL_BENCH_PHASE(ph_second_preparation, 23, step_second_preparation)
KORVEL_BENCH_PHASE(ph_elevation_solve, 20, step_elevation_solve)
KORVEL_BENCH_PHASE(ph_momentum, 13, step_momentum)
KORVEL_BENCH_PHASE(ph_vertical_velocity, 22, step_vertical_velocity)
KORVEL_BENCH_PHASE(ph_tracer_end, 15, step_tracer_end)
KORVEL_BENCH_PHASE(ph_depth_update, 17, step_depth_update)
KORVEL_BENCH_PHASE(ph_nodalvel, 8, nodalvel)
KORVEL_BENCH_PHASE(ph_budgets_density, 24, step_budgets_and_density)
KORVEL_BENCH_PHASE(ph_global_output, 18, step_global_output)
KORVEL_BENCH_PHASE(in_read_params, 11, read_params)
KORVEL_BENCH_PHASE(in_grid, 19, setup_grid_and_comm)
KORVEL_BENCH_PHASE(in_allocate, 19, init_allocate_state)
KORVEL_BENCH_PHASE(in_fill, 15, init_fill_state)
KORVEL_BENCH_PHASE(in_vgrid_nodes, 16, init_vgrid_nodes)
KORVEL_BENCH_PHASE(in_geometry, 13, init_geometry)
KORVEL_BENCH_PHASE(in_open_boundaries, 20, init_open_boundaries)
KORVEL_BENCH_PHASE(in_side_neighbours, 20, init_side_neighbours)
KORVEL_BENCH_PHASE(in_property_files, 19, init_property_files)
KORVEL_BENCH_PHASE(in_turbulence, 15, init_turbulence)
KORVEL_BENCH_PHASE(in_nudging_flags, 22, init_nudging_and_flags)
KORVEL_BENCH_PHASE(in_backtrack_paths, 20, init_backtrack_paths)
KORVEL_BENCH_PHASE(in_kriging, 12, init_kriging)
KORVEL_BENCH_PHASE(in_cold_start, 15, init_cold_start)
KORVEL_BENCH_PHASE(in_nudging_series, 26, init_tracer_nudging_series)
KORVEL_BENCH_PHASE(in_boundary_series, 20, init_boundary_series)
KORVEL_BENCH_PHASE(in_outputs, 12, init_outputs)
KORVEL_BENCH_PHASE(in_vgrid, 12, aquire_vgrid)
KORVEL_BENCH_PHASE(in_partition, 9, partition)
KORVEL_BENCH_PHASE(in_global_to_local, 21, write_global_to_local)
KORVEL_BENCH_PHASE(in_msgp_tables, 11, msgp_tables)
#undef KORVEL_BENCH_PHASE

extern "C" void __real__ZN6korvel12aquire_hgridEb(bool full);
extern "C" void __wrap__ZN6korvel12aquire_hgridEb(bool full) {
  korvel::bench::phase_begin(korvel::bench::in_hgrid);
  __real__ZN6korvel12aquire_hgridEb(full);
  korvel::bench::phase_end(korvel::bench::in_hgrid);
}
extern "C" void __real__ZN6korvel9msgp_initEii(int nvrt, int ntracers);
extern "C" void __wrap__ZN6korvel9msgp_initEii(int nvrt, int ntracers) {
  korvel::bench::phase_begin(korvel::bench::in_msgp_init);
  __real__ZN6korvel9msgp_initEii(nvrt, ntracers);
  korvel::bench::phase_end(korvel::bench::in_msgp_init);
}

extern "C" void __real__ZN6korvel21init_diagnostic_stateEi(int iths);
extern "C" void __wrap__ZN6korvel21init_diagnostic_stateEi(int iths) {
  korvel::bench::phase_begin(korvel::bench::in_diagnostic_state);
  __real__ZN6korvel21init_diagnostic_stateEi(iths);
  korvel::bench::phase_end(korvel::bench::in_diagnostic_state);
}

// The levels update takes the step numbers.
extern "C" void __real__ZN6korvel7levels0Eii(int iths, int it);
extern "C" void __wrap__ZN6korvel7levels0Eii(int iths, int it) {
  korvel::bench::phase_begin(korvel::bench::ph_levels);
  __real__ZN6korvel7levels0Eii(iths, it);
  korvel::bench::phase_end(korvel::bench::ph_levels);
}
extern "C" void __real__ZN6korvel7levels1Eiib(int iths, int it, bool stored);
extern "C" void __wrap__ZN6korvel7levels1Eiib(int iths, int it, bool stored) {
  korvel::bench::phase_begin(korvel::bench::ph_levels);
  __real__ZN6korvel7levels1Eiib(iths, it, stored);
  korvel::bench::phase_end(korvel::bench::ph_levels);
}

// Counting global allocation; with KORVEL_BENCH_ALLOC_TRACE set, each counted allocation
// writes its call stack to standard error.
void* operator new(std::size_t n) {
  if (korvel::bench::probes.counting) {
    ++korvel::bench::probes.allocations;
    korvel::bench::probes.bytes += n;
    static const bool trace = std::getenv("KORVEL_BENCH_ALLOC_TRACE") != nullptr;
    if (trace) {
      korvel::bench::probes.counting = false;
      void* frames[24];
      const int depth = backtrace(frames, 24);
      std::fprintf(stderr, "allocation of %zu bytes:\n", n);
      backtrace_symbols_fd(frames, depth, 2);
      korvel::bench::probes.counting = true;
    }
  }
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return operator new(n, std::nothrow);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// Timed MPI calls (those the model makes inside a step).
extern "C" {
int MPI_Allreduce(const void* s, void* r, int n, MPI_Datatype t, MPI_Op op, MPI_Comm c) {
  korvel::bench::MpiSpan span;
  ++korvel::bench::probes.allreduces;
  return PMPI_Allreduce(s, r, n, t, op, c);
}
int MPI_Reduce(const void* s, void* r, int n, MPI_Datatype t, MPI_Op op, int root, MPI_Comm c) {
  korvel::bench::MpiSpan span;
  return PMPI_Reduce(s, r, n, t, op, root, c);
}
int MPI_Bcast(void* b, int n, MPI_Datatype t, int root, MPI_Comm c) {
  korvel::bench::MpiSpan span;
  return PMPI_Bcast(b, n, t, root, c);
}
int MPI_Barrier(MPI_Comm c) {
  korvel::bench::MpiSpan span;
  ++korvel::bench::probes.barriers;
  return PMPI_Barrier(c);
}
int MPI_Waitall(int n, MPI_Request* r, MPI_Status* st) {
  korvel::bench::MpiSpan span;
  korvel::bench::WaitSpan wait;
  return PMPI_Waitall(n, r, st);
}
int MPI_Waitsome(int n, MPI_Request* r, int* out, int* idx, MPI_Status* st) {
  korvel::bench::MpiSpan span;
  korvel::bench::WaitSpan wait;
  return PMPI_Waitsome(n, r, out, idx, st);
}
int MPI_Wait(MPI_Request* r, MPI_Status* st) {
  korvel::bench::MpiSpan span;
  korvel::bench::WaitSpan wait;
  return PMPI_Wait(r, st);
}
int MPI_Isend(const void* b, int n, MPI_Datatype t, int d, int tag, MPI_Comm c, MPI_Request* r) {
  korvel::bench::MpiSpan span;
  korvel::bench::count_send(n, t);
  return PMPI_Isend(b, n, t, d, tag, c, r);
}
int MPI_Irecv(void* b, int n, MPI_Datatype t, int s, int tag, MPI_Comm c, MPI_Request* r) {
  korvel::bench::MpiSpan span;
  return PMPI_Irecv(b, n, t, s, tag, c, r);
}
int MPI_Send(const void* b, int n, MPI_Datatype t, int d, int tag, MPI_Comm c) {
  korvel::bench::MpiSpan span;
  korvel::bench::count_send(n, t);
  return PMPI_Send(b, n, t, d, tag, c);
}
int MPI_Ssend(const void* b, int n, MPI_Datatype t, int d, int tag, MPI_Comm c) {
  korvel::bench::MpiSpan span;
  korvel::bench::count_send(n, t);
  return PMPI_Ssend(b, n, t, d, tag, c);
}
int MPI_Recv(void* b, int n, MPI_Datatype t, int s, int tag, MPI_Comm c, MPI_Status* st) {
  korvel::bench::MpiSpan span;
  return PMPI_Recv(b, n, t, s, tag, c, st);
}
int MPI_Alltoall(const void* s, int ns, MPI_Datatype ts, void* r, int nr, MPI_Datatype tr,
                 MPI_Comm c) {
  korvel::bench::MpiSpan span;
  return PMPI_Alltoall(s, ns, ts, r, nr, tr, c);
}
int MPI_Gather(const void* s, int ns, MPI_Datatype ts, void* r, int nr, MPI_Datatype tr, int root,
               MPI_Comm c) {
  korvel::bench::MpiSpan span;
  return PMPI_Gather(s, ns, ts, r, nr, tr, root, c);
}
int MPI_Gatherv(const void* s, int ns, MPI_Datatype ts, void* r, const int* nr, const int* disp,
                MPI_Datatype tr, int root, MPI_Comm c) {
  korvel::bench::MpiSpan span;
  return PMPI_Gatherv(s, ns, ts, r, nr, disp, tr, root, c);
}
int MPI_Allgather(const void* s, int ns, MPI_Datatype ts, void* r, int nr, MPI_Datatype tr,
                  MPI_Comm c) {
  korvel::bench::MpiSpan span;
  return PMPI_Allgather(s, ns, ts, r, nr, tr, c);
}
int MPI_Allgatherv(const void* s, int ns, MPI_Datatype ts, void* r, const int* nr,
                   const int* disp, MPI_Datatype tr, MPI_Comm c) {
  korvel::bench::MpiSpan span;
  return PMPI_Allgatherv(s, ns, ts, r, nr, disp, tr, c);
}
}
