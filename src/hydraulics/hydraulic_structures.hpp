// Hydraulic structures: the structure table and its life cycle.
//
//   load_structures("hydraulics.in")   every process, at start-up
//   release_structures()               the end of the run
#pragma once

#include <string>

namespace korvel {

// Reads the structure definitions of `file` into hyd.nhtblocks, hyd.block_nudge and
// hyd.htblocks (every record starts at its initial values). Each numbered item of the file is
// one record of values, so further values on its line are ignored and a value missing from
// it is taken from the next line. Stops the run on "MAIN: wrong block_nudge", on fewer than
// two node pairs, on an unknown type keyword, and on any value out of range: a negative
// count, a structure index outside 1..nhtblocks or given twice, a node number outside
// 1..np_global, a name that is empty, longer than 32 characters or holds "/" or a control
// character (the name names the structure's series file in the working directory).
void load_structures(const std::string& file);

// Releases the structure table, the node pairs and child record of every structure, the
// parsed series and the exchange datatypes (no message, no failure). Called once by the end
// of the run when ihydraulics is not 0.
void release_structures();

// The structure's name without its trailing blanks.
std::string structure_name(const std::string& padded);

}  // namespace korvel
