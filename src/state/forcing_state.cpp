#include "state/forcing_state.hpp"

namespace korvel {
ForcingState sflux;
}  // namespace korvel
