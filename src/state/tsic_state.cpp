#include "state/tsic_state.hpp"

namespace korvel {
TsicProfile tsic;
}  // namespace korvel
