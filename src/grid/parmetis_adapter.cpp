#include "grid/parmetis_adapter.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/abort.hpp"

namespace korvel {

namespace {

constexpr const char* who = "ParMETIS_V3_PartGeomKway: ";

void check_mpi(int code, const char* step) { mpi_check(code, std::string(who) + step); }

// Sorts the entries begin..end-1 by neighbour (rows are short: insertion sort in place).
void sort_row(idx_t begin, idx_t end, std::vector<idx_t>& adjncy, std::vector<idx_t>& adjwgt) {
  for (idx_t k = begin + 1; k < end; ++k) {
    const idx_t a = adjncy[k], w = adjwgt[k];
    idx_t m = k;
    for (; m > begin && adjncy[m - 1] > a; --m) {
      adjncy[m] = adjncy[m - 1];
      adjwgt[m] = adjwgt[m - 1];
    }
    adjncy[m] = a;
    adjwgt[m] = w;
  }
}

// Several balance constraints make METIS's k-way call 1.6-1.8 times as slow as one on a model
// grid (most of the time goes into the coarsening, which matches on every constraint). When
// every constraint has the same target shares, the graph is first partitioned with one weight,
// the sum of the constraints each scaled to a mean of one (in steps of 1/64), and that answer
// is kept when it meets every constraint's own tolerance; otherwise the full multi-constraint
// call is made.
// On model grids the constraints are nearly proportional and the one-weight answer is kept.
// Returns METIS_OK with part and cut filled when the one-weight answer is kept, or a METIS
// error code, or METIS_ERROR (not kept: the caller makes the full call).
int partition_one_weight(idx_t n, idx_t nc, idx_t nparts, std::vector<idx_t>& xadj,
                         std::vector<idx_t>& adjncy, std::vector<idx_t>& adjwgt,
                         const std::vector<idx_t>& vwgt, const real_t* tpwgts,
                         const real_t* ubvec, idx_t* opts, idx_t& cut, std::vector<idx_t>& part) {
  if (nc < 2) return METIS_ERROR;
  const auto vw = [&](idx_t i, idx_t j) { return vwgt[static_cast<std::size_t>(i) * nc + j]; };
  const auto tpw = [&](idx_t p, idx_t j) { return tpwgts[static_cast<std::int64_t>(p) * nc + j]; };
  for (idx_t p = 0; p < nparts; ++p)
    for (idx_t j = 1; j < nc; ++j)
      if (tpw(p, j) != tpw(p, 0)) return METIS_ERROR;
  std::vector<std::int64_t> total(static_cast<std::size_t>(nc), 0);
  for (idx_t i = 0; i < n; ++i)
    for (idx_t j = 0; j < nc; ++j) total[j] += vw(i, j);
  std::vector<double> scale(static_cast<std::size_t>(nc), 0.0);
  for (idx_t j = 0; j < nc; ++j)
    if (total[j] > 0) scale[j] = 64.0 * static_cast<double>(n) / static_cast<double>(total[j]);
  std::vector<idx_t> w(static_cast<std::size_t>(n));
  std::int64_t wsum = 0;
  double spread = 0.0;  // sum over the vertices of the largest departure from the combined weight
  for (idx_t i = 0; i < n; ++i) {
    double x = 0.0;
    for (idx_t j = 0; j < nc; ++j) x += scale[j] * vw(i, j);
    double most = 0.0;
    for (idx_t j = 0; j < nc; ++j) most = std::max(most, std::fabs(scale[j] * vw(i, j) - x / nc));
    spread += most;
    const std::int64_t wi = std::llround(x);
    wsum += wi;
    if (wsum > INT_MAX / 2) return METIS_ERROR;  // METIS sums the weights in idx_t
    w[i] = static_cast<idx_t>(wi);
  }
  if (wsum == 0) return METIS_ERROR;
  // Constraints that depart from one another by more than 1 % of a mean vertex on average (the
  // levels of S-Z grids over varied depths, say) would rarely all meet their tolerances: the
  // try is skipped, so as not to cost a second call.
  if (spread > 0.01 * 64.0 * n) return METIS_ERROR;
  real_t ub = ubvec[0];
  for (idx_t j = 1; j < nc; ++j) ub = std::min(ub, ubvec[j]);
  std::vector<real_t> tp(static_cast<std::size_t>(nparts));
  for (idx_t p = 0; p < nparts; ++p) tp[p] = tpw(p, 0);
  idx_t nv = n, one = 1, npv = nparts;
  const int status = METIS_PartGraphKway(&nv, &one, xadj.data(), adjncy.data(), w.data(), nullptr,
                                         adjwgt.data(), &npv, tp.data(), &ub, opts, &cut,
                                         part.data());
  if (status != METIS_OK) return status;
  // Kept only if every constraint's load on every part is within its tolerance of its target.
  std::vector<std::int64_t> load(static_cast<std::size_t>(nparts) * nc, 0);
  for (idx_t i = 0; i < n; ++i)
    for (idx_t j = 0; j < nc; ++j) load[static_cast<std::size_t>(part[i]) * nc + j] += vw(i, j);
  for (idx_t p = 0; p < nparts; ++p)
    for (idx_t j = 0; j < nc; ++j) {
      const double target = static_cast<double>(tpw(p, j)) * static_cast<double>(total[j]);
      if (static_cast<double>(load[static_cast<std::size_t>(p) * nc + j]) >
          static_cast<double>(ubvec[j]) * target)
        return METIS_ERROR;
    }
  return METIS_OK;
}

// Position of v in the sorted row r, or -1.
idx_t find_in_row(const std::vector<idx_t>& xadj, const std::vector<idx_t>& adjncy, idx_t r,
                  idx_t v) {
  const auto first = adjncy.begin() + xadj[r];
  const auto last = adjncy.begin() + xadj[r + 1];
  const auto it = std::lower_bound(first, last, v);
  return (it != last && *it == v) ? static_cast<idx_t>(it - adjncy.begin()) : -1;
}

// Rows u = 0..n-1 (vertex first + u) sorted, repeated entries merged (larger weight),
// self-loops dropped; compacted in place, since a row never grows.
void compact_rows(idx_t n, idx_t first, std::vector<idx_t>& xadj, std::vector<idx_t>& adjncy,
                  std::vector<idx_t>& adjwgt) {
  idx_t out = 0;
  for (idx_t u = 0; u < n; ++u) {
    const idx_t begin = xadj[u], end = xadj[u + 1];
    sort_row(begin, end, adjncy, adjwgt);
    xadj[u] = out;
    for (idx_t k = begin; k < end; ++k) {
      if (adjncy[k] == first + u) continue;
      if (out > xadj[u] && adjncy[out - 1] == adjncy[k]) {
        adjwgt[out - 1] = std::max(adjwgt[out - 1], adjwgt[k]);
        continue;
      }
      adjncy[out] = adjncy[k];
      adjwgt[out++] = adjwgt[k];
    }
  }
  xadj[n] = out;
  adjncy.resize(out);
  adjwgt.resize(out);
}

// Entries without their partner: (row, (neighbour, weight)).
using Extras = std::vector<std::pair<idx_t, std::pair<idx_t, idx_t>>>;

// Rows u = 0..n-1 rebuilt with the extras appended to their rows (extra_count[u] of them in
// row u), in the order of `extras`.
void append_extras(idx_t n, const std::vector<idx_t>& extra_count, const Extras& extras,
                   std::vector<idx_t>& xadj, std::vector<idx_t>& adjncy,
                   std::vector<idx_t>& adjwgt) {
  std::vector<idx_t> nx(static_cast<std::size_t>(n) + 1, 0);
  for (idx_t u = 0; u < n; ++u) nx[u + 1] = nx[u] + (xadj[u + 1] - xadj[u]) + extra_count[u];
  std::vector<idx_t> na(nx[n]), nw(nx[n]);
  std::vector<idx_t> fill(nx.begin(), nx.end() - 1);
  for (idx_t u = 0; u < n; ++u)
    for (idx_t k = xadj[u]; k < xadj[u + 1]; ++k) {
      na[fill[u]] = adjncy[k];
      nw[fill[u]++] = adjwgt[k];
    }
  for (const auto& e : extras) {
    na[fill[e.first]] = e.second.first;
    nw[fill[e.first]++] = e.second.second;
  }
  xadj.swap(nx);
  adjncy.swap(na);
  adjwgt.swap(nw);
}

// The pairs (u, v) with both ends among this block's vertices first..first+n-1 (rows sorted
// and compacted, neighbours numbered as the vertices), in one pass over u < v: both entries get
// the larger weight, and the entry (v, u) is marked as matched. Entries left without their
// partner are noted as extras of their neighbour's row, with the same weight.
void pair_block(idx_t n, idx_t first, const std::vector<idx_t>& xadj,
                const std::vector<idx_t>& adjncy, std::vector<idx_t>& adjwgt,
                std::vector<idx_t>& extra_count, Extras& extras) {
  const auto local = [&](idx_t v) { return v >= first && v < first + n; };
  std::vector<char> matched(adjncy.size(), 0);
  for (idx_t u = 0; u < n; ++u)
    for (idx_t k = xadj[u]; k < xadj[u + 1]; ++k) {
      const idx_t v = adjncy[k];
      if (!local(v) || v < first + u) continue;
      const idx_t m = find_in_row(xadj, adjncy, v - first, first + u);
      if (m < 0) {
        extras.push_back({v - first, {first + u, adjwgt[k]}});
        ++extra_count[v - first];
        continue;
      }
      const idx_t w = std::max(adjwgt[k], adjwgt[m]);
      adjwgt[k] = w;
      adjwgt[m] = w;
      matched[static_cast<std::size_t>(m)] = 1;
    }
  for (idx_t u = 0; u < n; ++u)
    for (idx_t k = xadj[u]; k < xadj[u + 1]; ++k) {
      const idx_t v = adjncy[k];
      if (local(v) && v < first + u && !matched[static_cast<std::size_t>(k)]) {
        extras.push_back({v - first, {first + u, adjwgt[k]}});
        ++extra_count[v - first];
      }
    }
}

// The pairing of the symmetrising on distributed rows (sorted and compacted, 0-based global
// neighbours; this process holds vertices first..first+n-1, process r those from vtx[r] - base
// on): both entries of a pair get the larger weight and an entry without its partner gets one
// of the same weight in its neighbour's row, exactly as symmetrize_graph does on the whole
// graph. An entry between two processes travels once, as (neighbour, vertex, weight), to the
// process of the neighbour, which pairs it with its own rows; each side takes the larger of
// the two weights. Collective over c.
void pair_distributed_rows(idx_t n, idx_t first, const idx_t* vtx, idx_t base, int nproc,
                           MPI_Comm c, std::vector<idx_t>& xadj, std::vector<idx_t>& adjncy,
                           std::vector<idx_t>& adjwgt) {
  const auto local = [&](idx_t v) { return v >= first && v < first + n; };
  const auto owner = [&](idx_t v) {
    return static_cast<int>(std::upper_bound(vtx, vtx + nproc + 1, v + base) - vtx) - 1;
  };
  // The entries to other processes, with the weights as given.
  std::vector<int> scount(static_cast<std::size_t>(nproc), 0), rcount(scount.size());
  for (idx_t u = 0; u < n; ++u)
    for (idx_t k = xadj[u]; k < xadj[u + 1]; ++k)
      if (!local(adjncy[k])) scount[static_cast<std::size_t>(owner(adjncy[k]))] += 3;
  std::vector<int> sdisp(scount.size() + 1, 0), rdisp(scount.size() + 1, 0);
  for (int r = 0; r < nproc; ++r) sdisp[r + 1] = sdisp[r] + scount[r];
  std::vector<idx_t> sbuf(static_cast<std::size_t>(std::max(sdisp[nproc], 1)));
  {
    std::vector<int> fill(sdisp.begin(), sdisp.end() - 1);
    for (idx_t u = 0; u < n; ++u)
      for (idx_t k = xadj[u]; k < xadj[u + 1]; ++k) {
        const idx_t v = adjncy[k];
        if (local(v)) continue;
        int& f = fill[static_cast<std::size_t>(owner(v))];
        sbuf[f++] = v;
        sbuf[f++] = first + u;
        sbuf[f++] = adjwgt[k];
      }
  }
  check_mpi(MPI_Alltoall(scount.data(), 1, MPI_INT, rcount.data(), 1, MPI_INT, c), "mpi_alltoall");
  for (int r = 0; r < nproc; ++r) rdisp[r + 1] = rdisp[r] + rcount[r];
  std::vector<idx_t> rbuf(static_cast<std::size_t>(std::max(rdisp[nproc], 1)));
  check_mpi(MPI_Alltoallv(sbuf.data(), scount.data(), sdisp.data(), MPI_INT, rbuf.data(),
                          rcount.data(), rdisp.data(), MPI_INT, c),
            "mpi_alltoallv");
  sbuf = {};

  // Pairs within this process, in the order symmetrize_graph takes them.
  std::vector<idx_t> extra_count(static_cast<std::size_t>(n), 0);
  Extras extras;
  pair_block(n, first, xadj, adjncy, adjwgt, extra_count, extras);
  // Pairs with the entries of the other processes (each received entry meets its partner here
  // at most once, and the sender pairs this side's entry the same way).
  for (int i = 0; i + 2 < rdisp[nproc]; i += 3) {
    const idx_t v = rbuf[i] - first, u = rbuf[i + 1], w = rbuf[i + 2];
    if (v < 0 || v >= n) continue;  // rows this process could not take (the call is refused)
    const idx_t m = find_in_row(xadj, adjncy, v, u);
    if (m < 0) {
      extras.push_back({v, {u, w}});
      ++extra_count[v];
    } else {
      adjwgt[m] = std::max(adjwgt[m], w);
    }
  }
  if (extras.empty()) return;

  append_extras(n, extra_count, extras, xadj, adjncy, adjwgt);
  for (idx_t u = 0; u < n; ++u)
    if (extra_count[u] > 0) sort_row(xadj[u], xadj[u + 1], adjncy, adjwgt);
}

}  // namespace

bool symmetrize_graph(idx_t n, std::vector<idx_t>& xadj, std::vector<idx_t>& adjncy,
                      std::vector<idx_t>& adjwgt) {
  for (idx_t v : adjncy)
    if (v < 0 || v >= n) return false;

  // Rows already sorted and compacted (as the processes hand them over) pass unchanged.
  compact_rows(n, 0, xadj, adjncy, adjwgt);
  std::vector<idx_t> extra_count(n, 0);
  Extras extras;
  pair_block(n, 0, xadj, adjncy, adjwgt, extra_count, extras);
  if (extras.empty()) return true;

  append_extras(n, extra_count, extras, xadj, adjncy, adjwgt);
  for (idx_t u = 0; u < n; ++u) sort_row(xadj[u], xadj[u + 1], adjncy, adjwgt);
  return true;
}

int ParMETIS_V3_PartGeomKway(const idx_t* vtxdist, const idx_t* xadj, const idx_t* adjncy,
                             const idx_t* vwgt, const idx_t* adjwgt, const idx_t* wgtflag,
                             const idx_t* numflag, const idx_t* ndims, const real_t* xyz,
                             const idx_t* ncon, const idx_t* nparts, const real_t* tpwgts,
                             const real_t* ubvec, const idx_t* options, idx_t* edgecut, idx_t* part,
                             const MPI_Comm* comm) {
  (void)ndims;
  (void)xyz;
  const MPI_Comm c = *comm;
  int nproc = 1, rank = 0;
  check_mpi(MPI_Comm_size(c, &nproc), "mpi_comm_size");
  check_mpi(MPI_Comm_rank(c, &rank), "mpi_comm_rank");

  // Local argument checks; every process learns whether all of them passed.
  const idx_t base = *numflag;
  const idx_t flag = *wgtflag;
  const idx_t nc = *ncon;
  const idx_t nparts_v = *nparts;
  bool ok = (base == 0 || base == 1) && flag >= 0 && flag <= 3 && nc >= 1 && nparts_v >= 1;
  const bool has_vw = flag == 2 || flag == 3;
  const bool has_ew = flag == 1 || flag == 3;
  idx_t nlocal = 0, nglobal = 0;
  std::int64_t entries = 0;
  if (ok) {
    ok = vtxdist[0] == base;
    for (int r = 0; ok && r < nproc; ++r) ok = vtxdist[r + 1] >= vtxdist[r];
  }
  if (ok) {
    nlocal = vtxdist[rank + 1] - vtxdist[rank];
    nglobal = vtxdist[nproc] - base;
    ok = xadj[0] == base;
    for (idx_t i = 0; ok && i < nlocal; ++i) ok = xadj[i + 1] >= xadj[i];
  }
  if (ok) {
    entries = static_cast<std::int64_t>(xadj[nlocal]) - xadj[0];
    for (std::int64_t k = 0; ok && k < entries; ++k)
      ok = adjncy[k] >= base && adjncy[k] < base + nglobal;
    if (has_vw)
      for (std::int64_t k = 0; ok && k < static_cast<std::int64_t>(nlocal) * nc; ++k)
        ok = vwgt[k] >= 0;
    if (has_ew)
      for (std::int64_t k = 0; ok && k < entries; ++k) ok = adjwgt[k] >= 0;
  }
  if (ok) {
    for (idx_t j = 0; ok && j < nc; ++j) {
      double sum = 0.0;
      for (idx_t i = 0; i < nparts_v; ++i) {
        const real_t t = tpwgts[static_cast<std::int64_t>(i) * nc + j];
        if (!(t >= 0.0f)) ok = false;
        sum += t;
      }
      if (std::fabs(sum - 1.0) > 1e-3) ok = false;
      if (!(ubvec[j] >= 1.0f)) ok = false;
    }
  }
  // The scalar arguments must agree over the processes.
  int mine[5] = {ok ? 1 : 0, static_cast<int>(nparts_v), static_cast<int>(nc),
                 static_cast<int>(flag), static_cast<int>(base)};
  int lo[5], hi[5];
  check_mpi(MPI_Allreduce(mine, lo, 5, MPI_INT, MPI_MIN, c), "mpi_allreduce");
  check_mpi(MPI_Allreduce(mine, hi, 5, MPI_INT, MPI_MAX, c), "mpi_allreduce");
  if (lo[0] == 0) return METIS_ERROR_INPUT;
  for (int k = 1; k < 5; ++k)
    if (lo[k] != hi[k]) return METIS_ERROR_INPUT;

  // Each process converts, sorts and compacts its own rows (the part of the symmetrising that
  // needs no other row), so that process 0 is left with the pairing alone.
  std::vector<idx_t> deg, lx, nbr, ew, vw;
  const bool fits = entries <= INT_MAX;
  if (fits) {
    lx.resize(static_cast<std::size_t>(nlocal) + 1);
    nbr.resize(static_cast<std::size_t>(entries));
    ew.resize(static_cast<std::size_t>(entries));
    for (idx_t i = 0; i <= nlocal; ++i) lx[i] = xadj[i] - base;
    for (std::int64_t k = 0; k < entries; ++k) {
      nbr[k] = adjncy[k] - base;
      ew[k] = has_ew ? adjwgt[k] : 1;
    }
    compact_rows(nlocal, vtxdist[rank] - base, lx, nbr, ew);
  } else {
    lx.assign(1, 0);  // sends nothing to the pairing; the count below refuses the call
  }
  pair_distributed_rows(fits ? nlocal : 0, vtxdist[rank] - base, vtxdist, base, nproc, c, lx, nbr,
                        ew);
  int my_entries = -1;
  if (fits) {
    deg.resize(nlocal);
    for (idx_t i = 0; i < nlocal; ++i) deg[i] = lx[i + 1] - lx[i];
    my_entries = static_cast<int>(nbr.size());
  }
  lx = {};

  // Gather the rows on process 0: degrees, neighbours (0-based), weights.
  std::vector<int> ent_counts(rank == 0 ? nproc : 0);
  check_mpi(MPI_Gather(&my_entries, 1, MPI_INT, ent_counts.data(), 1, MPI_INT, 0, c), "mpi_gather");
  int status = METIS_OK;
  std::vector<int> vcnt, vdsp, ecnt, edsp, wcnt, wdsp;
  if (rank == 0) {
    vcnt.resize(nproc);
    vdsp.resize(nproc);
    ecnt.resize(nproc);
    edsp.resize(nproc);
    wcnt.resize(nproc);
    wdsp.resize(nproc);
    std::int64_t etot = 0, wtot = 0;
    for (int r = 0; r < nproc; ++r) {
      vcnt[r] = vtxdist[r + 1] - vtxdist[r];
      vdsp[r] = vtxdist[r] - base;
      if (ent_counts[r] < 0) status = METIS_ERROR_INPUT;
      ecnt[r] = ent_counts[r];
      edsp[r] = static_cast<int>(std::min<std::int64_t>(etot, INT_MAX));
      etot += ent_counts[r];
      wcnt[r] = static_cast<int>(
          std::min<std::int64_t>(static_cast<std::int64_t>(vcnt[r]) * nc, INT_MAX));
      wdsp[r] = static_cast<int>(std::min<std::int64_t>(wtot, INT_MAX));
      wtot += static_cast<std::int64_t>(vcnt[r]) * nc;
    }
    // METIS indexes with 32-bit idx_t and MPI counts are int.
    if (etot > INT_MAX || wtot > INT_MAX) status = METIS_ERROR_INPUT;
  }
  check_mpi(MPI_Bcast(&status, 1, MPI_INT, 0, c), "mpi_bcast");
  if (status != METIS_OK) return status;
  vw.resize(static_cast<std::size_t>(nlocal) * nc);
  for (std::size_t k = 0; k < vw.size(); ++k) vw[k] = has_vw ? vwgt[k] : 1;

  std::vector<idx_t> g_deg, g_adj, g_ew, g_vw;
  if (rank == 0) {
    g_deg.resize(nglobal);
    g_adj.resize(static_cast<std::size_t>(edsp[nproc - 1]) + ecnt[nproc - 1]);
    g_ew.resize(g_adj.size());
    g_vw.resize(static_cast<std::size_t>(nglobal) * nc);
  }
  static_assert(sizeof(idx_t) == sizeof(int), "METIS must use 32-bit idx_t");
  check_mpi(MPI_Gatherv(deg.data(), static_cast<int>(nlocal), MPI_INT, g_deg.data(), vcnt.data(),
                        vdsp.data(), MPI_INT, 0, c),
            "mpi_gatherv xadj");
  check_mpi(MPI_Gatherv(nbr.data(), my_entries, MPI_INT, g_adj.data(), ecnt.data(), edsp.data(),
                        MPI_INT, 0, c),
            "mpi_gatherv adjncy");
  check_mpi(MPI_Gatherv(ew.data(), my_entries, MPI_INT, g_ew.data(), ecnt.data(), edsp.data(),
                        MPI_INT, 0, c),
            "mpi_gatherv adjwgt");
  check_mpi(MPI_Gatherv(vw.data(), static_cast<int>(vw.size()), MPI_INT, g_vw.data(), wcnt.data(),
                        wdsp.data(), MPI_INT, 0, c),
            "mpi_gatherv vwgt");
  nbr = {};
  ew = {};
  vw = {};

  idx_t cut = 0;
  std::vector<idx_t> g_part;
  if (rank == 0) {
    std::vector<idx_t> g_xadj(nglobal + 1, 0);
    for (idx_t i = 0; i < nglobal; ++i) g_xadj[i + 1] = g_xadj[i] + g_deg[i];
    g_deg = {};
    g_part.assign(nglobal, 0);
   
    // The rows arrive symmetric (see pair_distributed_rows).
    if (nparts_v > 1 && nglobal > 0) {
      idx_t opts[METIS_NOPTIONS];
      METIS_SetDefaultOptions(opts);
      opts[METIS_OPTION_NUMBERING] = 0;
      if (options != nullptr && options[0] == 1) opts[METIS_OPTION_SEED] = options[2];
      std::vector<real_t> tp(tpwgts, tpwgts + static_cast<std::size_t>(nparts_v) * nc);
      std::vector<real_t> ub(ubvec, ubvec + nc);
      idx_t nv = nglobal, ncv = nc, npv = nparts_v;
      if (g_adj.empty()) {  // a graph without edges: METIS still wants valid pointers
        g_adj.push_back(0);
        g_ew.push_back(0);
      }
     
      status = partition_one_weight(nv, ncv, npv, g_xadj, g_adj, g_ew, g_vw, tpwgts, ubvec, opts,
                                    cut, g_part);
      if (status == METIS_ERROR)
        status =
            METIS_PartGraphKway(&nv, &ncv, g_xadj.data(), g_adj.data(), g_vw.data(), nullptr,
                                g_ew.data(), &npv, tp.data(), ub.data(), opts, &cut, g_part.data());
    }
  }
  int result[2] = {status, static_cast<int>(cut)};
  check_mpi(MPI_Bcast(result, 2, MPI_INT, 0, c), "mpi_bcast");
  if (result[0] != METIS_OK) return result[0];
  *edgecut = result[1];
  if (rank == 0)
    for (idx_t& p : g_part) p += base;
  check_mpi(MPI_Scatterv(g_part.data(), vcnt.data(), vdsp.data(), MPI_INT, part,
                         static_cast<int>(nlocal), MPI_INT, 0, c),
            "mpi_scatterv part");
  return METIS_OK;
}

}  // namespace korvel
