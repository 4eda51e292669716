/*
 * Moves the values of one or more arrays between neighbouring processes with non-blocking MPI
 * calls. The kind supplies a datatype per neighbour and direction, and the lists of its entity
 * supply the ranks and counts. Each round checks the arrays, posts its receives, posts its sends
 * and then waits for both, so the neighbours must make the matching call or the wait does not end.
 * MPI result codes are left in par.ierr, and a nonzero one stops the run under the routine's name.
 */
#include "runtime/exchange_common.hpp"

#include <string>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/msgp_init.hpp"
#include "state/parallel_state.hpp"

namespace korvel {

namespace {

[[noreturn]] void fail(const char* routine, const char* step, int code) {
  parallel_abort(std::string(routine) + step, code);
}
[[noreturn]] void fail_tag(const char* routine, const char* step, int tag, int code) {
  parallel_abort(std::string(routine) + step + std::to_string(tag), code);
}

}  // namespace

// A negative count or lead turns that test off, but the built test always runs. With a block of 9
// and min_entities of 100 the array must hold at least 900 values; the product is formed in 64
// bits so that it cannot overflow an int.
void exchange_check(const ExchangeKind& k, const char* routine, std::int64_t nvalues,
                    std::int64_t lead) {
  if (!k.built)
    parallel_abort(std::string(routine) + ": exchange kind not set up (msgp_init has not run)");
  if (lead >= 0 && lead != k.block)
    abort_ff(std::string(routine) + ": array has", lead, "values per entity; the kind moves",
             k.block);
  if (nvalues >= 0 && nvalues < std::int64_t(k.block) * k.min_entities)
    abort_ff(std::string(routine) + ": array holds", nvalues, "values; the lists need",
             std::int64_t(k.block) * k.min_entities);
}

void exchange_run(ExchangeKind& k, int tag, const char* routine, void* rbuf, const void* sbuf,
                  std::int64_t nvalues, std::int64_t lead) {
  exchange_check(k, routine, nvalues, lead);
  const KindLists l = kind_lists(k.entity);
  const int n = k.n;
  const Array1<int>& ranks = *l.ranks;
  int ierr = 0;
  for (int i = 1; i <= n; ++i) {
    // A skipped neighbour still gets its slot filled, because the wait below covers all n slots
    // and a null request counts as complete there.
    if (l.skip_empty && (*l.rcount)(i) == 0) {
      k.recv_rqst[i - 1] = MPI_REQUEST_NULL;
      continue;
    }
    // The count is one since the datatype describes the whole message for this neighbour.
    ierr = MPI_Irecv(rbuf, 1, k.recv_type[i - 1], ranks(i), tag, par.comm, &k.recv_rqst[i - 1]);
    par.ierr = ierr;
    if (ierr != 0) fail_tag(routine, ": irecv tag=", tag, ierr);
  }
  for (int i = 1; i <= n; ++i) {
    if (l.skip_empty && (*l.scount)(i) == 0) {
      k.send_rqst[i - 1] = MPI_REQUEST_NULL;
      continue;
    }
    ierr = MPI_Isend(sbuf, 1, k.send_type[i - 1], ranks(i), tag, par.comm, &k.send_rqst[i - 1]);
    par.ierr = ierr;
    if (ierr != 0) fail_tag(routine, ": isend tag=", tag, ierr);
  }
  ierr = MPI_Waitall(n, k.recv_rqst.data(), k.recv_stat.data());
  par.ierr = ierr;
  if (ierr != 0) fail(routine, ": waitall recv", ierr);
  ierr = MPI_Waitall(n, k.send_rqst.data(), k.send_stat.data());
  par.ierr = ierr;
  if (ierr != 0) fail(routine, ": waitall send", ierr);
}

void exchange_run_parts(const ExchangePart* parts, int nparts) {
  // The requests of all parts, kept between calls: only a larger total than before allocates.
  static std::vector<MPI_Request> rrq, srq;
  static std::vector<MPI_Status> stat;
  std::size_t total = 0;
  for (int p = 0; p < nparts; ++p) {
    const ExchangePart& x = parts[p];
    exchange_check(*x.kind, x.routine, x.nvalues, x.lead);
    // Compares the addresses of the rank lists, not their contents, so parts pass only when their
    // entities share one list object.
    if (kind_lists(x.kind->entity).ranks != kind_lists(parts[0].kind->entity).ranks)
      parallel_abort(std::string(x.routine) + ": the parts of one exchange use different "
                     "neighbour sets");
    total += static_cast<std::size_t>(x.kind->n);
  }
  if (rrq.size() < total)
    alloc_or_abort(std::string(parts[0].routine) + ": request allocation failure", [&] {
      rrq.resize(total);
      srq.resize(total);
      stat.resize(total);
    });
  const char* routine = parts[0].routine;
  int ierr = 0;
  // r runs on across parts: with 3 neighbours, part 0 fills slots 0 to 2 and part 1 slots 3 to 5.
  std::size_t r = 0;
  for (int p = 0; p < nparts; ++p) {
    const ExchangePart& x = parts[p];
    const KindLists l = kind_lists(x.kind->entity);
    for (int i = 1; i <= x.kind->n; ++i, ++r) {
      if (l.skip_empty && (*l.rcount)(i) == 0) {
        rrq[r] = MPI_REQUEST_NULL;
        continue;
      }
      ierr = MPI_Irecv(x.buf, 1, x.kind->recv_type[i - 1], (*l.ranks)(i), x.tag, par.comm, &rrq[r]);
      par.ierr = ierr;
      if (ierr != 0) fail_tag(x.routine, ": irecv tag=", x.tag, ierr);
    }
  }
  r = 0;
  for (int p = 0; p < nparts; ++p) {
    const ExchangePart& x = parts[p];
    const KindLists l = kind_lists(x.kind->entity);
    for (int i = 1; i <= x.kind->n; ++i, ++r) {
      if (l.skip_empty && (*l.scount)(i) == 0) {
        srq[r] = MPI_REQUEST_NULL;
        continue;
      }
      ierr = MPI_Isend(x.buf, 1, x.kind->send_type[i - 1], (*l.ranks)(i), x.tag, par.comm, &srq[r]);
      par.ierr = ierr;
      if (ierr != 0) fail_tag(x.routine, ": isend tag=", x.tag, ierr);
    }
  }
  const int n = static_cast<int>(total);
  // The vectors may be longer than this round needs, so the wait takes only the first n slots.
  ierr = MPI_Waitall(n, rrq.data(), stat.data());
  par.ierr = ierr;
  if (ierr != 0) fail(routine, ": waitall recv", ierr);
  ierr = MPI_Waitall(n, srq.data(), stat.data());
  par.ierr = ierr;
  if (ierr != 0) fail(routine, ": waitall send", ierr);
}

}  // namespace korvel
