// The one exchange mechanism behind the 24 exchange routines (internal to the runtime).
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/msgp_state.hpp"

namespace korvel {

// One exchange of kind k with message tag `tag`: posts a receive into `rbuf` from every
// neighbour, then a send from `sbuf` to every neighbour (node and side kinds skip a zero
// count), then waits for all receives and for all sends. `routine` prefixes the failure
// messages. `nvalues` (values in the array) and `lead` (values per entity of its layout) are
// checked against the kind when they are not negative.
void exchange_run(ExchangeKind& k, int tag, const char* routine, void* rbuf, const void* sbuf,
                  std::int64_t nvalues, std::int64_t lead);
// One array of an exchange of several: its kind, tag, routine name (for the messages) and
// array, with the values and values per entity checked as exchange_run checks them.
struct ExchangePart {
  ExchangeKind* kind;
  int tag;
  const char* routine;
  void* buf;
  std::int64_t nvalues, lead;
};
// The exchanges of several arrays over the same neighbour set in one round: every receive of
// every part is posted, then every send, then one wait for all receives and one for all sends.
// Parts of the same kind and tag to the same neighbour are matched in the order given (the
// messages between two processes with one tag do not overtake one another). The failure
// messages name the first part's routine.
void exchange_run_parts(const ExchangePart* parts, int nparts);
// The checks of exchange_run alone: the kind is built and the array fits it.
void exchange_check(const ExchangeKind& k, const char* routine, std::int64_t nvalues,
                    std::int64_t lead);

// Values per entity of an array laid out (..., entity): the product of all but the last extent.
template <class T, int R>
std::int64_t leading_extent(const Array<T, R>& a) {
  std::int64_t p = 1;
  for (int d = 1; d < R; ++d) p *= a.extent(d);
  return p;
}

}  // namespace korvel
