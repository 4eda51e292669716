// Phases of the horizontal-grid set-up that are not built yet. Each moves to its own file
// (ownership.cpp, numbering.cpp, ...) when it is written.
#include "grid/hgrid.hpp"

namespace korvel {
}  // namespace korvel
