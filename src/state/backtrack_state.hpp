// One backtracking path in flight between processes, and the set-up of its exchange.
//
//   struct bt_type: the record of one path; the same 240 bytes are the in-memory record and
//     the message payload (8 four-byte integers at offset 0, 26 eight-byte reals at offset 32,
//     no gap), so every offset below is fixed and checked at compile time. Elements travel by
//     their global numbers only.
//   struct BacktrackSetup, instance `btk`: bt_mpitype, mxnbt and the sample record whose field
//     addresses give the datatype's displacements.
//
// Filled by init_inter_btrack (backtrack/init_inter_btrack.hpp) once at start-up; kept for the
// run (the datatype is never freed).
#pragma once

#include <mpi.h>

#include <cstddef>
#include <type_traits>

namespace korvel {

struct bt_type {
  int rank = 0;         // rank of the process that created the record (the origin) [nondim]
  int start_kind = 0;   // start point: 1 node, 2 side, 3 element [nondim]
  int start_gid = 0;    // global number of the start node, side or element [nondim]
  int bnd_flag = 0;     // 1 when the start side lies on a boundary (no kriging at the foot)
  int start_level = 0;  // level at which the path starts [nondim]
  int adv_mode = 0;     // 0 or 1 Euler sub-steps, 2 two-stage midpoint sub-steps [nondim]
  int elem_gid = 0;     // global number of the element holding the current point [nondim]
  int level = 0;        // level of the current point (between level-1 and level) [nondim]
  double dtb = 0.0;       // tracking sub-step [s]
  double aux = 0.0;       // carried unchanged, read by nobody [nondim]
  double time_rm = 0.0;   // tracking time still to go, a pending partial sub-step included [s]
  double time_rm2 = 0.0;  // interrupted partial sub-step to complete first, -99 when none [s]
  double vel[3] = {};     // velocity at the current point: horizontal (in xyz's frame), vertical [m s-1]
  double xyz[3] = {};     // current point: horizontal coordinates and height [m]
  double result[4] = {};  // values found at the foot (velocity extrema, or the test tracer) [varies]
  double origin[3] = {};  // Cartesian origin of the path's local frame (ics = 2) [m]
  // The path's local frame (ics = 2): frame[(i-1) + 3(j-1)] is component i of axis j, first
  // index fastest, as eframe/sframe columns and project_pt expect [nondim]
  double frame[9] = {};
};

static_assert(sizeof(int) == 4 && sizeof(double) == 8);
static_assert(std::is_standard_layout_v<bt_type> && std::is_trivially_copyable_v<bt_type>);
static_assert(sizeof(bt_type) == 240);
static_assert(offsetof(bt_type, rank) == 0);
static_assert(offsetof(bt_type, start_kind) == 4);
static_assert(offsetof(bt_type, start_gid) == 8);
static_assert(offsetof(bt_type, bnd_flag) == 12);
static_assert(offsetof(bt_type, start_level) == 16);
static_assert(offsetof(bt_type, adv_mode) == 20);
static_assert(offsetof(bt_type, elem_gid) == 24);
static_assert(offsetof(bt_type, level) == 28);
static_assert(offsetof(bt_type, dtb) == 32);
static_assert(offsetof(bt_type, aux) == 40);
static_assert(offsetof(bt_type, time_rm) == 48);
static_assert(offsetof(bt_type, time_rm2) == 56);
static_assert(offsetof(bt_type, vel) == 64);
static_assert(offsetof(bt_type, xyz) == 88);
static_assert(offsetof(bt_type, result) == 112);
static_assert(offsetof(bt_type, origin) == 144);
static_assert(offsetof(bt_type, frame) == 168);

struct BacktrackSetup {
  // Committed struct datatype of one bt_type: 8 MPI_INT at 0, 26 MPI_DOUBLE at 32.
  MPI_Datatype bt_mpitype = MPI_DATATYPE_NULL;
  // Capacity of the queue of records a process may create in one step [nondim]
  int mxnbt = 0;
  // Record whose field addresses give the datatype's displacements.
  bt_type sample;
};

extern BacktrackSetup btk;

}  // namespace korvel
