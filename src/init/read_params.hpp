// The parameter phase of the initialisation: every key of "param.in" in its fixed order.
#pragma once

namespace korvel {

// Reads and checks every key of "param.in" into `param` and `init_local`, sets up the
// tracer-module table and the output switches, and writes the parameter lines of the run log
// (process 0). The first failing check stops the run through parallel_abort. Both structs are
// reset first, so keys of features that are off hold 0 (ibdef 1).
void read_params();

// The name of the parameter file.
inline constexpr const char* param_file = "param.in";

}  // namespace korvel
