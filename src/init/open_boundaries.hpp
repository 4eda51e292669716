// Phase 12 of the initialisation: the boundary set-up "bctides.in" (tidal-potential
// constituents with the node latitudes of "hgrid.ll", boundary forcing frequencies, and per
// open segment its elevation, flow and tracer kinds with their constant or harmonic values),
// the counts of the segments and nodes of each series kind, and the opening of the per-tracer
// text series. The routine itself, init_open_boundaries, is declared with the other phases in
// init/init_phases.hpp.
//
// "bctides.in" is read line by line: every read takes one line and the values listed for it,
// ignoring the rest of that line; a line with too few or malformed values stops the run naming
// the file, the line and what was expected (the read never goes on to the next line).
#pragma once

#include <string>

namespace korvel {

// Name of the text series of the tracer at position `pos` (1-based) of module `m`:
// tr_modname(m) + "_" + pos + ".th".
std::string tracer_series_name(int m, int pos);

}  // namespace korvel
