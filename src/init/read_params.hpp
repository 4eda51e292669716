// The parameter phase of the initialisation: every key of "param.in" in its fixed order.
#pragma once

#include <string>
#include <vector>

namespace korvel {

// Reads and checks every key of "param.in" into `param` and `init_local`, sets up the
// tracer-module table and the output switches, and writes the parameter lines of the run log
// (process 0). The first failing check stops the run through parallel_abort. Both structs are
// reset first, so keys of features that are off hold 0 (ibdef 1). A line of "param.in" whose key
// no setting reads gets one warning on process 0, in the run log and the warning file.
void read_params();

// Every key that read_params can look up under some setting (the per-module keys and output
// switches from the tables that read_params sets up).
std::vector<std::string> param_keys();

// The name of the parameter file.
inline constexpr const char* param_file = "param.in";

}  // namespace korvel
