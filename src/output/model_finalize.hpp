#pragma once

namespace korvel {

// Ends the run on this process: the diffusion warning, the maxima files, the release of the
// hydraulic structures, the close of the output file, a barrier, then process 0's completion
// line; closes units 1..2000.
void model_finalize();

// "outputs/maxelev_<rank>" and "outputs/maxdahv_<rank>" of the resident nodes.
void write_maxima_files();

}  // namespace korvel
