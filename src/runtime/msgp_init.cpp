/*
 * Turns the neighbour lists into committed MPI datatypes, so that a message can pick its values
 * straight out of a field array without a packing buffer. kSpecs gives the block size rule of each
 * kind, kind_lists the lists of its entity class, and msgp_init joins the two for each neighbour
 * and direction. The lists and their maxima in msgp must be filled before msgp_init runs.
 * msgp_release resets these tables along with the kinds, so both have to be built again
 * afterwards.
 */
#include "runtime/msgp_init.hpp"

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/abort.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

// One row per kind. B is the number of consecutive values that belong to one entity: with 30
// levels, p3d_4 has B = 4 x 30 = 120, and with 5 tracers p3d_tr has B = 5 x 30 = 150.
struct KindSpec {
  // A pointer to member and not an address, so the table can be constexpr and stays usable when
  // msgp_release assigns a new state.
  ExchangeKind MsgpState::*kind;
  const char* name;
  const char* sep;
  ExchangeEntity entity;
  bool integer;
  int mult;        // B = mult, or mult x nvrt, or ntracers x nvrt (see per)
  enum Per { one, levels, tracers } per;
  // The tracer kinds without this flag, e3d_tr2 and e3d_2t_tr, are still built when ntracers is 0,
  // with blocks of no values.
  bool needs_tracers;  // skipped whole when ntracers < 1
};

using E = ExchangeEntity;
constexpr KindSpec kSpecs[] = {
    {&MsgpState::e2d, "e2d", "", E::element, false, 1, KindSpec::one, false},
    {&MsgpState::e2di, "e2di", "", E::element, true, 1, KindSpec::one, false},
    {&MsgpState::e3dw, "e3dw", "", E::element, false, 1, KindSpec::levels, false},
    {&MsgpState::p2d, "p2d", "", E::node, false, 1, KindSpec::one, false},
    {&MsgpState::p2di, "p2di", "", E::node, true, 1, KindSpec::one, false},
    {&MsgpState::p2d_9, "p2d_9", "_", E::node, false, 9, KindSpec::one, false},
    {&MsgpState::p3dw, "p3dw", "", E::node, false, 1, KindSpec::levels, false},
    {&MsgpState::s2d, "s2d", "", E::side, false, 1, KindSpec::one, false},
    {&MsgpState::s2d_9, "s2d_9", "_", E::side, false, 9, KindSpec::one, false},
    {&MsgpState::s2di, "s2di", "", E::side, true, 1, KindSpec::one, false},
    {&MsgpState::s3dw, "s3dw", "", E::side, false, 1, KindSpec::levels, false},
    {&MsgpState::s3d_5, "s3d_5", "_", E::side, false, 5, KindSpec::levels, false},
    {&MsgpState::s3d_4, "s3d_4", "_", E::side, false, 4, KindSpec::levels, false},
    {&MsgpState::s3d_2, "s3d_2", "_", E::side, false, 2, KindSpec::levels, false},
    {&MsgpState::s3d_tr2, "s3d_tr2", "_", E::side, false, 1, KindSpec::tracers, true},
    {&MsgpState::s3d_tr3, "s3d_tr3", "_", E::iface_side, false, 1, KindSpec::tracers, true},
    {&MsgpState::p3d_2, "p3d_2", "_", E::node, false, 2, KindSpec::levels, false},
    {&MsgpState::p3d_3, "p3d_3", "_", E::node, false, 3, KindSpec::levels, false},
    {&MsgpState::p3d_4, "p3d_4", "_", E::node, false, 4, KindSpec::levels, false},
    {&MsgpState::p3d_tr, "p3d_tr", "_", E::node, false, 1, KindSpec::tracers, true},
    {&MsgpState::e3d_tr2, "e3d_tr2", "_", E::element, false, 1, KindSpec::tracers, false},
    {&MsgpState::e3d_2, "e3d_2", "_", E::element, false, 2, KindSpec::levels, false},
    {&MsgpState::e2di_2t, "e2di_2t", "_", E::element_2t, true, 1, KindSpec::one, false},
    {&MsgpState::e3d_2t_tr, "e3d_2t_tr", "_", E::element_2t, false, 1, KindSpec::tracers, false},
};


void free_types(std::vector<MPI_Datatype>& v) {
  // Null entries occur where a neighbour has an empty list and its type was not built;
  // MPI_Type_free does not accept a null handle.
  for (auto& t : v)
    if (t != MPI_DATATYPE_NULL) MPI_Type_free(&t);
  v.clear();
}

// Largest local index named in the first count(i) entries of each list column.
std::int64_t max_index(const Array1<int>& count, const Array2<int>& list, int n) {
  // Stays 0 when the lists are empty, which is below the first valid index.
  std::int64_t m = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= count(i); ++j) m = std::max<std::int64_t>(m, list(j, i));
  return m;
}

}  // namespace

// The pointers lead into msgp itself, so a result sees later changes of the lists, while n is a
// copy taken now. Nodes and sides share one neighbour set; the other classes have their own.
KindLists kind_lists(ExchangeEntity e) {
  KindLists l;
  switch (e) {
    case E::element:
      l = {msgp.nnbr, &msgp.nbrrank, &msgp.nerecv, &msgp.ierecv, &msgp.nesend, &msgp.iesend,
           false};
      break;
    case E::node:
      l = {msgp.nnbr_p, &msgp.nbrrank_p, &msgp.nprecv, &msgp.iprecv, &msgp.npsend, &msgp.ipsend,
           true};
      break;
    case E::side:
      l = {msgp.nnbr_p, &msgp.nbrrank_p, &msgp.nsrecv, &msgp.isrecv, &msgp.nssend, &msgp.issend,
           true};
      break;
    case E::iface_side:
      l = {msgp.nnbr_s3, &msgp.nbrrank_s3, &msgp.nsrecv3, &msgp.isrecv3, &msgp.nssend3,
           &msgp.issend3, false};
      break;
    case E::element_2t:
      l = {msgp.nnbr_2t, &msgp.nbrrank_2t, &msgp.nerecv_2t, &msgp.ierecv_2t, &msgp.nesend_2t,
           &msgp.iesend_2t, false};
      break;
  }
  return l;
}

void msgp_describe_kinds() {
  for (const KindSpec& s : kSpecs) {
    ExchangeKind& k = msgp.*(s.kind);
    k.name = s.name;
    k.sep = s.sep;
    k.entity = s.entity;
    k.integer = s.integer;
  }
}

void msgp_release() {
  // The types must be freed before the state is replaced, since the assignment would drop the
  // handles without releasing them. MPI must still be running.
  for (ExchangeKind* k : msgp.kinds()) {
    free_types(k->send_type);
    free_types(k->recv_type);
  }
  msgp = MsgpState();
}

void msgp_init() { msgp_init(vgrid.nvrt, param.ntracers); }

void msgp_init(int nvrt, int ntracers) {
  if (par.nproc == 1) return;
  // The loop below reads the entity, value type and name back from each kind, so they have to be
  // set first.
  msgp_describe_kinds();

  // Scratch displacements, counted in values as the indexed-block datatype takes them, and
  // computed in 64 bits: a list whose (index - 1) x B does not fit in 32 bits is described in
  // bytes instead, so that no displacement can wrap around and corrupt an exchange.
  const int mdspl = std::max({msgp.mnerecv, msgp.mnesend, msgp.mnprecv, msgp.mnpsend,
                              msgp.mnsrecv, msgp.mnssend, msgp.mnerecv_2t, msgp.mnesend_2t,
                              msgp.mnsrecv3, msgp.mnssend3, 0});
  // Sized for the longest list of the entity classes, so one pair of arrays serves all the kinds.
  // Reuse is possible because MPI copies the displacements when it creates a type.
  std::vector<int> dspl;
  std::vector<MPI_Aint> dspl_bytes;
  alloc_or_abort("msgp_init: dspl allocation failure", [&] {
    dspl.resize(static_cast<std::size_t>(mdspl));
    dspl_bytes.resize(static_cast<std::size_t>(mdspl));
  });

  for (const KindSpec& s : kSpecs) {
    ExchangeKind& k = msgp.*(s.kind);
    if (s.needs_tracers && ntracers <= 0) continue;
    std::int64_t b = s.mult;
    if (s.per == KindSpec::levels) b *= nvrt;
    // Widened before multiplying: 50000 tracers x 50000 levels give 2500000000, which the range
    // check below then refuses instead of seeing a wrapped int.
    if (s.per == KindSpec::tracers) b = std::int64_t(ntracers) * nvrt;
    if (b < 0 || b > INT_MAX)
      abort_ff("msgp_init: values per entity of kind", k.name, "out of range:", b);
    k.block = static_cast<int>(b);

    const KindLists l = kind_lists(k.entity);
    const int n = l.n;
    k.n = n;
    const auto an = [&](const char* suffix) { return k.array_name(suffix); };
    // Null requests are ignored by MPI_Waitall, so a neighbour for which nothing is posted needs
    // no special case there.
    alloc_or_abort("msgp_init: " + an("send_rqst") + " allocation failure",
                   [&] { k.send_rqst.assign(n, MPI_REQUEST_NULL); });
    alloc_or_abort("msgp_init: " + an("send_stat") + " allocation failure",
                   [&] { k.send_stat.assign(n, MPI_Status{}); });
    alloc_or_abort("msgp_init: " + an("recv_rqst") + " allocation failure",
                   [&] { k.recv_rqst.assign(n, MPI_REQUEST_NULL); });
    alloc_or_abort("msgp_init: " + an("recv_stat") + " allocation failure",
                   [&] { k.recv_stat.assign(n, MPI_Status{}); });
    alloc_or_abort("msgp_init: " + an("send_type") + " allocation failure",
                   [&] { k.send_type.assign(n, MPI_DATATYPE_NULL); });
    alloc_or_abort(k.name == "p2d_9" ? std::string("msgp_init: p2d_9_drecv_type allocation failure")
                                     : "msgp_init: " + an("recv_type") + " allocation failure",
                   [&] { k.recv_type.assign(n, MPI_DATATYPE_NULL); });

    const MPI_Datatype vtype = k.integer ? par.itype : par.rtype;
    // Must equal the extent of vtype, because the byte displacements are formed with it.
    const std::int64_t vbytes = k.integer ? 4 : 8;
    const bool w_kind = k.name == "e3dw" || k.name == "p3dw" || k.name == "s3dw";

    auto build = [&](const Array1<int>& count, const Array2<int>& list, int i,
                     MPI_Datatype& out, const char* suffix) {
      const int c = count(i);
      // The type stays null; kinds with skip_empty post no message for a zero count.
      if (l.skip_empty && c == 0) return;
      bool fits = true;
      for (int j = 1; j <= c; ++j) {
        // List entries are local indices from 1, and entity m starts at value (m - 1) x B. With B
        // = 4, the indices 3 and 7 give displacements 8 and 24.
        const std::int64_t v = (std::int64_t(list(j, i)) - 1) * b;
        // Once one entry does not fit, fits stays false and the whole list uses bytes; dspl_bytes
        // is therefore filled from the first entry on. With B = 1000, index 2147485 gives
        // 2147484000, above INT_MAX, and 17179872000 bytes for 8-byte values.
        fits = fits && v <= INT_MAX;
        dspl_bytes[j - 1] = static_cast<MPI_Aint>(v * vbytes);
        dspl[j - 1] = fits ? static_cast<int>(v) : 0;
      }
      int ierr = fits ? MPI_Type_create_indexed_block(c, k.block, dspl.data(), vtype, &out)
                      : MPI_Type_create_hindexed_block(c, k.block, dspl_bytes.data(), vtype, &out);
      par.ierr = ierr;
      if (ierr != 0)
        parallel_abort("msgp_init: create " + (w_kind ? k.name + " " : std::string()) +
                           an(suffix),
                       ierr);
      // A datatype may be used in communication only after its commit.
      ierr = MPI_Type_commit(&out);
      par.ierr = ierr;
      if (ierr != 0) parallel_abort("msgp_init: commit " + an(suffix), ierr);
    };
    for (int i = 1; i <= n; ++i) {
      build(*l.scount, *l.slist, i, k.send_type[i - 1], "send_type");
      build(*l.rcount, *l.rlist, i, k.recv_type[i - 1], "recv_type");
    }
    // The highest local index that either direction touches, hence the fewest entities a field
    // array must have: 120 received and 95 sent give 120.
    k.min_entities = n > 0 ? std::max(max_index(*l.rcount, *l.rlist, n),
                                      max_index(*l.scount, *l.slist, n))
                           : 0;
    k.built = true;
  }
}

}  // namespace korvel
