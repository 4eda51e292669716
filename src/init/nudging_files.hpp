// The tracer nudging series files ("_nu.nc"), opened by the nudging set-up (phase 20) and kept
// open for the run among the kept netCDF files: the start-up reads their first records
// (phase 27), the time step the later ones. nud.ncid_nudge(m) holds the id of module m's file.
#pragma once

#include "runtime/netcdf_file.hpp"

namespace korvel {

// The open file of tracer module m (1..11); stops the run when the module has none.
const NcFile& nudging_file(int m);

}  // namespace korvel
