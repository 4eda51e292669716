// netCDF files through the C interface, behind one small owning handle.
//
// Every call is checked: a failure stops the run through parallel_abort with one free-format
// line made of the caller's message (by default the routine and the netCDF call), the file
// name and the library's error text. Files open for writing are kept in a registry that the
// fatal path closes, so what was written before a stop stays readable.
//
// Orders and origins. Dimension lists (def_var, VarInfo::dims, var_shape) and the vara calls
// use the netCDF interface's order, slowest dimension first, with starts from 0. The slab
// calls take a hyperslab the way the model's arrays are laid out: first index fastest, starts
// from 1, so `zcor`(1..nvrt, 1..np) at record irec is Slab{{1, 1, irec}, {nvrt, np, 1}}. The
// translation between the two lives in this file only.
#pragma once

#include <netcdf.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// A hyperslab in the model's order: first index fastest, starts from 1.
struct Slab {
  std::vector<std::size_t> start;
  std::vector<std::size_t> count;
};

struct NcVarInfo {
  std::string name;
  nc_type type = NC_NAT;
  std::vector<int> dims;  // dimension ids, slowest first
  int natts = 0;
};

struct NcDeflate {
  bool shuffle = false;
  bool deflate = false;
  int level = 0;
};

class NcFile {
 public:
  NcFile() = default;
  ~NcFile();  // closes an open file, ignoring the status (use close() to have it checked)
  NcFile(NcFile&& o) noexcept;
  NcFile& operator=(NcFile&& o) noexcept;
  NcFile(const NcFile&) = delete;
  NcFile& operator=(const NcFile&) = delete;

  // Opens an existing file, read-only or for writing. `routine` names the caller in the
  // default messages; `what` replaces the message of a failed open.
  static NcFile open(const std::string& path, bool write = false, std::string_view routine = {},
                     std::string_view what = {});
  // Creates a file (NC_NETCDF4 alone replaces one of that name) and leaves it in define mode.
  static NcFile create(const std::string& path, int cmode = NC_NETCDF4,
                       std::string_view routine = {}, std::string_view what = {});

  bool is_open() const { return ncid_ >= 0; }
  int id() const { return ncid_; }
  const std::string& path() const { return path_; }

  // Define mode.
  int def_dim(std::string_view name, std::size_t len, std::string_view what = {});
  int def_var(std::string_view name, nc_type type, const std::vector<int>& dims_slowest_first,
              std::string_view what = {});
  void def_var_deflate(int varid, bool shuffle, int level, std::string_view what = {});
  void redef(std::string_view what = {});
  void enddef(std::string_view what = {});

  // Attributes (varid NC_GLOBAL for the file's own).
  void put_att(int varid, std::string_view name, int value, std::string_view what = {});
  void put_att(int varid, std::string_view name, float value, std::string_view what = {});
  void put_att(int varid, std::string_view name, double value, std::string_view what = {});
  void put_att(int varid, std::string_view name, std::string_view text, std::string_view what = {});
  bool has_att(int varid, std::string_view name, std::string_view what = {}) const;
  int get_att_int(int varid, std::string_view name, std::string_view what = {}) const;
  double get_att_double(int varid, std::string_view name, std::string_view what = {}) const;
  std::string get_att_text(int varid, std::string_view name, std::string_view what = {}) const;

  // Inquiry. The find_ forms return nothing when the name is not in the file; the id forms stop.
  std::optional<int> find_dim(std::string_view name, std::string_view what = {}) const;
  std::optional<int> find_var(std::string_view name, std::string_view what = {}) const;
  int dim_id(std::string_view name, std::string_view what = {}) const;
  int var_id(std::string_view name, std::string_view what = {}) const;
  std::size_t dim_len(int dimid, std::string_view what = {}) const;
  std::size_t dim_len(std::string_view name, std::string_view what = {}) const;
  std::string dim_name(int dimid, std::string_view what = {}) const;
  int ndims(std::string_view what = {}) const;
  int nvars(std::string_view what = {}) const;
  int unlimited_dim(std::string_view what = {}) const;  // -1 when there is none
  int format(std::string_view what = {}) const;         // NC_FORMAT_...
  NcVarInfo inq_var(int varid, std::string_view what = {}) const;
  std::vector<std::size_t> var_shape(int varid, std::string_view what = {}) const;  // slowest first
  NcDeflate inq_var_deflate(int varid, std::string_view what = {}) const;

  // Whole variables (the caller's buffer holds every value, netCDF order).
  void get_var(int varid, float* data, std::string_view what = {}) const;
  void get_var(int varid, double* data, std::string_view what = {}) const;
  void get_var(int varid, int* data, std::string_view what = {}) const;
  void put_var(int varid, const float* data, std::string_view what = {});
  void put_var(int varid, const double* data, std::string_view what = {});
  void put_var(int varid, const int* data, std::string_view what = {});

  // Hyperslabs in the interface's order (slowest first, starts from 0).
  void get_vara(int varid, const std::vector<std::size_t>& start,
                const std::vector<std::size_t>& count, float* data, std::string_view what = {}) const;
  void get_vara(int varid, const std::vector<std::size_t>& start,
                const std::vector<std::size_t>& count, double* data, std::string_view what = {}) const;
  void get_vara(int varid, const std::vector<std::size_t>& start,
                const std::vector<std::size_t>& count, int* data, std::string_view what = {}) const;
  void put_vara(int varid, const std::vector<std::size_t>& start,
                const std::vector<std::size_t>& count, const float* data, std::string_view what = {});
  void put_vara(int varid, const std::vector<std::size_t>& start,
                const std::vector<std::size_t>& count, const double* data, std::string_view what = {});
  void put_vara(int varid, const std::vector<std::size_t>& start,
                const std::vector<std::size_t>& count, const int* data, std::string_view what = {});

  // Hyperslabs in the model's order (first index fastest, starts from 1).
  void get_slab(int varid, const Slab& s, float* data, std::string_view what = {}) const;
  void get_slab(int varid, const Slab& s, double* data, std::string_view what = {}) const;
  void get_slab(int varid, const Slab& s, int* data, std::string_view what = {}) const;
  void put_slab(int varid, const Slab& s, const float* data, std::string_view what = {});
  void put_slab(int varid, const Slab& s, const double* data, std::string_view what = {});
  void put_slab(int varid, const Slab& s, const int* data, std::string_view what = {});

  // Writes the file's buffers to disk.
  void sync(std::string_view what = {});
  // Closes the file; a failure stops the run. Closing a closed handle does nothing.
  void close(std::string_view what = {});

  // Stops the run for a failed call with status `status` on this file.
  [[noreturn]] void fail(int status, std::string_view call, std::string_view what) const;

 private:
  friend void close_netcdf_writers() noexcept;
  NcFile(int ncid, std::string path, std::string routine, bool writing);
  void check(int status, std::string_view call, std::string_view what) const {
    if (status != NC_NOERR) fail(status, call, what);
  }
  void release() noexcept;

  int ncid_ = -1;
  bool writing_ = false;
  std::string path_;
  std::string routine_;
};

// Position of the first value of v[0..n) that is not a finite number (n when they all are):
// the readers of netCDF inputs refuse NaN and infinities where they read them.
template <class T>
std::size_t first_non_finite(const T* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return i;
  return n;
}

// Stops the run (message prefix `who`) when record `record` (from 1) of the series variable
// `var` of `path`, held as comps x levels x nodes values with the first fastest, has a value
// that is not finite; the message names the record, node, level and component.
void check_series_record(std::string_view who, const std::string& path, std::string_view var,
                         long long record, const float* values, std::size_t n, int comps,
                         int levels);

// The model-order slab in the interface's order (slowest first, from 0). A start of 0 or a
// rank that does not match stops the run naming `path`.
void slab_to_c_order(const Slab& s, std::vector<std::size_t>& start, std::vector<std::size_t>& count,
                     const std::string& path);

// Files kept open for the whole run (the series that the time step reads on from), by netCDF
// id: keep_netcdf takes over an open file and returns its id; kept_netcdf gives it back (an id
// that is not kept stops the run); close_kept_netcdf closes them all.
int keep_netcdf(NcFile f);
const NcFile& kept_netcdf(int ncid);
void close_kept_netcdf();

// Closes every file open for writing, ignoring the statuses, and leaves their handles closed:
// the fatal path's last service.
void close_netcdf_writers() noexcept;
// Number of files open for writing (for tests).
int netcdf_writers_open();

}  // namespace korvel
