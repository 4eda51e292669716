// This process's subdomain: element-to-process map, ownership chains, local numbering,
// local connectivity, node coordinates and element geometry.
//
// Local numbering (every table below uses it):
// - elements: 1..ne the resident (owned) elements in ascending global order, then
//   ne+1..nea the first-tier ghost elements in ascending global order;
// - nodes: 1..np the resident nodes in the order in which the resident elements, taken in
//   ascending global order and each in its node order, first touch them; then np+1..npa the
//   ghost nodes in first-touch order over the ghost elements (in local order);
// - sides: the same rules as nodes, with the element's sides 1..i34 in place of its nodes;
// - with one process every local number equals the global number.
// A node or side is resident when an element that contains it is resident; a first-tier ghost
// element is an element owned elsewhere that contains a resident node; ghost nodes and sides
// are the nodes and sides of ghost elements that are not resident.
//
// Signs: ic3, indel and indnd hold minus the global number where an entry lies outside the
// augmented domain (resident plus ghost) and 0 where there is no neighbour; elnode and elside
// always hold local indices. The rows of nne, indel, iself, nnp and indnd describe the node's
// ball in the whole grid, ghost nodes included.
//
// Builders: build_ownership and build_numbering (grid/ownership.hpp, grid/numbering.hpp),
// read_node_coordinates and build_element_geometry (grid/geometry.hpp) fill a Subdomain for an
// explicit rank and process count and make no MPI call; the phases of aquire_hgrid run them on
// `dom` with par.myrank and par.nproc. Tests build the tables of every rank of a map in one
// process with tests/fixtures/subdomain_builder.hpp.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "state/array.hpp"

namespace korvel {

// One entry of an ownership list: the rank that holds the item and its local index there.
// `next` is the pool index of the following entry of the same list, 0 at the end.
struct llist_type {
  int rank = 0;
  int id = 0;
  int next = 0;
};

// One ownership list per global item (index = global number, 1-based). Each list is its head
// plus the entries behind it; the entries behind the heads of all lists live in one flat pool
// and are chained through `next`, so a list costs no allocation of its own.
//
// Content after the numbering phase, as seen from the process of rank `myrank` that built it:
// - item of this process's augmented domain: head = (myrank, local index);
//   * resident node/side: behind the head every other process on which it is resident, in
//     ascending rank (nothing for an item interior to this process);
//   * ghost node/side: behind the head every process on which it is resident: first the owner
//     of the lowest-numbered global element containing it, then the others in ascending rank;
//   * resident element: nothing behind; ghost element: exactly one entry, its owner;
// - any other item: head = the entry of the process that owns the lowest-numbered global
//   element containing it (for an element: its owner), then for nodes and sides the other
//   resident holders in ascending rank.
// The owner of the value of a shared or ghost node or side is the lowest rank among its
// resident holders (Subdomain::node_owner / side_owner).
class OwnershipChains {
 public:
  // n lists, every head (0, 0) with nothing behind it; any earlier content is released.
  void create(int n);
  // Releases every list and the pool.
  void release();

  int size() const { return static_cast<int>(heads_.size()); }
  bool empty() const { return heads_.empty(); }

  // The head of list i (1-based).
  llist_type& operator()(int i) { return heads_(i); }
  const llist_type& operator()(int i) const { return heads_(i); }

  // The entry behind e, or nullptr at the end of its list. Pointers into a list stay valid
  // until the next append or insert_head on any list.
  const llist_type* next(const llist_type& e) const {
    return e.next != 0 ? &pool_[static_cast<std::size_t>(e.next)] : nullptr;
  }
  llist_type* next(llist_type& e) {
    return e.next != 0 ? &pool_[static_cast<std::size_t>(e.next)] : nullptr;
  }

  // True when list i has an entry behind its head.
  bool has_next(int i) const { return heads_(i).next != 0; }
  // Number of entries of list i, the head included.
  int length(int i) const;
  // The (rank, id) pairs of list i, head first.
  std::vector<std::pair<int, int>> entries(int i) const;

  // Links a new entry (rank, id) behind the last entry of list i.
  void append(int i, int rank, int id);
  // Makes (rank, id) the head of list i; the former head becomes the first entry behind it.
  void insert_head(int i, int rank, int id);

  // Entries held behind the heads, all lists together.
  std::size_t pool_entries() const { return pool_.empty() ? 0 : pool_.size() - 1; }

 private:
  Array1<llist_type> heads_;
  std::vector<llist_type> pool_;  // pool_[0] unused: index 0 means "no entry"
};

struct Subdomain {
  // The rank and process count the tables were built for (the builders' arguments).
  int myrank = 0;
  int nproc = 1;

  // Element-to-process map: rank of the owner of every global element (set by the partitioner).
  Array1<int> iegrpv;  // (ne_global)

  // Counts: resident, first-tier ghost, augmented.
  int ne = 0, np = 0, ns = 0;
  int neg = 0, npg = 0, nsg = 0;
  int nea = 0, npa = 0, nsa = 0;
  // Second ghost tier (elements only; filled by the second-tier phase).
  int neg2 = 0, npg2 = 0, nsg2 = 0;
  int nea2 = 0, npa2 = 0, nsa2 = 0;

  // Ownership chains (global-to-local maps) of elements, nodes and sides.
  OwnershipChains iegl;  // (ne_global)
  OwnershipChains ipgl;  // (np_global)
  OwnershipChains isgl;  // (ns_global)
  // iegl2(1, ie), iegl2(2, ie): rank and local index of the iegl head of each global element,
  // extended over the second tier (created with the chains, filled by the second-tier phase).
  Array2<int> iegl2;  // (2, ne_global)

  // Local-to-global maps.
  Array1<int> ielg;   // (nea)
  Array1<int> iplg;   // (npa)
  Array1<int> islg;   // (nsa)
  Array1<int> ielg2;  // (nea2), filled by the second-tier phase

  // Local connectivity.
  Array1<int> i34;     // (nea) node count of each element
  Array2<int> elnode;  // (4, nea) local nodes, counter-clockwise; entry 4 of a triangle is 0
  Array2<int> elside;  // (4, nea) local sides; side j joins cycle_next(1..2, j, i34)
  Array2<int> ic3;     // (4, nea) element across side j: local, -global outside, 0 boundary
  Array1<int> nne;     // (npa) elements around each node (whole-grid ball)
  Array2<int> indel;   // (mnei, npa) ball elements in ball order: local or -global
  Array2<int> iself;   // (mnei, npa) position of the node in each ball element
  Array1<int> nnp;     // (npa) neighbour nodes of each node
  Array2<int> indnd;   // (mnei_p, npa) neighbour nodes in ball order: local or -global
  // Sides: isdel(1, s) the element of the smaller global number (the only one on the grid
  // boundary), isdel(2, s) the other, 0 on the grid boundary; either may be -global.
  // isidenode(1..2, s) run in the counter-clockwise order of isdel(1, s).
  Array2<int> isdel;      // (2, nsa)
  Array2<int> isidenode;  // (2, nsa)

  // Node coordinates and depths (npa). ics = 1: plane x, y and z = 0; ics = 2: earth-centred
  // Cartesian coordinates on the ellipsoid, xlon and ylat in radians.
  Array1<double> x, y, z, dp, xlon, ylat;

  // Element geometry (nea).
  Array1<double> xctr, yctr, zctr;  // centre: mean of the node coordinates
  Array1<double> area;              // area in the element's own plane
  Array1<double> dpe;               // depth of the shallowest node (at most 1.0e10)
  Array3<double> eframe;            // (3, 3, nea) component i of axis k (east, north, up); ics=2
  Array2<double> xel, yel;          // (4, nea) node coordinates in the element's plane

  // Side tables and frames (filled by the side phase).
  Array1<double> xcj, ycj, zcj, dps, distj;  // (nsa)
  Array2<double> ssign;                      // (4, nea)
  Array3<double> sframe;                     // (3, 3, nsa)

  // Owner of the value of global node / side g as seen from this process: the lowest rank
  // among the processes on which it is resident.
  int node_owner(int g) const { return value_owner(ipgl, g, np); }
  int side_owner(int g) const { return value_owner(isgl, g, ns); }
  // Owner of global element g.
  int element_owner(int g) const { return iegrpv(g); }

  // True when global node/side/element g lies in the augmented domain; `local` gets its index.
  bool node_local(int g, int& local) const { return in_domain(ipgl, g, local); }
  bool side_local(int g, int& local) const { return in_domain(isgl, g, local); }
  bool element_local(int g, int& local) const { return in_domain(iegl, g, local); }

  // Releases every table (back to the state before the first pass).
  void release() { *this = Subdomain(); }

 private:
  int value_owner(const OwnershipChains& l, int g, int nres) const;
  bool in_domain(const OwnershipChains& l, int g, int& local) const {
    const llist_type& h = l(g);
    if (h.rank != myrank || h.id == 0) return false;
    local = h.id;
    return true;
  }
};

// This process's subdomain.
extern Subdomain dom;

}  // namespace korvel
