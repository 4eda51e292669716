/*
 * Carries stopped paths from process to process until all are finished, then sends each one home.
 * A cycle groups the records by owning neighbour, exchanges counts and then records, and runs
 * btrack on whatever arrives; paths that stop again feed the next cycle, finished ones collect in
 * a list that lasts over all cycles. A global reduction ends the cycles on every process together.
 * The return phase reuses the same work arrays, indexed by rank instead of neighbour, and receives
 * straight into the caller's array. The calls are collective, so every process must take part even
 * without records.
 */
#include "backtrack/inter_btrack.hpp"

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "backtrack/btrack.hpp"
#include "runtime/abort.hpp"
#include "state/msgp_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

namespace {

// Work lists of the continuation; they keep their storage between calls and grow to twice
// what a call needs (and at least double), so that the number of paths leaving a process may
// vary from step to step without a new allocation: only a new high-water mark of more than
// twice the first need makes one.
struct InterBtrackWork {
  // Records move from sendl to a neighbour's recvl, are continued in place there, and are copied
  // to fwd (stopped again) or done (finished).
  std::vector<bt_type> sendl, recvl, fwd, done;
  std::vector<int> nbtsend, nbtrecv;        // per neighbour (cycles) or per rank (return)
  std::vector<int> sendpos, sendoff;        // send positions grouped by destination
  std::vector<int> recvpos;                 // receive positions grouped by source
  std::vector<int> dest;                    // destination slot of each record sent
  std::vector<MPI_Datatype> stype, rtype;   // per neighbour / rank
  std::vector<MPI_Request> srq, rrq, crq;   // record sends, record receives, counts
  std::vector<MPI_Status> stat;
  std::vector<int> rstart;                  // start of each source's records in recvl
  std::vector<int> fill;                    // running counts of the grouping
  std::vector<int> done_idx;                // Waitsome indices
};

int g_last_cycles = 0;

// One instance serves all calls, and its vectors never shrink. Entries past the current count are
// left over from earlier use, so loops must run on the separate counts and not on size().
InterBtrackWork& work() {
  static InterBtrackWork w;
  return w;
}

template <class V>
void grow(V& v, std::size_t n, const char* msg) {
  if (v.size() >= n) return;
  alloc_or_abort(msg, [&] {
    // Growth keeps the contents. From empty, n = 100 reserves 200; a later n = 150 only resizes,
    // and n = 250 reserves max(500, 400) = 500.
    if (v.capacity() < n) v.reserve(std::max(2 * n, 2 * v.capacity()));
    v.resize(n);
  });
}

void check(int code, const char* what) { mpi_check(code, what); }

// Indexed-block datatype of `n` records of bt_mpitype at the positions pos[0..n-1].
void make_type(int n, const int* pos, MPI_Datatype& t, const char* create_msg,
               const char* commit_msg) {
  // Positions count in extents of bt_mpitype, so that extent has to equal the size of bt_type. One
  // element of the new type then stands for all n records, and scattered records travel without
  // being packed by hand.
  check(MPI_Type_create_indexed_block(n, 1, pos, btk.bt_mpitype, &t), create_msg);
  check(MPI_Type_commit(&t), commit_msg);
}

void free_types(std::vector<MPI_Datatype>& types, int n, const char* msg) {
  for (int j = 0; j < n; ++j)
    if (types[j] != MPI_DATATYPE_NULL) check(MPI_Type_free(&types[j]), msg);
}

// Groups the destinations dest[0..n-1] (slots 0..nslot-1) into w.sendpos, with the start of
// each slot's positions in w.sendoff and the counts in w.nbtsend.
void group_by_slot(InterBtrackWork& w, int n, int nslot) {
  // A counting sort that keeps the order within a slot; w.nbtsend must already hold the counts of
  // w.dest. With counts {2, 0, 1} and dest {2, 0, 0}, sendoff becomes {0, 2, 2, 3} and sendpos {1,
  // 2, 0}.
  grow(w.sendoff, static_cast<std::size_t>(nslot) + 1, "INTER_BTRACK: comm data allocation failure");
  grow(w.sendpos, static_cast<std::size_t>(std::max(n, 1)),
       "INTER_BTRACK: ibtsend allocation failure");
  w.sendoff[0] = 0;
  for (int j = 0; j < nslot; ++j) w.sendoff[j + 1] = w.sendoff[j] + w.nbtsend[j];
  grow(w.fill, static_cast<std::size_t>(nslot) + 1, "INTER_BTRACK: comm data allocation failure");
  for (int j = 0; j < nslot; ++j) w.fill[j] = 0;
  for (int i = 0; i < n; ++i) {
    const int j = w.dest[i];
    // A destination of nslot or more is left out of the grouping; the return phase marks the
    // records it keeps this way.
    if (j < nslot) w.sendpos[w.sendoff[j] + w.fill[j]++] = i;
  }
}

}  // namespace

int inter_btrack_last_cycles() { return g_last_cycles; }

void inter_btrack(int it, int nbt, bt_type* bt) {
  (void)it;
  InterBtrackWork& w = work();
  const MPI_Comm comm = par.comm;
  const int nnbr = msgp.nnbr;
  const int nproc = par.nproc;
  const int me = par.myrank;

  // Set-up: the buffer capacity, formed in 64 bits and never below the largest count.
  int maxnbt = 0;
  // The largest count of all processes sets the capacity, because a process with few or no records
  // of its own may still receive many.
  check(MPI_Allreduce(&nbt, &maxnbt, 1, MPI_INT, MPI_MAX, comm), "INTER_BTRACK: allreduce nbt");
  const double prod = static_cast<double>(maxnbt) * param.s2_mxnbt;
  // Written as a negated comparison so that a product that is not a number stops here too.
  if (!(prod < 2147483648.0))
    abort_ff("INTER_BTRACK: buffer size int(max nbt x s2_mxnbt) exceeds 2147483647; "
             "s2_mxnbt, max nbt =",
             param.s2_mxnbt, maxnbt);
  // With maxnbt = 10, a factor of 3 gives 30, while 0.5 gives 5 and is raised to 10.
  const int mxbt = std::max(static_cast<int>(prod), maxnbt);
  // Every record list gets room for twice the first call's capacity at once, so that a list
  // first needed by a later call (forwarded records, say) allocates nothing then either.
  if (w.sendl.capacity() == 0)
    alloc_or_abort("INTER_BTRACK: type bt_type allocation failure", [&] {
      const std::size_t room = 2 * static_cast<std::size_t>(std::max(mxbt, 1));
      for (std::vector<bt_type>* v : {&w.sendl, &w.recvl, &w.fwd, &w.done}) v->reserve(room);
      for (std::vector<int>* v : {&w.sendpos, &w.recvpos, &w.dest}) v->reserve(room);
    });

  grow(w.sendl, static_cast<std::size_t>(std::max(nbt, 1)),
       "INTER_BTRACK: type bt_type allocation failure");
  // The larger of the two counts, since the cycles index these arrays by neighbour and the return
  // by rank.
  grow(w.nbtsend, static_cast<std::size_t>(std::max(nnbr, nproc)) + 1,
       "INTER_BTRACK: comm data allocation failure");
  grow(w.nbtrecv, w.nbtsend.size(), "INTER_BTRACK: comm data allocation failure");
  grow(w.stype, w.nbtsend.size(), "INTER_BTRACK: comm data allocation failure");
  grow(w.rtype, w.nbtsend.size(), "INTER_BTRACK: comm data allocation failure");
  grow(w.srq, w.nbtsend.size(), "INTER_BTRACK: comm data allocation failure");
  grow(w.rrq, w.nbtsend.size(), "INTER_BTRACK: comm data allocation failure");
  grow(w.crq, 2 * w.nbtsend.size(), "INTER_BTRACK: comm data allocation failure");
  grow(w.stat, 2 * w.nbtsend.size(), "INTER_BTRACK: comm data allocation failure");
  grow(w.done_idx, w.nbtsend.size(), "INTER_BTRACK: comm data allocation failure");

  if (nbt > mxbt) abort_ff("bktrk_subs: overflow (1)", nbt, mxbt);
  // The cycles work on a copy; bt itself becomes the receive buffer of the return phase.
  std::copy(bt, bt + nbt, w.sendl.begin());
  int nsend = nbt;
  int ndone = 0;

  // Exchange cycles.
  g_last_cycles = 0;
  // A process with nothing to send still goes through each cycle: its neighbours wait for its
  // counts, and the reduction at the end needs it.
  for (;;) {
    ++g_last_cycles;
    // Destinations.
    grow(w.dest, static_cast<std::size_t>(std::max(nsend, 1)),
         "INTER_BTRACK: comm data allocation failure");
    for (int j = 0; j < nnbr; ++j) w.nbtsend[j] = 0;
    for (int i = 0; i < nsend; ++i) {
      const int owner = dom.iegrpv(w.sendl[i].elem_gid);
      // ranknbr gives a neighbour number from 1, with 0 meaning no neighbour; the owner's range is
      // tested before it is used for the lookup. Slots in the work arrays start at 0, hence j - 1
      // below.
      const int j = nnbr > 0 && owner >= 0 && owner < nproc ? msgp.ranknbr(owner) : 0;
      if (j == 0) abort_ff("INTER_BTRACK: bt to non-neighbor!", owner);
      if (++w.nbtsend[j - 1] > mxbt) abort_ff("bktrk_subs: overflow (1)", w.nbtsend[j - 1], mxbt);
      w.dest[i] = j - 1;
    }
    group_by_slot(w, nsend, nnbr);
    for (int j = 0; j < nnbr; ++j) {
      // Null handles mark the neighbours without records, so that the clean-up at the end of the
      // cycle frees just the types that were made.
      w.stype[j] = MPI_DATATYPE_NULL;
      w.rtype[j] = MPI_DATATYPE_NULL;
      if (w.nbtsend[j] > 0)
        make_type(w.nbtsend[j], w.sendpos.data() + w.sendoff[j], w.stype[j],
                  "INTER_BTRACK: create btsend_type", "INTER_BTRACK: commit btsend_type");
    }

    // Counts.
    for (int j = 0; j < nnbr; ++j)
      check(MPI_Irecv(&w.nbtrecv[j], 1, MPI_INT, msgp.nbrrank(j + 1), 700, comm, &w.crq[j]),
            "INTER_BTRACK: irecv 700");
    // Zero counts are sent as well, because each neighbour has posted a receive for one. The first
    // nnbr entries of crq are receives, the next nnbr sends.
    for (int j = 0; j < nnbr; ++j)
      check(MPI_Isend(&w.nbtsend[j], 1, MPI_INT, msgp.nbrrank(j + 1), 700, comm,
                      &w.crq[nnbr + j]),
            "INTER_BTRACK: isend 700");
    if (nnbr > 0) {
      check(MPI_Waitall(nnbr, w.crq.data(), w.stat.data()), "INTER_BTRACK: waitall recv 700");
      check(MPI_Waitall(nnbr, w.crq.data() + nnbr, w.stat.data()),
            "INTER_BTRACK: waitall send 700");
    }

    // Receive layout: every neighbour's records packed one after the other.
    std::int64_t total = 0;
    // Counts messages, not records: a neighbour's records come as a single message.
    int expected = 0;
    for (int j = 0; j < nnbr; ++j) {
      if (w.nbtrecv[j] < 0 || w.nbtrecv[j] > mxbt)
        abort_ff("bktrk_subs: overflow (3)", w.nbtrecv[j], mxbt);
      if (w.nbtrecv[j] > 0) ++expected;
      total += w.nbtrecv[j];
    }
    if (total > static_cast<std::int64_t>(nnbr) * mxbt)
      abort_ff("bktrk_subs: overflow (2)", total, nnbr, mxbt);
    if (total > INT_MAX)
      abort_ff("INTER_BTRACK: receive positions pass 2147483647; s2_mxnbt, records =",
               param.s2_mxnbt, total);
    // The list has to reach its full size before the receives are posted, as a reallocation would
    // move the buffer under them.
    grow(w.recvl, static_cast<std::size_t>(std::max<std::int64_t>(total, 1)),
         "INTER_BTRACK: type bt_type allocation failure");
    grow(w.recvpos, w.recvl.size(), "INTER_BTRACK: comm data allocation failure");
    for (int i = 0; i < static_cast<int>(total); ++i) w.recvpos[i] = i;
    grow(w.rstart, static_cast<std::size_t>(nnbr) + 1, "INTER_BTRACK: comm data allocation failure");
    // For counts {3, 2} the starts are {0, 3}: the second neighbour's type selects positions 3 and
    // 4 of recvl.
    int off = 0;
    for (int j = 0; j < nnbr; ++j) {
      if (w.nbtrecv[j] > 0)
        make_type(w.nbtrecv[j], w.recvpos.data() + off, w.rtype[j],
                  "INTER_BTRACK: create btrecv_type", "INTER_BTRACK: commit btrecv_type");
      w.rstart[j] = off;
      off += w.nbtrecv[j];
    }

    // Records.
    for (int j = 0; j < nnbr; ++j) {
      // Null requests are ignored by the MPI wait calls, so the whole array can be passed although
      // some neighbours exchange nothing.
      w.srq[j] = MPI_REQUEST_NULL;
      w.rrq[j] = MPI_REQUEST_NULL;
      if (w.nbtsend[j] > 0)
        check(MPI_Isend(w.sendl.data(), 1, w.stype[j], msgp.nbrrank(j + 1), 701, comm, &w.srq[j]),
              "INTER_BTRACK: isend 701");
    }
    for (int j = 0; j < nnbr; ++j)
      if (w.nbtrecv[j] > 0)
        check(MPI_Irecv(w.recvl.data(), 1, w.rtype[j], msgp.nbrrank(j + 1), 701, comm, &w.rrq[j]),
              "INTER_BTRACK: irecv 701");

    // Continue the records of each neighbour as they arrive.
    int nfwd = 0;
    grow(w.fwd, static_cast<std::size_t>(std::max(mxbt, 1)),
         "INTER_BTRACK: type bt_type allocation failure");
    // done is filled across all cycles and its limit mxbt applies to their sum, whereas fwd starts
    // again from zero in each cycle.
    grow(w.done, static_cast<std::size_t>(std::max(mxbt, 1)),
         "INTER_BTRACK: type bt_type allocation failure");
    while (expected > 0) {
      int outcount = 0;
      check(MPI_Waitsome(nnbr, w.rrq.data(), &outcount, w.done_idx.data(), w.stat.data()),
            "INTER_BTRACK: waitsome recv 701");
      if (outcount == MPI_UNDEFINED) break;
      for (int c = 0; c < outcount; ++c) {
        // Requests are stored by neighbour slot, so the completed index is also the index into
        // nbtrecv and rstart.
        const int j = w.done_idx[c];
        for (int r = 0; r < w.nbtrecv[j]; ++r) {
          bt_type& b = w.recvl[static_cast<std::size_t>(w.rstart[j] + r)];
          int ie = 0;
          // Records travel with the global element number because local numbers differ between
          // processes. It is turned into a local one for btrack and back again afterwards, when ie
          // may be another element.
          if (!dom.element_local(b.elem_gid, ie))
            abort_ff("INTER_BTRACK: element not in this process's domain:", b.elem_gid,
                     b.start_gid, b.start_level);
          bool left = false;
          btrack(b.start_kind, b.start_gid, b.bnd_flag, b.start_level, b.adv_mode, b.origin,
                 b.frame, b.dtb, b.aux, b.time_rm, b.time_rm2, b.vel[0], b.vel[1], b.vel[2], ie,
                 b.level, b.xyz[0], b.xyz[1], b.xyz[2], b.result, left);
          b.elem_gid = dom.ielg(ie);
          if (left) {
            if (nfwd >= mxbt) abort_ff("bktrk_subs: overflow (5)", nfwd + 1, mxbt);
            w.fwd[nfwd++] = b;
          } else {
            if (ndone >= mxbt) abort_ff("bktrk_subs: overflow (4)", ndone + 1, mxbt);
            // Records are appended as messages arrive, so their order in done can differ from run
            // to run.
            w.done[ndone++] = b;
          }
        }
      }
      expected -= outcount;
    }
    // The sends read from sendl, which is refilled below for the next cycle; they must be complete
    // before that.
    if (nnbr > 0)
      check(MPI_Waitall(nnbr, w.srq.data(), w.stat.data()), "INTER_BTRACK: waitall send 701");
    for (int j = 0; j < nnbr; ++j) {
      if (w.stype[j] != MPI_DATATYPE_NULL)
        check(MPI_Type_free(&w.stype[j]), "INTER_BTRACK: free btsend_type");
      if (w.rtype[j] != MPI_DATATYPE_NULL)
        check(MPI_Type_free(&w.rtype[j]), "INTER_BTRACK: free btrecv_type");
    }

    // Termination: every process has nothing left to forward.
    int mine = nfwd == 0 ? 1 : 0, all = 0;
    check(MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_LAND, comm), "INTER_BTRACK: allreduce lbt");
    if (all != 0) break;
    grow(w.sendl, static_cast<std::size_t>(std::max(nfwd, 1)),
         "INTER_BTRACK: type bt_type allocation failure");
    std::copy(w.fwd.begin(), w.fwd.begin() + nfwd, w.sendl.begin());
    nsend = nfwd;
  }

  // Return every finished record to its origin.
  grow(w.dest, static_cast<std::size_t>(std::max(ndone, 1)),
       "INTER_BTRACK: nbtsend allocation failure");
  for (int r = 0; r < nproc; ++r) w.nbtsend[r] = 0;
  for (int i = 0; i < ndone; ++i) {
    // The origin's rank is part of the record, so a path is sent home directly, however many
    // processes it crossed.
    const int r = w.done[i].rank;
    if (r < 0 || r >= nproc) abort_ff("INTER_BTRACK: record of an unknown rank:", r);
    if (r == me) {
      w.dest[i] = nproc;  // kept here
      continue;
    }
    w.dest[i] = r;
    ++w.nbtsend[r];
  }
  // Group the records to send by rank (own records, slot nproc, stay).
  group_by_slot(w, ndone, nproc);
  // Finished records may come from ranks that are not neighbours, so the counts go through an
  // all-to-all exchange rather than the neighbour lists.
  check(MPI_Alltoall(w.nbtsend.data(), 1, MPI_INT, w.nbtrecv.data(), 1, MPI_INT, comm),
        "INTER_BTRACK: alltoall nbtsend");
  std::int64_t nrecv = 0;
  for (int r = 0; r < nproc; ++r) nrecv += w.nbtrecv[r];
  // bt has room for btk.mxnbt records, so the total is checked before any receive can write into
  // it.
  if (nrecv > btk.mxnbt) abort_ff("INTER_BTRACK: overflow (6)", nrecv, btk.mxnbt);
  grow(w.recvpos, static_cast<std::size_t>(std::max<std::int64_t>(nrecv, 1)),
       "INTER_BTRACK: ibtrecv allocation failure");
  for (int i = 0; i < static_cast<int>(nrecv); ++i) w.recvpos[i] = i;

  // Running start of each rank's block in bt, which puts the returned records in order of source
  // rank; at the end it is the number received.
  int v = 0;
  for (int r = 0; r < nproc; ++r) {
    w.stype[r] = MPI_DATATYPE_NULL;
    w.rtype[r] = MPI_DATATYPE_NULL;
    w.srq[r] = MPI_REQUEST_NULL;
    w.rrq[r] = MPI_REQUEST_NULL;
    if (w.nbtsend[r] > 0)
      make_type(w.nbtsend[r], w.sendpos.data() + w.sendoff[r], w.stype[r],
                "INTER_BTRACK: create btsend_type", "INTER_BTRACK: commit btsend_type");
    if (w.nbtrecv[r] > 0) {
      make_type(w.nbtrecv[r], w.recvpos.data() + v, w.rtype[r], "INTER_BTRACK: create btrecv_type",
                "INTER_BTRACK: commit btrecv_type");
      v += w.nbtrecv[r];
    }
  }
  for (int r = 0; r < nproc; ++r)
    if (w.nbtsend[r] > 0)
      check(MPI_Isend(w.done.data(), 1, w.stype[r], r, 711, comm, &w.srq[r]),
            "INTER_BTRACK: isend 711");
  for (int r = 0; r < nproc; ++r)
    if (w.nbtrecv[r] > 0)
      check(MPI_Irecv(bt, 1, w.rtype[r], r, 711, comm, &w.rrq[r]), "INTER_BTRACK: irecv 711");
  check(MPI_Waitall(nproc, w.rrq.data(), w.stat.data()), "INTER_BTRACK: waitall recv 711");
  check(MPI_Waitall(nproc, w.srq.data(), w.stat.data()), "INTER_BTRACK: waitall send 711");

  // Own records follow the received ones: with 3 returned and 2 finished here, they take positions
  // 3 and 4 and n ends at 5.
  int n = v;
  for (int i = 0; i < ndone; ++i) {
    if (w.dest[i] != nproc) continue;
    if (n >= btk.mxnbt) abort_ff("INTER_BTRACK: overflow (7)", n + 1, btk.mxnbt);
    bt[n++] = w.done[i];
  }
  // Each record handed in must come back exactly once, so the count has to equal the one at entry.
  if (n != nbt) abort_ff("bktrk_subs: mismatch (1)", n, nbt);
  free_types(w.stype, nproc, "INTER_BTRACK: free btsend_type");
  free_types(w.rtype, nproc, "INTER_BTRACK: free btrecv_type");
}

}  // namespace korvel
