#include "runtime/exchange_common.hpp"

#include <string>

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
    if (l.skip_empty && (*l.rcount)(i) == 0) {
      k.recv_rqst[i - 1] = MPI_REQUEST_NULL;
      continue;
    }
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

}  // namespace korvel
