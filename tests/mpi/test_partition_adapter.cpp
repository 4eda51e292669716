// korvel-nprocs: 1 2 3 4 5
// The ParMETIS-style adapter on synthetic distributed graphs.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "grid/parmetis_adapter.hpp"
#include "state/parallel_state.hpp"

using namespace korvel;

namespace {

// A lattice of nx by ny vertices (row-major), each joined to its eight neighbours, with four
// vertex weights and deliberately unequal edge weights: the entry (u, v) weighs 1 + (u % 3),
// so (u, v) and (v, u) usually differ.
struct Lattice {
  int nx, ny;
  int n() const { return nx * ny; }
  std::vector<int> neighbours(int u) const {
    std::vector<int> out;
    const int i = u % nx, j = u / nx;
    for (int dj = -1; dj <= 1; ++dj)
      for (int di = -1; di <= 1; ++di) {
        if (di == 0 && dj == 0) continue;
        const int a = i + di, b = j + dj;
        if (a >= 0 && a < nx && b >= 0 && b < ny) out.push_back(b * nx + a);
      }
    return out;
  }
  static int ew(int u, int) { return 1 + u % 3; }
  static int vw(int u, int c) {
    switch (c) {
      case 0:
        return 1 + u % 5;
      case 1:
        return 2 + (u / 7) % 3;
      case 2:
        return 3;
      default:
        return 1;
    }
  }
};

// This process's block of a distributed graph, in the caller's numbering (base 0 or 1).
struct Dist {
  std::vector<idx_t> vtxdist, xadj, adjncy, adjwgt, vwgt;
  int first = 0, count = 0;
};

using VertexWeight = int (*)(int u, int c);

Dist distribute(const Lattice& g, idx_t base, int ncon = 4, VertexWeight vw = Lattice::vw) {
  Dist d;
  const int q = g.n() / par.nproc;
  for (int r = 0; r < par.nproc; ++r) d.vtxdist.push_back(base + r * q);
  d.vtxdist.push_back(base + g.n());
  d.first = par.myrank * q;
  d.count = d.vtxdist[par.myrank + 1] - d.vtxdist[par.myrank];
  d.xadj.push_back(base);
  for (int u = d.first; u < d.first + d.count; ++u) {
    for (int v : g.neighbours(u)) {
      d.adjncy.push_back(v + base);
      d.adjwgt.push_back(Lattice::ew(u, v));
    }
    d.xadj.push_back(base + static_cast<idx_t>(d.adjncy.size()));
    for (int c = 0; c < ncon; ++c) d.vwgt.push_back(vw(u, c));
  }
  return d;
}

struct Call {
  idx_t wgtflag = 3, numflag = 1, ndims = 2, ncon = 4, nparts = 0;
  std::vector<real_t> tpwgts, ubvec, xyz;
  idx_t options[3] = {1, 0, 15};
  idx_t edgecut = -1;
  std::vector<idx_t> part;
  int status = 0;
};

Call run(Dist& d, idx_t nparts, idx_t base, idx_t ncon = 4) {
  Call c;
  c.numflag = base;
  c.ncon = ncon;
  c.nparts = nparts;
  c.tpwgts.assign(static_cast<std::size_t>(nparts) * ncon, 1.0f / nparts);
  c.ubvec.assign(ncon, 1.01f);
  c.xyz.assign(2 * std::max(d.count, 1), 0.0f);
  c.part.assign(std::max(d.count, 1), -7);
  c.status = ParMETIS_V3_PartGeomKway(
      d.vtxdist.data(), d.xadj.data(), d.adjncy.data(), d.vwgt.data(), d.adjwgt.data(), &c.wgtflag,
      &c.numflag, &c.ndims, c.xyz.data(), &c.ncon, &c.nparts, c.tpwgts.data(), c.ubvec.data(),
      c.options, &c.edgecut, c.part.data(), &par.comm);
  return c;
}

// Every vertex's part on every process (the local parts gathered in vertex order).
std::vector<idx_t> gather_parts(const Dist& d, const Call& c) {
  std::vector<int> counts(par.nproc), displs(par.nproc);
  for (int r = 0; r < par.nproc; ++r) {
    counts[r] = d.vtxdist[r + 1] - d.vtxdist[r];
    displs[r] = d.vtxdist[r] - d.vtxdist[0];
  }
  std::vector<idx_t> all(d.vtxdist[par.nproc] - d.vtxdist[0]);
  MPI_Allgatherv(c.part.data(), d.count, MPI_INT, all.data(), counts.data(), displs.data(), MPI_INT,
                 par.comm);
  return all;
}

}  // namespace

// Parts lie in base..base+nparts-1, none is empty, every process reports the same edge cut,
// which is the cut of the symmetrised graph (each pair weighing the larger of its two entries),
// and every weight is balanced close to the targets.
TEST(Adapter, PartitionsLatticeWithFourConstraints) {
  const Lattice g{48, 40};
  for (idx_t base : {0, 1}) {
    for (idx_t nparts : {idx_t(par.nproc), idx_t(par.nproc + 2)}) {
      Dist d = distribute(g, base);
      Call c = run(d, nparts, base);
      ASSERT_EQ(c.status, METIS_OK);
      const std::vector<idx_t> all = gather_parts(d, c);
      std::vector<std::vector<long>> load(nparts, std::vector<long>(4, 0));
      long cut = 0;
      for (int u = 0; u < g.n(); ++u) {
        const idx_t p = all[u] - base;
        ASSERT_GE(p, 0);
        ASSERT_LT(p, nparts);
        for (int k = 0; k < 4; ++k) load[p][k] += Lattice::vw(u, k);
        for (int v : g.neighbours(u))
          if (v > u && all[v] != all[u]) cut += std::max(Lattice::ew(u, v), Lattice::ew(v, u));
      }
      EXPECT_EQ(c.edgecut, cut) << "base " << base << " nparts " << nparts;
      int lo = c.edgecut, hi = c.edgecut;
      MPI_Allreduce(MPI_IN_PLACE, &lo, 1, MPI_INT, MPI_MIN, par.comm);
      MPI_Allreduce(MPI_IN_PLACE, &hi, 1, MPI_INT, MPI_MAX, par.comm);
      EXPECT_EQ(lo, hi);
      for (int k = 0; k < 4; ++k) {
        long total = 0, most = 0;
        for (idx_t p = 0; p < nparts; ++p) {
          EXPECT_GT(load[p][3], 0) << "part " << p << " is empty";
          total += load[p][k];
          most = std::max(most, load[p][k]);
        }
        EXPECT_LE(static_cast<double>(most) * nparts / total, 1.05) << "weight " << k + 1;
      }
    }
  }
}

// Weights proportional but for a few vertices gathered in one corner, heavier in the second
// weight: a partition balanced in one combined weight would leave the part that holds the
// corner too heavy in that weight (up to 1.03 here), so each weight is checked on its own.
TEST(Adapter, EveryConstraintBalancedWhenOneCornerDiffers) {
  const Lattice g{48, 40};
  const VertexWeight vw = [](int u, int c) {
    return c == 1 && u % 48 < 3 && u / 48 < 3 ? 2 : 1;
  };
  for (idx_t nparts : {idx_t(par.nproc), idx_t(par.nproc + 2)}) {
    if (nparts < 2) continue;
    Dist d = distribute(g, 1, 4, vw);
    Call c = run(d, nparts, 1);
    ASSERT_EQ(c.status, METIS_OK);
    const std::vector<idx_t> all = gather_parts(d, c);
    std::vector<std::vector<long>> load(nparts, std::vector<long>(4, 0));
    std::vector<long> total(4, 0);
    for (int u = 0; u < g.n(); ++u)
      for (int w = 0; w < 4; ++w) {
        load[all[u] - 1][w] += vw(u, w);
        total[w] += vw(u, w);
      }
    for (int w = 0; w < 4; ++w) {
      long most = 0;
      for (idx_t p = 0; p < nparts; ++p) most = std::max(most, load[p][w]);
      EXPECT_LE(static_cast<double>(most) * nparts / total[w], 1.02)
          << "weight " << w + 1 << ", " << nparts << " parts";
    }
  }
}

// The seed fixes the answer: two calls give the same parts.
TEST(Adapter, SameSeedSameParts) {
  const Lattice g{30, 31};
  Dist d = distribute(g, 1);
  Call a = run(d, par.nproc + 1, 1);
  Call b = run(d, par.nproc + 1, 1);
  ASSERT_EQ(a.status, METIS_OK);
  EXPECT_EQ(a.part, b.part);
  EXPECT_EQ(a.edgecut, b.edgecut);
}

// A graph without edges (a lattice of width 1 has none when the neighbour lists are dropped).
TEST(Adapter, GraphWithoutEdges) {
  const Lattice g{20, 10};
  Dist d = distribute(g, 1, 1);
  std::fill(d.xadj.begin(), d.xadj.end(), 1);
  d.adjncy.assign(1, 0);
  d.adjwgt.assign(1, 0);
  Call c = run(d, par.nproc, 1, 1);
  ASSERT_EQ(c.status, METIS_OK);
  EXPECT_EQ(c.edgecut, 0);
  for (int i = 0; i < d.count; ++i) {
    EXPECT_GE(c.part[i], 1);
    EXPECT_LE(c.part[i], par.nproc);
  }
}

// Bad arguments, even when only one process holds them, give METIS_ERROR_INPUT on every
// process and leave the parts alone.
TEST(Adapter, BadInputIsRefusedEverywhere) {
  const Lattice g{12, 10};
  struct Case {
    const char* what;
    void (*spoil)(Dist&, Call&);
  };
  const Case cases[] = {
      {"neighbour beyond the graph",
       [](Dist& d, Call&) {
         if (par.myrank == par.nproc - 1) d.adjncy.back() = d.vtxdist.back();
       }},
      {"negative edge weight",
       [](Dist& d, Call&) {
         if (par.myrank == 0) d.adjwgt[0] = -1;
       }},
      {"negative vertex weight", [](Dist& d, Call&) { d.vwgt[2] = -3; }},
      {"target shares not summing to one", [](Dist&, Call& c) { c.tpwgts[0] += 0.5f; }},
      {"tolerance below one", [](Dist&, Call& c) { c.ubvec[1] = 0.9f; }},
      {"numbering other than 0 or 1", [](Dist&, Call& c) { c.numflag = 2; }},
      {"unknown weight flag", [](Dist&, Call& c) { c.wgtflag = 4; }},
      {"part counts that differ between processes",
       [](Dist&, Call& c) {
         if (par.myrank == 0) c.nparts += 1;
       }},
  };
  for (const Case& k : cases) {
    Dist d = distribute(g, 1);
    Call c;
    c.nparts = par.nproc;
    c.tpwgts.assign(static_cast<std::size_t>(c.nparts + 1) * 4, 1.0f / c.nparts);
    c.ubvec.assign(4, 1.01f);
    c.xyz.assign(2 * d.count, 0.0f);
    c.part.assign(d.count, -7);
    k.spoil(d, c);
    c.status = ParMETIS_V3_PartGeomKway(
        d.vtxdist.data(), d.xadj.data(), d.adjncy.data(), d.vwgt.data(), d.adjwgt.data(),
        &c.wgtflag, &c.numflag, &c.ndims, c.xyz.data(), &c.ncon, &c.nparts, c.tpwgts.data(),
        c.ubvec.data(), c.options, &c.edgecut, c.part.data(), &par.comm);
    EXPECT_EQ(c.status, METIS_ERROR_INPUT) << k.what;
    EXPECT_TRUE(std::all_of(c.part.begin(), c.part.end(), [](idx_t p) { return p == -7; }))
        << k.what;
  }
}

// Entries without their partner, repeated entries and self-loops, many of them between the
// blocks of different processes (the long-range entries, the cut lattice rows): the parts and
// the cut are those of METIS on the whole graph symmetrised in one piece.
TEST(Adapter, DistributedRowsPairedAsTheWholeGraph) {
  const Lattice g{24, 20};
  const int n = g.n();
  std::vector<std::vector<std::pair<int, int>>> rows(n);  // (neighbour, weight)
  for (int u = 0; u < n; ++u) {
    for (int v : g.neighbours(u))
      if (!(u < v && (u + v) % 7 == 0)) rows[u].push_back({v, 1 + (u * 5 + v) % 9});
    if (u % 11 == 0) rows[u].push_back({u, 4});
    if (u % 5 == 0) rows[u].push_back({rows[u][0].first, rows[u][0].second + 5});
    rows[u].push_back({(u * 37 + 11) % n, 2 + u % 4});
  }
  const auto vw = [](int u) { return 1 + u % 3; };

  // The whole graph, symmetrised and partitioned in one piece.
  std::vector<idx_t> xadj(1, 0), adj, ew, w;
  for (int u = 0; u < n; ++u) {
    for (const auto& [v, wt] : rows[u]) {
      adj.push_back(v);
      ew.push_back(wt);
    }
    xadj.push_back(static_cast<idx_t>(adj.size()));
    w.push_back(vw(u));
  }
  ASSERT_TRUE(symmetrize_graph(n, xadj, adj, ew));
  idx_t opts[METIS_NOPTIONS];
  METIS_SetDefaultOptions(opts);
  opts[METIS_OPTION_NUMBERING] = 0;
  opts[METIS_OPTION_SEED] = 15;
  idx_t nv = n, one = 1, nparts = par.nproc + 1, cut = 0;
  std::vector<real_t> tp(nparts, 1.0f / nparts);
  real_t ub = 1.01f;
  std::vector<idx_t> expected(n);
  ASSERT_EQ(METIS_PartGraphKway(&nv, &one, xadj.data(), adj.data(), w.data(), nullptr, ew.data(),
                                &nparts, tp.data(), &ub, opts, &cut, expected.data()),
            METIS_OK);

  // The same rows handed to the adapter in blocks, numbered from 1.
  Dist d;
  const int q = n / par.nproc;
  for (int r = 0; r < par.nproc; ++r) d.vtxdist.push_back(1 + r * q);
  d.vtxdist.push_back(1 + n);
  d.first = par.myrank * q;
  d.count = d.vtxdist[par.myrank + 1] - d.vtxdist[par.myrank];
  d.xadj.push_back(1);
  for (int u = d.first; u < d.first + d.count; ++u) {
    for (const auto& [v, wt] : rows[u]) {
      d.adjncy.push_back(v + 1);
      d.adjwgt.push_back(wt);
    }
    d.xadj.push_back(1 + static_cast<idx_t>(d.adjncy.size()));
    d.vwgt.push_back(vw(u));
  }
  Call c = run(d, nparts, 1, 1);
  ASSERT_EQ(c.status, METIS_OK);
  EXPECT_EQ(c.edgecut, cut);
  const std::vector<idx_t> all = gather_parts(d, c);
  for (int u = 0; u < n; ++u) ASSERT_EQ(all[u] - 1, expected[u]) << "vertex " << u;
}
