#include "state/msgp_state.hpp"

namespace korvel {
MsgpState msgp;
}  // namespace korvel
