// The 24 exchange kinds: per kind and neighbour a committed send and receive datatype that
// select the exchanged values straight in the field array, and the kind's request and status
// arrays. Built once at start-up after msgp_tables; with one process nothing is built.
#pragma once

#include "state/msgp_state.hpp"

namespace korvel {

// Builds every kind from the neighbour tables for the run's levels (vgrid.nvrt) and tracers
// (param.ntracers). Local to the process (no communication). Returns at once with one process.
void msgp_init();
// The same for `nvrt` levels and `ntracers` tracers.
void msgp_init(int nvrt, int ntracers);

// Neighbour set and lists of an entity class, as an exchange kind sees them.
struct KindLists {
  int n = 0;                            // neighbour count
  const Array1<int>* ranks = nullptr;   // (n) neighbour ranks
  const Array1<int>* rcount = nullptr;  // (n) receive counts
  const Array2<int>* rlist = nullptr;   // (max, n) receive lists
  const Array1<int>* scount = nullptr;  // (n) send counts
  const Array2<int>* slist = nullptr;   // (max, n) send lists
  bool skip_empty = false;  // node and side kinds: nothing is built or posted for a zero count
};
KindLists kind_lists(ExchangeEntity e);

// Sets the fixed description (name, separator, entity, value type) of the 24 kinds; done by
// msgp_init, exposed so that tests can name the kinds without building them.
void msgp_describe_kinds();

// Frees every committed datatype and clears the kinds and tables (tests rebuild them).
void msgp_release();

}  // namespace korvel
