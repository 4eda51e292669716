// The node-file readers moved to the runtime layer (the forcing reads node files too).
#pragma once

#include "runtime/node_files.hpp"
