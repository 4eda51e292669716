#include "state/weno_state.hpp"

namespace korvel {
WenoTables weno;
}  // namespace korvel
