#include "state/vgrid_state.hpp"

namespace korvel {
VgridState vgrid;
}  // namespace korvel
