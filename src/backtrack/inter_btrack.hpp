// Continuation of backtracking paths across processes.
#pragma once

#include "state/backtrack_state.hpp"

namespace korvel {

// Collective over the model communicator (every process calls it in the same step, also with
// nbt = 0). bt(0 .. nbt-1) are this process's records of paths that stopped at the border of
// its augmented domain; the array has room for btk.mxnbt records. In exchange cycles each
// record goes to the owner of its current element (an element neighbour), which continues it
// with btrack; records that stop again are forwarded in the next cycle until none is left.
// Every finished record then returns to its origin. On return bt(0 .. nbt-1) holds the same
// records, finished, in a new order: those received back from other ranks (by source rank,
// each source's in its order), then those finished on this process. The continuation changes
// elem_gid, level, time_rm, time_rm2, vel, xyz and result; every other field arrives bitwise
// unchanged. `it` is the step number (not used). Every MPI failure, capacity check and
// allocation failure stops the run with its "INTER_BTRACK: ..." or "bktrk_subs: ..." message.
void inter_btrack(int it, int nbt, bt_type* bt);

// Number of exchange cycles of the last call on this process (for benchmarks and tests).
int inter_btrack_last_cycles();

}  // namespace korvel
