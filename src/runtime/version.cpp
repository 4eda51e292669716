#include "runtime/version.hpp"

namespace korvel {

// KORVEL_VERSION comes from the project version in CMakeLists.txt.
std::string_view korvel_version() { return KORVEL_VERSION; }

}  // namespace korvel
