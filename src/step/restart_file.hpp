// Per-process restart files of the time step.
#pragma once

#include <string>

namespace korvel {

// "outputs/hotstart_" + rank (at least four digits) + "_" + it + ".nc".
std::string restart_file_name(int rank, int it);

// Writes the restart file of this process's current state to `path` (netCDF-4, replacing a
// file of that name): the 14 dimensions "nResident_node", "nResident_elem", "nResident_side",
// "nVert", "ntracers", "one", "three", "two", "four" .. "nine"; the 19 variables "time", "it",
// "ifile", "idry_e", "idry_s", "idry", "eta2", "we", "tr_el", "su2", "sv2", "tr_nd", "tr_nd0",
// "q2", "xl", "dfv", "dfh", "dfq1", "dfq2" of the resident items (item, then level, then
// tracer fastest); then "eta_init" and, with the heat budget, the seven surface-flux results of
// the current forcing interval. No attributes. Every failure stops the run naming the file.
void write_restart_file(const std::string& path);

}  // namespace korvel
