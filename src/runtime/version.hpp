// The program's version text ("v" and the project version), shared by the version line and
// the global attributes of the output files.
#pragma once

#include <string_view>

namespace korvel {

std::string_view korvel_version();

}  // namespace korvel
