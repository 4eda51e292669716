// A small synthetic decomposition for the exchange tests: a structured grid of triangles,
// quadrilaterals or both, split among the processes, with every process's local numbering
// (resident items, first-tier ghosts, second-tier ghosts) derived the documented way. Every
// process computes the numbering of every process, so the neighbour tables of this process can
// be written down directly (no messages) and put into the exchange state by hand.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "state/msgp_state.hpp"

namespace korvel::test {

using GridKind = korvel::fixtures::ElemKind;
enum class Split { pie, stripes, cyclic };

// Whole grid; all indices 1-based (entry 0 unused).
struct SynthGrid {
  int ne = 0, np = 0, ns = 0;
  std::vector<int> i34;                   // (ne)
  std::vector<std::array<int, 4>> nm;     // (ne) nodes
  std::vector<std::array<int, 4>> js;     // (ne) sides: side j joins nodes j+1 and j+2
  std::vector<std::array<int, 4>> ic3;    // (ne) element across side j, 0 on the boundary
  std::vector<std::pair<double, double>> centre;  // (ne)
  std::vector<std::vector<int>> ball;     // (np) elements around each node
  bool has_quad = false;
};

// The generated grid of nx by ny unit cells with its side and neighbour tables.
inline SynthGrid make_grid(GridKind kind, int nx, int ny) {
  korvel::fixtures::GridSpec spec;
  spec.nx = nx;
  spec.ny = ny;
  spec.kind = kind;
  spec.dx = spec.dy = 1.0;
  const korvel::fixtures::Grid grid = korvel::fixtures::make_grid(spec);
  SynthGrid g;
  g.np = grid.np();
  g.i34.push_back(0);
  g.nm.push_back({});
  g.centre.push_back({});
  g.i34.insert(g.i34.end(), grid.i34.begin(), grid.i34.end());
  g.nm.insert(g.nm.end(), grid.nm.begin(), grid.nm.end());
  g.has_quad = grid.has_quad();
  g.ne = int(g.i34.size()) - 1;
  std::vector<std::pair<double, double>> xy(g.np + 1);
  for (int k = 1; k <= g.np; ++k) xy[k] = {grid.x[k - 1], grid.y[k - 1]};
  g.js.assign(g.ne + 1, {0, 0, 0, 0});
  g.ic3.assign(g.ne + 1, {0, 0, 0, 0});
  g.ball.assign(g.np + 1, {});
  std::map<std::pair<int, int>, std::pair<int, int>> sides;  // node pair -> (side, element)
  for (int e = 1; e <= g.ne; ++e) {
    const int n = g.i34[e];
    double cx = 0, cy = 0;
    for (int k = 0; k < n; ++k) {
      cx += xy[g.nm[e][k]].first / n;
      cy += xy[g.nm[e][k]].second / n;
      g.ball[g.nm[e][k]].push_back(e);
    }
    g.centre.push_back({cx, cy});
    for (int j = 0; j < n; ++j) {
      int n1 = g.nm[e][(j + 1) % n], n2 = g.nm[e][(j + 2) % n];
      auto key = std::minmax(n1, n2);
      auto it = sides.find(key);
      if (it == sides.end()) {
        sides[key] = {++g.ns, e};
        g.js[e][j] = g.ns;
      } else {
        g.js[e][j] = it->second.first;
        const int o = it->second.second;
        g.ic3[e][j] = o;
        for (int jj = 0; jj < g.i34[o]; ++jj)
          if (g.js[o][jj] == it->second.first) g.ic3[o][jj] = e;
      }
    }
  }
  return g;
}

// Element-to-rank map: a pie around the grid centre (every process meets every other at the
// centre node), vertical stripes, or columns dealt out in turn (narrow subdomains, so that some
// node neighbours exchange nothing).
inline std::vector<int> make_split(const SynthGrid& g, Split s, int nproc, int nx, int ny) {
  std::vector<int> part(g.ne + 1, 0);
  for (int e = 1; e <= g.ne; ++e) {
    const double x = g.centre[e].first - nx / 2.0, y = g.centre[e].second - ny / 2.0;
    int r;
    if (s == Split::pie) {
      double a = std::atan2(y, x) + M_PI;  // 0 .. 2 pi
      r = int(a / (2 * M_PI) * nproc);
    } else if (s == Split::stripes) {
      r = int(g.centre[e].first / nx * nproc);
    } else {
      r = int(g.centre[e].first) % nproc;
    }
    part[e] = std::clamp(r, 0, nproc - 1);
  }
  return part;
}

// Local numbering of one process.
struct SynthLocal {
  int ne = 0, neg = 0, nea = 0, neg2 = 0, nea2 = 0;
  int np = 0, npg = 0, npa = 0, ns = 0, nsg = 0, nsa = 0;
  std::vector<int> ielg2, iplg, islg;      // (nea2), (npa), (nsa); ielg = first nea of ielg2
  std::map<int, int> el, nd, sd;           // global -> local over the extended domain
};

struct SynthDecomp {
  SynthGrid g;
  std::vector<int> part;                   // (ne) owner rank of each element
  int nproc = 0;
  std::vector<SynthLocal> loc;             // per rank
  std::vector<std::set<int>> node_holders, side_holders;  // resident holders per global item

  int node_owner(int gn) const { return *node_holders[gn].begin(); }
  int side_owner(int gs) const { return *side_holders[gs].begin(); }
};

inline SynthLocal number_rank(const SynthGrid& g, const std::vector<int>& part, int r) {
  SynthLocal L;
  L.ielg2.push_back(0);
  L.iplg.push_back(0);
  L.islg.push_back(0);
  for (int e = 1; e <= g.ne; ++e) {
    if (part[e] != r) continue;
    L.ielg2.push_back(e);
    L.el[e] = ++L.ne;
    for (int j = 0; j < g.i34[e]; ++j) {
      if (!L.nd.count(g.nm[e][j])) { L.nd[g.nm[e][j]] = ++L.np; L.iplg.push_back(g.nm[e][j]); }
      if (!L.sd.count(g.js[e][j])) { L.sd[g.js[e][j]] = ++L.ns; L.islg.push_back(g.js[e][j]); }
    }
  }
  std::vector<int> ghosts;
  for (int e = 1; e <= g.ne; ++e) {
    if (part[e] == r) continue;
    for (int j = 0; j < g.i34[e]; ++j) {
      auto it = L.nd.find(g.nm[e][j]);
      if (it != L.nd.end() && it->second <= L.np) { ghosts.push_back(e); break; }
    }
  }
  L.nea = L.ne;
  L.npa = L.np;
  L.nsa = L.ns;
  for (int e : ghosts) { L.ielg2.push_back(e); L.el[e] = ++L.nea; }
  L.neg = L.nea - L.ne;
  for (int e : ghosts)
    for (int j = 0; j < g.i34[e]; ++j) {
      if (!L.nd.count(g.nm[e][j])) { L.nd[g.nm[e][j]] = ++L.npa; L.iplg.push_back(g.nm[e][j]); }
      if (!L.sd.count(g.js[e][j])) { L.sd[g.js[e][j]] = ++L.nsa; L.islg.push_back(g.js[e][j]); }
    }
  L.npg = L.npa - L.np;
  L.nsg = L.nsa - L.ns;
  L.nea2 = L.nea;
  for (int e : ghosts) {
    bool touches = false;
    for (int j = 0; j < g.i34[e]; ++j) touches = touches || L.sd.at(g.js[e][j]) <= L.ns;
    if (!touches) continue;
    for (int j = 0; j < g.i34[e]; ++j) {
      const int o = g.ic3[e][j];
      if (o != 0 && !L.el.count(o)) { L.ielg2.push_back(o); L.el[o] = ++L.nea2; }
    }
  }
  L.neg2 = L.nea2 - L.nea;
  return L;
}

inline SynthDecomp make_decomp(GridKind kind, Split s, int nproc, int nx = 12, int ny = 10) {
  SynthDecomp d;
  d.g = make_grid(kind, nx, ny);
  d.part = make_split(d.g, s, nproc, nx, ny);
  d.nproc = nproc;
  for (int r = 0; r < nproc; ++r) d.loc.push_back(number_rank(d.g, d.part, r));
  d.node_holders.assign(d.g.np + 1, {});
  d.side_holders.assign(d.g.ns + 1, {});
  for (int e = 1; e <= d.g.ne; ++e)
    for (int j = 0; j < d.g.i34[e]; ++j) {
      d.node_holders[d.g.nm[e][j]].insert(d.part[e]);
      d.side_holders[d.g.js[e][j]].insert(d.part[e]);
    }
  return d;
}

// Lists of one entity class for one process: neighbour ranks, and per neighbour the receive
// and send lists of local indices, paired across processes.
struct ClassLists {
  std::vector<int> ranks;
  std::vector<std::vector<int>> recv, send;
};

// Receive lists of process r of one class, as (source rank -> ascending locals), from a rule
// giving each local item its source rank (-1 for none). Ghosts come before residents when
// `ghosts_first` holds: the walk is over the ghost range first, then the resident range.
template <class Src>
std::map<int, std::vector<int>> recv_map(int lo1, int hi1, int lo2, int hi2, Src src) {
  std::map<int, std::vector<int>> m;
  for (int i = lo1; i <= hi1; ++i)
    if (int s = src(i); s >= 0) m[s].push_back(i);
  for (int i = lo2; i <= hi2; ++i)
    if (int s = src(i); s >= 0) m[s].push_back(i);
  return m;
}

enum class Cls { element, node, side, iface, element_2t };

inline std::map<int, std::vector<int>> recv_of(const SynthDecomp& d, Cls c, int r) {
  const SynthLocal& L = d.loc[r];
  switch (c) {
    case Cls::element:
      return recv_map(L.ne + 1, L.nea, 1, 0, [&](int i) { return d.part[L.ielg2[i]]; });
    case Cls::element_2t:
      return recv_map(L.ne + 1, L.nea2, 1, 0, [&](int i) { return d.part[L.ielg2[i]]; });
    case Cls::node:
      return recv_map(L.np + 1, L.npa, 1, L.np, [&](int i) {
        const int o = d.node_owner(L.iplg[i]);
        return o == r ? -1 : o;
      });
    case Cls::side:
      return recv_map(L.ns + 1, L.nsa, 1, L.ns, [&](int i) {
        const int o = d.side_owner(L.islg[i]);
        return o == r ? -1 : o;
      });
    case Cls::iface:
      return recv_map(1, L.ns, 1, 0, [&](int i) {
        const auto& h = d.side_holders[L.islg[i]];
        if (h.size() < 2) return -1;
        return *h.begin() == r ? *h.rbegin() : *h.begin();
      });
  }
  return {};
}

inline int global_of(const SynthDecomp& d, Cls c, int r, int local) {
  const SynthLocal& L = d.loc[r];
  if (c == Cls::node) return L.iplg[local];
  if (c == Cls::side || c == Cls::iface) return L.islg[local];
  return L.ielg2[local];
}
inline int local_of(const SynthDecomp& d, Cls c, int r, int global) {
  const SynthLocal& L = d.loc[r];
  if (c == Cls::node) return L.nd.at(global);
  if (c == Cls::side || c == Cls::iface) return L.sd.at(global);
  return L.el.at(global);
}

// Neighbour set and paired lists of process r. Node and side classes use the node neighbour
// rule of the tables (owners of ghost elements and of every element around a node of a ghost
// element), so that some neighbours have empty lists.
inline ClassLists lists_of(const SynthDecomp& d, Cls c, int r) {
  ClassLists out;
  auto recv = recv_of(d, c, r);
  std::set<int> nb;
  auto node_rule = [&](int p) {
    std::set<int> s;
    const SynthLocal& L = d.loc[p];
    for (int ie = L.ne + 1; ie <= L.nea; ++ie) {
      const int e = L.ielg2[ie];
      s.insert(d.part[e]);
      for (int j = 0; j < d.g.i34[e]; ++j)
        for (int o : d.g.ball[d.g.nm[e][j]])
          if (d.part[o] != p) s.insert(d.part[o]);
    }
    return s;
  };
  if (c == Cls::node || c == Cls::side) {
    nb = node_rule(r);
    for (int q = 0; q < d.nproc; ++q)
      if (q != r && node_rule(q).count(r)) nb.insert(q);
  } else {
    for (auto& [q, v] : recv) nb.insert(q);
  }
  for (int q : nb) {
    out.ranks.push_back(q);
    out.recv.push_back(recv.count(q) ? recv[q] : std::vector<int>{});
    auto theirs = recv_of(d, c, q);
    std::vector<int> s;
    if (theirs.count(r))
      for (int ql : theirs[r]) s.push_back(local_of(d, c, r, global_of(d, c, q, ql)));
    out.send.push_back(s);
  }
  return out;
}

// Puts the lists of process r into the exchange state, as msgp_tables leaves them.
inline void install_tables(const SynthDecomp& d, int r) {
  auto put = [](const ClassLists& l, int& n, Array1<int>* ranks, Array1<int>& rc, int& mr,
                Array2<int>& rl, Array1<int>& sc, int& ms, Array2<int>& sl) {
    n = int(l.ranks.size());
    if (ranks) {
      ranks->resize(n);
      for (int i = 1; i <= n; ++i) (*ranks)(i) = l.ranks[i - 1];
    }
    rc.resize(n);
    sc.resize(n);
    mr = ms = 0;
    for (int i = 0; i < n; ++i) {
      mr = std::max(mr, int(l.recv[i].size()));
      ms = std::max(ms, int(l.send[i].size()));
    }
    rl.resize(mr, n);
    sl.resize(ms, n);
    for (int i = 1; i <= n; ++i) {
      rc(i) = int(l.recv[i - 1].size());
      sc(i) = int(l.send[i - 1].size());
      for (int k = 1; k <= rc(i); ++k) rl(k, i) = l.recv[i - 1][k - 1];
      for (int k = 1; k <= sc(i); ++k) sl(k, i) = l.send[i - 1][k - 1];
    }
  };
  MsgpState& m = msgp;
  put(lists_of(d, Cls::element, r), m.nnbr, &m.nbrrank, m.nerecv, m.mnerecv, m.ierecv, m.nesend,
      m.mnesend, m.iesend);
  m.ranknbr.resize(Dim(0, d.nproc - 1));
  for (int i = 1; i <= m.nnbr; ++i) m.ranknbr(m.nbrrank(i)) = i;
  put(lists_of(d, Cls::node, r), m.nnbr_p, &m.nbrrank_p, m.nprecv, m.mnprecv, m.iprecv, m.npsend,
      m.mnpsend, m.ipsend);
  int nside = 0;
  put(lists_of(d, Cls::side, r), nside, nullptr, m.nsrecv, m.mnsrecv, m.isrecv, m.nssend,
      m.mnssend, m.issend);
  if (nside != m.nnbr_p) throw std::logic_error("side and node neighbour sets differ");
  put(lists_of(d, Cls::iface, r), m.nnbr_s3, &m.nbrrank_s3, m.nsrecv3, m.mnsrecv3, m.isrecv3,
      m.nssend3, m.mnssend3, m.issend3);
  put(lists_of(d, Cls::element_2t, r), m.nnbr_2t, &m.nbrrank_2t, m.nerecv_2t, m.mnerecv_2t,
      m.ierecv_2t, m.nesend_2t, m.mnesend_2t, m.iesend_2t);
  std::vector<int> iface;
  for (int i = 1; i <= d.loc[r].ns; ++i)
    if (d.side_holders[d.loc[r].islg[i]].size() > 1) iface.push_back(i);
  m.iside_table.resize(int(iface.size()));
  for (size_t k = 0; k < iface.size(); ++k) m.iside_table(int(k) + 1) = iface[k];
  m.tables_built = true;
}

}  // namespace korvel::test
