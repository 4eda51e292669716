// Phases of the horizontal-grid set-up that are not built yet. Each moves to its own file
// (ownership.cpp, numbering.cpp, ...) when it is written.
#include "grid/hgrid.hpp"

namespace korvel {

void hgrid_build_second_tier() {}
void hgrid_build_sides() {}
void hgrid_build_boundaries() {}
void hgrid_write_preprocessing_files() {}

}  // namespace korvel
