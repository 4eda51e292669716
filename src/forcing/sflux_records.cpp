/*
 * Reads grid coordinates and single field records on process 0 and shares them with all processes.
 * Both readers size a float buffer on each process, let process 0 compare the variable's shape
 * with the expected grid and fill the buffer, then broadcast it; widen turns it into a double
 * array indexed from 1. All processes must therefore call with the same nx and ny, or the
 * broadcast lengths differ. Coordinates are tested for finite values before they are sent, records
 * are passed on as stored.
 */
#include "forcing/sflux_records.hpp"

#include <mpi.h>

#include <netcdf.h>

#include "runtime/abort.hpp"
#include "runtime/netcdf_file.hpp"
#include "state/parallel_state.hpp"

namespace korvel {

namespace {

// Lengths of a variable's dimensions as one free-format text, slowest first.
std::string lengths_text(const std::vector<std::size_t>& shape) {
  std::string s = "(";
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (k > 0) s += ", ";
    s += std::to_string(shape[k]);
  }
  return s + ")";
}

// Sends process 0's buffer to every process.
void broadcast_floats(std::vector<float>& buf, const std::string& file, const std::string& var) {
  if (par.nproc <= 1) return;
  // Every buffer must already have its full size, since a broadcast does not carry the length.
  const int rc = MPI_Bcast(buf.data(), static_cast<int>(buf.size()), MPI_FLOAT, 0, par.comm);
  if (rc != MPI_SUCCESS) abort_ff_mpi(rc, "sflux: broadcast of", var, "of", file, "failed");
}

void widen(const std::vector<float>& buf, Array2<double>& values, int nx, int ny) {
  // An array that already holds the right number of values is reused without a new allocation.
  if (values.size() != static_cast<std::int64_t>(nx) * ny) values.resize(nx, ny);
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i)
      values(i, j) = static_cast<double>(buf[static_cast<std::size_t>(j - 1) * nx + (i - 1)]);
}

std::size_t slab_size(int nx, int ny) {
  // The factors are widened before the product, so it is not formed in int; a size of zero or less
  // gives an empty buffer.
  return nx > 0 && ny > 0 ? static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) : 0;
}

// Every grid coordinate must be a number: the first one that is not (i fastest, then j) stops
// the run, naming the file, the variable and the point.
void check_finite(const std::vector<float>& buf, const std::string& file, const std::string& var,
                  int nx) {
  const std::size_t k = first_non_finite(buf.data(), buf.size());
  if (k == buf.size()) return;
  // Record 0 leaves the record out of the message, and the offset k becomes a point number from 1.
  abort_non_finite(file, var, 0, static_cast<int>(k) + 1, nx, buf[k]);
}

}  // namespace

void abort_non_finite(const std::string& file, const std::string& var, int record, int point,
                      int nx, double value) {
  // The point number counts from 1 with i fastest: with nx = 4, point 7 gives i = 6 % 4 + 1 = 3
  // and j = 6 / 4 + 1 = 2.
  abort_ff("sflux: variable " + var + " of " + file +
               (record > 0 ? ", record " + std::to_string(record) : std::string()) +
               ", at point (i, j) = (" + std::to_string((point - 1) % nx + 1) + ", " +
               std::to_string((point - 1) / nx + 1) + ") is not finite:",
           value);
}

void check_netcdf_status(int status, const std::string& file, std::string_view what) {
  if (status != NC_NOERR) abort_ff(what, file, nc_strerror(status));
}

void read_grid_coord(const std::string& file, const std::string& var, Array2<double>& values,
                     int nx, int ny) {
  std::vector<float> buf;
  alloc_or_abort("allocation error in: read_grid_coord; for: " + var,
                 [&] { buf.assign(slab_size(nx, ny), 0.0f); });
  if (par.myrank == 0) {
    const std::string what = "read_grid_coord: variable " + var;
    NcFile f = NcFile::open(file, false, "read_grid_coord");
    const int id = f.var_id(var, what);
    const std::vector<std::size_t> shape = f.var_shape(id, what);
    // Both lengths are compared in order, because a transposed variable has the same number of
    // values and would otherwise be read into the wrong points.
    if (shape.size() != 2 || shape[0] != static_cast<std::size_t>(ny) ||
        shape[1] != static_cast<std::size_t>(nx))
      abort_ff("sflux: variable", var, "of", file, "has lengths", lengths_text(shape),
               "; expected", lengths_text({static_cast<std::size_t>(ny),
                                           static_cast<std::size_t>(nx)}));
    if (!buf.empty()) f.get_var(id, buf.data(), what);
    f.close(what);
    // Tested before the broadcast, so a bad coordinate is reported once, by process 0.
    check_finite(buf, file, var, nx);
  }
  broadcast_floats(buf, file, var);
  widen(buf, values, nx, ny);
}

void read_field_record_raw(const std::string& file, const std::string& var, int nx, int ny,
                           int record, std::vector<float>& buf) {
  alloc_or_abort("allocation error in: read_field_record; for: " + var,
                 [&] { buf.assign(slab_size(nx, ny), 0.0f); });
  if (par.myrank == 0) {
    const std::string what = "read_field_record: variable " + var;
    NcFile f = NcFile::open(file, false, "read_field_record");
    const int id = f.var_id(var, what);
    const std::vector<std::size_t> shape = f.var_shape(id, what);
    if (shape.size() != 3 || shape[1] != static_cast<std::size_t>(ny) ||
        shape[2] != static_cast<std::size_t>(nx))
      abort_ff("sflux: variable", var, "of", file, "has lengths", lengths_text(shape),
               "; expected (records,", ny, ",", nx, ")");
    // The test for record < 1 comes first; a negative number cast to std::size_t would turn into a
    // huge one.
    if (record < 1 || static_cast<std::size_t>(record) > shape[0])
      abort_ff("sflux: record", record, "of variable", var, "of", file, "is outside its",
               shape[0], "records");
    // Starts and counts run fastest dimension first and starts count from 1, the reverse of
    // `shape`. Record 3 of a grid with nx = 4 and ny = 2 has starts 1, 1, 3 and counts 4, 2, 1.
    const Slab s{{1, 1, static_cast<std::size_t>(record)},
                 {static_cast<std::size_t>(nx), static_cast<std::size_t>(ny), 1}};
    if (!buf.empty()) f.get_slab(id, s, buf.data(), what);
    f.close(what);
  }
  broadcast_floats(buf, file, var);
}

void read_field_record(const std::string& file, const std::string& var, Array2<double>& values,
                       int nx, int ny, int record) {
  std::vector<float> buf;
  // The broadcast happens inside this call, so the widening runs on each process from the same
  // floats.
  read_field_record_raw(file, var, nx, ny, record, buf);
  widen(buf, values, nx, ny);
}

}  // namespace korvel
