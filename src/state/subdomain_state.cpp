/*
 * Walks and edits the ownership lists and picks a shared value's owner from them. Each walk starts
 * at a head in heads_ and follows next through pool_ until 0. create must size the heads before a
 * list is used.
 */
#include "state/subdomain_state.hpp"

#include <algorithm>

namespace korvel {

Subdomain dom;

void OwnershipChains::create(int n) {
  release();
  heads_.resize(n);
  pool_.assign(1, llist_type{});
}

void OwnershipChains::release() {
  heads_.clear();
  pool_.clear();
  pool_.shrink_to_fit();
}

int OwnershipChains::length(int i) const {
  int n = 0;
  for (const llist_type* e = &heads_(i); e != nullptr; e = next(*e)) ++n;
  return n;
}

std::vector<std::pair<int, int>> OwnershipChains::entries(int i) const {
  std::vector<std::pair<int, int>> v;
  for (const llist_type* e = &heads_(i); e != nullptr; e = next(*e)) v.emplace_back(e->rank, e->id);
  return v;
}

void OwnershipChains::append(int i, int rank, int id) {
  if (pool_.empty()) pool_.assign(1, llist_type{});
  const int k = static_cast<int>(pool_.size());
  pool_.push_back(llist_type{rank, id, 0});
  // Walk only after push_back: growing the pool may move it and invalidate entry pointers.
  llist_type* e = &heads_(i);
  while (e->next != 0) e = &pool_[static_cast<std::size_t>(e->next)];
  e->next = k;
}

void OwnershipChains::insert_head(int i, int rank, int id) {
  if (pool_.empty()) pool_.assign(1, llist_type{});
  const int k = static_cast<int>(pool_.size());
  // The old head is copied with its next, so the chain behind it stays linked.
  pool_.push_back(heads_(i));
  heads_(i) = llist_type{rank, id, k};
}

int Subdomain::value_owner(const OwnershipChains& l, int g, int nres) const {
  const llist_type& h = l(g);
  // A ghost head of this process names no holder: the holders are the entries behind it.
  const bool ghost_head = h.rank == myrank && h.id > nres;
  // With ghost-head entries of ranks 3, 0, 2, owner goes -1, 3, 0; with none it stays -1.
  int owner = ghost_head ? -1 : h.rank;
  for (const llist_type* e = l.next(h); e != nullptr; e = l.next(*e))
    if (owner < 0 || e->rank < owner) owner = e->rank;
  return owner;
}

}  // namespace korvel
