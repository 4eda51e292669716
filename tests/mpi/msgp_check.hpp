// Checks shared by the exchange tests: the 24 kinds as a table, a runner that calls each
// kind's routine through the Array overload its callers use or through its pointer overload,
// the value every copy must hold
// after an exchange, and a check of the list pairing with plain messages of global numbers.
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "msgp_decomp.hpp"
#include "runtime/exchange.hpp"
#include "state/msgp_state.hpp"
#include "state/parallel_state.hpp"

namespace korvel::test {

constexpr int kNvrt = 3;  // levels of the tests' kinds

// Values per entity: a x b with a, b given directly, or nvrt (-1) or ntracers (-2).
struct KindCase {
  const char* name;
  Cls cls;
  bool integer;
  int a, b;
  int rank;  // rank of the Array the caller passes
  bool tracer_early;  // returns at once without tracers
};

inline const KindCase kCases[] = {
    {"e2d", Cls::element, false, 1, 1, 1, false},
    {"e2di", Cls::element, true, 1, 1, 1, false},
    {"e3dw", Cls::element, false, 1, -1, 2, false},
    {"p2d", Cls::node, false, 1, 1, 1, false},
    {"p2di", Cls::node, true, 1, 1, 1, false},
    {"p2d_9", Cls::node, false, 3, 3, 3, false},
    {"p3dw", Cls::node, false, 1, -1, 2, false},
    {"s2d", Cls::side, false, 1, 1, 1, false},
    {"s2d_9", Cls::side, false, 1, 9, 2, false},
    {"s2di", Cls::side, true, 1, 1, 1, false},
    {"s3dw", Cls::side, false, 1, -1, 2, false},
    {"s3d_5", Cls::side, false, 5, -1, 3, false},
    {"s3d_4", Cls::side, false, 4, -1, 3, false},
    {"s3d_2", Cls::side, false, 2, -1, 3, false},
    {"s3d_tr2", Cls::side, false, -2, -1, 3, true},
    {"s3d_tr3", Cls::iface, false, -2, -1, 3, true},
    {"p3d_2", Cls::node, false, 2, -1, 3, false},
    {"p3d_3", Cls::node, false, 3, -1, 3, false},
    {"p3d_4", Cls::node, false, 4, -1, 3, false},
    {"p3d_tr", Cls::node, false, -2, -1, 3, true},
    {"e3d_tr2", Cls::element, false, -2, -1, 3, true},
    {"e3d_2", Cls::element, false, 2, -1, 3, false},
    {"e2di_2t", Cls::element_2t, true, 1, 1, 1, false},
    {"e3d_2t_tr", Cls::element_2t, false, -2, -1, 3, false},
};

inline int extent_of(int v, int ntr) { return v == -1 ? kNvrt : v == -2 ? ntr : v; }

// How run_kind calls a routine: with the Array, or with a pointer to its first value.
enum class Overload { array, pointer };

// Runs the exchange of a kind on values held as (a, b, n) doubles (integer kinds: the values
// are converted to 4-byte integers and back, they are all small integers), through the Array
// overload of the caller's rank or the pointer overload.
// The values of v into the array's storage (same size), and back.
template <class A>
void put(A& x, const std::vector<double>& v) {
  x.storage().assign(v.begin(), v.end());
}
template <class A>
void get(const A& x, std::vector<double>& v) {
  v.assign(x.storage().begin(), x.storage().end());
}
inline void run_kind(const std::string& name, std::vector<double>& v, int a, int b, int n,
              std::vector<double>* send = nullptr, Overload how = Overload::array) {
  const bool ptr = how == Overload::pointer;
  auto r1 = [&](auto fn) { Array1<double> x(std::int64_t(a) * b * n); put(x, v); fn(x); get(x, v); };
  auto r2 = [&](auto fn) { Array2<double> x(std::int64_t(a) * b, n); put(x, v); fn(x); get(x, v); };
  auto r3 = [&](auto fn) { Array3<double> x(a, b, n); put(x, v); fn(x); get(x, v); };
  auto i1 = [&](auto fn) {
    Array1<int> x(std::int64_t(a) * b * n);
    for (size_t k = 0; k < v.size(); ++k) x.storage()[k] = int(v[k]);
    fn(x);
    for (size_t k = 0; k < v.size(); ++k) v[k] = x.storage()[k];
  };
  using A1 = Array1<double>; using A2 = Array2<double>; using A3 = Array3<double>; using I1 = Array1<int>;
  if (name == "e2d") r1([&](A1& x) { ptr ? exchange_e2d(x.data()) : exchange_e2d(x); });
  else if (name == "e2di") i1([&](I1& x) { ptr ? exchange_e2di(x.data()) : exchange_e2di(x); });
  else if (name == "e3dw") r2([&](A2& x) { ptr ? exchange_e3dw(x.data()) : exchange_e3dw(x); });
  else if (name == "p2d") r1([&](A1& x) { ptr ? exchange_p2d(x.data()) : exchange_p2d(x); });
  else if (name == "p2di") i1([&](I1& x) { ptr ? exchange_p2di(x.data()) : exchange_p2di(x); });
  else if (name == "p2d_9") r3([&](A3& x) { ptr ? exchange_p2d_9(x.data()) : exchange_p2d_9(x); });
  else if (name == "p3dw") r2([&](A2& x) { ptr ? exchange_p3dw(x.data()) : exchange_p3dw(x); });
  else if (name == "s2d") r1([&](A1& x) { ptr ? exchange_s2d(x.data()) : exchange_s2d(x); });
  else if (name == "s2d_9") r2([&](A2& x) { ptr ? exchange_s2d_9(x.data()) : exchange_s2d_9(x); });
  else if (name == "s2di") i1([&](I1& x) { ptr ? exchange_s2di(x.data()) : exchange_s2di(x); });
  else if (name == "s3dw") r2([&](A2& x) { ptr ? exchange_s3dw(x.data()) : exchange_s3dw(x); });
  else if (name == "s3d_5") r3([&](A3& x) { ptr ? exchange_s3d_5(x.data()) : exchange_s3d_5(x); });
  else if (name == "s3d_4") r3([&](A3& x) { ptr ? exchange_s3d_4(x.data()) : exchange_s3d_4(x); });
  else if (name == "s3d_2") r3([&](A3& x) { ptr ? exchange_s3d_2(x.data()) : exchange_s3d_2(x); });
  else if (name == "s3d_tr2") r3([&](A3& x) { ptr ? exchange_s3d_tr2(x.data()) : exchange_s3d_tr2(x); });
  else if (name == "p3d_2") r3([&](A3& x) { ptr ? exchange_p3d_2(x.data()) : exchange_p3d_2(x); });
  else if (name == "p3d_3") r3([&](A3& x) { ptr ? exchange_p3d_3(x.data()) : exchange_p3d_3(x); });
  else if (name == "p3d_4") r3([&](A3& x) { ptr ? exchange_p3d_4(x.data()) : exchange_p3d_4(x); });
  else if (name == "p3d_tr") r3([&](A3& x) { ptr ? exchange_p3d_tr(x.data()) : exchange_p3d_tr(x); });
  else if (name == "e3d_tr2") r3([&](A3& x) { ptr ? exchange_e3d_tr2(x.data()) : exchange_e3d_tr2(x); });
  else if (name == "e3d_2") r3([&](A3& x) { ptr ? exchange_e3d_2(x.data()) : exchange_e3d_2(x); });
  else if (name == "e2di_2t") i1([&](I1& x) { ptr ? exchange_e2di_2t(x.data()) : exchange_e2di_2t(x); });
  else if (name == "e3d_2t_tr") r3([&](A3& x) { ptr ? exchange_e3d_2t_tr(x.data()) : exchange_e3d_2t_tr(x); });
  else if (name == "s3d_tr3") {
    Array3<double> rx(a, b, n), sx(a, b, n);
    put(rx, v);
    put(sx, *send);
    if (ptr)
      exchange_s3d_tr3(rx.data(), sx.data());
    else
      exchange_s3d_tr3(rx, sx);
    get(rx, v);
    get(sx, *send);
  } else {
    FAIL() << "unknown kind " << name;
  }
}

// The value that process `rank` computes for component c of global item g.
inline double value(int g, int c, int rank) { return (rank + 1) * 1.0e6 + g * 100.0 + c + 0.125; }
inline double ivalue(int g, int c, int rank) { return (rank + 1) * 1000000 + g * 100 + c; }
inline double garbage(int local, int c) { return -7.0e5 - local * 10.0 - c; }

inline bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

struct Expect {
  int count;                          // entities in the array
  std::function<int(int)> global;     // local -> global
  std::function<bool(int)> resident;  // filled by this process before the exchange
  std::function<int(int)> source;     // rank whose value the entity holds afterwards (-1: kept)
};

inline Expect expect_of(const SynthDecomp& d, Cls c, int me) {
  const auto& L = d.loc[me];
  switch (c) {
    case Cls::element:  // the array spans both tiers; only the first is refreshed
      return {L.nea2, [&L](int i) { return L.ielg2[i]; }, [&L](int i) { return i <= L.ne; },
              [&L, &d](int i) { return i <= L.nea ? d.part[L.ielg2[i]] : -1; }};
    case Cls::element_2t:
      return {L.nea2, [&L](int i) { return L.ielg2[i]; }, [&L](int i) { return i <= L.ne; },
              [&L, &d](int i) { return d.part[L.ielg2[i]]; }};
    case Cls::node:
      return {L.npa, [&L](int i) { return L.iplg[i]; }, [&L](int i) { return i <= L.np; },
              [&L, &d](int i) { return d.node_owner(L.iplg[i]); }};
    case Cls::side:
      return {L.nsa, [&L](int i) { return L.islg[i]; }, [&L](int i) { return i <= L.ns; },
              [&L, &d](int i) { return d.side_owner(L.islg[i]); }};
    case Cls::iface:
      return {L.ns, [&L](int i) { return L.islg[i]; }, [](int) { return true; },
              [&L, &d, me](int i) {
                const auto& h = d.side_holders[L.islg[i]];
                return h.size() < 2 ? -1 : (*h.begin() == me ? *h.rbegin() : *h.begin());
              }};
  }
  return {};
}

// Fills every resident entry from its global number, component and this rank, and every
// other entry with garbage; exchanges; checks every entry bitwise against the value of the
// process it must come from (or its old value); exchanges again and checks nothing changes.
inline void check_kind(const SynthDecomp& d_, const KindCase& kc, int ntracers,
                       Overload how = Overload::array) {
  SCOPED_TRACE(std::string(kc.name) + (how == Overload::pointer ? " (pointer)" : " (Array)"));
  const int me = par.myrank;
  const int a = extent_of(kc.a, ntracers), b = extent_of(kc.b, ntracers), B = a * b;
  const Expect ex = expect_of(d_, kc.cls, me);
  const int n = ex.count;
  auto val = [&](int g, int c, int r) { return kc.integer ? ivalue(g, c, r) : value(g, c, r); };
  std::vector<double> v(size_t(B) * n), send;
  for (int i = 1; i <= n; ++i)
    for (int c = 0; c < B; ++c)
      v[size_t(i - 1) * B + c] =
          ex.resident(i) ? val(ex.global(i), c, me) : (kc.integer ? -1 - i : garbage(i, c));
  if (kc.cls == Cls::iface) {
    // The receive array starts out different from the send array, so that a routine that
    // sends from the receive array fails.
    send = v;
    for (double& x : v) x = -x - 0.25;
  }
  const std::vector<double> before = v, send_before = send;
  run_kind(kc.name, v, a, b, n, &send, how);
  const bool idle = par.nproc == 1 || (kc.tracer_early && ntracers < 1);
  int wrong = 0;
  for (int i = 1; i <= n && wrong < 5; ++i) {
    const int src = idle ? -1 : ex.source(i);
    for (int c = 0; c < B; ++c) {
      const double got = v[size_t(i - 1) * B + c];
      const double want = src < 0 ? before[size_t(i - 1) * B + c] : val(ex.global(i), c, src);
      if (!same_bits(got, want)) {
        ADD_FAILURE() << kc.name << " rank " << me << " local " << i << " global "
                      << ex.global(i) << " component " << c << ": got " << got << " want "
                      << want;
        ++wrong;
        break;
      }
    }
  }
  if (kc.cls == Cls::iface) { EXPECT_EQ(send, send_before) << "send array changed"; }
  // A second exchange changes nothing.
  if (kc.cls != Cls::iface) {
    const std::vector<double> after = v;
    run_kind(kc.name, v, a, b, n, &send, how);
    EXPECT_EQ(v, after) << kc.name << ": second exchange changed values";
  }
}


// The send list of p for q names the same items, in the same order, as the receive list of q
// for p, and every neighbour relation is mutual: checked with plain messages of the global
// numbers, independent of the datatypes.
inline void check_pairing(const SynthDecomp& d_) {
  const int me = par.myrank;
  struct C { Cls cls; int n; const Array1<int>* ranks; const Array1<int>* rc; const Array2<int>* rl;
             const Array1<int>* sc; const Array2<int>* sl; };
  const C classes[] = {
      {Cls::element, msgp.nnbr, &msgp.nbrrank, &msgp.nerecv, &msgp.ierecv, &msgp.nesend, &msgp.iesend},
      {Cls::node, msgp.nnbr_p, &msgp.nbrrank_p, &msgp.nprecv, &msgp.iprecv, &msgp.npsend, &msgp.ipsend},
      {Cls::side, msgp.nnbr_p, &msgp.nbrrank_p, &msgp.nsrecv, &msgp.isrecv, &msgp.nssend, &msgp.issend},
      {Cls::iface, msgp.nnbr_s3, &msgp.nbrrank_s3, &msgp.nsrecv3, &msgp.isrecv3, &msgp.nssend3, &msgp.issend3},
      {Cls::element_2t, msgp.nnbr_2t, &msgp.nbrrank_2t, &msgp.nerecv_2t, &msgp.ierecv_2t, &msgp.nesend_2t, &msgp.iesend_2t},
  };
  for (const C& c : classes) {
    // Mutual relation: gather every process's neighbour flags.
    std::vector<int> mine(par.nproc, 0), all(size_t(par.nproc) * par.nproc);
    for (int i = 1; i <= c.n; ++i) mine[(*c.ranks)(i)] = 1;
    MPI_Allgather(mine.data(), par.nproc, MPI_INT, all.data(), par.nproc, MPI_INT, par.comm);
    for (int q = 0; q < par.nproc; ++q)
      EXPECT_EQ(all[size_t(me) * par.nproc + q], all[size_t(q) * par.nproc + me])
          << "relation " << me << "-" << q;
    // Global numbers of the send lists travel to the receivers.
    std::vector<std::vector<int>> out(c.n), in(c.n);
    std::vector<MPI_Request> rq;
    for (int i = 1; i <= c.n; ++i) {
      for (int k = 1; k <= (*c.sc)(i); ++k)
        out[i - 1].push_back(korvel::test::global_of(d_, c.cls, me, (*c.sl)(k, i)));
      out[i - 1].push_back(-12345);  // count marker, so that empty lists travel too
      in[i - 1].resize((*c.rc)(i) + 1);
      rq.emplace_back();
      MPI_Irecv(in[i - 1].data(), int(in[i - 1].size()), MPI_INT, (*c.ranks)(i), 99, par.comm, &rq.back());
    }
    for (int i = 1; i <= c.n; ++i) {
      rq.emplace_back();
      MPI_Isend(out[i - 1].data(), int(out[i - 1].size()), MPI_INT, (*c.ranks)(i), 99, par.comm, &rq.back());
    }
    MPI_Waitall(int(rq.size()), rq.data(), MPI_STATUSES_IGNORE);
    for (int i = 1; i <= c.n; ++i) {
      std::vector<int> want;
      for (int k = 1; k <= (*c.rc)(i); ++k)
        want.push_back(korvel::test::global_of(d_, c.cls, me, (*c.rl)(k, i)));
      want.push_back(-12345);
      EXPECT_EQ(in[i - 1], want) << "class " << int(c.cls) << " from " << (*c.ranks)(i);
    }
  }
}

}  // namespace korvel::test
