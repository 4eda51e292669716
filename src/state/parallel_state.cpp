/*
 * Defines the process's single parallel context, starting from its header defaults.
 */
#include "state/parallel_state.hpp"

namespace korvel {
ParallelContext par;
}
