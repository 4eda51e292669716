/*
 * Extends the items resident on one process by a layer of ghosts and rewrites the whole-grid
 * tables in local numbers. It starts from ownership chains that carry this process's entry at the
 * head wherever it holds the item. Ghosts are collected by reading those heads, and build_map then
 * records the local-to-global maps and inserts the ghosts' own heads into the same chains. After
 * that the head alone tells whether an item is in the augmented domain and under which index, and
 * the connectivity tables are filled through it. The side tables come last because they read the
 * finished local tables.
 */
#include "grid/numbering.hpp"

#include <cstdint>
#include <vector>

#include "grid/hgrid.hpp"
#include "grid/ownership.hpp"
#include "runtime/abort.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"

namespace korvel {

namespace {

// Local index of global item h when its head is this process's, else -h (0 stays 0).
inline int local_or_minus(const OwnershipChains& l, int h, int myrank) {
  // Item 7 with head (myrank, 3) gives 3; with a head of another rank it gives -7, so a negative
  // entry still carries the global number.
  if (h == 0) return 0;
  const llist_type& e = l(h);
  return e.rank == myrank ? e.id : -h;
}

// The ghost layer: ghost elements (owned elsewhere, touching a resident node) in ascending
// global order, then their non-resident nodes and sides in first-touch order.
void find_ghosts(Subdomain& d, const GridState& g, std::vector<int>& ieg, std::vector<int>& ipg,
                 std::vector<int>& isg) {
  const WholeGridTables& gb = g.gb;
  const int me = d.myrank;

  // Counts the resident nodes that another process holds too. A ghost element must touch one of
  // them, so ni times the ball row length mnei bounds the number of ghost elements.
  std::int64_t ni = 0;
  for (int ip = 1; ip <= g.np_global; ++ip)
    if (d.ipgl(ip).rank == me && d.ipgl.has_next(ip)) ++ni;
  const std::int64_t cap_e = ni * g.mnei;
  hgrid_alloc("ieg", [&] { ieg.clear(); ieg.reserve(static_cast<std::size_t>(cap_e)); });
  for (int ie = 1; ie <= g.ne_global; ++ie) {
    if (d.iegrpv(ie) == me) continue;
    for (int j = 1; j <= gb.i34gb(ie); ++j) {
      if (d.ipgl(gb.nmgb(j, ie)).rank != me) continue;
      if (static_cast<std::int64_t>(ieg.size()) >= cap_e) abort_ff("Overflow in ieg:", cap_e);
      ieg.push_back(ie);
      break;
    }
  }
  d.neg = static_cast<int>(ieg.size());

  // An element has at most four nodes and four sides, so 10 ghost elements can bring in no more
  // than 40 of either.
  const std::int64_t cap = 4 * static_cast<std::int64_t>(d.neg);
  hgrid_alloc("ipg", [&] { ipg.clear(); ipg.reserve(static_cast<std::size_t>(cap)); });
  hgrid_alloc("isg", [&] { isg.clear(); isg.reserve(static_cast<std::size_t>(cap)); });
  // Marks of the ghosts found so far (in place of a linear search of the lists).
  std::vector<char> seen_p(static_cast<std::size_t>(g.np_global) + 1, 0);
  std::vector<char> seen_s(static_cast<std::size_t>(g.ns_global) + 1, 0);
  for (int ie : ieg) {
    for (int j = 1; j <= gb.i34gb(ie); ++j) {
      const int ip = gb.nmgb(j, ie);
      if (d.ipgl(ip).rank != me && !seen_p[static_cast<std::size_t>(ip)]) {
        if (static_cast<std::int64_t>(ipg.size()) >= cap) abort_ff("Overflow in ipg:", cap);
        seen_p[static_cast<std::size_t>(ip)] = 1;
        ipg.push_back(ip);
      }
      const int is = gb.jsgb(j, ie);
      if (d.isgl(is).rank != me && !seen_s[static_cast<std::size_t>(is)]) {
        if (static_cast<std::int64_t>(isg.size()) >= cap) abort_ff("Overflow in isg:", cap);
        seen_s[static_cast<std::size_t>(is)] = 1;
        isg.push_back(is);
      }
    }
  }
  d.npg = static_cast<int>(ipg.size());
  d.nsg = static_cast<int>(isg.size());
}

// Local-to-global map of one item class: the resident items from the heads of rank myrank,
// then the ghosts, whose heads are inserted with local indices nres + k.
void build_map(OwnershipChains& l, Array1<int>& lg, const char* name, const char* aug_name,
               int nres, const std::vector<int>& ghosts, int myrank) {
  const int na = nres + static_cast<int>(ghosts.size());
  hgrid_alloc(name, [&] { lg.resize(na); });
  for (int i = 1; i <= l.size(); ++i) {
    const llist_type& h = l(i);
    if (h.rank == myrank && h.id != 0) lg(h.id) = i;
  }
  hgrid_alloc(aug_name, [&] {
    for (int k = 1; k <= static_cast<int>(ghosts.size()); ++k) {
      const int gi = ghosts[static_cast<std::size_t>(k - 1)];
      lg(nres + k) = gi;
      // Puts this process's entry in front, so later lookups of a ghost find its local index at
      // the head. With nres = 100, the third ghost gets 103.
      l.insert_head(gi, myrank, nres + k);
    }
  });
}

}  // namespace

void build_numbering(Subdomain& d, const GridState& g) {
  const WholeGridTables& gb = g.gb;
  const int me = d.myrank;
  if (pos.cycle_next.empty()) fill_cycle_next(pos);
  const auto& cyc = pos.cycle_next;

  // Ghost layer and maps.
  std::vector<int> ieg, ipg, isg;
  if (d.nproc < 2) {
    d.neg = d.npg = d.nsg = 0;
  } else {
    // All three lists must be complete before build_map runs, since the search tells ghosts from
    // residents by the head's rank, which the insertions change.
    find_ghosts(d, g, ieg, ipg, isg);
  }
  d.nea = d.ne + d.neg;
  d.npa = d.np + d.npg;
  d.nsa = d.ns + d.nsg;
  build_map(d.iegl, d.ielg, "ielg", "aug-element", d.ne, ieg, me);
  build_map(d.ipgl, d.iplg, "iplg", "aug-node", d.np, ipg, me);
  build_map(d.isgl, d.islg, "islg", "aug-side", d.ns, isg, me);
  ieg = {};
  ipg = {};
  isg = {};

  // Element tables.
  hgrid_alloc("i34", [&] { d.i34.resize(d.nea); });
  hgrid_alloc("elnode", [&] { d.elnode.resize(4, d.nea); });
  hgrid_alloc("ic3", [&] { d.ic3.resize(4, d.nea); });
  hgrid_alloc("elside (element-side table)", [&] { d.elside.resize(4, d.nea); });
  for (int ie = 1; ie <= d.nea; ++ie) {
    const int ge = d.ielg(ie);
    d.i34(ie) = gb.i34gb(ge);
    for (int j = 1; j <= d.i34(ie); ++j) {
      // The id is taken without testing the rank, because every node and side of an augmented
      // element is resident or a ghost by now.
      d.elnode(j, ie) = d.ipgl(gb.nmgb(j, ge)).id;
      d.elside(j, ie) = d.isgl(gb.jsgb(j, ge)).id;
      // A neighbour can lie outside the augmented domain, hence the signed form: positive is a
      // local element, negative a global one, 0 no neighbour.
      d.ic3(j, ie) = local_or_minus(d.iegl, gb.ic3gb(j, ge), me);
    }
  }

  // Node balls.
  const int mnei = g.mnei, mnei_p = g.mnei_p;
  hgrid_alloc("nne", [&] { d.nne.resize(d.npa); });
  hgrid_alloc("indel", [&] { d.indel.resize(mnei, d.npa); });
  hgrid_alloc("iself", [&] { d.iself.resize(mnei, d.npa); });
  for (int ip = 1; ip <= d.npa; ++ip) {
    const int gp = d.iplg(ip);
    d.nne(ip) = gb.nnegb(gp);
    for (int k = 1; k <= d.nne(ip); ++k) {
      const int e = gb.inegb(gp, k);
      d.indel(k, ip) = local_or_minus(d.iegl, e, me);
      int l = 0;
      for (int m = 1; m <= gb.i34gb(e); ++m)
        if (gb.nmgb(m, e) == gp) {
          l = m;
          break;
        }
      if (l == 0) parallel_abort("AQUIRE_HGRID: bomb (3)");
      d.iself(k, ip) = l;
    }
  }

  // Neighbour nodes, in ball order; a boundary node closes its row with the node before it in
  // its last ball element, an interior node's ring must close on the first neighbour.
  hgrid_alloc("nnp", [&] { d.nnp.resize(d.npa); });
  hgrid_alloc("indnd", [&] { d.indnd.resize(mnei_p, d.npa); });
  for (int ip = 1; ip <= d.npa; ++ip) {
    const int gp = d.iplg(ip);
    int cnt = 0;
    for (int k = 1; k <= d.nne(ip); ++k) {
      const int e = gb.inegb(gp, k);
      const int n = gb.i34gb(e);
      const int p = d.iself(k, ip);
      // Takes the nodes that follow gp in the element but leaves out the last one, which the next
      // ball element supplies. A triangle adds one node and a quadrangle two, so a boundary node
      // in three triangles gets 3 + 1 = 4 neighbours.
      for (int m = 1; m <= n - 2; ++m) {
        ++cnt;
        if (cnt > mnei_p) abort_ff("Too many neighbor nodes (0):", ip, k, m, e, mnei_p);
        d.indnd(cnt, ip) = gb.nmgb(cyc(m, p, n), e);
      }
      if (k == d.nne(ip)) {
        const int q = gb.nmgb(cyc(n - 1, p, n), e);
        if (gb.isbnd_global(gp) != 0) {
          ++cnt;
          if (cnt > mnei_p) abort_ff("Too many neighbor nodes:", ip, mnei_p);
          d.indnd(cnt, ip) = q;
        } else if (cnt < 1 || q != d.indnd(1, ip)) {
          abort_ff("Broken ball:", ip);
        }
      }
    }
    d.nnp(ip) = cnt;
    // Conversion waits until the row is complete, because the ring test above compares global
    // numbers.
    for (int k = 1; k <= cnt; ++k) d.indnd(k, ip) = local_or_minus(d.ipgl, d.indnd(k, ip), me);
  }

  build_side_elements(d);
}

void build_side_elements(Subdomain& d) {
  if (pos.cycle_next.empty()) fill_cycle_next(pos);
  const auto& cyc = pos.cycle_next;
  hgrid_alloc("is", [&] { d.isdel.resize(2, d.nsa); });
  hgrid_alloc("isidenode", [&] { d.isidenode.resize(2, d.nsa); });
  for (int ie = 1; ie <= d.nea; ++ie) {
    const int n = d.i34(ie);
    for (int j = 1; j <= n; ++j) {
      const int s = d.elside(j, ie);
      const int p1 = d.elnode(cyc(1, j, n), ie);
      const int p2 = d.elnode(cyc(2, j, n), ie);
      const int nb = d.ic3(j, ie);
      // With nb = -9 and ie being global element 12, the test 12 < 9 fails, so the outside element
      // leads and is stored as -9.
      const bool first = nb == 0 || (nb < 0 && d.ielg(ie) < -nb) ||
                         (nb > 0 && d.ielg(ie) < d.ielg(nb));
      if (first) {
        d.isidenode(1, s) = p1;
        d.isidenode(2, s) = p2;
        d.isdel(1, s) = ie;
        d.isdel(2, s) = nb;
      } else {
        // The neighbour runs along the shared side the opposite way, so the end nodes are swapped
        // to follow its direction. When both elements are local the side is written twice, with
        // the same values.
        d.isidenode(1, s) = p2;
        d.isidenode(2, s) = p1;
        d.isdel(1, s) = nb;
        d.isdel(2, s) = ie;
      }
    }
  }
}

void hgrid_build_numbering() { build_numbering(dom, grd); }

}  // namespace korvel
