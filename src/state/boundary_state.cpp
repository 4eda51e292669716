#include "state/boundary_state.hpp"

namespace korvel {

BoundaryTables bnd;

}  // namespace korvel
