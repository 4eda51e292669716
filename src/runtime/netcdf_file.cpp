/*
 * Wraps the netCDF C library in an owning handle whose failures end the run with a message naming
 * the file, instead of returning a status. A handle comes from open or create, is moved rather
 * than shared, and gives up its id on close or destruction. Handles opened for writing are also
 * listed by id in a process-wide table, so that close_netcdf_writers can close them from outside.
 * A new file goes through definitions, then enddef, then data. Slab calls turn Fortran-style
 * positions into the library's order and pass on to the vara calls. A second table owns files that
 * must outlive the routine that opened them.
 */
#include "runtime/netcdf_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "runtime/abort.hpp"

namespace korvel {

namespace {

// Files open for writing: the handle of each, by netCDF id. The table is never destroyed:
// handles with static storage (the output file) are destroyed at exit after any function-local
// static would be, and must still find it.
std::map<int, NcFile*>& writers() {
  static auto* w = new std::map<int, NcFile*>;
  return *w;
}

// The C library needs zero-terminated names, which a string_view does not promise. The copy is a
// temporary that lives to the end of the full expression, long enough for the call that uses its
// c_str().
std::string str(std::string_view s) { return std::string(s); }

[[noreturn]] void fail_on(const std::string& path, int status, std::string_view what) {
  abort_ff(what, path, nc_strerror(status));
}

// The text of a failed open or create. A positive status is a system error; the netCDF-4
// layer returns one fixed code (EACCES, "Permission denied") for every failure of the HDF5
// file call, so the system's own error of that call, when it left one, says what went wrong.
std::string open_error_text(int status, int sys_errno) {
  // strerror is taken only when both hold: a positive status and an errno left by the call. With
  // errno still 0 it would report success for a failed open, so the library's text is used then,
  // as it is for netCDF's own negative codes.
  if (status > 0 && sys_errno != 0) return std::strerror(sys_errno);
  return nc_strerror(status);
}

}  // namespace

// A Slab lists the fastest dimension first and counts from 1; the library wants the slowest first
// and counts from 0. Start {3, 1, 5} with count {10, 2, 1} becomes start {4, 0, 2} with count {1,
// 2, 10}. The output vectors are overwritten, so they must not be the slab's own. A slab of rank 0
// gives two empty vectors.
void slab_to_c_order(const Slab& s, std::vector<std::size_t>& start, std::vector<std::size_t>& count,
                     const std::string& path) {
  const std::size_t n = s.start.size();
  if (s.count.size() != n) abort_ff("netCDF hyperslab: start and count differ in rank", path);
  start.assign(n, 0);
  count.assign(n, 0);
  for (std::size_t k = 0; k < n; ++k) {
    // Checked before the subtraction below: a start of 0 would otherwise become a huge unsigned
    // offset.
    if (s.start[k] < 1) abort_ff("netCDF hyperslab: starts count from 1", path);
    start[n - 1 - k] = s.start[k] - 1;
    count[n - 1 - k] = s.count[k];
  }
}

// Stops the run at the first value that is not finite and turns its flat index into a place in the
// record. The component runs fastest, then the level, then the node. With 2 components and 3
// levels, index 15 is node 15/6+1 = 3, level (15/2)%3+1 = 2, component 15%2+1 = 2.
void check_series_record(std::string_view who, const std::string& path, std::string_view var,
                         long long record, const float* values, std::size_t n, int comps,
                         int levels) {
  const std::size_t i = first_non_finite(values, n);
  // An index equal to n means that no bad value was found; comps and levels are used as divisors
  // only past this point.
  if (i == n) return;
  const std::size_t c = static_cast<std::size_t>(comps), l = static_cast<std::size_t>(levels);
  abort_ff(str(who) + ": " + path + ": " + str(var) + " at record " + std::to_string(record) +
               ", node " + std::to_string(i / (c * l) + 1) + ", level " +
               std::to_string(i / c % l + 1) + ", component " + std::to_string(i % c + 1) +
               " is not finite:",
           values[i]);
}

// Closes the files still open for writing and leaves their handles empty, so a later close() or
// destructor on them does nothing. Close statuses are ignored, since a noexcept function has no
// way to report them.
void close_netcdf_writers() noexcept {
  auto& w = writers();
  for (const auto& [id, file] : w) {
    nc_close(id);
    // Set directly rather than through release(), which would erase from the table while this loop
    // walks it.
    file->ncid_ = -1;
  }
  w.clear();
}

int netcdf_writers_open() { return static_cast<int>(writers().size()); }

// Takes ownership of an id that is already open. The table stores the address of this object, so a
// handle that changes place must register again, as both move operations do.
NcFile::NcFile(int ncid, std::string path, std::string routine, bool writing)
    : ncid_(ncid), writing_(writing), path_(std::move(path)), routine_(std::move(routine)) {
  if (writing_) writers()[ncid_] = this;
}

// A failure of nc_close is dropped here. Data may still be flushed at that moment, so code that
// must know its output was written calls close() first.
NcFile::~NcFile() {
  if (ncid_ >= 0) {
    // release() sets ncid_ to -1, so the id is saved for nc_close.
    const int id = ncid_;
    release();
    nc_close(id);
  }
}

// The source is left with id -1 and will close nothing. For a writer the table entry under this id
// is pointed at the new object; the key is already there, so nothing is allocated inside this
// noexcept function.
NcFile::NcFile(NcFile&& o) noexcept
    : ncid_(std::exchange(o.ncid_, -1)), writing_(o.writing_), path_(std::move(o.path_)),
      routine_(std::move(o.routine_)) {
  if (writing_ && ncid_ >= 0) writers()[ncid_] = this;
}

// A file this handle already owns is closed before the other is taken over. That has to come
// before the members are replaced, because release() reads the old ncid_ and writing_ to find the
// table entry.
NcFile& NcFile::operator=(NcFile&& o) noexcept {
  if (this != &o) {
    if (ncid_ >= 0) {
      const int id = ncid_;
      release();
      nc_close(id);
    }
    ncid_ = std::exchange(o.ncid_, -1);
    writing_ = o.writing_;
    path_ = std::move(o.path_);
    routine_ = std::move(o.routine_);
    if (writing_ && ncid_ >= 0) writers()[ncid_] = this;
  }
  return *this;
}

// Gives up the id without closing the file; the caller must have kept a copy. The entry is erased
// before ncid_ is reset, since ncid_ is its key.
void NcFile::release() noexcept {
  if (writing_) writers().erase(ncid_);
  ncid_ = -1;
}

// A caller's own text in what replaces the default message completely. Otherwise the message is
// the library call, preceded by the routine's name when one was given: routine "rd" and call
// "nc_sync" give "rd: nc_sync".
void NcFile::fail(int status, std::string_view call, std::string_view what) const {
  if (!what.empty()) fail_on(path_, status, what);
  std::string msg = routine_.empty() ? str(call) : routine_ + ": " + str(call);
  fail_on(path_, status, msg);
}

NcFile NcFile::open(const std::string& path, bool write, std::string_view routine,
                    std::string_view what) {
  const std::string msg = what.empty() ? (routine.empty() ? "" : str(routine) + ": ") + "nc_open"
                                       : str(what);
  // A FIFO would block the library's open for ever and a device would be read without end:
  // only regular files (or links to them) are opened, as for the text inputs.
  struct stat st {};
  // A path that stat cannot reach is let through, so that nc_open reports the missing file with
  // its own error.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    abort_ff(msg, path, "is not a regular file");
  int id = -1;
  // Cleared first, because a successful call need not reset errno and a stale value would be taken
  // for the cause. It is copied right after the call, before string or library work can change it.
  errno = 0;
  const int status = nc_open(path.c_str(), write ? NC_WRITE : NC_NOWRITE, &id);
  const int sys_errno = errno;
  // A file the library could not open (a damaged one among them) is not touched again, nor are
  // the other files: the run stops here, with the library's text.
  if (status != NC_NOERR) abort_ff(msg, path, open_error_text(status, sys_errno));
  return NcFile(id, path, str(routine), write);
}

// cmode goes to nc_create unchanged, so the caller decides on the format and on whether an
// existing file may be overwritten. The handle counts as a writer and the file starts in define
// mode.
NcFile NcFile::create(const std::string& path, int cmode, std::string_view routine,
                      std::string_view what) {
  int id = -1;
  errno = 0;
  const int status = nc_create(path.c_str(), cmode, &id);
  const int sys_errno = errno;
  if (status != NC_NOERR) {
    std::string msg = what.empty() ? (routine.empty() ? "" : str(routine) + ": ") + "nc_create"
                                   : str(what);
    abort_ff(msg, path, open_error_text(status, sys_errno));
  }
  return NcFile(id, path, str(routine), true);
}

// ---- define mode ----

int NcFile::def_dim(std::string_view name, std::size_t len, std::string_view what) {
  int id = -1;
  check(nc_def_dim(ncid_, str(name).c_str(), len, &id), "nc_def_dim " + str(name), what);
  return id;
}

// Dimension ids are given slowest first, the reverse of a Slab. An empty list defines a scalar.
int NcFile::def_var(std::string_view name, nc_type type, const std::vector<int>& dims,
                    std::string_view what) {
  int id = -1;
  check(nc_def_var(ncid_, str(name).c_str(), type, static_cast<int>(dims.size()), dims.data(), &id),
        "nc_def_var " + str(name), what);
  return id;
}

// Compression is switched on whatever the level. The library accepts this for netCDF-4 files,
// after def_var and before the variable's data is written.
void NcFile::def_var_deflate(int varid, bool shuffle, int level, std::string_view what) {
  check(nc_def_var_deflate(ncid_, varid, shuffle ? 1 : 0, 1, level), "nc_def_var_deflate", what);
}

// Classic-format files take new definitions only in define mode and data only outside it, so redef
// and enddef must bracket later additions.
void NcFile::redef(std::string_view what) { check(nc_redef(ncid_), "nc_redef", what); }
void NcFile::enddef(std::string_view what) { check(nc_enddef(ncid_), "nc_enddef", what); }

// ---- attributes ----

void NcFile::put_att(int varid, std::string_view name, int value, std::string_view what) {
  // The stored type follows the overload chosen by the argument: an int is written as NC_INT, a
  // float as NC_FLOAT and a double as NC_DOUBLE.
  check(nc_put_att_int(ncid_, varid, str(name).c_str(), NC_INT, 1, &value),
        "nc_put_att " + str(name), what);
}
void NcFile::put_att(int varid, std::string_view name, float value, std::string_view what) {
  check(nc_put_att_float(ncid_, varid, str(name).c_str(), NC_FLOAT, 1, &value),
        "nc_put_att " + str(name), what);
}
void NcFile::put_att(int varid, std::string_view name, double value, std::string_view what) {
  check(nc_put_att_double(ncid_, varid, str(name).c_str(), NC_DOUBLE, 1, &value),
        "nc_put_att " + str(name), what);
}
void NcFile::put_att(int varid, std::string_view name, std::string_view text, std::string_view what) {
  // The length is passed explicitly and no terminating zero is stored, so empty text makes an
  // attribute of length 0.
  check(nc_put_att_text(ncid_, varid, str(name).c_str(), text.size(), text.data()),
        "nc_put_att " + str(name), what);
}

bool NcFile::has_att(int varid, std::string_view name, std::string_view what) const {
  int id = -1;
  const int st = nc_inq_attid(ncid_, varid, str(name).c_str(), &id);
  // Only "no such attribute" counts as absent; other statuses go to check, so that a real error is
  // not mistaken for a missing attribute.
  if (st == NC_ENOTATT) return false;
  check(st, "nc_inq_attid " + str(name), what);
  return true;
}

int NcFile::get_att_int(int varid, std::string_view name, std::string_view what) const {
  std::size_t len = 0;
  check(nc_inq_attlen(ncid_, varid, str(name).c_str(), &len), "nc_inq_attlen " + str(name), what);
  // The library writes as many values as the attribute holds, and there is room for one. A longer
  // attribute would run past v, and an empty one would leave the 0 to pass for a value read.
  if (len != 1) fail(NC_EBADTYPE, "attribute " + str(name) + " is not one value", what);
  int v = 0;
  check(nc_get_att_int(ncid_, varid, str(name).c_str(), &v), "nc_get_att " + str(name), what);
  return v;
}

double NcFile::get_att_double(int varid, std::string_view name, std::string_view what) const {
  std::size_t len = 0;
  check(nc_inq_attlen(ncid_, varid, str(name).c_str(), &len), "nc_inq_attlen " + str(name), what);
  if (len != 1) fail(NC_EBADTYPE, "attribute " + str(name) + " is not one value", what);
  double v = 0;
  check(nc_get_att_double(ncid_, varid, str(name).c_str(), &v), "nc_get_att " + str(name), what);
  return v;
}

// The length comes from the file, and the bytes are returned as stored, including any trailing
// zeros. Attributes of the netCDF-4 string type are refused, because they hold pointers rather
// than characters.
std::string NcFile::get_att_text(int varid, std::string_view name, std::string_view what) const {
  nc_type t = NC_NAT;
  std::size_t len = 0;
  check(nc_inq_att(ncid_, varid, str(name).c_str(), &t, &len), "nc_inq_att " + str(name), what);
  if (t != NC_CHAR) fail(NC_ECHAR, "attribute " + str(name) + " is not text", what);
  std::string s(len, '\0');
  if (len > 0)
    check(nc_get_att_text(ncid_, varid, str(name).c_str(), s.data()), "nc_get_att " + str(name),
          what);
  return s;
}

// ---- inquiry ----

std::optional<int> NcFile::find_dim(std::string_view name, std::string_view what) const {
  int id = -1;
  const int st = nc_inq_dimid(ncid_, str(name).c_str(), &id);
  if (st == NC_EBADDIM) return std::nullopt;
  check(st, "nc_inq_dimid " + str(name), what);
  return id;
}

std::optional<int> NcFile::find_var(std::string_view name, std::string_view what) const {
  int id = -1;
  const int st = nc_inq_varid(ncid_, str(name).c_str(), &id);
  if (st == NC_ENOTVAR) return std::nullopt;
  check(st, "nc_inq_varid " + str(name), what);
  return id;
}

int NcFile::dim_id(std::string_view name, std::string_view what) const {
  int id = -1;
  check(nc_inq_dimid(ncid_, str(name).c_str(), &id), "nc_inq_dimid " + str(name), what);
  return id;
}

int NcFile::var_id(std::string_view name, std::string_view what) const {
  int id = -1;
  check(nc_inq_varid(ncid_, str(name).c_str(), &id), "nc_inq_varid " + str(name), what);
  return id;
}

std::size_t NcFile::dim_len(int dimid, std::string_view what) const {
  std::size_t len = 0;
  check(nc_inq_dimlen(ncid_, dimid, &len), "nc_inq_dimlen", what);
  return len;
}

std::size_t NcFile::dim_len(std::string_view name, std::string_view what) const {
  return dim_len(dim_id(name, what), what);
}

std::string NcFile::dim_name(int dimid, std::string_view what) const {
  // The library copies the name without being told the buffer size; NC_MAX_NAME plus the
  // terminating zero is the longest it can write.
  char buf[NC_MAX_NAME + 1] = {0};
  check(nc_inq_dimname(ncid_, dimid, buf), "nc_inq_dimname", what);
  return buf;
}

int NcFile::ndims(std::string_view what) const {
  int n = 0;
  check(nc_inq_ndims(ncid_, &n), "nc_inq_ndims", what);
  return n;
}

int NcFile::nvars(std::string_view what) const {
  int n = 0;
  check(nc_inq_nvars(ncid_, &n), "nc_inq_nvars", what);
  return n;
}

// The result is -1 when the file has no unlimited dimension, so test it before passing it to
// dim_len.
int NcFile::unlimited_dim(std::string_view what) const {
  int id = -1;
  check(nc_inq_unlimdim(ncid_, &id), "nc_inq_unlimdim", what);
  return id;
}

int NcFile::format(std::string_view what) const {
  int f = 0;
  check(nc_inq_format(ncid_, &f), "nc_inq_format", what);
  return f;
}

NcVarInfo NcFile::inq_var(int varid, std::string_view what) const {
  NcVarInfo v;
  char buf[NC_MAX_NAME + 1] = {0};
  int nd = 0;
  // The rank is asked for first because nc_inq_var writes one id per dimension into dims, which
  // must already have that size.
  check(nc_inq_varndims(ncid_, varid, &nd), "nc_inq_varndims", what);
  v.dims.assign(static_cast<std::size_t>(nd), -1);
  check(nc_inq_var(ncid_, varid, buf, &v.type, &nd, v.dims.data(), &v.natts), "nc_inq_var", what);
  v.name = buf;
  return v;
}

// Lengths are slowest dimension first, ready for get_vara but reversed against a Slab. An
// unlimited dimension counts the records present now, and a scalar gives an empty shape.
std::vector<std::size_t> NcFile::var_shape(int varid, std::string_view what) const {
  const NcVarInfo v = inq_var(varid, what);
  std::vector<std::size_t> shape;
  shape.reserve(v.dims.size());
  for (int d : v.dims) shape.push_back(dim_len(d, what));
  return shape;
}

NcDeflate NcFile::inq_var_deflate(int varid, std::string_view what) const {
  int sh = 0, de = 0, lv = 0;
  check(nc_inq_var_deflate(ncid_, varid, &sh, &de, &lv), "nc_inq_var_deflate", what);
  return {sh != 0, de != 0, lv};
}

// ---- data ----

void NcFile::get_var(int varid, float* d, std::string_view what) const {
  check(nc_get_var_float(ncid_, varid, d), "nc_get_var", what);
}
void NcFile::get_var(int varid, double* d, std::string_view what) const {
  check(nc_get_var_double(ncid_, varid, d), "nc_get_var", what);
}
void NcFile::get_var(int varid, int* d, std::string_view what) const {
  check(nc_get_var_int(ncid_, varid, d), "nc_get_var", what);
}
// For a variable with an unlimited dimension, this covers the records that already exist; new
// records are added with put_vara or put_slab.
void NcFile::put_var(int varid, const float* d, std::string_view what) {
  check(nc_put_var_float(ncid_, varid, d), "nc_put_var", what);
}
void NcFile::put_var(int varid, const double* d, std::string_view what) {
  check(nc_put_var_double(ncid_, varid, d), "nc_put_var", what);
}
void NcFile::put_var(int varid, const int* d, std::string_view what) {
  check(nc_put_var_int(ncid_, varid, d), "nc_put_var", what);
}

// Starts count from 0, slowest dimension first. Both vectors need one entry per dimension of the
// variable: the library gets bare pointers and reads that many.
void NcFile::get_vara(int varid, const std::vector<std::size_t>& st, const std::vector<std::size_t>& ct,
                      float* d, std::string_view what) const {
  check(nc_get_vara_float(ncid_, varid, st.data(), ct.data(), d), "nc_get_vara", what);
}
void NcFile::get_vara(int varid, const std::vector<std::size_t>& st, const std::vector<std::size_t>& ct,
                      double* d, std::string_view what) const {
  check(nc_get_vara_double(ncid_, varid, st.data(), ct.data(), d), "nc_get_vara", what);
}
void NcFile::get_vara(int varid, const std::vector<std::size_t>& st, const std::vector<std::size_t>& ct,
                      int* d, std::string_view what) const {
  check(nc_get_vara_int(ncid_, varid, st.data(), ct.data(), d), "nc_get_vara", what);
}
void NcFile::put_vara(int varid, const std::vector<std::size_t>& st, const std::vector<std::size_t>& ct,
                      const float* d, std::string_view what) {
  check(nc_put_vara_float(ncid_, varid, st.data(), ct.data(), d), "nc_put_vara", what);
}
void NcFile::put_vara(int varid, const std::vector<std::size_t>& st, const std::vector<std::size_t>& ct,
                      const double* d, std::string_view what) {
  check(nc_put_vara_double(ncid_, varid, st.data(), ct.data(), d), "nc_put_vara", what);
}
void NcFile::put_vara(int varid, const std::vector<std::size_t>& st, const std::vector<std::size_t>& ct,
                      const int* d, std::string_view what) {
  check(nc_put_vara_int(ncid_, varid, st.data(), ct.data(), d), "nc_put_vara", what);
}

// Same transfer as get_vara, with the position given as a Slab. The element order in d is
// unchanged: the slab's first dimension runs fastest in memory.
void NcFile::get_slab(int varid, const Slab& s, float* d, std::string_view what) const {
  std::vector<std::size_t> st, ct;
  slab_to_c_order(s, st, ct, path_);
  get_vara(varid, st, ct, d, what);
}
void NcFile::get_slab(int varid, const Slab& s, double* d, std::string_view what) const {
  std::vector<std::size_t> st, ct;
  slab_to_c_order(s, st, ct, path_);
  get_vara(varid, st, ct, d, what);
}
void NcFile::get_slab(int varid, const Slab& s, int* d, std::string_view what) const {
  std::vector<std::size_t> st, ct;
  slab_to_c_order(s, st, ct, path_);
  get_vara(varid, st, ct, d, what);
}
void NcFile::put_slab(int varid, const Slab& s, const float* d, std::string_view what) {
  std::vector<std::size_t> st, ct;
  slab_to_c_order(s, st, ct, path_);
  put_vara(varid, st, ct, d, what);
}
void NcFile::put_slab(int varid, const Slab& s, const double* d, std::string_view what) {
  std::vector<std::size_t> st, ct;
  slab_to_c_order(s, st, ct, path_);
  put_vara(varid, st, ct, d, what);
}
void NcFile::put_slab(int varid, const Slab& s, const int* d, std::string_view what) {
  std::vector<std::size_t> st, ct;
  slab_to_c_order(s, st, ct, path_);
  put_vara(varid, st, ct, d, what);
}

// ---- sync and close ----

void NcFile::sync(std::string_view what) { check(nc_sync(ncid_), "nc_sync", what); }

// Unlike the destructor, this reports a failed close. A second call, or one on an empty handle,
// returns at once.
void NcFile::close(std::string_view what) {
  if (ncid_ < 0) return;
  const int id = ncid_;
  release();  // out of the registry first: a failed close is not closed again by the abort
  const int st = nc_close(id);
  if (st != NC_NOERR) fail(st, "nc_close", what);
}

namespace {
// Owns the kept files by id. At exit their destructors may still use the writers' table, which
// outlives this one.
std::map<int, NcFile>& kept_files() {
  static std::map<int, NcFile> k;
  return k;
}
}  // namespace

int keep_netcdf(NcFile f) {
  // Read before the move below, which leaves f with id -1. The handle is taken by value, so the
  // caller gives up ownership and goes on with the plain id.
  const int id = f.id();
  if (id < 0) parallel_abort("keep_netcdf: the file is not open");
  kept_files()[id] = std::move(f);
  return id;
}

// The reference stays valid while other files are kept, since map entries do not move, and ends
// with close_kept_netcdf. An unknown id stops the run.
const NcFile& kept_netcdf(int ncid) {
  auto it = kept_files().find(ncid);
  if (it == kept_files().end()) abort_ff("kept_netcdf: no file kept open with id", ncid);
  return it->second;
}

// Destroying the handles closes their files, ignoring close failures; ids given out by keep_netcdf
// are no longer found afterwards.
void close_kept_netcdf() { kept_files().clear(); }

}  // namespace korvel
