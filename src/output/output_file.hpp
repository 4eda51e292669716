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

// "outputs/kvlout_" + rank (at least four digits) + "_" + ifile + ".nc".
std::string output_file_name(int rank, int ifile);

// iopt 1 first closes the open file; then (any iopt) the file of `run.ifile` is created with
// its eight dimensions and "time", and left open in data mode.
void fill_nc_header(int iopt);

// One record of a field at step `run.it` (nothing when it is no multiple of nspool).
// `data` (and `data2` for a two-component field) are column-major (rows, columns) arrays:
// rows = nvrt for fields with levels (i23d 2, 3, 5, 6, 8, 9), 1 without; only the first np,
// ne or ns columns (the resident items) are written. `varid` is the caller's id of the field,
// set here whenever the field is defined or found.
void writeout_nc(int& varid, std::string_view name, int i23d, int rows, int columns,
                 const double* data, const double* data2 = nullptr);
// The same for fields held in the model's arrays: (rows, columns) tables, or one value per item.
void writeout_nc(int& varid, std::string_view name, int i23d, const Array2<double>& data);
void writeout_nc(int& varid, std::string_view name, int i23d, const Array2<double>& data,
                 const Array2<double>& data2);
void writeout_nc(int& varid, std::string_view name, int i23d, const Array1<double>& data);
void writeout_nc(int& varid, std::string_view name, int i23d, const Array1<double>& data,
                 const Array1<double>& data2);

// Writes the open output file's records to disk (after the records of an output step), so
// that they survive a stop of the job by another process.
void sync_output_file();
// Closes the open output file; a failure stops the run.
void close_output_file();

}  // namespace korvel
