/*
 * Creates this process's netCDF output file and appends records of node, element and side fields
 * to it. The header call builds the file of the current output period and keeps its handle and
 * dimension ids in outfile; the record writer relies on both, so the header has to come first. A
 * record call derives its record number from the step, looks the variable up by name, defines it
 * if the file lacks it, and writes the resident values as floats. The overloads for model arrays
 * work out the shape and pass on to the pointer version.
 */
#include "output/output_file.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "runtime/version.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

OutputFileState outfile;

namespace {

constexpr int deflate_level = 4;
constexpr std::size_t max_name_len = 1000;

std::string with_name(std::string_view what, std::string_view name) {
  std::string s(what);
  s += ' ';
  s += name;
  return s;
}

// Location and layers of an i23d code.
struct Layout {
  int dim = -1;      // entity dimension
  int count = 0;     // resident items
  bool layered = false;
};

// The codes come in threes, for nodes, elements and sides, and the first of each three has no
// levels: code 5 gives dim_face, ne items and levels. Whatever is not in 1..6 falls to the sides,
// so writeout_nc checks the range before calling this.
Layout layout_of(int i23d) {
  Layout l;
  if (i23d >= 1 && i23d <= 3) {
    l.dim = outfile.dim_node;
    l.count = dom.np;
  } else if (i23d >= 4 && i23d <= 6) {
    l.dim = outfile.dim_face;
    l.count = dom.ne;
  } else {
    l.dim = outfile.dim_edge;
    l.count = dom.ns;
  }
  l.layered = i23d != 1 && i23d != 4 && i23d != 7;
  return l;
}

// Adds a variable to a file that is already in data mode. The dimension, compression and attribute
// calls must stay between redef and enddef; once this returns, the caller can write data.
int define_field(const std::string& name, int i23d, int ivs, const Layout& l,
                 const FieldInfo& info) {
  NcFile& f = outfile.file;
  f.redef("writeout_nc: nc_redef");
  // netCDF lists the slowest dimension first, so the record leads and the component ends the list:
  // (time, item, layers, two) for a two-component field with levels.
  std::vector<int> dims{outfile.dim_time, l.dim};
  if (l.layered) dims.push_back(outfile.dim_layers);
  if (ivs == 2) dims.push_back(outfile.dim_two);
  const int id = f.def_var(name, NC_FLOAT, dims, with_name("writeout_nc: nc_def_var", name));
  // Compression has to be set after the variable is defined and before define mode ends. Fields
  // without levels stay uncompressed whatever the switch says.
  if (l.layered && outfile.deflate_layers)
    f.def_var_deflate(id, false, deflate_level, with_name("writeout_nc: nc_def_var_deflate", name));
  // On later records writeout_nc reads i23d and ivs back to check that the name still has the same
  // layout, so these two attributes must stay.
  f.put_att(id, "i23d", i23d, with_name("writeout_nc: i23d attribute of", name));
  f.put_att(id, "ivs", ivs, with_name("writeout_nc: ivs attribute of", name));
  const std::string what = with_name("writeout_nc: attributes of", name);
  if (!info.long_name.empty()) f.put_att(id, "long_name", info.long_name, what);
  if (!info.units.empty()) f.put_att(id, "units", info.units, what);
  if (!info.standard_name.empty()) f.put_att(id, "standard_name", info.standard_name, what);
  if (ivs == 2)
    f.put_att(id, "components",
              param.ics == 2 ? "two = 1: eastward component, two = 2: northward component"
                             : "two = 1: x component, two = 2: y component",
              what);
  f.enddef(with_name("writeout_nc: nc_enddef after", name));
  return id;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar (any month 1..12,
// any day; a day beyond the month carries over).
long long days_from_civil(long long y, int m, long long d) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // belong to the year before.
  y -= m <= 2;
  // Whole cycles of 400 years, 146097 days each. The shift by 399 rounds negative years down, so
  // that yoe stays in 0..399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  // Days from 1 March to the first of the month: March gives 2 / 5 = 0, April 155 / 5 = 31,
  // January 1532 / 5 = 306.
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 days lie between 0000-03-01 and 1970-01-01. For 1970-01-01 itself era is 4 and doe
  // 135080, so 584388 + 135080 - 719468 = 0. The day is simply added at the end, which is why it
  // may exceed the month.
  return era * 146097 + doe - 719468 + (d - 1);
}

// The date of a day counted from 1970-01-01.
void civil_from_days(long long z, long long& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  // Takes the leap days out before dividing by 365, so that the last day of a cycle, 146096, still
  // gives 145999 / 365 = 399 and not 400.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March = 0. Day 306 gives mp = 1532 / 153 = 10, hence d = 306 - 306 + 1 = 1
  // and m = 1; January and February then add one to the year.
  const long long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

}  // namespace

// Turns the start into seconds since 1970 and splits the sum again, so that hours carry into days,
// months and years: 2000-12-31 with 20 + 8 hours becomes 2001-01-01 04:00:00.
std::string time_units(int start_year, int start_month, int start_day, double start_hour,
                       double utc_start) {
  const double hours = start_hour + utc_start;
  // Far outside any calendar year 1..9999 (some 88 million hours): no date.
  if (!std::isfinite(hours) || std::fabs(hours) > 1.0e8) return "seconds";
  // The month carried into the year first, so that any month number gives a date.
  long long month0 = static_cast<long long>(start_month) - 1;
  // Rounded down: month 0 gives month0 = -1 and carry = -12 / 12 = -1, December of the year
  // before; month 13 gives carry 1, January of the next year.
  const long long carry = month0 >= 0 ? month0 / 12 : (month0 - 11) / 12;
  const long long year = start_year + carry;
  month0 -= carry * 12;
  const long long secs =
      days_from_civil(year, static_cast<int>(month0) + 1, start_day) * 86400LL +
      std::llround(hours * 3600.0);
  // Rounded down too, so that the time of day is not negative: secs = -1 gives day -1 and sod
  // 86399, which is 1969-12-31 23:59:59.
  const long long day = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  const long long sod = secs - day * 86400;
  long long y = 0;
  int m = 0, d = 0;
  civil_from_days(day, y, m, d);
  // Tested after the carry, because the month, day or hours can move the start into another year.
  if (y < 1 || y > 9999) return "seconds";
  char text[64];
  std::snprintf(text, sizeof text, "seconds since %04lld-%02d-%02d %02lld:%02lld:%02lld", y, m, d,
                sod / 3600, sod / 60 % 60, sod % 60);
  return text;
}

std::string output_file_name(int rank, int ifile) {
  return "outputs/kvlout_" + rank_tag(rank) + "_" + ff_item(ifile) + ".nc";
}

void fill_nc_header(int iopt) {
  outfile.num_text = ff_item(run.ifile);
  outfile.num_text_len = static_cast<int>(outfile.num_text.size());
  const std::string path = output_file_name(par.myrank, run.ifile);
  if (iopt == 1) outfile.file.close("fill_nc_header: nc_close");
  outfile.file = NcFile();  // a handle left open by an earlier run of the header is closed
  // The header is built on a local handle that moves into outfile after enddef. The ids below
  // belong to this one file, so they are set again for each new file.
  NcFile f = NcFile::create(path, NC_NETCDF4, "fill_nc_header");
  outfile.dim_node = f.def_dim("nKORVEL_hgrid_node", static_cast<std::size_t>(dom.np));
  outfile.dim_face = f.def_dim("nKORVEL_hgrid_face", static_cast<std::size_t>(dom.ne));
  outfile.dim_edge = f.def_dim("nKORVEL_hgrid_edge", static_cast<std::size_t>(dom.ns));
  outfile.dim_four = f.def_dim("nMaxKORVEL_hgrid_face_nodes", 4);
  outfile.dim_layers = f.def_dim("nKORVEL_vgrid_layers", static_cast<std::size_t>(vgrid.nvrt));
  outfile.dim_one = f.def_dim("one", 1);
  outfile.dim_two = f.def_dim("two", 2);
  outfile.dim_time = f.def_dim("time", NC_UNLIMITED);
  outfile.var_time = f.def_var("time", NC_FLOAT, {outfile.dim_time}, "fill_nc_header: time dim");
  // Code 0 lies outside the 1..9 of the fields and so sets the time variable apart from them.
  f.put_att(outfile.var_time, "i23d", 0);
  // What the file holds, for a reader that knows nothing of the model.
  f.put_att(outfile.var_time, "long_name", "model time");
  f.put_att(outfile.var_time, "standard_name", "time");
  f.put_att(outfile.var_time, "units",
            time_units(param.start_year, param.start_month, param.start_day, param.start_hour,
                       param.utc_start));
  f.put_att(outfile.var_time, "calendar", "proleptic_gregorian");
  const std::string rank = rank_tag(par.myrank);
  f.put_att(NC_GLOBAL, "title", "korvel output of process " + rank + ", file " + outfile.num_text);
  f.put_att(NC_GLOBAL, "source", "korvel " + std::string(korvel_version()));
  f.put_att(NC_GLOBAL, "comment",
            "Values of the resident nodes (nKORVEL_hgrid_node), elements (nKORVEL_hgrid_face) and "
            "sides (nKORVEL_hgrid_edge) of process " + rank +
                ", in its local numbering; the numbering file outputs/local_to_global_" + rank +
                " gives their global numbers.");
  f.enddef();
  outfile.file = std::move(f);
}

void writeout_nc(int& varid, std::string_view name_in, int i23d, int rows, int columns,
                 const double* data, const double* data2, const FieldInfo& info) {
  // Other steps leave the file and varid untouched. The first test also keeps the remainder from
  // dividing by zero.
  if (param.nspool <= 0 || run.it % param.nspool != 0) return;
  // Records count from 1 within each file. With nspool = 10, ihfskip = 100 and ifile = 2, step 130
  // gives (130 - 100) / 10 = 3, and step 200 is still record 10 of that file.
  const long long irec =
      (static_cast<long long>(run.it) - (static_cast<long long>(run.ifile) - 1) * param.ihfskip) /
      param.nspool;
  // Reached when run.ifile is ahead of the step, as with step 100 and ifile = 2 in the same
  // setting.
  if (irec < 1) parallel_abort("writeout_nc: irec<=0");
  if (i23d < 1 || i23d > 9) parallel_abort("writeout_nc: unknown i23d");
  const int ivs = data2 != nullptr ? 2 : 1;
  std::string name(trim(name_in));
  if (name.size() > max_name_len) name.resize(max_name_len);
  const Layout l = layout_of(i23d);
  const int nvrt = vgrid.nvrt;
  // rows is also the distance between items in the data. It may exceed the levels, and columns may
  // exceed the resident items, but smaller values would make the copy below read past the data.
  if (rows < (l.layered ? nvrt : 1) || columns < l.count)
    abort_ff("writeout_nc: the data of", name, "are smaller than the field; rows, columns =", rows,
             columns);

  NcFile& f = outfile.file;
  const float t = static_cast<float>(run.it * param.dt);
  // Each field of a step stores the same time in the same record, so the fields can come in any
  // order.
  f.put_vara(outfile.var_time, {static_cast<std::size_t>(irec - 1)}, {1}, &t, "writeout_nc: time");

  // The search goes by name and not by the caller's varid, since an id from an earlier file need
  // not fit the current one.
  if (auto id = f.find_var(name, with_name("writeout_nc: nc_inq_varid", name))) {
    varid = *id;
    // A name written before with another layout would take values of the wrong shape.
    if (f.get_att_int(varid, "i23d", with_name("writeout_nc: i23d attribute of", name)) != i23d ||
        f.get_att_int(varid, "ivs", with_name("writeout_nc: ivs attribute of", name)) != ivs)
      abort_ff("writeout_nc: the file holds", name, "with another i23d or ivs; i23d, ivs =", i23d, ivs);
  } else {
    varid = define_field(name, i23d, ivs, l, info);
  }

  // One hyperslab per component, in the model's order: (level,) item, (component,) record.
  const std::size_t levels = l.layered ? static_cast<std::size_t>(nvrt) : 1;
  const std::size_t n = levels * static_cast<std::size_t>(l.count);
  // Kept between calls to reuse its memory; it holds one component at a time, packed without gaps.
  static std::vector<float> buf;
  alloc_or_abort("writeout_nc: buffer allocation failure", [&] { buf.resize(n); });
  Slab s;
  // Slab indices start at 1 and run opposite to the order in define_field: component, level, item,
  // record. The component is therefore inserted in front and the record appended.
  s.start = l.layered ? std::vector<std::size_t>{1, 1} : std::vector<std::size_t>{1};
  s.count = l.layered ? std::vector<std::size_t>{levels, static_cast<std::size_t>(l.count)}
                      : std::vector<std::size_t>{static_cast<std::size_t>(l.count)};
  if (ivs == 2) {
    s.start.insert(s.start.begin(), 1);
    s.count.insert(s.count.begin(), 1);
  }
  s.start.push_back(static_cast<std::size_t>(irec));
  s.count.push_back(1);
  const std::size_t ld = static_cast<std::size_t>(rows);
  for (int c = 1; c <= ivs; ++c) {
    const double* src = c == 1 ? data : data2;
    // Skips rows beyond the levels. With rows = 5 and levels = 4, item 2 and level 1 (both from 0)
    // go from src[11] to buf[9].
    for (std::size_t i = 0; i < static_cast<std::size_t>(l.count); ++i)
      for (std::size_t k = 0; k < levels; ++k) buf[i * levels + k] = static_cast<float>(src[i * ld + k]);
    if (ivs == 2) s.start.front() = static_cast<std::size_t>(c);
    f.put_slab(varid, s, buf.data(), with_name("writeout_nc: nc_put_vara", name));
  }
}

void writeout_nc(int& varid, std::string_view name, int i23d, const Array2<double>& data,
                 const FieldInfo& info) {
  writeout_nc(varid, name, i23d, static_cast<int>(data.extent(1)), static_cast<int>(data.extent(2)),
              data.data(), nullptr, info);
}

void writeout_nc(int& varid, std::string_view name, int i23d, const Array2<double>& data,
                 const Array2<double>& data2, const FieldInfo& info) {
  // The pointer version uses one row count for both components, so the rows must be equal, while
  // data2 may have extra columns.
  if (data2.extent(1) != data.extent(1) || data2.extent(2) < data.extent(2))
    abort_ff("writeout_nc: the two components of", name, "differ in shape");
  writeout_nc(varid, name, i23d, static_cast<int>(data.extent(1)), static_cast<int>(data.extent(2)),
              data.data(), data2.data(), info);
}

void writeout_nc(int& varid, std::string_view name, int i23d, const Array1<double>& data,
                 const FieldInfo& info) {
  // One value per item counts as a single row, so a code with levels passes the size check only if
  // nvrt is at most 1.
  writeout_nc(varid, name, i23d, 1, static_cast<int>(data.size()), data.data(), nullptr, info);
}

void writeout_nc(int& varid, std::string_view name, int i23d, const Array1<double>& data,
                 const Array1<double>& data2, const FieldInfo& info) {
  if (data2.size() < data.size()) abort_ff("writeout_nc: the two components of", name, "differ in shape");
  writeout_nc(varid, name, i23d, 1, static_cast<int>(data.size()), data.data(), data2.data(), info);
}

void sync_output_file() {
  // With no file open there is nothing to sync, and the call is no error.
  if (outfile.file.is_open()) outfile.file.sync("sync_output_file: nc_sync");
}

void close_output_file() { outfile.file.close("close_output_file: nc_close"); }

}  // namespace korvel
