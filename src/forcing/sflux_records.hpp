// Field records of the atmospheric datasets: process 0 reads a two-dimensional slab of single
// precision values from a dataset file and broadcasts it; every process widens it to doubles.
// Both readers are collective over the model communicator. Every netCDF status is checked: a
// failure stops the run with the library's text, the file and the variable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state/array.hpp"

namespace korvel {

// Stops the run with the netCDF library's text for `status` (not NC_NOERR), naming the file
// and what was being done.
void check_netcdf_status(int status, const std::string& file, std::string_view what);

// Stops the run for a value of `var` of `file` that is not finite, at input point `point`
// (from 1, i fastest, nx points to a row) of record `record` (0 for a grid coordinate).
[[noreturn]] void abort_non_finite(const std::string& file, const std::string& var, int record,
                                   int point, int nx, double value);

// The whole two-dimensional variable `var` ("lon", "lat") of `file` into values(nx, ny), i
// fastest. The variable must be two-dimensional with lengths (ny, nx), slowest first, and
// every value a number.
void read_grid_coord(const std::string& file, const std::string& var, Array2<double>& values,
                     int nx, int ny);

// Record `record` (from 1) of the field `var` of `file` into values(nx, ny). The field must be
// three-dimensional, (record, ny, nx) slowest first, with the record in range.
void read_field_record(const std::string& file, const std::string& var, Array2<double>& values,
                       int nx, int ny, int record);

// The same record as read_field_record, left in single precision (nx * ny values, i fastest).
// Its values are not checked here: a dataset may hold NaN where no model node takes its value
// (the callers check the points that matter, sflux_dataset::checked_points).
void read_field_record_raw(const std::string& file, const std::string& var, int nx, int ny,
                           int record, std::vector<float>& buf);

}  // namespace korvel
