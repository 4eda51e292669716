#pragma once

namespace korvel {

// Ends the run on this process: end-of-run files, the completion line, closes units 1..2000.
void model_finalize();

}  // namespace korvel
