// Hostile inputs, fed to the binary as a user would: each faulty file stops the run with a
// non-zero status and an ABORT line naming the file (and holding the expected message), the
// same on one and on three processes, without a signal, a sanitizer report or a hang; each
// valid variant runs to its end. Besides the grid and parameter readers: dates, counts and
// level counts beyond what a file can mean, special files in place of netCDF inputs, files
// that cannot be written, runs that blow up, values that are not numbers in the series and
// the restart input, boundary lists out of order and damaged netCDF files.
// korvel-processors: 3
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "fixtures/boundary_nc_file.hpp"
#include "fixtures/hotstart_file.hpp"
#include "fixtures/sflux_files.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using korvel::fixtures::case_files;
using korvel::fixtures::GridSpec;
using korvel::fixtures::ParamFile;
using korvel::test::lines_of;
using korvel::test::run_korvel;

namespace {

using Files = std::map<std::string, std::string>;

std::string joined(const std::vector<std::string>& lines) {
  std::string t;
  for (const auto& l : lines) t += l + "\n";
  return t;
}

// Index of the first line that contains `what`.
std::size_t line_with(const std::vector<std::string>& lines, const std::string& what) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(what) != std::string::npos) return i;
  ADD_FAILURE() << "no line with " << what;
  return 0;
}

Files plain() { return case_files(); }

// A blank (or blanks-only) line after the first node of the first open or land segment.
Files blank_after_first_node(const std::string& segment, const std::string& blank) {
  Files f = plain();
  auto l = lines_of(f["hgrid.gr3"]);
  l.insert(l.begin() + static_cast<long>(line_with(l, "nodes for " + segment + " boundary 1") + 2),
           blank);
  f["hgrid.gr3"] = joined(l);
  return f;
}
Files blank_in_open() { return blank_after_first_node("open", ""); }
Files blank_in_land() { return blank_after_first_node("land", "   "); }
// The second and third nodes of the open segment swapped: the list leaves the boundary.
Files swapped_open_nodes() {
  Files f = plain();
  auto l = lines_of(f["hgrid.gr3"]);
  const std::size_t i = line_with(l, "nodes for open boundary 1");
  std::swap(l[i + 2], l[i + 3]);
  f["hgrid.gr3"] = joined(l);
  return f;
}
// Coordinates of about 1e160: finite numbers whose products are not.
Files huge_coordinates() {
  Files f = plain();
  GridSpec g;
  g.dx = g.dy = 1e158;
  f["hgrid.gr3"] = korvel::fixtures::hgrid_text(korvel::fixtures::make_grid(g));
  return f;
}
Files theta_f_708() {
  Files f = plain();
  korvel::fixtures::VgridSz v;
  v.theta_f = 708.0;
  f["vgrid.in"] = korvel::fixtures::vgrid_sz_text(v);
  return f;
}
Files lonlat(const ParamFile& p) {
  GridSpec g;
  g.lonlat = true;
  return case_files(ParamFile(p).set("ics", 2).set("ncor", 1), g);
}
Files negative_earth_radius() { return lonlat(ParamFile().set("rearth_eq", -6378137.0)); }
Files latitude_1000() {
  Files f = lonlat(ParamFile());
  auto l = lines_of(f["hgrid.gr3"]);
  l[2] = "1 -75.0 1000.0 10.0";  // the first node line
  f["hgrid.gr3"] = joined(l);
  return f;
}
Files rho0_zero() { return case_files(ParamFile().set("rho0", 0)); }

// ---- Generated netCDF inputs, as the bytes of a file ----

std::string file_bytes(const std::function<void(const std::string&)>& write) {
  korvel::test::TempDir tmp(false);
  const std::string path = (tmp.path() / "f.nc").string();
  write(path);
  return korvel::test::read_file(path);
}

// The bytes of a netCDF-4 file with the bytes 8..63 (its superblock) inverted.
std::string damaged(std::string bytes) {
  for (std::size_t i = 8; i < 64 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(~bytes[i]);
  return bytes;
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const korvel::fixtures::Grid& grid() {
  static const korvel::fixtures::Grid g = korvel::fixtures::make_grid(GridSpec());
  return g;
}
int open_nodes() { return static_cast<int>(grid().open_bnd.at(0).nodes.size()); }

// The open segment of the default grid with the given elevation and flow kinds (no blocks).
std::string bctides(int iettype, int ifltype, const std::string& blocks = "") {
  return "hostile\n0 40.\n0\n1\n" + std::to_string(open_nodes()) + " " + std::to_string(iettype) +
         " " + std::to_string(ifltype) + " 0 0\n" + blocks;
}

// A boundary series of the open nodes with `levels` levels and `comps` components, 6 records an
// hour apart, whose values come from `value` (the fixture's codes when null).
std::string nc_series(int levels, int comps, float (*value)(int, int, int, int), bool netcdf4) {
  return file_bytes([&](const std::string& path) {
    korvel::fixtures::NcSeriesSpec s;
    s.nodes = open_nodes();
    s.levels = levels;
    s.comps = comps;
    s.netcdf4 = netcdf4;
    s.value = value;
    korvel::fixtures::write_nc_series(path, s);
  });
}
float small(int c, int k, int j, int r) { return 1e-3f * (c + k + j + r); }
float nan_node2_record1(int c, int k, int j, int r) {
  return j == 2 && r == 1 ? std::numeric_limits<float>::quiet_NaN() : small(c, k, j, r);
}
float nan_node2_record3(int c, int k, int j, int r) {
  return j == 2 && r == 3 ? std::numeric_limits<float>::quiet_NaN() : small(c, k, j, r);
}
float nan_level2_comp2(int c, int k, int j, int r) {
  return j == 1 && k == 2 && c == 2 && r == 1 ? std::numeric_limits<float>::quiet_NaN()
                                              : small(c, k, j, r);
}

// Elevations of "elev2D.th.nc" on the open segment; 10 steps of 1800 s reach record 3 at step 3.
Files elev2d_case(const std::string& series) {
  Files f = case_files(ParamFile().steps(10, 1800.0).set("ihfskip", 10));
  f["bctides.in"] = bctides(4, 0);
  f["elev2D.th.nc"] = series;
  return f;
}
Files elev2d_nan_start() { return elev2d_case(nc_series(1, 1, nan_node2_record1, false)); }
Files elev2d_nan_step() { return elev2d_case(nc_series(1, 1, nan_node2_record3, false)); }
Files elev2d_damaged() { return elev2d_case(damaged(nc_series(1, 1, small, true))); }
Files elev2d_fifo() { return elev2d_case(""); }
Files uv3d_nan() {
  Files f = case_files(ParamFile().steps(4, 1800.0));
  f["bctides.in"] = bctides(0, 4);
  f["uv3D.th.nc"] = nc_series(10, 2, nan_level2_comp2, false);
  return f;
}
Files uv3d_fifo() {
  Files f = uv3d_nan();
  f["uv3D.th.nc"] = "";
  return f;
}

// ---- The atmospheric datasets (nws 2): one air source over the grid in longitude/latitude ----

korvel::test::SfluxFileSpec air_file() {
  korvel::test::SfluxFileSpec s = korvel::test::regular_sflux_grid(9, 9, -76.0, 34.0, 0.25, 0.25);
  s.times = {0.0, 0.25, 0.5};
  s.fields = {{"uwind", [](int, int, int) { return 4.0; }},
              {"vwind", [](int, int, int) { return -2.0; }},
              {"prmsl", [](int, int, int) { return 101000.0; }},
              {"stmp", [](int, int, int) { return 285.0; }},
              {"spfh", [](int, int, int) { return 0.006; }}};
  return s;
}
Files sflux_case(const std::string& air) {
  Files f = case_files(ParamFile().set("nws", 2).set("wtiminc", 100.0));
  GridSpec ll;
  ll.lonlat = true;
  f["hgrid.ll"] = korvel::fixtures::hgrid_text(korvel::fixtures::make_grid(ll));
  f["windrot_geo2proj.gr3"] =
      korvel::fixtures::gr3_text(grid(), std::vector<double>(static_cast<std::size_t>(grid().np()), 0.0));
  f["sflux/sflux_inputs.txt"] = "&sflux_inputs\n/\n";
  f[korvel::test::sflux_file_path("sflux_air_1", 1)] = air;
  return f;
}
std::string air_bytes(const korvel::test::SfluxFileSpec& s) {
  return file_bytes([&](const std::string& path) { korvel::test::write_sflux_file(path, s); });
}
Files sflux_base_date_huge() {
  korvel::test::SfluxFileSpec s = air_file();
  s.base_date = {2147483647, 1, 1};
  return sflux_case(air_bytes(s));
}
Files sflux_time_nan() {
  korvel::test::SfluxFileSpec s = air_file();
  s.times = {0.0, nan, 0.5};
  return sflux_case(air_bytes(s));
}
Files sflux_field_nan() {
  korvel::test::SfluxFileSpec s = air_file();
  s.fields[0].second = [](int rec, int, int) { return rec == 2 ? nan : 4.0; };
  return sflux_case(air_bytes(s));
}
Files sflux_damaged() { return sflux_case(damaged(air_bytes(air_file()))); }

// ---- Calendar dates, counts and level counts ----

Files start_year_huge() { return case_files(ParamFile().set("nws", 2).set("start_year", 2147483647)); }
Files start_day_huge() { return case_files(ParamFile().set("start_day", 2147483647)); }
Files sources(const std::string& list) {
  Files f = case_files(ParamFile().set("if_source", 1));
  f["source_sink.in"] = list;
  return f;
}
Files source_count_huge() { return sources("2147483647\n1\n\n0\n"); }
Files sink_count_huge() { return sources("0\n\n2147483647\n1\n"); }
Files sz_levels_100000() {
  Files f = plain();
  f["vgrid.in"] = "2\n100000 3 20.0\nZ levels\n1 -100.0\n";
  return f;
}
Files sigma_levels_100000() {
  Files f = plain();
  f["vgrid.in"] = "1\n100000\n";
  return f;
}

// ---- Files that cannot be written ----

Files hanging_node() {
  Files f = plain();
  auto l = lines_of(f["hgrid.gr3"]);
  const int np = grid().np();
  l[1] = std::to_string(grid().ne()) + " " + std::to_string(np + 1);
  l.insert(l.begin() + 2 + np, std::to_string(np + 1) + " 50.0 50.0 10.0");
  f["hgrid.gr3"] = joined(l);
  return f;
}
Files warnings() { return case_files(ParamFile().set("itur", 1)); }
Files budgets() {
  Files f = case_files(ParamFile().set("consv_check", 1));
  f["fluxflag.prop"] = korvel::fixtures::prop_text(grid(), std::vector<double>(static_cast<std::size_t>(grid().ne()), 1.0));
  return f;
}
Files stations() {
  Files f = case_files(ParamFile().set("iout_sta", 1).set("nspool_sta", 1));
  f["station.in"] = "1 0 0 0 0 0 0 0 0 ! flags\n1 ! stations\n1 150.0 120.0 -1.0\n";
  return f;
}

// ---- Runs that blow up ----

Files wind_1e30() {
  Files f = case_files(ParamFile().set("nws", 1));
  std::string th;
  for (int r = 0; r < 10; ++r) th += std::to_string(r * 100) + " 1e30 -1e30\n";
  f["wind.th"] = th;
  return f;
}
Files wind_nan_word() {
  Files f = wind_1e30();
  f["wind.th"] = "0 1 1\n100 nan 1\n200 1 1\n300 1 1\n400 1 1\n";
  return f;
}
Files elev_th_1e100() {
  Files f = plain();
  f["bctides.in"] = bctides(1, 0);
  std::string th;
  for (int r = 0; r < 10; ++r) th += std::to_string(r * 100) + (r == 0 ? " 0\n" : " 1e100\n");
  f["elev.th"] = th;
  return f;
}
Files tide_1e100() {
  Files f = plain();
  f["bctides.in"] = korvel::fixtures::tide_bctides_text(grid(), 1.405189e-4, 1e100);
  return f;
}

// ---- The restart input ----

// The default grid at rest, 10 degrees and 0 psu, with `change` applied.
std::string hot_bytes(const std::function<void(korvel::test::HotstartData&)>& change) {
  korvel::test::HotstartData d = korvel::test::hotstart_from(grid(), 10, 2);
  for (const char* name : {"tr_nd", "tr_nd0", "tr_el"})
    for (std::size_t i = 0; i < d.real[name].size(); ++i) d.real[name][i] = i % 2 == 0 ? 10.0 : 0.0;
  change(d);
  return file_bytes([&](const std::string& path) { korvel::test::write_hotstart(path, d); });
}
Files hot_case(int ihot, const std::string& bytes, ParamFile p = ParamFile()) {
  Files f = case_files(p.set("ihot", ihot));
  f["hotstart.nc"] = bytes;
  return f;
}
// Value `v` at entry i of the real variable `name`.
Files hot_real(const char* name, std::size_t i, double v) {
  return hot_case(1, hot_bytes([=](korvel::test::HotstartData& d) { d.real[name][i] = v; }));
}
Files hot_tr_el_nan() { return hot_real("tr_el", 45, nan); }  // element 3, level 3, tracer 2
Files hot_tr_nd_nan() { return hot_real("tr_nd", 22, nan); }  // node 2, level 2, tracer 1
Files hot_q2_nan() { return hot_real("q2", 15, nan); }        // node 2, level 6
Files hot_eta2_nan() { return hot_real("eta2", 4, nan); }     // node 5
Files hot_su2_inf() { return hot_real("su2", 3, HUGE_VAL); }  // side 1, level 4
Files hot_flag(const char* name, std::size_t i, int v) {
  return hot_case(1, hot_bytes([=](korvel::test::HotstartData& d) { d.ints[name][i] = v; }));
}
Files hot_idry_5() { return hot_flag("idry", 3, 5); }
Files hot_idry_e_minus_1() { return hot_flag("idry_e", 6, -1); }
// Step 100 in output file 3: written with an ihfskip of 50; the run has 100.
Files hot_other_ihfskip() {
  return hot_case(2, hot_bytes([](korvel::test::HotstartData& d) {
                    d.time = 10000.0;
                    d.iths = 100;
                    d.ifile = 3;
                  }),
                  ParamFile().steps(104, 100.0));
}
// Step 100 of a run of 4 steps: nothing is left to run (a warning, no stop).
Files hot_after_the_end() {
  return hot_case(2, hot_bytes([](korvel::test::HotstartData& d) {
    d.time = 10000.0;
    d.iths = 100;
    d.ifile = 2;
  }));
}
// The base elevation of the boundary ramp that a continued run takes from the file.
Files hot_eta_init_nan() {
  return hot_case(2, hot_bytes([](korvel::test::HotstartData& d) {
    d.real["eta_init"].assign(static_cast<std::size_t>(d.np), 0.0);
    d.real["eta_init"][2] = nan;
  }));
}
Files hot_damaged() { return hot_case(1, damaged(hot_bytes([](korvel::test::HotstartData&) {}))); }
Files hot_special() { return hot_case(1, ""); }

// ---- Boundary lists and process-count-independent messages ----

// The second and third nodes of the land segment swapped: the list leaves the boundary.
Files swapped_land_nodes() {
  Files f = plain();
  auto l = lines_of(f["hgrid.gr3"]);
  const std::size_t i = line_with(l, "nodes for land boundary 1");
  std::swap(l[i + 2], l[i + 3]);
  f["hgrid.gr3"] = joined(l);
  return f;
}
Files south_pole() {
  Files f = lonlat(ParamFile());
  auto l = lines_of(f["hgrid.gr3"]);
  l[2] = "1 -75.0 -90.0 10.0";  // the first node line
  f["hgrid.gr3"] = joined(l);
  return f;
}
// Per-node sigma levels with node 5 given the bottom level 9 of 8 levels.
Files sigma_bottom_above_the_levels() {
  Files f = plain();
  korvel::fixtures::VgridSigma v;
  v.nvrt = 8;
  auto l = lines_of(korvel::fixtures::vgrid_sigma_text(grid(), v));
  l[6] = "5 9 0.0";
  f["vgrid.in"] = joined(l);
  return f;
}

// Valid variants.
Files tab_keys() {
  Files f = plain();
  std::string t;
  for (const auto& line : lines_of(f["param.in"])) {
    const auto eq = line.find(" = ");
    t += eq == std::string::npos || line[0] == '!'
             ? line + "\n"
             : "\t" + line.substr(0, eq) + "\t=\t" + line.substr(eq + 3) + "\n";
  }
  f["param.in"] = t;
  return f;
}
Files byte_order_mark() {
  Files f = plain();
  f["param.in"] = "\xEF\xBB\xBF" + f["param.in"];
  return f;
}
Files two_line_counts() {
  Files f = plain();
  auto l = lines_of(f["hgrid.gr3"]);
  const auto b = l[1].find(' ');
  l.insert(l.begin() + 2, l[1].substr(b + 1));
  l[1] = l[1].substr(0, b);
  f["hgrid.gr3"] = joined(l);
  return f;
}

// A special file in place of `file`: a FIFO, a link to /dev/zero or (for a file the run
// writes) a link to /dev/full.
enum class Special { none, fifo, dev_zero, dev_full };

struct Hostile {
  const char* name;
  const char* file;  // the file at fault, which the ABORT line names ("" for the model state)
  Files (*files)();
  Special special;
  bool valid;
  // Text the ABORT line holds; for a valid variant, a line of "mirror.out" ("" for none).
  const char* message = "";
};

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

const Hostile cases[] = {
    {"blank_line_in_open_list", "hgrid.gr3", blank_in_open, Special::none, false},
    {"blank_line_in_land_list", "hgrid.gr3", blank_in_land, Special::none, false},
    {"huge_coordinates", "hgrid.gr3", huge_coordinates, Special::none, false},
    {"swapped_open_nodes", "hgrid.gr3", swapped_open_nodes, Special::none, false},
    {"theta_f_708", "vgrid.in", theta_f_708, Special::none, false},
    {"negative_earth_radius", "param.in", negative_earth_radius, Special::none, false},
    {"latitude_1000", "hgrid.gr3", latitude_1000, Special::none, false},
    {"rho0_zero", "param.in", rho0_zero, Special::none, false},
    {"fifo_param", "param.in", plain, Special::fifo, false},
    {"fifo_vgrid", "vgrid.in", plain, Special::fifo, false},
    {"fifo_hgrid", "hgrid.gr3", plain, Special::fifo, false},
    {"dev_zero_param", "param.in", plain, Special::dev_zero, false},
    {"dev_zero_vgrid", "vgrid.in", plain, Special::dev_zero, false},
    {"dev_zero_hgrid", "hgrid.gr3", plain, Special::dev_zero, false},
    {"tab_indented_keys", "param.in", tab_keys, Special::none, true},
    {"byte_order_mark", "param.in", byte_order_mark, Special::none, true},
    {"two_line_counts", "hgrid.gr3", two_line_counts, Special::none, true},

    // Calendar dates whose day numbers would overflow.
    {"start_year_huge", "param.in", start_year_huge, Special::none, false,
     "init: param.in: start_year must lie in -4712..9999 (or below -9000 when not given); "
     "start_year = 2147483647"},
    {"start_day_huge", "param.in", start_day_huge, Special::none, false,
     "start_day must lie in 1..31"},
    {"sflux_base_date_huge", "sflux/sflux_air_1.001.nc", sflux_base_date_huge, Special::none,
     false, "holds the date 2147483647 1 1 ; the year must lie in -4712 .. 9999"},
    // Counts and level counts beyond what the file can mean.
    {"source_count_huge", "source_sink.in", source_count_huge, Special::none, false,
     "line 1: 2147483647 source elements are more than the file holds"},
    {"sink_count_huge", "source_sink.in", sink_count_huge, Special::none, false,
     "line 3: 2147483647 sink elements are more than the file holds"},
    {"sz_levels_100000", "vgrid.in", sz_levels_100000, Special::none, false,
     "line 2: nvrt = 100000 exceeds 1000 levels"},
    {"sigma_levels_100000", "vgrid.in", sigma_levels_100000, Special::none, false,
     "line 2: nvrt = 100000 exceeds 1000 levels"},
    // Special files in place of netCDF inputs.
    {"fifo_elev2d", "elev2D.th.nc", elev2d_fifo, Special::fifo, false, "is not a regular file"},
    {"fifo_uv3d", "uv3D.th.nc", uv3d_fifo, Special::fifo, false, "is not a regular file"},
    {"fifo_hotstart", "hotstart.nc", hot_special, Special::fifo, false, "is not a regular file"},
    {"dev_zero_hotstart", "hotstart.nc", hot_special, Special::dev_zero, false,
     "is not a regular file"},
    // Files that cannot be written.
    {"full_mirror", "mirror.out", plain, Special::dev_full, false,
     "UNIT_WRITE_LINE: cannot write file mirror.out (No space left on device)"},
    {"full_fort11", "fort.11", hanging_node, Special::dev_full, false,
     "UNIT_WRITE_LINE: cannot write file fort.11 (No space left on device)"},
    {"full_total", "total.dat", plain, Special::dev_full, false, "cannot write file total.dat"},
    {"full_total_tr", "total_TR.dat", plain, Special::dev_full, false,
     "cannot write file total_TR.dat"},
    {"full_flux", "flux.dat", budgets, Special::dev_full, false, "cannot write file flux.dat"},
    {"full_nonfatal", "outputs/nonfatal_0000", warnings, Special::dev_full, false,
     "cannot write file outputs/nonfatal_0000"},
    {"full_staout", "outputs/staout_1", stations, Special::dev_full, false,
     "cannot write file outputs/staout_1"},
    {"full_output_file", "outputs/kvlout_0000_1.nc", plain, Special::dev_full, false,
     "fill_nc_header: nc_create outputs/kvlout_0000_1.nc No space left on device"},
    // Runs that blow up, and values that are not numbers in the series.
    {"wind_1e30", "", wind_1e30, Special::none, false,
     "STEP: the elevation has blown up (not a number or beyond the range of the outputs) at step"
     " 1 ; global node, eta2 = 1 "},
    {"elev_th_1e100", "", elev_th_1e100, Special::none, false,
     "STEP: the elevation has blown up (not a number or beyond the range of the outputs) at step 1"},
    {"tide_amplitude_1e100", "", tide_1e100, Special::none, false,
     "STEP: the elevation has blown up (not a number or beyond the range of the outputs) at step 1"},
    {"wind_th_nan", "wind.th", wind_nan_word, Special::none, false,
     "input error: file wind.th, line 2 (record 2, column 2): expected a real number, found 'nan'"},
    {"elev2d_nan_at_start", "elev2D.th.nc", elev2d_nan_start, Special::none, false,
     "init: elev2D.th.nc: time_series at record 1, node 2, level 1, component 1 is not finite: "
     "NaN"},
    {"elev2d_nan_in_the_step", "elev2D.th.nc", elev2d_nan_step, Special::none, false,
     "step: elev2D.th.nc: time_series at record 3, node 2, level 1, component 1 is not finite: "
     "NaN"},
    {"uv3d_nan", "uv3D.th.nc", uv3d_nan, Special::none, false,
     "init: uv3D.th.nc: time_series at record 1, node 1, level 2, component 2 is not finite"},
    {"sflux_time_nan", "sflux/sflux_air_1.001.nc", sflux_time_nan, Special::none, false,
     "sflux: variable time of sflux/sflux_air_1.001.nc is not finite at record 2 : NaN"},
    {"sflux_field_nan", "sflux/sflux_air_1.001.nc", sflux_field_nan, Special::none, false,
     "sflux: variable uwind of sflux/sflux_air_1.001.nc, record 2, at point (i, j) ="},
    // The restart input.
    {"hot_tr_el_nan", "hotstart.nc", hot_tr_el_nan, Special::none, false,
     "init: hotstart.nc: variable tr_el at element 3, level 3, tracer 2 is not finite: NaN"},
    {"hot_tr_nd_nan", "hotstart.nc", hot_tr_nd_nan, Special::none, false,
     "init: hotstart.nc: variable tr_nd at node 2, level 2, tracer 1 is not finite: NaN"},
    {"hot_q2_nan", "hotstart.nc", hot_q2_nan, Special::none, false,
     "init: hotstart.nc: variable q2 at node 2, level 6 is not finite: NaN"},
    {"hot_eta2_nan", "hotstart.nc", hot_eta2_nan, Special::none, false,
     "init: hotstart.nc: variable eta2 at node 5 is not finite: NaN"},
    {"hot_su2_infinite", "hotstart.nc", hot_su2_inf, Special::none, false,
     "init: hotstart.nc: variable su2 at side 1, level 4 is not finite: Infinity"},
    {"hot_idry_5", "hotstart.nc", hot_idry_5, Special::none, false,
     "init: hotstart.nc: variable idry at node 4 is neither 0 (wet) nor 1 (dry): 5"},
    {"hot_idry_e_minus_1", "hotstart.nc", hot_idry_e_minus_1, Special::none, false,
     "init: hotstart.nc: variable idry_e at element 7 is neither 0 (wet) nor 1 (dry): -1"},
    {"hot_eta_init_nan", "hotstart.nc", hot_eta_init_nan, Special::none, false,
     "init: hotstart.nc: variable eta_init at node 3 is not finite: NaN"},
    {"hot_other_ihfskip", "hotstart.nc", hot_other_ihfskip, Special::none, false,
     "init: hotstart.nc was written with ihfskip 50 (step 100 in output file 3 ); param.in has "
     "ihfskip 100"},
    {"hot_after_the_end", "hotstart.nc", hot_after_the_end, Special::none, true,
     "init: hotstart.nc: no step is run: rnday ends the run at step 4 (time 400.0 s), at or "
     "before the restart at step 100 (time 10000.0 s)"},
    // Boundary lists out of order; one message on any number of processes.
    {"swapped_land_nodes", "hgrid.gr3", swapped_land_nodes, Special::none, false,
     "AQUIRE_HGRID: hgrid.gr3: land segment 1: its nodes"},
    {"south_pole", "hgrid.gr3", south_pole, Special::none, false,
     "line 3: node 1 lies at the south pole (latitude -90.0): remove south pole"},
    {"sigma_bottom_above_the_levels", "vgrid.in", sigma_bottom_above_the_levels, Special::none,
     false, "line 7: bottom level index 9 of node 5 outside 1..7"},
    // Damaged netCDF-4 files: the library's text, naming the file.
    {"damaged_hotstart", "hotstart.nc", hot_damaged, Special::none, false,
     "init: hotstart.nc not found hotstart.nc NetCDF: HDF error"},
    {"damaged_sflux", "sflux/sflux_air_1.001.nc", sflux_damaged, Special::none, false,
     "get_file_times: nc_open sflux/sflux_air_1.001.nc NetCDF: HDF error"},
    {"damaged_elev2d", "elev2D.th.nc", elev2d_damaged, Special::none, false,
     "init: elev2D.th.nc elev2D.th.nc NetCDF: HDF error"},
};

// The text after "ABORT: " of the first ABORT line of a run's output ("" when there is none).
std::string first_abort(const std::string& out) {
  for (const auto& l : lines_of(out)) {
    const auto p = l.find(": ABORT: ");
    if (p != std::string::npos) return l.substr(p + 9);
  }
  return "";
}

class HostileInput : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileInput, StopsCleanlyOrRuns) {
  const Hostile& h = GetParam();
  const Files files = h.files();
  auto prepare = [&](const fs::path& dir) {
    if (h.special == Special::none) return;
    fs::remove(dir / h.file);
    if (h.special == Special::fifo) {
      ASSERT_EQ(mkfifo((dir / h.file).c_str(), 0600), 0);
    } else {
      fs::create_symlink(h.special == Special::dev_zero ? "/dev/zero" : "/dev/full", dir / h.file);
    }
  };
  std::string stop_one;
  for (int nproc : {1, 3}) {
    SCOPED_TRACE("nproc " + std::to_string(nproc));
    const auto t0 = std::chrono::steady_clock::now();
    // A hang (a FIFO waited on, a device read for ever) ends at the limit with status 124.
    const auto r = run_korvel(files, nproc, {}, true, prepare, 120);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("runtime error"), std::string::npos) << r.out;
    EXPECT_NE(r.status, 124) << "still running after " << secs << " s";
    const std::string stop = first_abort(r.out);
    if (h.valid) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(stop, "") << r.out;
      if (*h.message) {
        EXPECT_TRUE(r.has("mirror.out"));
        if (r.has("mirror.out")) {
          EXPECT_NE(r.file("mirror.out").find(h.message), std::string::npos) << r.file("mirror.out");
        }
      }
      continue;
    }
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_LT(r.status, 128) << "ended by a signal: " << r.out;
    EXPECT_NE(stop.find(h.file), std::string::npos) << r.out;
    EXPECT_NE(stop.find(h.message), std::string::npos) << stop;
    if (nproc == 1)
      stop_one = stop;
    else
      EXPECT_EQ(stop, stop_one);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, ::testing::ValuesIn(cases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
