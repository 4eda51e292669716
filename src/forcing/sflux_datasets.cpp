/*
 * Finds the numbered files of a dataset, merges their time axes into one ascending list and
 * prepares the input grid for interpolation to this process's nodes. get_dataset_info drives the
 * work on one sflux_dataset record: it tests for file 001, lets get_file_times fill in the grid
 * size and times, then reads the coordinates and derives triangles, weights and the points in use.
 * Sizes and times are read by each process itself, while coordinates are broadcast and the points
 * in use are reduced over all processes, so every process must make the call. Input that breaks a
 * rule stops the run.
 */
#include "forcing/sflux_datasets.hpp"

#include <mpi.h>
#include <netcdf.h>

#include <cmath>
#include <filesystem>

#include "forcing/sflux_records.hpp"
#include "forcing/sflux_weights.hpp"
#include "runtime/abort.hpp"
#include "runtime/netcdf_file.hpp"
#include "runtime/units.hpp"
#include "state/parallel_state.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

namespace {

// The float 0.001 widened to double is about 0.0010000000475, so the window is a hair wider than
// the decimal 0.001; it is about 86.4 seconds.
constexpr double time_match_tol = double(0.001f);  // days

bool file_exists(const std::string& path) {
  // With the error code form, a path that cannot be examined gives false instead of an exception,
  // and so does a directory.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The prefix as a 50-character field (blank-padded).
std::string padded_name(const std::string& name) {
  std::string s = name;
  // A name longer than the field is kept whole; only shorter ones are changed.
  if (s.size() < static_cast<std::size_t>(sflux_name_len)) s.resize(sflux_name_len, ' ');
  return s;
}

void log_line(const std::string& text) {
  if (par.myrank == 0) mirror_line(text);
}

std::string shape_text(const std::vector<std::size_t>& shape) {
  std::string s = "(";
  for (std::size_t k = 0; k < shape.size(); ++k) s += (k ? ", " : "") + std::to_string(shape[k]);
  return s + ")";
}

}  // namespace

std::string get_char_num(int num) {
  // The range 1..999 keeps the text at exactly three digits, so 7 gives "007" and the buffer has
  // room to spare.
  if (num > 999) parallel_abort("get_char_num: num too large!");
  if (num < 1) abort_ff("get_char_num: num must be positive:", num);
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03d", num);
  return buf;
}

std::string get_file_name(const std::string& prefix, int num) {
  return "sflux/" + std::string(trim(prefix)) + "." + get_char_num(num) + ".nc";
}

int julian_day_number(int year, int month, int day) {
  // In 64 bits, so that no date overflows on the way; on the calendar range the result has
  // seven digits.
  const long long y = year, m = month, a = (m - 14) / 12;
  // January and February give a = -1 and count as months 11 and 12 of the year before, so a leap
  // day falls at the end of the counted year. For 2000-01-01 the terms are 2483334 + 336 - 51 + 1
  // - 32075 = 2451545.
  const long long jdn = (1461 * (y + 4800 + a)) / 4 + (367 * (m - 2 - 12 * a)) / 12 -
                        (3 * ((y + 4900 + a) / 100)) / 4 + day - 32075;
  return static_cast<int>(jdn);
}

bool calendar_date_valid(int year, int month, int day) {
  // The three ranges are tested separately, without the length of the month: 31 February 2001
  // passes, and julian_day_number gives it 2451972, the number of 3 March.
  return year >= calendar_year_min && year <= calendar_year_max && month >= 1 &&
         month <= calendar_month_max && day >= 1 && day <= calendar_day_max;
}

void get_grid_dims(const std::string& file, int& nx, int& ny) {
  const std::string what = "get_file_times: variable lat";
  NcFile f = NcFile::open(file, false, "get_file_times");
  const int id = f.var_id("lat", what);
  const std::vector<std::size_t> shape = f.var_shape(id, what);
  if (shape.size() != 2)
    abort_ff("sflux: variable lat of", file, "has lengths", shape_text(shape),
             "; expected two dimensions (ny, nx)");
  f.close(what);
  // The bound keeps both casts to int within range. A zero length passes here and is refused by
  // the two-point test in get_file_times.
  if (shape[0] > 1000000000u || shape[1] > 1000000000u)
    abort_ff("sflux: variable lat of", file, "is too large:", shape_text(shape));
  ny = static_cast<int>(shape[0]);
  nx = static_cast<int>(shape[1]);
}

void read_file_times(const std::string& file, int limit, std::vector<double>& file_times,
                     int& jday) {
  const std::string what = "get_file_times: variable time";
  NcFile f = NcFile::open(file, false, "get_file_times");
  const int id = f.var_id("time", what);
  const NcVarInfo info = f.inq_var(id, what);
  if (info.dims.size() != 1) {
    const std::vector<std::size_t> shape = f.var_shape(id, what);
    abort_ff("sflux: variable time of", file, "has lengths", shape_text(shape),
             "; expected one dimension");
  }
  std::size_t len = 0;
  const int st = nc_inq_dimlen(f.id(), info.dims[0], &len);
  // The limit is tested before the buffer takes its size from the file.
  if (len > static_cast<std::size_t>(limit))
    parallel_abort("sflux:num_file_times .gt. max_file_times!");
  check_netcdf_status(st, file, what + ": length");
  std::vector<float> buf(len);
  // A file without records is accepted: the read is skipped and the list comes back empty.
  if (len > 0) f.get_var(id, buf.data(), what);
  file_times.assign(len, 0.0);
  for (std::size_t l = 0; l < len; ++l) {
    // A NaN fails every comparison in match_file_time, so in a later file its record would drop
    // out of the merged list without a message.
    if (!std::isfinite(buf[l]))
      abort_ff("sflux: variable time of", file, "is not finite at record", l + 1, ":", buf[l]);
    file_times[l] = static_cast<double>(buf[l]);
  }

  std::size_t nbase = 0;
  const int sa = nc_inq_attlen(f.id(), id, "base_date", &nbase);
  if (sa == NC_ENOTATT) parallel_abort("insufficient fields in base_date!");
  check_netcdf_status(sa, file, "get_file_times: attribute base_date");
  if (nbase < 3) parallel_abort("insufficient fields in base_date!");
  // Elements after the third are not used, but the buffer must hold them all because
  // nc_get_att_int writes the whole attribute.
  std::vector<int> base;
  alloc_or_abort("allocation error in: get_file_times; for: base_date",
                 [&] { base.assign(nbase, 0); });
  check_netcdf_status(nc_get_att_int(f.id(), id, "base_date", base.data()), file,
                      "get_file_times: attribute base_date");
  if (!calendar_date_valid(base[0], base[1], base[2]))
    abort_ff("sflux: attribute base_date of variable time of", file, "holds the date", base[0],
             base[1], base[2], "; the year must lie in", calendar_year_min, "..",
             calendar_year_max, ", the month in 1 ..", calendar_month_max, ", the day in 1 ..",
             calendar_day_max);
  jday = julian_day_number(base[0], base[1], base[2]);
  f.close(what);
}

FileTimeMatch match_file_time(double t, const Array1<double>& times, int n) {
  FileTimeMatch m;
  // The list ascends, so the search runs back from the end and stops once the stored times lie
  // more than the tolerance before t: the first match found is the last one in the list.
  for (int k = n; k >= 1; --k) {
    // With times 1.0, 1.25, 1.5 and t = 1.25, the entry 1.5 is passed over and k = 2 matches. With
    // t = 1.3 the search stops at 1.25 with k = 0, and after_last is false as well: the time lies
    // in a gap of the list.
    if (std::abs(t - times(k)) <= time_match_tol) {
      m.k = k;
      break;
    }
    if (t - times(k) > time_match_tol) break;
  }
  // The test for n == 0 comes first because times(0) is no entry; an empty list thus takes
  // whatever time comes as its first.
  m.after_last = n == 0 || (t - time_match_tol) - times(n) > 0.0;
  return m;
}

void get_file_times(sflux_dataset& d) {
  d.num_files = 0;
  for (int num = 1;; ++num) {
    if (!file_exists(get_file_name(d.name, num))) break;
    d.num_files = num;
  }
  const std::string first = get_file_name(d.name, 1);
  get_grid_dims(first, d.nx, d.ny);
  // Two points each way make the smallest cell; with fewer, num_elems in get_dataset_info would
  // come out as 0.
  if (d.nx < 2 || d.ny < 2)
    abort_ff("sflux: the grid of", first, "has nx =", d.nx, "and ny =", d.ny,
             "points; at least 2 of each are needed");

  alloc_or_abort("allocation error in: get_file_times; for: times", [&] {
    // The arrays are sized once for the limits, and only the first num_times entries carry a
    // meaning.
    d.times.resize(sflux_max_times);
    d.time_file.resize(sflux_max_times);
    d.time_record.resize(sflux_max_times);
    d.file_jday.resize(sflux_max_files);
  });
  d.num_times = 0;
  std::vector<double> file_times;
  for (int j = 1; j <= d.num_files; ++j) {
    const std::string file = get_file_name(d.name, j);
    int nx = 0, ny = 0;
    get_grid_dims(file, nx, ny);
    // The weights are computed once, from the coordinates of file 001, and serve the whole
    // dataset, so each file must have the same nx and ny.
    if (nx != d.nx || ny != d.ny) parallel_abort("nx and/or ny mismatch!");
    read_file_times(file, sflux_max_file_times, file_times, d.file_jday(j));
    const int len = static_cast<int>(file_times.size());
    if (j == 1) {
      for (int l = 1; l <= len; ++l) {
        const double t = d.file_jday(1) + file_times[l - 1];
        // match_file_time relies on an ascending list, so a decrease stops the run; equal
        // neighbours are let through.
        if (l > 1 && t < d.times(l - 1))
          abort_ff("sflux: the time axis of", file, "decreases: position", l - 1, "holds",
                   d.times(l - 1), "and position", l, "holds", t);
        d.times(l) = t;
        d.time_file(l) = 1;
        d.time_record(l) = l;
      }
      d.num_times = len;
      continue;
    }
    for (int l = 1; l <= len; ++l) {
      const double t = d.file_jday(j) + file_times[l - 1];
      // A later file takes over the times it shares with earlier ones. If file 1 covers days 100.0
      // to 101.0 in steps of 0.25 and file 2 starts at 101.0, entry 5 is redirected to file 2,
      // record 1, and 101.25 becomes entry 6. A time that neither matches nor lies after the end
      // is left out.
      const FileTimeMatch m = match_file_time(t, d.times, d.num_times);
      if (m.k > 0) {
        d.time_file(m.k) = j;
        d.time_record(m.k) = l;
      } else if (m.after_last) {
        if (d.num_times + 1 > sflux_max_times) parallel_abort("num_times exceeds max_times!");
        // An appended time exceeds the last one by more than the tolerance, which keeps the list
        // ascending.
        ++d.num_times;
        d.times(d.num_times) = t;
        d.time_file(d.num_times) = j;
        d.time_record(d.num_times) = l;
      }
    }
  }
  log_line(ff("num_files = ", d.num_files));
  log_line(ff("num_times = ", d.num_times));
  // Without times there is no first or last entry to print, so the labels stand alone.
  if (d.num_times > 0) {
    log_line(ff("first time = ", d.times(1)));
    log_line(ff("last  time = ", d.times(d.num_times)));
  } else {
    log_line(ff("first time = "));
    log_line(ff("last  time = "));
  }
}

// The input points with a say on any process (see get_dataset_info).
void find_checked_points(sflux_dataset& d, bool second_source) {
  const std::size_t points = static_cast<std::size_t>(d.num_nodes);
  std::vector<unsigned char> mine, all;
  alloc_or_abort("allocation error in: get_dataset_info; for: checked points", [&] {
    mine.assign(points, 0);
    all.assign(points, 0);
  });
  // A second source of weight 0 marks nothing here, yet goes on to the reduction below, which all
  // processes must enter.
  if (!second_source || d.relative_weight != 0.0)
    for (int m = 1; m <= dom.npa; ++m) {
      bool inside = true;
      // A node counts as inside when its three corner weights all lie in 0..1. The first source
      // marks its corners even for nodes outside.
      for (int c = 1; c <= 3; ++c) inside = inside && d.weight(m, c) >= 0.0 && d.weight(m, c) <= 1.0;
      if (second_source && !inside) continue;
      for (int c = 1; c <= 3; ++c)
        mine[static_cast<std::size_t>(d.elem_nodes(d.in_elem_for_out_node(m), c) - 1)] = 1;
    }
  // The flags are 0 or 1, so their maximum over the processes is 1 wherever some process uses the
  // point; on a single process the copy is already the result.
  all = mine;
  if (par.nproc > 1)
    mpi_check(MPI_Allreduce(mine.data(), all.data(), static_cast<int>(points), MPI_UNSIGNED_CHAR,
                            MPI_MAX, par.comm),
              "get_dataset_info: allreduce of the points in use");
  d.checked_points.clear();
  for (std::size_t p = 0; p < points; ++p)
    if (all[p]) d.checked_points.push_back(static_cast<int>(p) + 1);
}

void get_dataset_info(sflux_dataset& d, bool second_source) {
  const std::string first = get_file_name(d.name, 1);
  d.exist = file_exists(first);
  if (par.myrank == 0) {
    mirror_line("");
    mirror_line(ff("netCDF dataset and existence: ", std::string(trim(d.name)), d.exist));
    mirror_line("");
  }
  if (!d.exist && d.fail_if_missing) parallel_abort("missing dataset: " + padded_name(d.name));
  // An optional dataset that is missing leaves with only exist updated, so the other fields of the
  // record must not be read without testing exist.
  if (!d.exist) return;
  log_line(ff("getting additional info for: ", padded_name(d.name)));
  get_file_times(d);

  const int nx = d.nx, ny = d.ny;
  alloc_or_abort("allocation error in: get_dataset_info; for: lon/lat", [&] {
    d.lon.resize(nx, ny);
    d.lat.resize(nx, ny);
  });
  read_grid_coord(first, "lon", d.lon, nx, ny);
  read_grid_coord(first, "lat", d.lat, nx, ny);
  // Fill values are recognised in degrees, as stored.
  std::vector<char> flagged;
  alloc_or_abort("allocation error in: get_dataset_info; for: lon/lat",
                 [&] { flagged = flag_fill_longitudes(d.lon, nx, ny); });
  fix_longitudes(d.lon, d.lat, nx, ny);

  d.num_nodes = nx * ny;
  // Each cell is split into two triangles: nx = 5 and ny = 3 give 15 nodes and 2 * 4 * 2 = 16
  // elements.
  d.num_elems = 2 * (nx - 1) * (ny - 1);
  const int npa = dom.npa;
  alloc_or_abort("allocation error in: get_dataset_info; for: integer grid variables", [&] {
    d.node_i.resize(d.num_nodes);
    d.node_j.resize(d.num_nodes);
    d.node_num.resize(nx, ny);
    d.elem_nodes.resize(d.num_elems, 3);
    d.in_elem_for_out_node.resize(npa);
  });
  alloc_or_abort("allocation error in: get_dataset_info; for: real grid variables",
                 [&] { d.weight.resize(npa, 3); });
  // The order is fixed: the elements are built from node_num, get_weight works on the elements,
  // and find_checked_points reads the element and weights found for each node.
  build_node_indices(d.node_i, d.node_j, d.node_num, d.num_nodes, nx, ny);
  build_element_nodes(d.elem_nodes, d.node_num, nx, ny, d.num_elems);
  get_weight(d.lon, d.lat, dom.xlon, dom.ylat, d.elem_nodes, d.node_i, d.node_j, nx, ny,
             d.num_elems, d.num_nodes, npa, flagged, d.in_elem_for_out_node, d.weight);
  build_used_points(d, npa);
  find_checked_points(d, second_source);
}

}  // namespace korvel
