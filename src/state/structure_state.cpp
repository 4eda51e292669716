#include "state/structure_state.hpp"

namespace korvel {
StructureTable hyd;
}  // namespace korvel
