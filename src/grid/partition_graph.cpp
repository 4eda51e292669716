// The pieces of the partitioning that need no communication: initial blocks, plane
// coordinates, bottom levels, and the weighted element graph.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "grid/partition.hpp"
#include "grid/vgrid.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/line_shares.hpp"
#include "runtime/text_reader.hpp"
#include "state/parallel_state.hpp"

namespace korvel {

InitialBlocks initial_blocks(int ne_global, int nproc) {
  if (ne_global < nproc)
    abort_ff("partition: fewer elements than processes; ne_global, nproc =", ne_global, nproc);
  InitialBlocks b;
  partition_alloc("neproc", [&] { b.neproc.assign(nproc, 0); });
  partition_alloc("neprocsum", [&] { b.neprocsum.assign(nproc, 0); });
  const int q = ne_global / nproc;
  for (int r = 0; r < nproc; ++r) {
    b.neproc[r] = r < nproc - 1 ? q : ne_global - (nproc - 1) * q;
    b.neprocsum[r] = r * q;
  }
  return b;
}

void accept_parts(Array1<int>& iegrpv, int nproc) {
  std::vector<int> owned(static_cast<std::size_t>(nproc), 0);
  const int ne = static_cast<int>(iegrpv.size());
  for (int ie = 1; ie <= ne; ++ie) {
    const int p = iegrpv(ie);
    if (p < 1 || p > nproc)
      abort_ff("partition: the graph partitioner gave element", ie, "the part", p, "outside 1 ..",
               nproc);
    ++owned[static_cast<std::size_t>(p - 1)];
  }
  for (int r = 0; r < nproc; ++r)
    if (owned[static_cast<std::size_t>(r)] == 0)
      abort_ff("partition: the graph partitioner left process", r, "without elements");
  for (int ie = 1; ie <= ne; ++ie) iegrpv(ie) -= 1;
}

void plane_coordinates(const Subdomain& d, int ics, double rearth_eq, double rearth_pole,
                       std::vector<float>& xproj, std::vector<float>& yproj) {
  partition_alloc("xproj", [&] {
    xproj.assign(d.npa, 0.0f);
    yproj.assign(d.npa, 0.0f);
  });
  for (int ip = 1; ip <= d.npa; ++ip) {
    if (ics == 1) {
      xproj[ip - 1] = static_cast<float>(d.x(ip));
      yproj[ip - 1] = static_cast<float>(d.y(ip));
      continue;
    }
    const double den = rearth_pole + d.z(ip);
    if (den <= 0.0) abort_ff("PARTITION: remove south pole:", ip, den);
    xproj[ip - 1] = static_cast<float>(2.0 * rearth_eq * d.x(ip) / den);
    yproj[ip - 1] = static_cast<float>(2.0 * rearth_eq * d.y(ip) / den);
  }
}

namespace {

// The bottom levels of lines 1..np_global of the node block (`text` starts at its first line),
// parsed by the processes together, each a share of the lines, when every line holds its node
// number and a bottom level within bounds: true, with kb of global node i at kb[i - 1] on
// every process. False on every process otherwise (the lines are then read one by one, as a
// record may run onto the next line and a fault must be reported at its line). Collective
// over the model communicator.
bool node_bottoms_together(std::string_view text, int np_global, int nvrt, std::vector<int>& kb) {
  if (par.nproc <= 1 || np_global < par.nproc) return false;
  const LineShare s = line_share(np_global);
  std::vector<int> mine(static_cast<std::size_t>(s.hi - s.lo));
  const bool ok = parse_lines(text, s, [&](std::string_view line, std::int64_t l) {
    std::size_t p = 0;
    std::string_view tok;
    std::int64_t node = 0, b = 0;
    const bool good = next_token(line, p, tok) && parse_int(tok, node) == ParseStatus::ok &&
                      next_token(line, p, tok) && parse_int(tok, b) == ParseStatus::ok &&
                      b >= 1 && b <= nvrt - 1;
    mine[static_cast<std::size_t>(l - s.lo)] = static_cast<int>(b);
    return good;
  });
  if (!every_share_parsed(ok, "partition: allreduce of the bottom levels")) return false;
  partition_alloc("node_bottom", [&] { kb.resize(static_cast<std::size_t>(np_global)); });
  gather_line_shares(mine, np_global, 1, kb.data(), "partition: allgatherv of the bottom levels");
  return true;
}

}  // namespace

Array1<int> read_node_bottom(const Subdomain& d, int np_global, const char* path, bool together) {
  Array1<int> kbp;
  partition_alloc("node_bottom", [&] { kbp.resize(d.npa); });
  TextReader r(path);
  r.skip_lines(1, "the ivcor line");
  int nvrt = 0;
  r.read(nvrt);
  std::vector<int> all;
  if (together && node_bottoms_together(r.rest(), np_global, nvrt, all)) {
    for (int i = 1; i <= np_global; ++i) {
      int ip = 0;
      if (d.node_local(i, ip)) kbp(ip) = all[static_cast<std::size_t>(i - 1)];
    }
    return kbp;
  }
  for (int i = 1; i <= np_global; ++i) {
    int node = 0, kb = 0;
    r.read(node, kb);
    // The bound of the full read of the per-node levels (a wet node needs a layer between its
    // bottom and the surface), with its message, so that any number of processes stops alike.
    if (kb < 1 || kb > nvrt - 1) r.fail(bad_node_bottom(kb, i, nvrt));
    int ip = 0;
    if (d.node_local(i, ip)) kbp(ip) = kb;
  }
  return kbp;
}

int element_levels(const VgridLevels& vg, double hmin, int kb1) {
  int kb = 0;
  if (vg.ivcor == 1) {
    kb = kb1;
  } else if (hmin <= 0.0) {
    kb = vg.nvrt;
  } else if (hmin <= vg.h_s) {
    kb = vg.kz;
  } else {
    for (int k = 1; k <= vg.kz - 1; ++k)
      if (vg.ztot[k - 1] <= -hmin && -hmin < vg.ztot[k]) {
        kb = k;
        break;
      }
  }
  return std::max(1, vg.nvrt - kb);
}

PartitionGraph build_partition_graph(const Subdomain& d, const VgridLevels& vg,
                                     const Array1<int>& node_bottom,
                                     const std::vector<float>& xproj,
                                     const std::vector<float>& yproj) {
  constexpr int max_neighbours = 1000;
  std::vector<int> list;
  partition_alloc("adjncy(1000)", [&] { list.reserve(max_neighbours); });

  // Visits the elements of the balls of ie's nodes, in node and ball order.
  auto for_ball_elements = [&](int ie, auto&& visit) {
    for (int j = 1; j <= d.i34(ie); ++j) {
      const int ip = d.elnode(j, ie);
      for (int m = 1; m <= d.nne(ip); ++m) {
        const int nb = d.indel(m, ip);
        if (nb <= 0)
          abort_ff("partition: element outside the subdomain in the ball of node", d.iplg(ip));
        visit(nb);
      }
    }
  };

  // Counting: the distinct node-sharing neighbours of every resident element.
  std::int64_t total = 0;
  for (int ie = 1; ie <= d.ne; ++ie) {
    list.clear();
    const int self = d.ielg(ie);
    for_ball_elements(ie, [&](int nb) {
      const int g = d.ielg(nb);
      if (g == self || std::find(list.begin(), list.end(), g) != list.end()) return;
      if (static_cast<int>(list.size()) >= max_neighbours) parallel_abort("PARTITION: bound (1)");
      list.push_back(g);
    });
    total += static_cast<std::int64_t>(list.size());
  }
  if (total > 2147483647LL) parallel_abort("partition: the element graph has too many entries");

  PartitionGraph pg;
  partition_alloc("xadj", [&] { pg.xadj.assign(static_cast<std::size_t>(d.nea) + 1, 0); });
  partition_alloc("adjncy", [&] { pg.adjncy.assign(static_cast<std::size_t>(total), 0); });
  partition_alloc("xyz", [&] { pg.xyz.assign(2 * static_cast<std::size_t>(d.nea), 0.0f); });
  partition_alloc("nlev", [&] { pg.nlev.assign(d.nea, 0); });
  partition_alloc("vwgt", [&] { pg.vwgt.assign(4 * static_cast<std::size_t>(d.nea), 0); });
  partition_alloc("adjwgt", [&] { pg.adjwgt.assign(static_cast<std::size_t>(total), 0); });

  // Centres and vertex weights of every local element (ghosts too: the edge weights read them).
  for (int ie = 1; ie <= d.nea; ++ie) {
    const int n = d.i34(ie);
    double cx = 0.0, cy = 0.0, hmin = 5e10;
    int kb1 = vg.nvrt + 1;
    double node_share = 0.0, side_share = 0.0;
    for (int j = 1; j <= n; ++j) {
      const int ip = d.elnode(j, ie);
      cx += static_cast<double>(xproj[ip - 1]) / n;
      cy += static_cast<double>(yproj[ip - 1]) / n;
      hmin = std::min(hmin, d.dp(ip));
      if (vg.ivcor == 1) kb1 = std::min(kb1, node_bottom(ip));
      node_share += 1.0 / d.nne(ip);
      side_share += d.ic3(j, ie) != 0 ? 0.5 : 1.0;
    }
    const std::size_t e = static_cast<std::size_t>(ie - 1);
    pg.xyz[2 * e] = static_cast<float>(cx);
    pg.xyz[2 * e + 1] = static_cast<float>(cy);
    const int nlev = element_levels(vg, hmin, kb1);
    pg.nlev[e] = nlev;
    pg.vwgt[4 * e] = nlev;
    pg.vwgt[4 * e + 1] = static_cast<idx_t>(std::lround(nlev * node_share));
    pg.vwgt[4 * e + 2] = static_cast<idx_t>(std::lround(nlev * side_share));
    pg.vwgt[4 * e + 3] = 1;
  }

  // Filling: a neighbour met once shares a node, one met again shares a side.
  pg.xadj[0] = 1;
  std::size_t pos = 0;
  for (int ie = 1; ie <= d.ne; ++ie) {
    const std::size_t begin = pos;
    const int self = d.ielg(ie);
    for_ball_elements(ie, [&](int nb) {
      const int g = d.ielg(nb);
      if (g == self) return;
      const idx_t nl = pg.nlev[static_cast<std::size_t>(nb - 1)];
      const auto first = pg.adjncy.begin() + static_cast<std::ptrdiff_t>(begin);
      const auto last = pg.adjncy.begin() + static_cast<std::ptrdiff_t>(pos);
      const auto it = std::find(first, last, g);
      if (it != last) {
        pg.adjwgt[static_cast<std::size_t>(it - pg.adjncy.begin())] = (2 * d.i34(nb) - 3) * nl;
      } else {
        pg.adjncy[pos] = g;
        pg.adjwgt[pos] = (2 * d.i34(nb) - 1) * nl;
        ++pos;
      }
    });
    pg.xadj[static_cast<std::size_t>(ie)] =
        pg.xadj[static_cast<std::size_t>(ie - 1)] + static_cast<idx_t>(pos - begin);
  }
  pg.xadj.resize(static_cast<std::size_t>(d.ne) + 1);
  return pg;
}

}  // namespace korvel
