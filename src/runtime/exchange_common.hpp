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
