/*
 * Turns the global open and land boundary segments into the tables of one subdomain and reports
 * their sizes. A global segment is cut wherever its nodes leave the subdomain, so it may yield
 * several local runs or none. One sweep serves both to count the runs and, after allocation, to
 * fill them. Node and side flags are then set from the global lists, open before land, because
 * land takes only what open left unmarked. The final step is collective: rank 0 gathers the counts
 * of all processes and prints them.
 */
#include "grid/boundaries.hpp"

#include <algorithm>
#include <new>

#include "grid/hgrid.hpp"
#include "grid/ownership.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/parallel_state.hpp"

namespace korvel {

namespace {


// Local index of global node g when it lies in d's augmented domain, else 0.
int local_node(const Subdomain& d, int g) {
  int ip = 0;
  return d.node_local(g, ip) ? ip : 0;
}

// The total of runs and the longest one size the two dimensions of the node tables. A node that
// occurs in two segments is counted twice.
struct RunCounts {
  int segments = 0, nodes = 0, longest = 0;
};

// Cuts the segments (k = 1..nseg, nodes list(k, 1..count(k))) into runs of nodes of d.
// Counts them, or, when `fill` is given, calls fill(segment k, run number i, local node).
template <class Fill>
RunCounts sweep_runs(const Subdomain& d, int nseg, const Array1<int>& count,
                     const Array2<int>& list, Fill&& fill) {
  RunCounts rc;
  for (int k = 1; k <= nseg; ++k) {
    // Starting from 0 for each segment keeps a run from continuing into the next one. If the third
    // of five nodes is not local, the result is two runs, four nodes and a longest run of 2.
    int run = 0;  // length of the current run, 0 outside one
    for (int j = 1; j <= count(k); ++j) {
      const int ip = local_node(d, list(k, j));
      if (ip == 0) {
        run = 0;
        continue;
      }
      if (run == 0) ++rc.segments;
      ++run;
      ++rc.nodes;
      rc.longest = std::max(rc.longest, run);
      // The run number goes on counting across segments, so it can serve directly as the local
      // segment index.
      fill(k, rc.segments, ip);
    }
  }
  return rc;
}

}  // namespace

void build_boundary_tables(BoundaryTables& b, const Subdomain& d, const GridState& g) {
  auto none = [](int, int, int) {};

  // Local open segments: count, then fill.
  const RunCounts open = sweep_runs(d, g.nope_global, g.nond_global, g.iond_global, none);
  b.nope = open.segments;
  b.neta = open.nodes;
  b.mnond = open.longest;
  hgrid_alloc("iopelg", [&] { b.iopelg.resize(b.nope); });
  hgrid_alloc("nond", [&] { b.nond.resize(b.nope); });
  hgrid_alloc("iond", [&] { b.iond.resize(b.nope, b.mnond); });
  // Both sweeps see the same data, so the run numbers match the sizes just allocated. The count
  // nond(i) doubles as the write position, which relies on the array starting at zero. Since one
  // global segment can give several runs, iopelg records which one each came from.
  sweep_runs(d, g.nope_global, g.nond_global, g.iond_global, [&](int k, int i, int ip) {
    b.iopelg(i) = k;
    b.nond(i) += 1;
    b.iond(i, b.nond(i)) = ip;
  });

  // Local land segments.
  const RunCounts land = sweep_runs(d, g.nland_global, g.nlnd_global, g.ilnd_global, none);
  b.nland = land.segments;
  b.nvel = land.nodes;
  b.mnlnd = land.longest;
  hgrid_alloc("nlnd", [&] { b.nlnd.resize(b.nland); });
  hgrid_alloc("ilnd", [&] { b.ilnd.resize(b.nland, b.mnlnd); });
  // Land runs keep no link to their global segment, so its number is ignored.
  sweep_runs(d, g.nland_global, g.nlnd_global, g.ilnd_global, [&](int, int i, int ip) {
    b.nlnd(i) += 1;
    b.ilnd(i, b.nlnd(i)) = ip;
  });

  // Node flags: up to two open segments with the node's position in each; -1 for land only.
  hgrid_alloc("isbnd", [&] { b.isbnd.resize(Dim(-2, 2), d.npa); });
  for (int k = 1; k <= g.nope_global; ++k) {
    for (int j = 1; j <= g.nond_global(k); ++j) {
      const int gn = g.iond_global(k, j);
      const int ip = local_node(d, gn);
      if (ip == 0) continue;
      // The position j is counted along the global segment, not along the local run. A node that
      // is fifth in segment 1 and first in segment 2 gets 1 and 2 at indices 1 and 2, and 5 and 1
      // at indices -1 and -2.
      if (b.isbnd(1, ip) == 0) {
        b.isbnd(1, ip) = k;
        b.isbnd(-1, ip) = j;
      } else if (b.isbnd(2, ip) == 0) {
        b.isbnd(2, ip) = k;
        b.isbnd(-2, ip) = j;
      } else {
        abort_ff("agquire_hgrid: node on more than 2 open bnds:", gn);
      }
    }
  }
  // Has to follow the open segments: a node on both kinds keeps its open number, and land nodes
  // only fill entries that are still 0.
  for (int k = 1; k <= g.nland_global; ++k)
    for (int j = 1; j <= g.nlnd_global(k); ++j) {
      const int ip = local_node(d, g.ilnd_global(k, j));
      if (ip != 0 && b.isbnd(1, ip) == 0) b.isbnd(1, ip) = -1;
    }

  // Side flags: the open segment of each side that joins two consecutive nodes of it.
  hgrid_alloc("isbs", [&] { b.isbs.resize(d.nsa); });
  for (int k = 1; k <= g.nope_global; ++k) {
    for (int j = 1; j + 1 <= g.nond_global(k); ++j) {
      const int ga = g.iond_global(k, j), gb = g.iond_global(k, j + 1);
      const int a = local_node(d, ga), bb = local_node(d, gb);
      // A side can be local only if both its ends are.
      if (a == 0 || bb == 0) continue;
      int found = 0, found_ie = 0;
      // The side is looked for among the elements around its first node. Entries of indel below 1
      // are no local elements and cannot be used as an index.
      for (int m = 1; m <= d.nne(a) && found == 0; ++m) {
        const int ie = d.indel(m, a);
        if (ie < 1) continue;
        for (int l = 1; l <= d.i34(ie); ++l) {
          const int s = d.elside(l, ie);
          const int n1 = d.isidenode(1, s), n2 = d.isidenode(2, s);
          // A side may be stored in either direction, whatever the order along the boundary.
          if ((n1 == a && n2 == bb) || (n1 == bb && n2 == a)) {
            found = s;
            found_ie = ie;
            break;
          }
        }
      }
      // Both nodes can be local while the element that joins them is not; such a pair has no side
      // to mark here.
      if (found == 0) continue;
      // A side on an open boundary has an element on one side only, so a second one contradicts
      // the grid. A negative entry is a global element number with its sign reversed, which glob
      // undoes for the message.
      const int e1 = d.isdel(1, found), e2 = d.isdel(2, found);
      if (e2 != 0) {
        auto glob = [&](int e) { return e < 0 ? -e : d.ielg(e); };
        abort_ff("aquire_hgrid: impossible (1)", ga, gb, e1, e2, glob(e1), glob(e2),
                 d.ielg(found_ie), d.iplg(d.isidenode(1, found)), d.iplg(d.isidenode(2, found)));
      }
      b.isbs(found) = k;
    }
  }
  // Sides with a single element that no open segment claimed are land. A side whose second entry
  // is not 0, negative ones included, has a neighbour and keeps 0.
  for (int s = 1; s <= d.nsa; ++s)
    if (d.isdel(2, s) == 0 && b.isbs(s) == 0) b.isbs(s) = -1;
}

// Fields widen for values that do not fit rather than turning into asterisks.
std::vector<std::string> global_boundary_report(const GridState& g) {
  std::vector<std::string> out;
  out.emplace_back("");
  out.emplace_back("**********Global Boundary Sizes**********");
  out.emplace_back("    nope    neta   nland    nvel");
  out.push_back(fmt_int(g.nope_global, 8) + fmt_int(g.neta_global, 8) + fmt_int(g.nland_global, 8) +
                fmt_int(g.nvel_global, 8));
  return out;
}

std::vector<std::string> subdomain_boundary_report(const std::vector<int>& rows, int nproc) {
  std::vector<std::string> out;
  out.emplace_back("");
  out.emplace_back("**********Augmented Subdomain Boundary Sizes**********");
  out.emplace_back("    rank    nope    neta   nland    nvel");
  for (int r = 0; r < nproc; ++r) {
    std::string line = fmt_int(r, 8);
    // Each rank owns four consecutive entries, so the land count of rank 2 is at 2 * 4 + 2 = 10.
    // The order must match both the heading and the list that each process sends.
    for (int k = 0; k < 4; ++k) line += fmt_int(rows[static_cast<std::size_t>(r) * 4 + k], 8);
    out.push_back(std::move(line));
  }
  out.emplace_back("");
  return out;
}

void hgrid_build_boundaries() {
  build_boundary_tables(bnd, dom, grd);

  if (par.myrank == 0)
    for (const std::string& line : global_boundary_report(grd)) mirror_line(line);
  const std::vector<int> mine{bnd.nope, bnd.neta, bnd.nland, bnd.nvel};
  // With a single process this copy already is the full table, and no gather is needed.
  std::vector<int> rows = mine;
  if (par.nproc > 1) {
    hgrid_alloc("isbuf", [&] {
      // Only rank 0 receives, so it alone needs room for four counts per process; the others hold
      // a single placeholder element.
      rows.assign(par.myrank == 0 ? 4 * static_cast<std::size_t>(par.nproc) : 1, 0);
    });
    // Every process of the communicator has to reach this call, including those whose subdomain
    // has no boundary and sends zeros.
    mpi_check(MPI_Gather(mine.data(), 4, par.itype, rows.data(), 4, par.itype, 0, par.comm),
              "AQUIRE_HGRID: gather subdomain bnd size");
  }
  if (par.myrank == 0)
    for (const std::string& line : subdomain_boundary_report(rows, par.nproc)) mirror_line(line);
}

}  // namespace korvel
