// The per-process netCDF output files: header, records, sync and close.
//
// Every process writes its resident items, in local numbering, to
// "outputs/kvlout_<rank>_<ifile>.nc", one file per output period. fill_nc_header creates the
// file of the current `run.ifile`; writeout_nc adds one record of one field, defining the
// variable the first time the current file sees its name.
#pragma once

#include <string>
#include <string_view>

#include "runtime/netcdf_file.hpp"
#include "state/array.hpp"

namespace korvel {

// Module state of the open output file.
struct OutputFileState {
  NcFile file;                 // the open output file (closed before the first header)
  int dim_node = -1, dim_face = -1, dim_edge = -1, dim_four = -1;
  int dim_layers = -1, dim_one = -1, dim_two = -1, dim_time = -1;
  int var_time = -1;           // "time"
  std::string num_text;        // `ifile` as text, left-adjusted
  int num_text_len = 0;        // its length
  // Deflate of the fields with levels; a benchmark switch (the model always compresses them).
  bool deflate_layers = true;
};

extern OutputFileState outfile;

// What an output variable holds, written as its attributes "long_name", "units" and, where the
// CF conventions name the quantity, "standard_name" when the variable is defined. A field of
// two components also gets "components", which says that index 1 of the dimension "two" is the
// x component and index 2 the y component (eastward and northward with ics = 2).
struct FieldInfo {
  std::string_view long_name;
  std::string_view units;
  std::string_view standard_name;  // empty: none
};

// "outputs/kvlout_" + rank (at least four digits) + "_" + ifile + ".nc".
std::string output_file_name(int rank, int ifile);

// iopt 1 first closes the open file; then (any iopt) the file of `run.ifile` is created with
// its eight dimensions and "time", and left open in data mode. "time" gets its units (seconds
// since the start of the run, in universal time, from start_year .. start_hour and utc_start),
// and the file global attributes that name the program, its version and the process.
void fill_nc_header(int iopt);

// One record of a field at step `run.it` (nothing when it is no multiple of nspool).
// `data` (and `data2` for a two-component field) are column-major (rows, columns) arrays:
// rows = nvrt for fields with levels (i23d 2, 3, 5, 6, 8, 9), 1 without; only the first np,
// ne or ns columns (the resident items) are written. `varid` is the caller's id of the field,
// set here whenever the field is defined or found. `info` gives the variable's attributes when
// it is defined.
void writeout_nc(int& varid, std::string_view name, int i23d, int rows, int columns,
                 const double* data, const double* data2 = nullptr, const FieldInfo& info = {});
// The same for fields held in the model's arrays: (rows, columns) tables, or one value per item.
void writeout_nc(int& varid, std::string_view name, int i23d, const Array2<double>& data,
                 const FieldInfo& info = {});
void writeout_nc(int& varid, std::string_view name, int i23d, const Array2<double>& data,
                 const Array2<double>& data2, const FieldInfo& info = {});
void writeout_nc(int& varid, std::string_view name, int i23d, const Array1<double>& data,
                 const FieldInfo& info = {});
void writeout_nc(int& varid, std::string_view name, int i23d, const Array1<double>& data,
                 const Array1<double>& data2, const FieldInfo& info = {});

// "seconds since YYYY-MM-DD hh:mm:ss", the start of the run in universal time: start_hour +
// utc_start hours after the start of the day start_year-start_month-start_day (proleptic
// Gregorian calendar, to the nearest second; a month, day or hour beyond its range carries
// over). "seconds" alone when that start is not finite or its year lies outside 1 .. 9999.
std::string time_units(int start_year, int start_month, int start_day, double start_hour,
                       double utc_start);

// Writes the open output file's records to disk (after the records of an output step), so
// that they survive a stop of the job by another process.
void sync_output_file();
// Closes the open output file; a failure stops the run.
void close_output_file();

}  // namespace korvel
