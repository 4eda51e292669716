// The process-wide instance of the turbulence closure constants.
#include "state/closure_state.hpp"

namespace korvel {

ClosureConstants gls;

}  // namespace korvel
