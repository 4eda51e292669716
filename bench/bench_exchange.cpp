// Time of every exchange kind on a generated grid split into 2-D blocks, next to a plain
// non-blocking exchange of the same byte counts between the same neighbours (contiguous
// buffers, nothing packed or unpacked): the cost of moving the values straight out of and into
// the field arrays with the committed datatypes.
//   mpiexec -n N bench_exchange [cells per side, default 816] [mesh: tri|quad|mixed, default
//   mixed] [levels, default 20] [tracers, default 2]
// The default is a mixed grid of about one million elements. Every process builds the whole
// grid and its own subdomain in memory (no files), then the tables and datatypes of the run.
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/subdomain_builder.hpp"
#include "grid/second_tier.hpp"
#include "bench_timing.hpp"
#include "runtime/exchange.hpp"
#include "runtime/msgp_init.hpp"
#include "runtime/neighbour_tables.hpp"
#include "runtime/parallel.hpp"
#include "state/msgp_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"

using namespace korvel;
using namespace korvel::test;
using korvel::bench::time_per_call;

namespace {

double now() { return MPI_Wtime(); }

// Element map of px x py blocks of element centres.
Array1<int> block2d_map(const SimpleMesh& m, int nproc) {
  int px = int(std::sqrt(double(nproc)));
  while (nproc % px != 0) --px;
  const int py = nproc / px;
  double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300;
  for (const auto& p : m.nodes) {
    xmin = std::min(xmin, p[0]), xmax = std::max(xmax, p[0]);
    ymin = std::min(ymin, p[1]), ymax = std::max(ymax, p[1]);
  }
  Array1<int> map(int(m.elems.size()));
  for (size_t e = 0; e < m.elems.size(); ++e) {
    double cx = 0, cy = 0;
    for (int n : m.elems[e]) cx += m.nodes[size_t(n - 1)][0], cy += m.nodes[size_t(n - 1)][1];
    cx /= double(m.elems[e].size()), cy /= double(m.elems[e].size());
    const int i = std::min(px - 1, int((cx - xmin) / (xmax - xmin) * px));
    const int j = std::min(py - 1, int((cy - ymin) / (ymax - ymin) * py));
    map(int(e) + 1) = j * px + i;
  }
  return map;
}

struct Bench {
  const char* kind;
  std::function<void()> run;    // one exchange of the kind on its field array
  ExchangeKind* k;
  void* field;                  // the field array (the receive array of s3d_tr3)
};

// Plain exchange of the same byte counts with the kind's neighbours: one contiguous receive
// and send buffer per neighbour, the same posting order and waits.
struct Plain {
  std::vector<int> ranks;
  std::vector<std::vector<char>> rbuf, sbuf;
  std::vector<MPI_Request> rq, sq;
  int tag = 90;
  void setup(const ExchangeKind& k) {
    const KindLists l = kind_lists(k.entity);
    const size_t vb = k.integer ? 4 : 8;
    ranks.clear(), rbuf.clear(), sbuf.clear();
    for (int i = 1; i <= l.n; ++i) {
      ranks.push_back((*l.ranks)(i));
      rbuf.emplace_back(size_t((*l.rcount)(i)) * size_t(k.block) * vb);
      sbuf.emplace_back(size_t((*l.scount)(i)) * size_t(k.block) * vb, char(1));
    }
    rq.assign(ranks.size(), MPI_REQUEST_NULL);
    sq.assign(ranks.size(), MPI_REQUEST_NULL);
  }
  void run() {
    for (size_t i = 0; i < ranks.size(); ++i)
      if (!rbuf[i].empty())
        MPI_Irecv(rbuf[i].data(), int(rbuf[i].size()), MPI_BYTE, ranks[i], tag, par.comm, &rq[i]);
      else
        rq[i] = MPI_REQUEST_NULL;
    for (size_t i = 0; i < ranks.size(); ++i)
      if (!sbuf[i].empty())
        MPI_Isend(sbuf[i].data(), int(sbuf[i].size()), MPI_BYTE, ranks[i], tag, par.comm, &sq[i]);
      else
        sq[i] = MPI_REQUEST_NULL;
    MPI_Waitall(int(rq.size()), rq.data(), MPI_STATUSES_IGNORE);
    MPI_Waitall(int(sq.size()), sq.data(), MPI_STATUSES_IGNORE);
  }
};

// The same exchange with a hand-written copy: the entries of the kind's lists are gathered
// from the field array into the contiguous send buffers and scattered from the receive
// buffers into it (what an exchange without derived datatypes would do).
void packed_run(Plain& p, const ExchangeKind& k, char* field) {
  const KindLists l = kind_lists(k.entity);
  const size_t eb = size_t(k.block) * (k.integer ? 4 : 8);
  for (size_t i = 0; i < p.ranks.size(); ++i)
    if (!p.rbuf[i].empty())
      MPI_Irecv(p.rbuf[i].data(), int(p.rbuf[i].size()), MPI_BYTE, p.ranks[i], p.tag, par.comm, &p.rq[i]);
    else
      p.rq[i] = MPI_REQUEST_NULL;
  for (size_t i = 0; i < p.ranks.size(); ++i) {
    const int c = (*l.scount)(int(i) + 1);
    for (int j = 1; j <= c; ++j)
      std::memcpy(p.sbuf[i].data() + size_t(j - 1) * eb,
                  field + size_t((*l.slist)(j, int(i) + 1) - 1) * eb, eb);
    if (c > 0)
      MPI_Isend(p.sbuf[i].data(), int(p.sbuf[i].size()), MPI_BYTE, p.ranks[i], p.tag, par.comm, &p.sq[i]);
    else
      p.sq[i] = MPI_REQUEST_NULL;
  }
  MPI_Waitall(int(p.rq.size()), p.rq.data(), MPI_STATUSES_IGNORE);
  for (size_t i = 0; i < p.ranks.size(); ++i) {
    const int c = (*l.rcount)(int(i) + 1);
    for (int j = 1; j <= c; ++j)
      std::memcpy(field + size_t((*l.rlist)(j, int(i) + 1) - 1) * eb,
                  p.rbuf[i].data() + size_t(j - 1) * eb, eb);
  }
  MPI_Waitall(int(p.sq.size()), p.sq.data(), MPI_STATUSES_IGNORE);
}


}  // namespace

int main(int argc, char** argv) {
  parallel_init(&argc, &argv);
  const int n = argc > 1 ? std::atoi(argv[1]) : 816;
  const std::string mk = argc > 2 ? argv[2] : "mixed";
  const int nvrt = argc > 3 ? std::atoi(argv[3]) : 20;
  const int ntr = argc > 4 ? std::atoi(argv[4]) : 2;
  const MeshKind kind = mk == "tri" ? MeshKind::triangles : mk == "quad" ? MeshKind::quads : MeshKind::mixed;
  if (par.nproc < 2) {
    if (par.myrank == 0) std::printf("bench_exchange: run it on two or more processes\n");
    parallel_finalize();
    return 0;
  }

  const double t0 = now();
  const SimpleMesh mesh = rectangle_mesh(n, n, kind);
  GridState g;
  fill_whole_grid(g, mesh);
  const Array1<int> map = block2d_map(mesh, par.nproc);
  dom = build_rank(g, map, par.myrank, par.nproc);
  build_second_tier(dom, g);
  g.gb.release();
  const double t1 = now();
  msgp_tables();
  const double t2 = now();
  param.ntracers = ntr;
  msgp_init(nvrt, ntr);
  const double t3 = now();

  const Subdomain& d = dom;
  Array1<double> e1(d.nea), p1(d.npa), s1(d.nsa);
  Array1<int> e1i(d.nea), p1i(d.npa), s1i(d.nsa), e2ti(d.nea2);
  Array2<double> ew(nvrt, d.nea), pw(nvrt, d.npa), sw(nvrt, d.nsa), s9(9, d.nsa);
  Array3<double> p9(3, 3, d.npa), s5(5, nvrt, d.nsa), s4(4, nvrt, d.nsa), s2(2, nvrt, d.nsa),
      str(ntr, nvrt, d.nsa), str3r(ntr, nvrt, d.ns), str3s(ntr, nvrt, d.ns), p2(2, nvrt, d.npa),
      p3(3, nvrt, d.npa), p4(4, nvrt, d.npa), ptr(ntr, nvrt, d.npa), etr(ntr, nvrt, d.nea),
      e2(2, nvrt, d.nea), e2tr(ntr, nvrt, d.nea2);
  MsgpState& m = msgp;
  const std::vector<Bench> benches = {
      {"e2d", [&] { exchange_e2d(e1); }, &m.e2d, e1.data()},
      {"e2di", [&] { exchange_e2di(e1i); }, &m.e2di, e1i.data()},
      {"e3dw", [&] { exchange_e3dw(ew); }, &m.e3dw, ew.data()},
      {"p2d", [&] { exchange_p2d(p1); }, &m.p2d, p1.data()},
      {"p2di", [&] { exchange_p2di(p1i); }, &m.p2di, p1i.data()},
      {"p2d_9", [&] { exchange_p2d_9(p9); }, &m.p2d_9, p9.data()},
      {"p3dw", [&] { exchange_p3dw(pw); }, &m.p3dw, pw.data()},
      {"s2d", [&] { exchange_s2d(s1); }, &m.s2d, s1.data()},
      {"s2d_9", [&] { exchange_s2d_9(s9); }, &m.s2d_9, s9.data()},
      {"s2di", [&] { exchange_s2di(s1i); }, &m.s2di, s1i.data()},
      {"s3dw", [&] { exchange_s3dw(sw); }, &m.s3dw, sw.data()},
      {"s3d_5", [&] { exchange_s3d_5(s5); }, &m.s3d_5, s5.data()},
      {"s3d_4", [&] { exchange_s3d_4(s4); }, &m.s3d_4, s4.data()},
      {"s3d_2", [&] { exchange_s3d_2(s2); }, &m.s3d_2, s2.data()},
      {"s3d_tr2", [&] { exchange_s3d_tr2(str); }, &m.s3d_tr2, str.data()},
      {"s3d_tr3", [&] { exchange_s3d_tr3(str3r, str3s); }, &m.s3d_tr3, str3r.data()},
      {"p3d_2", [&] { exchange_p3d_2(p2); }, &m.p3d_2, p2.data()},
      {"p3d_3", [&] { exchange_p3d_3(p3); }, &m.p3d_3, p3.data()},
      {"p3d_4", [&] { exchange_p3d_4(p4); }, &m.p3d_4, p4.data()},
      {"p3d_tr", [&] { exchange_p3d_tr(ptr); }, &m.p3d_tr, ptr.data()},
      {"e3d_tr2", [&] { exchange_e3d_tr2(etr); }, &m.e3d_tr2, etr.data()},
      {"e3d_2", [&] { exchange_e3d_2(e2); }, &m.e3d_2, e2.data()},
      {"e2di_2t", [&] { exchange_e2di_2t(e2ti); }, &m.e2di_2t, e2ti.data()},
      {"e3d_2t_tr", [&] { exchange_e3d_2t_tr(e2tr); }, &m.e3d_2t_tr, e2tr.data()},
  };

  double setup[3] = {t1 - t0, t2 - t1, t3 - t2}, setup_max[3];
  MPI_Reduce(setup, setup_max, 3, MPI_DOUBLE, MPI_MAX, 0, par.comm);
  if (par.myrank == 0) {
    std::printf("grid %s %dx%d cells: %d elements, %d processes, nvrt %d, ntracers %d\n",
                mk.c_str(), n, n, g.ne_global, par.nproc, nvrt, ntr);
    std::printf("set-up (slowest process): subdomain %.2f s, msgp_tables %.3f s, msgp_init %.3f s\n",
                setup_max[0], setup_max[1], setup_max[2]);
    std::printf("%-10s %11s %11s %10s %10s %10s %7s %7s\n", "kind", "bytes_mean", "bytes_max",
                "dtype_us", "plain_us", "packed_us", "d/plain", "d/pack");
  }
  Plain plain;
  for (const Bench& b : benches) {
    if (!b.k->built) continue;
    plain.setup(*b.k);
    double bytes = 0;
    for (const auto& s : plain.sbuf) bytes += double(s.size());
    double bsum = 0, bmax = 0;
    MPI_Reduce(&bytes, &bsum, 1, MPI_DOUBLE, MPI_SUM, 0, par.comm);
    MPI_Reduce(&bytes, &bmax, 1, MPI_DOUBLE, MPI_MAX, 0, par.comm);
    const double td = time_per_call(b.run);
    const double tp = time_per_call([&] { plain.run(); });
    const double tk = time_per_call([&] { packed_run(plain, *b.k, static_cast<char*>(b.field)); });
    if (par.myrank == 0)
      std::printf("%-10s %11.0f %11.0f %10.1f %10.1f %10.1f %7.2f %7.2f\n", b.kind,
                  bsum / par.nproc, bmax, td * 1e6, tp * 1e6, tk * 1e6, tp > 0 ? td / tp : 0.0,
                  tk > 0 ? td / tk : 0.0);
  }
  parallel_finalize();
  return 0;
}
