// Phase 28 of the initialisation: the open-boundary time series, positioned at the start time
// (`run.time`: 0 on a cold start, the restart time on a hot start). In this order: "elev.th",
// "flux.th", the per-tracer text series (opened by the boundary set-up), the size check of
// `ath2`, "elev2D.th.nc", "uv3D.th.nc" and each module's "_3D.th.nc". Text series go through
// the one text-series procedure (runtime/text_series.hpp) and stay open by handle; netCDF
// series go through read_boundary_nc_series below and stay open by id. The routine itself,
// init_boundary_series, is declared with the other phases in init/init_phases.hpp.
#pragma once

#include <string>

namespace korvel {

// The messages of one use of the netCDF series procedure.
struct NcSeriesMessages {
  const char* open;      // the file cannot be opened
  const char* nodes;     // "nOpenBndNodes" missing or of another length
  const char* dt_id;     // no variable "time_step"
  const char* dt_read;   // "time_step" not read (or not one value)
  const char* dt_wrong;  // interval below dt
  const char* ts_id;     // no variable "time_series" (or of another shape)
  const char* rec1;      // first held record not read
  const char* rec2;      // second held record not read
};

// What one netCDF series holds: its node count, level and component extents, and where its
// components go in `ath2`(comp_first.., level, node, record, slot).
struct NcSeriesUse {
  std::string path;
  int nodes = 0;
  int levels = 1;
  int comps = 1;
  int comp_first = 1;
  int slot = 1;
};

// Opens the series read-only, checks "nOpenBndNodes" and "time_step" (one value, not below
// dt), and returns the record interval; the file's id is returned in `ncid` (kept open).
double open_boundary_nc_series(const NcSeriesUse& u, const NcSeriesMessages& msg, double dt,
                               int& ncid);
// Reads records n + 1 and n + 2 (1-based) of "time_series" into record slots 1 and 2 of
// `ath2` after checking its four dimensions (time, nodes, levels, components).
void read_boundary_nc_records(const NcSeriesUse& u, const NcSeriesMessages& msg, int ncid,
                              long long n);

}  // namespace korvel
