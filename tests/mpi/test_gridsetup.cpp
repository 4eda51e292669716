// korvel-nprocs: 1 2 3 4 5
// The grid set-up as the initialisation runs it (vertical grid, partition, full grid pass,
// partition map) on generated grids, checked against the whole grid: the owner of every
// element, the second ghost tier, the side tables, the boundary tables and the size reports.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "grid/global_to_local.hpp"
#include "grid/hgrid.hpp"
#include "grid/partition.hpp"
#include "grid/second_tier.hpp"
#include "grid/vgrid.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/boundary_state.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "mpi_gather.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::gather_all;
using korvel::fixtures::ElemKind;
using korvel::fixtures::Grid;
using korvel::fixtures::GridSpec;

namespace {

// Runs the set-up in a directory of its own (shared by the processes of this run).
class SetupDir {
 public:
  // The body runs before tmp_ is destroyed, so both log units are closed while the directory
  // object still exists. Rank 0 alone opens unit_mirror, but every process closes it.
  ~SetupDir() {
    close_unit(unit_mirror);
    close_unit(unit_nonfatal);
  }

 private:
  korvel::test::TempDir tmp_{korvel::test::all_processes, true};
};

// Writes the inputs, opens the logs and runs the set-up in the order of the initialisation.
void run_setup(const Grid& grid, int ics, int ipre, bool sigma = false) {
  // The directory is shared, so one process writes the inputs; the barrier after this block keeps
  // the others from reading before the files are there.
  if (par.myrank == 0) {
    fixtures::write_text("hgrid.gr3", fixtures::hgrid_text(grid));
    fixtures::VgridSigma v;
    // Gives values from 1 to 5 that change from node to node: ip = 7 gives 3, ip = 10 gives 1. It
    // takes effect only when sigma is set.
    v.kb = [](int ip, double) { return 1 + ip % 5; };
    fixtures::write_text("vgrid.in",
                         sigma ? fixtures::vgrid_sigma_text(grid, v) : fixtures::vgrid_sz_text());
  }
  parallel_barrier();
  // One run log for the whole run, opened on rank 0, but one nonfatal log per process, told apart
  // by the rank in its name.
  if (par.myrank == 0) open_unit_or_abort(unit_mirror, "mirror.out", OpenStatus::replace);
  open_unit_or_abort(unit_nonfatal, "outputs/nonfatal_" + rank_tag(par.myrank),
                     OpenStatus::replace);
  param.ics = ics;
  param.ipre = ipre;
  param.rearth_eq = 6378206.4;
  param.rearth_pole = 6356583.8;
  fill_cycle_next(pos);
  // grd outlives a test case and several cases run in one process, so the flag is cleared here;
  // otherwise a case with quadrilaterals could leave it set for a later triangle case.
  grd.lhas_quad = false;
  aquire_vgrid();
  partition();
  aquire_hgrid(true);
  write_global_to_local();
  // check_reports reads mirror.out while the unit is still open, so what is buffered has to reach
  // the file first.
  flush_unit(unit_mirror);
  parallel_barrier();
}

// The sides of the whole grid: elements ascending, end nodes in the counter-clockwise order of
// the first element.
struct GSide {
  // One entry for a side on the grid's edge, two for an interior side; the checks use this size to
  // tell them apart.
  std::vector<int> elems;
  // Unlike the map key, which is sorted, these keep the direction in which the first element runs
  // along the side.
  int a = 0, b = 0;
};
// Visits elements in ascending order and files each side under its (smaller, larger) node pair, so
// both neighbours of an interior side meet in one entry whatever direction they run in.
std::map<std::pair<int, int>, GSide> sides_of(const Grid& g) {
  std::map<std::pair<int, int>, GSide> out;
  for (int ie = 1; ie <= g.ne(); ++ie) {
    const int n = g.i34[ie - 1];
    for (int p = 1; p <= n; ++p) {
      // The modulo closes the ring: in a triangle p = 3 gives 3 % 3 + 1 = 1, the side from the
      // last node back to the first.
      const int a = g.node(ie, p), b = g.node(ie, p % n + 1);
      GSide& s = out[{std::min(a, b), std::max(a, b)}];
      // An empty list marks the first visit, so this has to come before the push_back. If element
      // 1 runs 7 to 4 and element 5 runs 4 to 7, both use key {4, 7} and the entry keeps a = 7, b
      // = 4.
      if (s.elems.empty()) s.a = a, s.b = b;
      s.elems.push_back(ie);
    }
  }
  return out;
}

// Turns an entry of dom.isdel into a global element number: a negative entry is the global number
// negated (-12 gives 12), zero means no element and stays zero, and a positive entry is a local
// index looked up in ielg.
int glob_el(int e) { return e < 0 ? -e : (e == 0 ? 0 : dom.ielg(e)); }

// The n lines of the run log that follow a block title (fewer when the log ends first).
std::vector<std::string> block_after(const std::vector<std::string>& log, const std::string& title,
                                     int n) {
  std::vector<std::string> out;
  // The title has to equal the whole line. If it is absent the result is empty, which the callers
  // catch by asserting the size.
  auto it = std::find(log.begin(), log.end(), title);
  if (it == log.end()) return out;
  for (++it; it != log.end() && static_cast<int>(out.size()) < n; ++it) out.push_back(*it);
  return out;
}

// Stops at the first token that is not an integer, so a row with text in it comes back short and
// fails the callers' size checks.
std::vector<long> numbers_of(const std::string& line) {
  std::istringstream s(line);
  std::vector<long> v;
  long x;
  while (s >> x) v.push_back(x);
  return v;
}

// The other checks derive their expectations from the owner map or rely on it, so it is verified
// first. An ASSERT in these helpers leaves only the helper; the test body goes on with the next
// check.
void check_partition(const Grid& g) {
  const int ne = g.ne();
  ASSERT_EQ(dom.iegrpv.size(), ne);
  std::vector<int> owned(static_cast<std::size_t>(par.nproc), 0);
  for (int ie = 1; ie <= ne; ++ie) {
    ASSERT_GE(dom.iegrpv(ie), 0);
    ASSERT_LT(dom.iegrpv(ie), par.nproc);
    // The range assertions above make this index valid.
    ++owned[static_cast<std::size_t>(dom.iegrpv(ie))];
  }
  for (int r = 0; r < par.nproc; ++r) EXPECT_GT(owned[static_cast<std::size_t>(r)], 0) << r;
  EXPECT_EQ(dom.ne, owned[static_cast<std::size_t>(par.myrank)]);
  // The same map on every process.
  std::vector<int> lo(dom.iegrpv.storage().begin(), dom.iegrpv.storage().end()), hi(lo);
  // The elementwise minimum and maximum agree only where all processes hold the same value: owners
  // 0 and 2 for one element would leave 0 in lo and 2 in hi.
  MPI_Allreduce(MPI_IN_PLACE, lo.data(), ne, MPI_INT, MPI_MIN, par.comm);
  MPI_Allreduce(MPI_IN_PLACE, hi.data(), ne, MPI_INT, MPI_MAX, par.comm);
  EXPECT_EQ(lo, hi);
  if (par.myrank == 0) {
    const auto lines =
        korvel::test::lines_of(korvel::test::read_file("outputs/global_to_local.prop"));
    ASSERT_EQ(static_cast<int>(lines.size()), ne);
    for (int ie = 1; ie <= ne; ++ie)
      ASSERT_EQ(lines[ie - 1], fmt_int(ie, 8) + " " + fmt_int(dom.iegrpv(ie), 4)) << ie;
  }
}

// Rebuilds the second tier from the global grid and the owner map alone, then compares it with
// entries nea + 1 to nea2 of dom.ielg2. The order counts as well as the members.
void check_second_tier(const Grid& g) {
  // Resident nodes and sides, augmented elements, from the whole grid and the map.
  std::set<int> rnodes, aug;
  std::set<std::pair<int, int>> rsides;
  // Builds the same sorted key as sides_of, so that sides.at finds the entry; p is the position of
  // the side's first node.
  auto side_key = [&](int ie, int p) {
    const int n = g.i34[ie - 1], a = g.node(ie, p), b = g.node(ie, p % n + 1);
    return std::make_pair(std::min(a, b), std::max(a, b));
  };
  // The resident nodes and sides must be complete before the ghost search below, which tests every
  // foreign element against them.
  for (int ie = 1; ie <= g.ne(); ++ie)
    if (dom.iegrpv(ie) == par.myrank) {
      aug.insert(ie);
      for (int p = 1; p <= g.i34[ie - 1]; ++p)
        rnodes.insert(g.node(ie, p)), rsides.insert(side_key(ie, p));
    }
  const auto sides = sides_of(g);
  std::vector<int> expect;
  // A single process has no foreign elements, so the expected tier stays empty.
  if (par.nproc > 1) {
    std::vector<int> ghosts;
    for (int ie = 1; ie <= g.ne(); ++ie) {
      if (dom.iegrpv(ie) == par.myrank) continue;
      for (int p = 1; p <= g.i34[ie - 1]; ++p)
        if (rnodes.count(g.node(ie, p))) {
          ghosts.push_back(ie);
          // aug has to hold all first-tier ghosts before the next loop starts; otherwise a ghost
          // with a higher number could be taken for a second-tier element.
          aug.insert(ie);
          break;
        }
    }
    // A ghost with a resident side reaches, across its sides, the elements beyond.
    for (int ie : ghosts) {
      bool touches = false;
      for (int p = 1; p <= g.i34[ie - 1]; ++p) touches |= rsides.count(side_key(ie, p)) > 0;
      // A ghost that meets the resident elements only at a node adds nothing to the second tier.
      if (!touches) continue;
      // Sides in the element's side order: side j joins positions j+1 and j+2.
      const int n = g.i34[ie - 1];
      for (int j = 1; j <= n; ++j) {
        // For a triangle, j = 1 gives the side from node 2 to node 3 and j = 3 the side from node
        // 1 to node 2. This walk fixes the order in which new elements are appended; one reached
        // from two ghosts keeps its first place.
        const GSide& s = sides.at(side_key(ie, j % n + 1));
        for (int e : s.elems)
          if (e != ie && !aug.count(e) &&
              std::find(expect.begin(), expect.end(), e) == expect.end())
            expect.push_back(e);
      }
    }
  }
  std::vector<int> got;
  for (int k = dom.nea + 1; k <= dom.nea2; ++k) got.push_back(dom.ielg2(k));
  EXPECT_EQ(got, expect);
  // With triangles alone the tier is empty: a ghost triangle with a resident side has two resident
  // nodes, so each of its other sides holds one of them and the element beyond is already a ghost.
  // Only a quadrilateral has an opposite side that can be free of resident nodes.
  if (!g.has_quad()) { EXPECT_EQ(dom.neg2, 0); }
  for (int k = 0; k < static_cast<int>(got.size()); ++k) {
    EXPECT_EQ(dom.iegl2(1, got[k]), par.myrank);
    // Local indices of the second tier continue straight after the augmented elements, so the
    // first one found is nea + 1.
    EXPECT_EQ(dom.iegl2(2, got[k]), dom.nea + 1 + k);
  }
}

// Compares every augmented side with the whole grid, then gathers the signs of the resident
// elements to show that both halves of a side cut by the partition fit together.
void check_sides(const Grid& g) {
  const auto sides = sides_of(g);
  for (int s = 1; s <= dom.nsa; ++s) {
    const int a = dom.iplg(dom.isidenode(1, s)), b = dom.iplg(dom.isidenode(2, s));
    const GSide& gs = sides.at({std::min(a, b), std::max(a, b)});
    // The direction follows the lowest-numbered global element of the side, even when that element
    // is not held here, so all processes agree on it.
    ASSERT_EQ(a, gs.a) << "side " << s;
    ASSERT_EQ(b, gs.b) << "side " << s;
    ASSERT_EQ(glob_el(dom.isdel(1, s)), gs.elems[0]);
    ASSERT_EQ(glob_el(dom.isdel(2, s)), gs.elems.size() > 1 ? gs.elems[1] : 0);
    EXPECT_DOUBLE_EQ(dom.xcj(s), 0.5 * (dom.x(dom.isidenode(1, s)) + dom.x(dom.isidenode(2, s))));
    EXPECT_GT(dom.distj(s), 0.0);
  }
  // Signs: +1 for the side's first element; the two elements of an interior side disagree,
  // here and on every other process that holds one of them.
  std::vector<int> entries;  // (smaller node, larger node, element, sign) of every element side
  // Only resident elements are entered. Each element has one owner, so after gathering each
  // element side appears once; including ghosts would count some of them twice.
  for (int ie = 1; ie <= dom.ne; ++ie) {
    const int n = dom.i34(ie);
    for (int j = 1; j <= n; ++j) {
      const int s = dom.elside(j, ie);
      const int a = dom.iplg(dom.isidenode(1, s)), b = dom.iplg(dom.isidenode(2, s));
      const GSide& gs = sides.at({std::min(a, b), std::max(a, b)});
      const double want = gs.elems[0] == dom.ielg(ie) ? 1.0 : -1.0;
      ASSERT_EQ(dom.ssign(j, ie), want);
      entries.insert(entries.end(), {std::min(a, b), std::max(a, b), dom.ielg(ie),
                                     static_cast<int>(dom.ssign(j, ie))});
    }
  }
  const std::vector<int> all = gather_all(entries);
  std::map<std::pair<int, int>, int> sum, count;
  // Each record is four integers: two nodes, the element and the sign, hence the step of 4 and the
  // sign at k + 3.
  for (std::size_t k = 0; k < all.size(); k += 4) {
    sum[{all[k], all[k + 1]}] += all[k + 3];
    ++count[{all[k], all[k + 1]}];
  }
  for (const auto& [key, gs] : sides) {
    ASSERT_EQ(count[key], static_cast<int>(gs.elems.size()));
    // An interior side sums to +1 - 1 = 0; an edge side has its first element only and sums to 1.
    EXPECT_EQ(sum[key], gs.elems.size() == 2 ? 0 : 1);
  }
}

// Returns 0 for a node outside the local domain. Local numbers start at 1, so callers can use the
// result as a truth value.
int local_node(int gn) {
  int ip = 0;
  return dom.node_local(gn, ip) ? ip : 0;
}

void check_boundaries(const Grid& g) {
  const auto sides = sides_of(g);
  // Local segments: maximal runs of consecutive nodes of the domain, in (segment, start) order.
  const auto runs_of = [&](const std::vector<int>& nodes) {
    // If nodes 0, 1 and 3 of a four-node segment are local, the runs are [0, 2) and [3, 4): one
    // global segment becomes two local ones, of 2 nodes and 1 node.
    std::vector<std::pair<std::size_t, std::size_t>> r;  // [begin, end)
    for (std::size_t t = 0; t < nodes.size();) {
      if (!local_node(nodes[t])) {
        ++t;
        continue;
      }
      std::size_t e = t;
      while (e < nodes.size() && local_node(nodes[e])) ++e;
      r.emplace_back(t, e);
      t = e;
    }
    return r;
  };
  int i = 0, entries = 0;
  for (int k = 1; k <= static_cast<int>(g.open_bnd.size()); ++k) {
    const auto& nodes = g.open_bnd[k - 1].nodes;
    for (const auto& [t, e] : runs_of(nodes)) {
      ++i;
      // Guards the table reads below, since i counts the expected segments and may exceed what the
      // tables hold.
      ASSERT_LE(i, bnd.nope);
      EXPECT_EQ(bnd.iopelg(i), k);
      ASSERT_EQ(bnd.nond(i), static_cast<int>(e - t));
      for (std::size_t m = t; m < e; ++m)
        EXPECT_EQ(dom.iplg(bnd.iond(i, static_cast<int>(m - t) + 1)), nodes[m]);
      entries += static_cast<int>(e - t);
    }
  }
  // Checked after the loop to catch surplus local segments. neta counts entries, so a node in two
  // segments counts twice.
  EXPECT_EQ(bnd.nope, i);
  EXPECT_EQ(bnd.neta, entries);
  int li = 0, lentries = 0;
  for (const auto& seg : g.land_bnd) {
    const auto& nodes = seg.nodes;
    for (const auto& [t, e] : runs_of(nodes)) {
      ++li;
      ASSERT_LE(li, bnd.nland);
      ASSERT_EQ(bnd.nlnd(li), static_cast<int>(e - t));
      for (std::size_t m = t; m < e; ++m)
        EXPECT_EQ(dom.iplg(bnd.ilnd(li, static_cast<int>(m - t) + 1)), nodes[m]);
      lentries += static_cast<int>(e - t);
    }
  }
  EXPECT_EQ(bnd.nland, li);
  EXPECT_EQ(bnd.nvel, lentries);

  // Node flags.
  for (int ip = 1; ip <= dom.npa; ++ip) {
    const int gn = dom.iplg(ip);
    // Collects (segment, position) pairs in ascending segment order; the flags hold the first two.
    // A corner node that is 13th in segment 1 and first in segment 2 gives isbnd(1) = 1, isbnd(-1)
    // = 13, isbnd(2) = 2 and isbnd(-2) = 1.
    std::vector<std::pair<int, int>> on;
    for (int k = 1; k <= static_cast<int>(g.open_bnd.size()); ++k) {
      const auto& nodes = g.open_bnd[k - 1].nodes;
      for (std::size_t j = 0; j < nodes.size(); ++j)
        if (nodes[j] == gn) on.emplace_back(k, static_cast<int>(j) + 1);
    }
    bool land = false;
    for (const auto& seg : g.land_bnd)
      land |= std::count(seg.nodes.begin(), seg.nodes.end(), gn) > 0;
    // An open segment takes precedence: -1 is expected only for a land node that lies on no open
    // segment.
    const int f1 = on.size() >= 1 ? on[0].first : (land ? -1 : 0);
    EXPECT_EQ(bnd.isbnd(1, ip), f1) << "node " << gn;
    EXPECT_EQ(bnd.isbnd(-1, ip), on.size() >= 1 ? on[0].second : 0) << "node " << gn;
    EXPECT_EQ(bnd.isbnd(2, ip), on.size() >= 2 ? on[1].first : 0) << "node " << gn;
    EXPECT_EQ(bnd.isbnd(-2, ip), on.size() >= 2 ? on[1].second : 0) << "node " << gn;
    EXPECT_EQ(bnd.isbnd(0, ip), 0);
  }

  // Side flags.
  for (int s = 1; s <= dom.nsa; ++s) {
    const int a = dom.iplg(dom.isidenode(1, s)), b = dom.iplg(dom.isidenode(2, s));
    int want = 0;
    // The element count comes from the whole grid, so a side at the rim of the local domain with a
    // neighbour elsewhere is still interior and expects 0.
    if (sides.at({std::min(a, b), std::max(a, b)}).elems.size() == 1) {
      want = -1;
      for (int k = 1; k <= static_cast<int>(g.open_bnd.size()); ++k) {
        const auto& nodes = g.open_bnd[k - 1].nodes;
        // The two nodes must be neighbours in the list, not merely members of it; both orders are
        // accepted because the side's direction follows its element, not the segment.
        for (std::size_t j = 0; j + 1 < nodes.size(); ++j)
          if ((nodes[j] == a && nodes[j + 1] == b) || (nodes[j] == b && nodes[j + 1] == a))
            want = k;
      }
    }
    EXPECT_EQ(bnd.isbs(s), want) << "side " << a << "-" << b;
  }
}

// The size tables of the run log: one row per process with its own values; the resident
// element counts add up to the grid's, and every global boundary node is in some process's
// local segments.
void check_reports(const Grid& g) {
  // All the gathers come before the early return for ranks above 0, because every process has to
  // take part in them; only rank 0 then reads the log.
  std::vector<int> row = subdomain_size_row(dom);
  const std::vector<int> rows = gather_all(row);
  const std::vector<int> brows = gather_all(std::vector<int>{bnd.nope, bnd.neta, bnd.nland, bnd.nvel});
  std::vector<int> bnodes;
  for (int i = 1; i <= bnd.nope; ++i)
    for (int m = 1; m <= bnd.nond(i); ++m) bnodes.push_back(dom.iplg(bnd.iond(i, m)));
  for (int i = 1; i <= bnd.nland; ++i)
    for (int m = 1; m <= bnd.nlnd(i); ++m) bnodes.push_back(dom.iplg(bnd.ilnd(i, m)));
  const std::vector<int> all_bnodes = gather_all(bnodes);
  if (par.myrank != 0) return;

  const auto log = korvel::test::lines_of(korvel::test::read_file("mirror.out"));
  const auto sizes =
      block_after(log, "**********Augmented Subdomain Sizes**********", par.nproc + 1);
  ASSERT_EQ(static_cast<int>(sizes.size()), par.nproc + 1);
  long ne_sum = 0;
  for (int r = 0; r < par.nproc; ++r) {
    // Entry 0 is the heading, so rank r is found at r + 1. Its row has the rank followed by the 15
    // values that process r gathered, which start at 15 * r.
    const auto v = numbers_of(sizes[r + 1]);
    ASSERT_EQ(v.size(), 16u);
    EXPECT_EQ(v[0], r);
    for (int k = 0; k < 15; ++k)
      EXPECT_EQ(v[k + 1], rows[15 * r + k]) << "rank " << r << " column " << k;
    ne_sum += v[2];
    EXPECT_EQ(v[1], v[2] + v[3]);  // nea = ne + neg
  }
  // Resident elements are counted once over all processes, whereas the augmented counts include
  // ghosts and would exceed the grid's total.
  EXPECT_EQ(ne_sum, g.ne());

  const auto glob = block_after(log, "**********Global Boundary Sizes**********", 2);
  ASSERT_EQ(glob.size(), 2u);
  EXPECT_EQ(numbers_of(glob[1]),
            (std::vector<long>{static_cast<long>(g.open_bnd.size()), g.neta(),
                               static_cast<long>(g.land_bnd.size()), g.nvel()}));
  // The block is a heading, one row per process and a closing blank line, hence nproc + 2.
  const auto sub =
      block_after(log, "**********Augmented Subdomain Boundary Sizes**********", par.nproc + 2);
  ASSERT_EQ(static_cast<int>(sub.size()), par.nproc + 2);
  EXPECT_EQ(sub.back(), "");
  for (int r = 0; r < par.nproc; ++r) {
    const auto v = numbers_of(sub[r + 1]);
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0], r);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(v[k + 1], brows[4 * r + k]);
    // One process holds the whole grid, so its row without the leading rank must equal the global
    // row.
    if (par.nproc == 1) {
      EXPECT_EQ(std::vector<long>(v.begin() + 1, v.end()), numbers_of(glob[1]));
    }
  }
  std::set<int> covered(all_bnodes.begin(), all_bnodes.end());
  for (const auto& seg : g.open_bnd)
    for (int n : seg.nodes) EXPECT_TRUE(covered.count(n)) << "open node " << n;
  for (const auto& seg : g.land_bnd)
    for (int n : seg.nodes) EXPECT_TRUE(covered.count(n)) << "land node " << n;
}

struct SetupCase {
  const char* name;
  ElemKind kind;
  int nx, ny;
  // Bit mask of the fixtures side flags; several sides are joined with |.
  unsigned open;
  bool island;
  // Passed to param.ics; the value 2 also makes the generated grid a longitude/latitude one.
  int ics;
  bool sigma = false;  // per-node sigma levels (ivcor 1) instead of S over Z levels
};

class GridSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(GridSetup, TablesFollowTheWholeGrid) {
  const SetupCase c = GetParam();
  GridSpec spec;
  spec.kind = c.kind;
  spec.nx = c.nx;
  spec.ny = c.ny;
  spec.open_sides = c.open;
  spec.island = c.island;
  spec.lonlat = c.ics == 2;
  spec.jitter = 0.1;
  const Grid grid = fixtures::make_grid(spec);
  // Declared before run_setup and alive until the test ends, because the set-up and the checks
  // name their files relative to this directory.
  SetupDir dir;
  run_setup(grid, c.ics, 0, c.sigma);
  check_partition(grid);
  check_second_tier(grid);
  check_sides(grid);
  check_boundaries(grid);
  check_reports(grid);
}

INSTANTIATE_TEST_SUITE_P(
    Grids, GridSetup,
    ::testing::Values(
        SetupCase{"triangles", ElemKind::triangles, 12, 8, fixtures::west, false, 1},
        SetupCase{"quads", ElemKind::quads, 11, 7, fixtures::west | fixtures::east, false, 1},
        SetupCase{"mixed", ElemKind::mixed, 10, 9, fixtures::south | fixtures::east, false, 1},
        SetupCase{"island", ElemKind::mixed, 14, 10, fixtures::west, true, 1},
        SetupCase{"open", ElemKind::triangles, 10, 6,
                  fixtures::south | fixtures::east | fixtures::north, false, 1},
        SetupCase{"lonlat", ElemKind::quads, 9, 8, fixtures::north, true, 2},
        SetupCase{"sigma", ElemKind::mixed, 10, 8, fixtures::west, false, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A pre-processing run on one process writes the side and element centres.
TEST(GridSetupPreprocessing, CentreFiles) {
  if (par.nproc != 1) GTEST_SKIP() << "pre-processing runs on one process";
  for (int ics : {1, 2}) {
    GridSpec spec;
    spec.kind = ElemKind::mixed;
    spec.nx = 5;
    spec.ny = 4;
    spec.lonlat = ics == 2;
    spec.jitter = 0.1;
    const Grid grid = fixtures::make_grid(spec);
    // Created inside the loop so that each coordinate choice writes its centre files in a
    // directory of its own.
    SetupDir dir;
    run_setup(grid, ics, 1);
    const auto sides = korvel::test::lines_of(korvel::test::read_file("sidecenters.bp"));
    // Two heading lines precede the data, so side j is at index j + 1.
    ASSERT_EQ(static_cast<int>(sides.size()), dom.ns + 2);
    EXPECT_EQ(sides[0], " Sidegrid");
    EXPECT_EQ(sides[1], ff(grd.ns_global));
    const double rad = 0.017453292519943295;
    for (int j = 1; j <= dom.ns; ++j) {
      const int p = dom.iplg(dom.isidenode(1, j)), q = dom.iplg(dom.isidenode(2, j));
      double x = 0.5 * (grid.x[p - 1] + grid.x[q - 1]), y = 0.5 * (grid.y[p - 1] + grid.y[q - 1]);
      if (ics == 2) {
        // The factor is applied to each coordinate before averaging. The comparison is on printed
        // text, so the order of the operations can matter in the last digit.
        x = (grid.x[p - 1] * rad + grid.x[q - 1] * rad) * 0.5;
        y = (grid.y[p - 1] * rad + grid.y[q - 1] * rad) * 0.5;
      }
      const double depth = 0.5 * (grid.dp[p - 1] + grid.dp[q - 1]);
      ASSERT_EQ(sides[j + 1],
                ff(j, static_cast<float>(x), static_cast<float>(y), static_cast<float>(depth)));
    }
    const auto centres = korvel::test::lines_of(korvel::test::read_file("centers.bp"));
    ASSERT_EQ(static_cast<int>(centres.size()), grid.ne() + 2);
    EXPECT_EQ(centres[0], " centers pts");
    EXPECT_EQ(centres[1], ff(grid.ne()));
    for (int i = 1; i <= grid.ne(); ++i) {
      const int n = grid.i34[i - 1];
      // The depth of an element centre is the smallest of its node depths, not their mean as for
      // sides; the large start value gives way to the first node's depth.
      double xc = 0, yc = 0, dmin = 1e10;
      for (int p = 1; p <= n; ++p) {
        const int v = grid.node(i, p);
        if (ics == 1) {
          // Here each term is divided by n as it is added, while the other branch divides the
          // finished sum; the two can round differently, and the text comparison would show it.
          xc += grid.x[v - 1] / n;
          yc += grid.y[v - 1] / n;
        } else {
          xc += grid.x[v - 1] * rad;
          yc += grid.y[v - 1] * rad;
        }
        dmin = std::min(dmin, grid.dp[v - 1]);
      }
      if (ics == 1) {
        ASSERT_EQ(centres[i + 1], fmt_int(i, 12) + " " + exp_field(xc, 22, 14) + " " +
                                      exp_field(yc, 22, 14) + exp_field(dmin, 12, 4));
      } else {
        ASSERT_EQ(centres[i + 1], ff(i, static_cast<float>(xc / n), static_cast<float>(yc / n),
                                     static_cast<float>(dmin)));
      }
    }
  }
}

// With one process the partitioner reads neither "vgrid.in" nor calls the library.
TEST(GridSetupOneProcess, PartitionTouchesNeitherVgridNorLibrary) {
  if (par.nproc != 1) GTEST_SKIP() << "one process only";
  const Grid grid = fixtures::make_grid();
  SetupDir dir;
  fixtures::write_text("hgrid.gr3", fixtures::hgrid_text(grid));
  ASSERT_FALSE(std::filesystem::exists("vgrid.in"));
  // The counter may already include calls from earlier tests, so only its change across
  // partition() is checked.
  const int calls = partition_library_calls();
  partition();
  EXPECT_EQ(partition_library_calls(), calls);
  EXPECT_EQ(dom.ne, grid.ne());
  ASSERT_EQ(dom.iegrpv.size(), grid.ne());
  for (int ie = 1; ie <= grid.ne(); ++ie) EXPECT_EQ(dom.iegrpv(ie), 0);
}

}  // namespace

namespace {

// More processes than elements: every process refuses the run before any communication.
TEST(GridSetupRefusal, FewerElementsThanProcesses) {
  if (par.nproc == 1) GTEST_SKIP() << "needs several processes";
  const Grid grid = fixtures::single_triangle();
  SetupDir dir;
  if (par.myrank == 0) fixtures::write_text("hgrid.gr3", fixtures::hgrid_text(grid));
  // Every process calls partition() itself, so the grid file must be complete before any of them
  // goes on.
  parallel_barrier();
  const std::string msg = korvel::test::abort_message([] { partition(); });
  // The 1 is the element count of the single triangle. Each process checks the message of its own
  // abort.
  EXPECT_EQ(msg, ff("partition: fewer elements than processes; ne_global, nproc =", 1, par.nproc));
}

}  // namespace
