/*
 * Works out which local elements, nodes and sides this process receives from and sends to each
 * neighbour. The phases share one pattern: find the neighbour ranks, list what to receive,
 * exchange the counts and then the global numbers, and turn the numbers asked for into local
 * indices to send. The receiver thus chooses, and the sender checks that it holds each item. The
 * phases run in a fixed order, as phase_sides uses the neighbours found by phase_nodes and both
 * side phases reuse its request arrays. The processes must call msgp_tables together, because each
 * stage waits for messages from its neighbours.
 */
#include "runtime/neighbour_tables.hpp"

#include <mpi.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/msgp_state.hpp"
#include "state/parallel_state.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

namespace {


// Request and status scratch of the message stages, one entry per neighbour.
struct Requests {
  std::vector<MPI_Request> rrqst, srqst;
  std::vector<MPI_Status> rstat, sstat;
  // The suffix only tells the abort messages of different phases apart.
  void make(int n, const std::string& suffix) {
    alloc_or_abort("msgp_tables: rrqst allocation failure" + suffix, [&] { rrqst.assign(n, MPI_REQUEST_NULL); });
    alloc_or_abort("msgp_tables: rstat allocation failure" + suffix, [&] { rstat.assign(n, MPI_Status{}); });
    alloc_or_abort("msgp_tables: srqst allocation failure" + suffix, [&] { srqst.assign(n, MPI_REQUEST_NULL); });
    alloc_or_abort("msgp_tables: sstat allocation failure" + suffix, [&] { sstat.assign(n, MPI_Status{}); });
  }
  // The interface-side phase reuses the node phase's arrays; they cover its neighbours.
  void ensure(int n) {
    // The arrays may stay longer than n; the stages use and wait for the first n entries only.
    if (static_cast<int>(rrqst.size()) < n) make(n, "");
  }
};

// Per-rank flags of a neighbour set.
std::vector<char> make_flags(const char* msg) {
  // One entry per rank, indexed by the rank itself from 0. A vector of char gives each flag its
  // own byte.
  std::vector<char> f;
  alloc_or_abort(msg, [&] { f.assign(static_cast<std::size_t>(par.nproc), 0); });
  return f;
}

// The ranks whose flag is set, ascending.
void rank_list(const std::vector<char>& flag, int& n, Array1<int>& ranks, const char* msg) {
  // Flags must be set to exactly 1: the count looks for 1, while the loop below takes any nonzero
  // value and would then write past the end of ranks.
  n = static_cast<int>(std::count(flag.begin(), flag.end(), 1));
  alloc_or_abort(msg, [&] { ranks.resize(n); });
  // Ranks count from 0 but positions from 1: flags 0, 1, 0, 1 give n = 2, ranks(1) = 1 and
  // ranks(2) = 3.
  int k = 0;
  for (int r = 0; r < par.nproc; ++r)
    if (flag[static_cast<std::size_t>(r)]) ranks(++k) = r;
}

// Position of rank r in the first n entries of a rank list, 0 when it is not there.
int position(const Array1<int>& ranks, int n, int r) {
  // Positions start at 1, which leaves 0 free to mean absent. Callers must test for it before they
  // use the result as an index, unless the rank surely is in the list.
  for (int i = 1; i <= n; ++i)
    if (ranks(i) == r) return i;
  return 0;
}

int largest(const Array1<int>& c, int n) {
  // Gives 0 when there are no neighbours or only empty lists; the list arrays then get no rows.
  int m = 0;
  for (int i = 1; i <= n; ++i) m = std::max(m, c(i));
  return m;
}

void check_mpi(int code, const std::string& what) {
  // The code is stored on success too, so par.ierr reflects the latest call checked here.
  par.ierr = code;
  if (code != 0) parallel_abort(what, code);
}

// Message words of a phase's stages: "mpi_irecv"/"mpi_isend", or "mpi_irecv3"/"mpi_isend3".
struct Words {
  const char* irecv;
  const char* isend;
};
constexpr Words kPlain{"mpi_irecv", "mpi_isend"};
constexpr Words kIface{"mpi_irecv3", "mpi_isend3"};

std::string msg_of(const char* word, int tag) {
  return std::string("msgp_tables: ") + word + " tag=" + std::to_string(tag);
}

void wait_both(Requests& q, int n, int tag) {
  // After both waits the received numbers may be read and the sent arrays may be changed or
  // released. The callers rely on this, since their lists of global numbers are local variables.
  check_mpi(MPI_Waitall(n, q.rrqst.data(), q.rstat.data()),
            "msgp_tables: mpi_waitall rrqst tag=" + std::to_string(tag));
  check_mpi(MPI_Waitall(n, q.srqst.data(), q.sstat.data()),
            "msgp_tables: mpi_waitall srqst tag=" + std::to_string(tag));
}

// Stage 1: every neighbour learns how many items this process receives from it.
void stage_counts(Requests& q, int n, const Array1<int>& ranks, const Array1<int>& crecv,
                  Array1<int>& csend, int tag, Words w) {
  // What this process receives is what the neighbour sends, so crecv goes out and the neighbour's
  // own crecv arrives as csend. The neighbour lists must be symmetric: if rank 2 lists rank 5 but
  // rank 5 does not list rank 2, the wait on rank 2 does not end.
  for (int i = 1; i <= n; ++i)
    check_mpi(MPI_Irecv(&csend(i), 1, par.itype, ranks(i), tag, par.comm, &q.rrqst[i - 1]),
              msg_of(w.irecv, tag));
  for (int i = 1; i <= n; ++i)
    check_mpi(MPI_Isend(&crecv(i), 1, par.itype, ranks(i), tag, par.comm, &q.srqst[i - 1]),
              msg_of(w.isend, tag));
  wait_both(q, n, tag);
}

// Stage 2: the global numbers of the receive lists travel to the neighbours. With
// `skip_zero` an empty list is neither received nor sent (null request).
void stage_lists(Requests& q, int n, const Array1<int>& ranks, const Array1<int>& crecv,
                 Array2<int>& grecv, const Array1<int>& csend, Array2<int>& gsend, int tag,
                 Words w, bool skip_zero) {
  for (int i = 1; i <= n; ++i) {
    // The exact length is known from stage 1. Both ends hold the same count for the pair, so with
    // skip_zero they leave out the same messages and no request is left without a partner.
    const int c = csend(i);
    if (skip_zero && c == 0) {
      q.rrqst[i - 1] = MPI_REQUEST_NULL;
      continue;
    }
    // Column i is passed as c consecutive values. With a zero count there may be no element (1, i)
    // to point to, hence the null pointer.
    check_mpi(MPI_Irecv(c > 0 ? gsend.ptr(1, i) : nullptr, c, par.itype, ranks(i), tag,
                        par.comm, &q.rrqst[i - 1]),
              msg_of(w.irecv, tag));
  }
  for (int i = 1; i <= n; ++i) {
    const int c = crecv(i);
    if (skip_zero && c == 0) {
      q.srqst[i - 1] = MPI_REQUEST_NULL;
      continue;
    }
    check_mpi(MPI_Isend(c > 0 ? grecv.ptr(1, i) : nullptr, c, par.itype, ranks(i), tag,
                        par.comm, &q.srqst[i - 1]),
              msg_of(w.isend, tag));
  }
  wait_both(q, n, tag);
}

// The head of list g, or nullptr when g is not a global number of the list.
const llist_type* head_of(const OwnershipChains& l, int g) {
  // The numbers checked here come from another process, so the range is tested before the list is
  // indexed.
  if (g < 1 || g > l.size()) return nullptr;
  return &l(g);
}

// Lowest rank among the entries behind the head of list g (nproc when there is none).
int lowest_behind(const OwnershipChains& l, int g) {
  // The head itself is left out. With 8 processes, a head of rank 3 followed by ranks 5 and 1
  // gives 1; a head alone gives 8, which is no valid rank, so callers can test for it.
  int r = par.nproc;
  for (const llist_type* e = l.next(l(g)); e != nullptr; e = l.next(*e)) r = std::min(r, e->rank);
  return r;
}

void phase_elements(Requests& q) {
  const Subdomain& d = dom;
  MsgpState& m = msgp;
  std::vector<char> flag = make_flags("msgp_tables: nbr allocation failure");
  // Elements ne + 1 to nea are the ghosts, and iegrpv gives the owner by global number. A ghost
  // with global number 57 and iegrpv(57) = 4 makes rank 4 a neighbour.
  for (int ie = d.ne + 1; ie <= d.nea; ++ie) flag[static_cast<std::size_t>(d.iegrpv(d.ielg(ie)))] = 1;
  rank_list(flag, m.nnbr, m.nbrrank, "msgp_tables: nbrrank allocation failure");
  alloc_or_abort("msgp_tables: ranknbr allocation failure", [&] { m.ranknbr.resize(Dim(0, par.nproc - 1)); });
  // The inverse of nbrrank, so that the passes over the ghosts look a position up instead of
  // searching for it.
  for (int i = 1; i <= m.nnbr; ++i) m.ranknbr(m.nbrrank(i)) = i;

  alloc_or_abort("msgp_tables: nerecv allocation failure", [&] { m.nerecv.resize(m.nnbr); });
  // This first pass only counts, because the longest list must be known before the two-dimensional
  // arrays can be sized. The second pass below fills them.
  for (int ie = d.ne + 1; ie <= d.nea; ++ie) ++m.nerecv(m.ranknbr(d.iegrpv(d.ielg(ie))));
  m.mnerecv = largest(m.nerecv, m.nnbr);
  Array2<int> iegrecv;
  alloc_or_abort("msgp_tables: ierecv allocation failure", [&] { m.ierecv.resize(m.mnerecv, m.nnbr); });
  alloc_or_abort("msgp_tables: iegrecv allocation failure", [&] { iegrecv.resize(m.mnerecv, m.nnbr); });
  // The counts restart from zero and now serve as write positions; after the second pass they are
  // back at the values of the first.
  m.nerecv.fill(0);
  for (int ie = d.ne + 1; ie <= d.nea; ++ie) {
    const int i = m.ranknbr(d.iegrpv(d.ielg(ie)));
    const int k = ++m.nerecv(i);
    // The local index and the global number go to the same place (k, i). The neighbour gets the
    // numbers in this order, so both have to be stored together.
    m.ierecv(k, i) = ie;
    iegrecv(k, i) = d.ielg(ie);
  }

  q.make(m.nnbr, "");
  alloc_or_abort("msgp_tables: nesend allocation failure", [&] { m.nesend.resize(m.nnbr); });
  stage_counts(q, m.nnbr, m.nbrrank, m.nerecv, m.nesend, 10, kPlain);
  m.mnesend = largest(m.nesend, m.nnbr);
  Array2<int> iegsend;
  alloc_or_abort("msgp_tables: iesend allocation failure", [&] { m.iesend.resize(m.mnesend, m.nnbr); });
  alloc_or_abort("msgp_tables: iegsend allocation failure", [&] { iegsend.resize(m.mnesend, m.nnbr); });
  stage_lists(q, m.nnbr, m.nbrrank, m.nerecv, iegrecv, m.nesend, iegsend, 11, kPlain, false);
  for (int i = 1; i <= m.nnbr; ++i)
    for (int k = 1; k <= m.nesend(i); ++k) {
      const llist_type* h = head_of(d.iegl, iegsend(k, i));
      // A resident element has this process at the head of its chain; any other head means that
      // the two processes disagree about the owner.
      if (h == nullptr || h->rank != par.myrank) parallel_abort("send element not resident!");
      // Keeping the position k makes entry k of the send list here and entry k of the neighbour's
      // receive list name the same global element. Reordering one list alone would put values into
      // the wrong elements.
      m.iesend(k, i) = h->id;
    }
}

void phase_nodes(Requests& q) {
  const Subdomain& d = dom;
  MsgpState& m = msgp;
  const int me = par.myrank;
  std::vector<char> flag = make_flags("msgp_tables: nbr allocation failure");
  // The neighbours of the node phase are the owners of the ghost elements and of the elements
  // around the nodes of those ghosts. This set can be larger than that of phase_elements, and it
  // also serves phase_sides.
  for (int ie = d.ne + 1; ie <= d.nea; ++ie) {
    flag[static_cast<std::size_t>(d.iegrpv(d.ielg(ie)))] = 1;
    for (int k = 1; k <= d.i34(ie); ++k) {
      const int nd = d.elnode(k, ie);
      for (int j = 1; j <= d.nne(nd); ++j) {
        const int e = d.indel(j, nd);
        if (e == 0) parallel_abort("msgp_tables: bomb (6)");
        // A negative entry carries the global number itself, a positive one a local index: -812
        // looks up iegrpv(812), while 40 goes through ielg(40) first. Zero names no element and
        // has been refused above.
        const int owner = d.iegrpv(e < 0 ? -e : d.ielg(e));
        if (owner != me) flag[static_cast<std::size_t>(owner)] = 1;
      }
    }
  }
  rank_list(flag, m.nnbr_p, m.nbrrank_p, "msgp_tables: nbrrank_p allocation failure");

  // Source of a node: position in nbrrank_p of the process it is received from, 0 for none.
  auto ghost_source = [&](int ip) {
    const int g = d.iplg(ip);
    if (!d.ipgl.has_next(g)) abort_ff("comm_table: error1 in ipgl: ", me, ip, g);
    // Several processes may hold the node, so the lowest rank behind the head is taken as the one
    // source. That process refuses the request later if the node is only a ghost there.
    const int r = lowest_behind(d.ipgl, g);
    if (r == par.nproc) parallel_abort("Failed to find a rank");
    const int i = position(m.nbrrank_p, m.nnbr_p, r);
    if (i == 0) parallel_abort("Failed to find a process");
    return i;
  };
  auto resident_source = [&](int ip, const char* missing) {
    const llist_type* e = d.ipgl.next(d.ipgl(d.iplg(ip)));
    // A node that several processes have as resident is received from a lower rank. If ranks 2 and
    // 5 share it, rank 5 finds 2 behind its head and receives, while rank 2 finds 5 and gets 0.
    // Only the entry next to the head is looked at, unlike the full walk in ghost_source, so the
    // order of the chain matters here.
    if (e == nullptr || e->rank >= me) return 0;
    const int i = position(m.nbrrank_p, m.nnbr_p, e->rank);
    if (i == 0) parallel_abort(missing);
    return i;
  };
  alloc_or_abort("msgp_tables: nprecv allocation failure", [&] { m.nprecv.resize(m.nnbr_p); });
  // Receive lists cover ghosts and shared resident nodes. Both kinds must be counted here exactly
  // as they are stored below, or the columns would be too short.
  for (int ip = d.np + 1; ip <= d.npa; ++ip) ++m.nprecv(ghost_source(ip));
  for (int ip = 1; ip <= d.np; ++ip)
    if (int i = resident_source(ip, "Failed to find a process (2)"); i > 0) ++m.nprecv(i);
  m.mnprecv = largest(m.nprecv, m.nnbr_p);
  Array2<int> ipgrecv;
  alloc_or_abort("msgp_tables: iprecv allocation failure", [&] { m.iprecv.resize(m.mnprecv, m.nnbr_p); });
  alloc_or_abort("msgp_tables: ipgrecv allocation failure", [&] { ipgrecv.resize(m.mnprecv, m.nnbr_p); });
  m.nprecv.fill(0);
  auto store = [&](int i, int ip) {
    const int k = ++m.nprecv(i);
    m.iprecv(k, i) = ip;
    ipgrecv(k, i) = d.iplg(ip);
  };
  for (int ip = d.np + 1; ip <= d.npa; ++ip) store(ghost_source(ip), ip);
  for (int ip = 1; ip <= d.np; ++ip)
    if (int i = resident_source(ip, "Failed to find a process (3)"); i > 0) store(i, ip);

  alloc_or_abort("msgp_tables: npsend allocation failure", [&] { m.npsend.resize(m.nnbr_p); });
  q.make(m.nnbr_p, " (2)");
  stage_counts(q, m.nnbr_p, m.nbrrank_p, m.nprecv, m.npsend, 20, kPlain);
  m.mnpsend = largest(m.npsend, m.nnbr_p);
  Array2<int> ipgsend;
  alloc_or_abort("msgp_tables: ipsend allocation failure", [&] { m.ipsend.resize(m.mnpsend, m.nnbr_p); });
  alloc_or_abort("msgp_tables: ipgsend allocation failure", [&] { ipgsend.resize(m.mnpsend, m.nnbr_p); });
  // Empty lists are allowed for nodes, since a rank can be a neighbour through an element without
  // any node to exchange. They are skipped here just as kind_lists asks for node kinds.
  stage_lists(q, m.nnbr_p, m.nbrrank_p, m.nprecv, ipgrecv, m.npsend, ipgsend, 21, kPlain, true);
  for (int i = 1; i <= m.nnbr_p; ++i)
    for (int k = 1; k <= m.npsend(i); ++k) {
      const llist_type* h = head_of(d.ipgl, ipgsend(k, i));
      if (h == nullptr || h->rank != me) parallel_abort("send node not resident!");
      // Ids above np are ghosts on this process, which receives them itself and so cannot serve as
      // their source.
      if (h->id > d.np) parallel_abort("send node is ghost!");
      m.ipsend(k, i) = h->id;
    }
}

void phase_interface_sides(Requests& q) {
  const Subdomain& d = dom;
  MsgpState& m = msgp;
  const int me = par.myrank;
  std::vector<char> flag = make_flags("msgp_tables: nbr_s3 allocation failure");
  int nif = 0;
  // An interface side is a resident side with a second entry in its chain, so another process
  // holds it as well. This pass counts them to size iside_table.
  for (int isd = 1; isd <= d.ns; ++isd)
    if (d.isgl.has_next(d.islg(isd))) ++nif;
  alloc_or_abort("msgp_tables: iside_table allocation failure", [&] { m.iside_table.resize(nif); });
  nif = 0;
  // Follows the link without a test, so it may be called only for a side for which has_next holds.
  auto other = [&](int isd) { return d.isgl.next(d.isgl(d.islg(isd)))->rank; };
  for (int isd = 1; isd <= d.ns; ++isd)
    if (d.isgl.has_next(d.islg(isd))) {
      m.iside_table(++nif) = isd;
      flag[static_cast<std::size_t>(other(isd))] = 1;
    }
  // A process without any interface side stops the run here, so each process must share at least
  // one side with another.
  if (std::count(flag.begin(), flag.end(), 1) == 0) parallel_abort("msgp_tables: nnbr_s3==0");
  rank_list(flag, m.nnbr_s3, m.nbrrank_s3, "msgp_tables: nbrrank_s3 allocation failure");

  alloc_or_abort("msgp_tables: nsrecv3 allocation failure", [&] { m.nsrecv3.resize(m.nnbr_s3); });
  for (int k = 1; k <= nif; ++k) {
    const int i = position(m.nbrrank_s3, m.nnbr_s3, other(m.iside_table(k)));
    if (i == 0) parallel_abort("msgp_tables: Failed to find a process (4)");
    ++m.nsrecv3(i);
  }
  m.mnsrecv3 = largest(m.nsrecv3, m.nnbr_s3);
  // Each neighbour was flagged because of at least one side, so a zero count would mean that the
  // flags and the counts disagree.
  for (int i = 1; i <= m.nnbr_s3; ++i)
    if (m.nsrecv3(i) == 0) parallel_abort("msgp_tables: nsrecv3==0");
  Array2<int> isgrecv3;
  alloc_or_abort("msgp_tables: isrecv3 allocation failure", [&] { m.isrecv3.resize(m.mnsrecv3, m.nnbr_s3); });
  alloc_or_abort("msgp_tables: isgrecv3 allocation failure", [&] { isgrecv3.resize(m.mnsrecv3, m.nnbr_s3); });
  m.nsrecv3.fill(0);
  for (int isd = 1; isd <= d.ns; ++isd) {
    if (!d.isgl.has_next(d.islg(isd))) continue;
    const int i = position(m.nbrrank_s3, m.nnbr_s3, other(isd));
    if (i == 0) parallel_abort("msgp_tables: Failed to find a process (weno interface)");
    const int k = ++m.nsrecv3(i);
    m.isrecv3(k, i) = isd;
    isgrecv3(k, i) = d.islg(isd);
  }

  alloc_or_abort("msgp_tables: nssend3 allocation failure", [&] { m.nssend3.resize(m.nnbr_s3); });
  // phase_nodes has already sized the arrays; they grow only if this neighbour set is the larger
  // one.
  q.ensure(m.nnbr_s3);
  stage_counts(q, m.nnbr_s3, m.nbrrank_s3, m.nsrecv3, m.nssend3, 42, kIface);
  m.mnssend3 = largest(m.nssend3, m.nnbr_s3);
  for (int i = 1; i <= m.nnbr_s3; ++i)
    if (m.nssend3(i) == 0) parallel_abort("msgp_tables: nssend3==0");
  Array2<int> isgsend3;
  alloc_or_abort("msgp_tables: issend3 allocation failure", [&] { m.issend3.resize(m.mnssend3, m.nnbr_s3); });
  alloc_or_abort("msgp_tables: isgsend3 allocation failure", [&] { isgsend3.resize(m.mnssend3, m.nnbr_s3); });
  // Nothing is skipped, because the receive and the send counts have both been checked to be
  // nonzero.
  stage_lists(q, m.nnbr_s3, m.nbrrank_s3, m.nsrecv3, isgrecv3, m.nssend3, isgsend3, 43, kIface,
              false);
  for (int i = 1; i <= m.nnbr_s3; ++i)
    for (int k = 1; k <= m.nssend3(i); ++k) {
      const int g = isgsend3(k, i);
      const llist_type* h = head_of(d.isgl, g);
      // The head of a side this process does not hold names another process's local index,
      // so the report gives the global side and that head, not a local side of this process.
      if (h == nullptr)
        abort_ff("msgp_tables:weno not my rank:", me, "side", g, "is not a global side; from rank",
                 m.nbrrank_s3(i));
      if (h->rank != me)
        abort_ff("msgp_tables:weno not my rank:", me, h->rank, "global side", g, "head index",
                 h->id);
      if (h->id > d.ns) parallel_abort("msgp_tables:weno send side is ghost");
      m.issend3(k, i) = h->id;
    }
}

void phase_sides(Requests& q) {
  const Subdomain& d = dom;
  MsgpState& m = msgp;
  const int me = par.myrank;
  // The sides follow the rules of the nodes: a ghost comes from the lowest rank behind its head, a
  // shared resident side from a lower rank. The rank is looked up in nbrrank_p, so phase_nodes
  // must have run before.
  auto ghost_source = [&](int isd) {
    const int g = d.islg(isd);
    if (!d.isgl.has_next(g)) abort_ff("comm_table: error1 in isgl: ", me, isd, g);
    const int r = lowest_behind(d.isgl, g);
    if (r == par.nproc) parallel_abort("Failed to find a rank for side");
    const int i = position(m.nbrrank_p, m.nnbr_p, r);
    if (i == 0) parallel_abort("Failed to find a processor for side (2)");
    return i;
  };
  auto resident_source = [&](int isd, const char* missing) {
    const llist_type* e = d.isgl.next(d.isgl(d.islg(isd)));
    if (e == nullptr || e->rank >= me) return 0;
    const int i = position(m.nbrrank_p, m.nnbr_p, e->rank);
    if (i == 0) parallel_abort(missing);
    return i;
  };
  alloc_or_abort("msgp_tables: nsrecv allocation failure", [&] { m.nsrecv.resize(m.nnbr_p); });
  for (int isd = d.ns + 1; isd <= d.nsa; ++isd) ++m.nsrecv(ghost_source(isd));
  for (int isd = 1; isd <= d.ns; ++isd)
    if (int i = resident_source(isd, "Failed to find a process (4)"); i > 0) ++m.nsrecv(i);
  m.mnsrecv = largest(m.nsrecv, m.nnbr_p);
  Array2<int> isgrecv;
  alloc_or_abort("msgp_tables: isrecv allocation failure", [&] { m.isrecv.resize(m.mnsrecv, m.nnbr_p); });
  alloc_or_abort("msgp_tables: isgrecv allocation failure", [&] { isgrecv.resize(m.mnsrecv, m.nnbr_p); });
  // Cleared so that store can use the counts as write positions, ghosts first and then shared
  // resident sides.
  m.nsrecv.fill(0);
  auto store = [&](int i, int isd) {
    const int k = ++m.nsrecv(i);
    m.isrecv(k, i) = isd;
    isgrecv(k, i) = d.islg(isd);
  };
  for (int isd = d.ns + 1; isd <= d.nsa; ++isd) store(ghost_source(isd), isd);
  for (int isd = 1; isd <= d.ns; ++isd)
    if (int i = resident_source(isd, "Failed to find a process (5)"); i > 0) store(i, isd);

  alloc_or_abort("msgp_tables: nssend allocation failure", [&] { m.nssend.resize(m.nnbr_p); });
  q.ensure(m.nnbr_p);
  stage_counts(q, m.nnbr_p, m.nbrrank_p, m.nsrecv, m.nssend, 30, kPlain);
  m.mnssend = largest(m.nssend, m.nnbr_p);
  Array2<int> isgsend;
  alloc_or_abort("msgp_tables: issend allocation failure", [&] { m.issend.resize(m.mnssend, m.nnbr_p); });
  alloc_or_abort("msgp_tables: isgsend allocation failure", [&] { isgsend.resize(m.mnssend, m.nnbr_p); });
  // As for nodes, a neighbour may have no side to exchange, and both ends then leave the message
  // out.
  stage_lists(q, m.nnbr_p, m.nbrrank_p, m.nsrecv, isgrecv, m.nssend, isgsend, 31, kPlain, true);
  for (int i = 1; i <= m.nnbr_p; ++i)
    for (int k = 1; k <= m.nssend(i); ++k) {
      const int g = isgsend(k, i);
      const llist_type* h = head_of(d.isgl, g);
      if (h == nullptr || h->rank != me) {
        // As above: report the global side and the head's rank and index.
        warn_line(ff(me, h ? h->rank : -1, "global side", g, "head index", h ? h->id : 0,
                     "asked by rank", m.nbrrank_p(i)));
        parallel_abort("Send side not resident (original)");
      }
      if (h->id > d.ns) parallel_abort("Send side is ghost");
      m.issend(k, i) = h->id;
    }
}

void phase_second_tier(Requests& q) {
  const Subdomain& d = dom;
  MsgpState& m = msgp;
  const int me = par.myrank;
  // The loops below index ielg2 up to nea2 and iegl2 by global element number, so both must have
  // their full size before anything is read from them.
  if (d.nea2 < d.nea || d.ielg2.size() < d.nea2 || d.iegl2.extent(2) < d.iegl.size())
    parallel_abort("msgp_tables: the second ghost tier has not been built");
  std::vector<char> flag = make_flags("msgp_tables: nbr allocation failure");
  // The range runs over the ghosts of both tiers, so this one set of lists covers elements ne + 1
  // to nea2. Global numbers come from ielg2 here.
  for (int ie = d.ne + 1; ie <= d.nea2; ++ie) {
    const int owner = d.iegrpv(d.ielg2(ie));
    if (owner == me) parallel_abort("msgp_tables: bomb(1)");
    flag[static_cast<std::size_t>(owner)] = 1;
  }
  if (std::count(flag.begin(), flag.end(), 1) == 0) parallel_abort("msgp_tables: nnbr_2t=0");
  rank_list(flag, m.nnbr_2t, m.nbrrank_2t, "msgp_tables: nbrrank_2t allocation failure");
  alloc_or_abort("msgp_tables: nerecv_2t allocation failure", [&] { m.nerecv_2t.resize(m.nnbr_2t); });
  // The position cannot be 0, as the flags were set from the same elements; it is therefore used
  // as an index without a test.
  for (int ie = d.ne + 1; ie <= d.nea2; ++ie)
    ++m.nerecv_2t(position(m.nbrrank_2t, m.nnbr_2t, d.iegrpv(d.ielg2(ie))));
  m.mnerecv_2t = largest(m.nerecv_2t, m.nnbr_2t);
  for (int i = 1; i <= m.nnbr_2t; ++i)
    if (m.nerecv_2t(i) == 0) parallel_abort("msgp_tables: 0  recv");
  Array2<int> iegrecv_2t;
  alloc_or_abort("msgp_tables: ierecv_2t allocation failure", [&] { m.ierecv_2t.resize(m.mnerecv_2t, m.nnbr_2t); });
  alloc_or_abort("msgp_tables: iegrecv_2t allocation failure", [&] { iegrecv_2t.resize(m.mnerecv_2t, m.nnbr_2t); });
  m.nerecv_2t.fill(0);
  for (int ie = d.ne + 1; ie <= d.nea2; ++ie) {
    const int i = position(m.nbrrank_2t, m.nnbr_2t, d.iegrpv(d.ielg2(ie)));
    const int k = ++m.nerecv_2t(i);
    // As in phase_elements, the local and the global number share the place (k, i), which fixes
    // the order of the message at both ends.
    m.ierecv_2t(k, i) = ie;
    iegrecv_2t(k, i) = d.ielg2(ie);
  }

  q.make(m.nnbr_2t, "");
  alloc_or_abort("msgp_tables: nesend_2t allocation failure", [&] { m.nesend_2t.resize(m.nnbr_2t); });
  stage_counts(q, m.nnbr_2t, m.nbrrank_2t, m.nerecv_2t, m.nesend_2t, 15, kPlain);
  m.mnesend_2t = largest(m.nesend_2t, m.nnbr_2t);
  // Each neighbour receives at least one element from here by the symmetry of the lists; a zero
  // would mean that the two ends disagree.
  for (int i = 1; i <= m.nnbr_2t; ++i)
    if (m.nesend_2t(i) < 1) parallel_abort("msgp_tables: 0 send");
  Array2<int> iegsend_2t;
  alloc_or_abort("msgp_tables: iesend_2t allocation failure", [&] { m.iesend_2t.resize(m.mnesend_2t, m.nnbr_2t); });
  alloc_or_abort("msgp_tables: iegsend_2t allocation failure", [&] { iegsend_2t.resize(m.mnesend_2t, m.nnbr_2t); });
  stage_lists(q, m.nnbr_2t, m.nbrrank_2t, m.nerecv_2t, iegrecv_2t, m.nesend_2t, iegsend_2t, 16,
              kPlain, false);
  for (int i = 1; i <= m.nnbr_2t; ++i)
    for (int k = 1; k <= m.nesend_2t(i); ++k) {
      const int g = iegsend_2t(k, i);
      // The range test comes first, so the table is not indexed with a bad number. Row 1 of iegl2
      // is compared with this rank, and row 2 supplies the local index to send.
      if (g < 1 || g > d.iegl2.extent(2) || d.iegl2(1, g) != me)
        parallel_abort("send 2-element not resident!");
      m.iesend_2t(k, i) = d.iegl2(2, g);
    }
}

}  // namespace

void msgp_tables() {
  // With one process there are no neighbours, and the check for interface sides would stop the
  // run.
  if (par.nproc == 1) return;
  // One set of request arrays serves the phases in turn, which works because each stage waits for
  // its requests before it returns.
  Requests q;
  phase_elements(q);
  phase_nodes(q);
  phase_interface_sides(q);
  phase_sides(q);
  phase_second_tier(q);
  // Set last, after each phase has passed its checks, so the flag stands for the complete set of
  // tables.
  msgp.tables_built = true;
}

}  // namespace korvel
