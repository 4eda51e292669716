#include "hydraulics/hydraulic_structures.hpp"

namespace korvel {

// The structure table arrives with the reader of "hydraulics.in"; until then there is nothing
// to release.
void release_structures() {}

}  // namespace korvel
