// Atmospheric datasets: file names, the file count, the merged time list and its messages,
// the shape checks of the files, field records.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "fixtures/sflux_files.hpp"
#include "forcing/sflux_datasets.hpp"
#include "forcing/sflux_records.hpp"
#include "runtime/units.hpp"
#include "state/forcing_state.hpp"
#include "state/subdomain_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::SfluxFileSpec;
using korvel::test::sflux_file_path;
using korvel::test::TempDir;
using korvel::test::write_sflux_file;

namespace {

// Gives the tests a temporary directory, one model node at 0.5 degrees east and north, and an open
// run log. A test that needs another state changes it after SetUp.
class SfluxDatasets : public ::testing::Test {
 protected:
  void SetUp() override {
    dom.release();
    dom.npa = 1;
    dom.xlon.resize(1);
    dom.ylat.resize(1);
    // Positions in dom are in radians, while the grids of the test files are in degrees.
    dom.xlon(1) = 0.5 * 0.017453292519943295;
    dom.ylat(1) = 0.5 * 0.017453292519943295;
    // The log lines of the dataset routines go to this unit. A failed open is fatal here, and the
    // test body is then skipped.
    ASSERT_TRUE(open_unit(unit_mirror, "mirror.out", OpenStatus::replace));
  }
  // LogLinesAndExistence has already closed the unit when this runs, so closing it a second time
  // has to be harmless.
  void TearDown() override {
    close_unit(unit_mirror);
    dom.release();
  }
  sflux_dataset dataset(const std::string& name, bool fail = true) {
    sflux_dataset d;
    d.name = name;
    d.fail_if_missing = fail;
    return d;
  }
  // The times are days after the base date, which defaults to 2000-01-01, day 2451545. The grid
  // stays that of SfluxFileSpec.
  SfluxFileSpec spec(std::vector<double> times, std::vector<int> base = {2000, 1, 1}) {
    SfluxFileSpec s;
    s.times = std::move(times);
    s.base_date = std::move(base);
    return s;
  }
  TempDir dir_;
};

// File numbers have three digits, so 1000 stops the run. Trailing blanks of the dataset name are
// dropped before the number is added. The day numbers are whole and belong to the start of the
// calendar day on this scale, which the time list builds on.
TEST(SfluxNames, DigitsAndDayNumbers) {
  EXPECT_EQ(get_char_num(7), "007");
  EXPECT_EQ(get_char_num(42), "042");
  EXPECT_EQ(get_char_num(123), "123");
  EXPECT_EQ(abort_message([] { get_char_num(1000); }), "get_char_num: num too large!");
  EXPECT_EQ(get_file_name("sflux_air_1  ", 7), "sflux/sflux_air_1.007.nc");
  EXPECT_EQ(julian_day_number(2000, 1, 1), 2451545);
  EXPECT_EQ(julian_day_number(1858, 11, 17), 2400001);
  EXPECT_EQ(julian_day_number(2024, 2, 29), 2460370);
}

// The search for files ends at the first gap: with 1, 2 and 4 present, file 4 is not counted and
// its time does not enter the list.
TEST_F(SfluxDatasets, CountsConsecutiveFilesOnly) {
  for (int num : {1, 2, 4}) write_sflux_file(sflux_file_path("a", num), spec({double(num)}));
  sflux_dataset d = dataset("a");
  get_file_times(d);
  EXPECT_EQ(d.num_files, 2);
  EXPECT_EQ(d.num_times, 2);
  EXPECT_EQ(d.time_file(2), 2);
}

TEST_F(SfluxDatasets, MergeRepointsAppendsAndDrops) {
  // File 2: 1.0009 matches day 1 (re-pointed), 1.0011 and 1.5 lie before the end and match
  // nothing (dropped), day 2 is re-pointed, 2.0011 lies 0.0011 after the end (appended), 3 too.
  write_sflux_file(sflux_file_path("m", 1), spec({0.0, 1.0, 2.0}));
  // The cases 1.0009 and 1.0011 lie on either side of the tolerance for equal times, and so does
  // 2.0011 against the last time of file 1.
  write_sflux_file(sflux_file_path("m", 2), spec({1.0009, 1.0011, 1.5, 2.0, 2.0011, 3.0}));
  sflux_dataset d = dataset("m");
  get_file_times(d);
  // Fatal, because the loop reads five entries of the list.
  ASSERT_EQ(d.num_times, 5);
  const double base = 2451545.0;
  // A re-pointed entry keeps its old time and changes just its file and record: entry 2 stays at
  // 1.0 although record 1 of file 2 says 1.0009. The cast to float is needed because times pass
  // through single precision.
  const double want[] = {0.0, 1.0, 2.0, double(2.0011f), 3.0};
  const int file[] = {1, 2, 2, 2, 2};
  const int rec[] = {1, 1, 4, 5, 6};
  for (int k = 1; k <= 5; ++k) {
    EXPECT_EQ(d.times(k), base + want[k - 1]) << k;
    EXPECT_EQ(d.time_file(k), file[k - 1]) << k;
    EXPECT_EQ(d.time_record(k), rec[k - 1]) << k;
  }
}

// The fourth base_date number, hour 12, has no effect: 0.5 gives 2451545.5 and not 2451546.0. Near
// 43000 single precision has steps of 1/256, so 43000.3 becomes 43000 + 77/256 = 43000.30078125.
TEST_F(SfluxDatasets, BaseDateHourIgnoredAndSinglePrecisionTimes) {
  write_sflux_file(sflux_file_path("b", 1), spec({0.5}, {2000, 1, 1, 12}));
  write_sflux_file(sflux_file_path("c", 1), spec({43000.3}));
  sflux_dataset b = dataset("b"), c = dataset("c");
  get_file_times(b);
  get_file_times(c);
  EXPECT_EQ(b.times(1), 2451545.5);
  EXPECT_EQ(c.times(1), 2451545.0 + 43000.30078125);
}

// After the empty file the list has no last time to compare with, so both times of file 2 have to
// be appended.
TEST_F(SfluxDatasets, EmptyFirstAxisLetsLaterFilesAppend) {
  write_sflux_file(sflux_file_path("e", 1), spec({}));
  write_sflux_file(sflux_file_path("e", 2), spec({1.0, 2.0}));
  sflux_dataset d = dataset("e");
  get_file_times(d);
  ASSERT_EQ(d.num_times, 2);
  EXPECT_EQ(d.times(1), 2451546.0);
  EXPECT_EQ(d.time_record(2), 2);
}

TEST_F(SfluxDatasets, LogLinesAndExistence) {
  write_sflux_file(sflux_file_path("log", 1), spec({0.0, 1.0}));
  sflux_dataset d = dataset("log"), missing = dataset("none", false);
  get_dataset_info(d);
  get_dataset_info(missing);
  EXPECT_FALSE(missing.exist);
  EXPECT_EQ(missing.num_times, 0);
  // Closed before the read so that the buffered lines are in the file.
  close_unit(unit_mirror);
  // The name is padded to 50 characters in this message, 3 letters and 47 blanks, but not in the
  // existence line. The absent dataset gets just its existence line, and no stop, because
  // fail_if_missing is false.
  const std::string pad47(47, ' ');
  EXPECT_EQ(dir_.read("mirror.out"),
            "\n netCDF dataset and existence:  log T\n\n"
            " getting additional info for:  log" + pad47 + "\n"
            " num_files =  1\n num_times =  2\n first time =  2451545.0\n"
            " last  time =  2451546.0\n"
            "\n netCDF dataset and existence:  none F\n\n");
}

// The stop pads the name to 50 characters, here 4 and 46. A prefix of 40 characters must still
// give a path that is found.
TEST_F(SfluxDatasets, MissingDatasetAndLongPrefix) {
  sflux_dataset d = dataset("gone");
  EXPECT_EQ(abort_message([&] { get_dataset_info(d); }), "missing dataset: gone" + std::string(46, ' '));
  const std::string prefix(40, 'p');
  write_sflux_file(sflux_file_path(prefix, 1), spec({0.0, 1.0}));
  sflux_dataset l = dataset(prefix);
  get_dataset_info(l);
  EXPECT_TRUE(l.exist);
  EXPECT_EQ(l.num_times, 2);
}

// One broken file per case, with the start of its message.
struct BadFile {
  const char* name;
  // Called inside the test, when the temporary directory is in place. Building the table at
  // program start therefore writes nothing.
  std::function<void()> write;
  const char* message;
};

// Makes a failing case print its name in place of the raw bytes of the struct.
void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }

class SfluxBadFiles : public SfluxDatasets, public ::testing::WithParamInterface<BadFile> {};

TEST_P(SfluxBadFiles, StopWithMessage) {
  GetParam().write();
  sflux_dataset d = dataset("bad");
  // The comparison covers the length of the expected text, so a message may go on after it, as
  // where the library's own error text follows.
  const std::string m = abort_message([&] { get_dataset_info(d); });
  EXPECT_EQ(m.substr(0, std::string(GetParam().message).size()), GetParam().message) << m;
}

// Works on its own copy and returns it, so that a table entry can state its one change to the
// default file in a single expression.
SfluxFileSpec with(SfluxFileSpec s, const std::function<void(SfluxFileSpec&)>& f) {
  f(s);
  return s;
}
void write1(const SfluxFileSpec& s) { write_sflux_file(sflux_file_path("bad", 1), s); }
void write2(const SfluxFileSpec& a, const SfluxFileSpec& b) {
  write_sflux_file(sflux_file_path("bad", 1), a);
  write_sflux_file(sflux_file_path("bad", 2), b);
}
SfluxFileSpec basic() { return SfluxFileSpec(); }

// The messages give lengths slowest first, so the default grid of 3 columns and 2 rows reads (2,
// 3). The times_1001 case is one above the 1000 times allowed in a file, and in the decreasing
// case the positions count from 1 and the times are day numbers, 2451545 + 2 and 2451545 + 1.
const BadFile kBadFiles[] = {
    {"nx_ny_mismatch",
     [] {
       write2(korvel::test::regular_sflux_grid(81, 60, 0, 0, 0.1, 0.1),
              korvel::test::regular_sflux_grid(80, 60, 0, 0, 0.1, 0.1));
     },
     "nx and/or ny mismatch!"},
    {"times_1001", [] { write1(with(basic(), [](auto& s) { s.times.assign(1001, 0.0); })); },
     "sflux:num_file_times .gt. max_file_times!"},
    {"base_date_two", [] { write1(with(basic(), [](auto& s) { s.base_date = {2000, 1}; })); },
     "insufficient fields in base_date!"},
    {"base_date_none", [] { write1(with(basic(), [](auto& s) { s.base_date.clear(); })); },
     "insufficient fields in base_date!"},
    {"lat_3d", [] { write1(with(basic(), [](auto& s) { s.lat_3d = true; })); },
     " sflux: variable lat of sflux/bad.001.nc has lengths (1, 2, 3) ; expected two"},
    {"lon_other", [] { write1(with(basic(), [](auto& s) { s.lon_nx = 4; })); },
     " sflux: variable lon of sflux/bad.001.nc has lengths (2, 4) ; expected (2, 3)"},
    {"time_2d", [] { write1(with(basic(), [](auto& s) { s.time_2d = true; })); },
     " sflux: variable time of sflux/bad.001.nc has lengths (1, 2) ; expected one dimension"},
    {"decreasing", [] { write1(with(basic(), [](auto& s) { s.times = {0.0, 2.0, 1.0}; })); },
     " sflux: the time axis of sflux/bad.001.nc decreases: position 2 holds 2451547.0"
     " and position 3 holds 2451546.0"},
    {"one_column", [] { write1(korvel::test::regular_sflux_grid(1, 5, 0, 0, 1, 1)); },
     " sflux: the grid of sflux/bad.001.nc has nx = 1 and ny = 5 points"},
    {"no_lat", [] { write_sflux_file("sflux/bad.001.nc", basic()); std::filesystem::remove("sflux/bad.001.nc"); std::filesystem::create_directories("sflux"); korvel::test::write_file("sflux/bad.001.nc", "not netcdf"); },
     " get_file_times: nc_open sflux/bad.001.nc"},
};
// The case name becomes part of the test name, so it must be unique and consist of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Messages, SfluxBadFiles, ::testing::ValuesIn(kBadFiles),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(SfluxDatasets, MoreThanMaxTimesStops) {
  // 101 files of 1000 times, one day apart each: 101000 > 100000.
  for (int f = 1; f <= 101; ++f) {
    SfluxFileSpec s = korvel::test::regular_sflux_grid(2, 2, 0, 0, 1, 1);
    s.times.resize(1000);
    // File 2 starts at day 1000, one day after the end of file 1, so no time matches an earlier
    // one and none is dropped. Whole days up to 100999 are exact in single precision. The first
    // 100 files fill the list to its limit and the last one exceeds it.
    for (int l = 0; l < 1000; ++l) s.times[l] = (f - 1) * 1000 + l;
    write_sflux_file(sflux_file_path("big", f), s);
  }
  sflux_dataset d = dataset("big");
  EXPECT_EQ(abort_message([&] { get_file_times(d); }), "num_times exceeds max_times!");
}

TEST_F(SfluxDatasets, FieldRecordsReadBackAndShapes) {
  SfluxFileSpec s = korvel::test::regular_sflux_grid(4, 3, 0, 0, 1, 1);
  s.times = {0.0, 1.0};
  // Record, row and column have their own decimal places: record 2, column 4, row 3 is 2034. A
  // swapped index or a wrong record therefore changes the value.
  s.fields = {{"f", [](int rec, int i, int j) { return 1000.0 * rec + 10.0 * j + i; }},
              {"g", [](int, int, int) { return 1.1; }}};
  write_sflux_file("r.nc", s);
  Array2<double> v;
  for (int rec = 1; rec <= 2; ++rec) {
    read_field_record("r.nc", "f", v, 4, 3, rec);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 4; ++i) EXPECT_EQ(v(i, j), 1000.0 * rec + 10.0 * j + i);
  }
  read_field_record("r.nc", "g", v, 4, 3, 1);
  // 1.1 comes back as the nearest single-precision number, since the fields are held in that
  // precision.
  EXPECT_EQ(v(2, 2), 1.100000023841858);
  EXPECT_EQ(abort_message([&] { read_field_record("r.nc", "f", v, 4, 3, 3); }),
            " sflux: record 3 of variable f of r.nc is outside its 2 records");
  // The file's lengths are printed as records, rows, columns. Here 5 columns are asked for where
  // the file has 4.
  EXPECT_EQ(abort_message([&] { read_field_record("r.nc", "f", v, 5, 3, 1); }),
            " sflux: variable f of r.nc has lengths (2, 3, 4) ; expected (records, 3 , 5 )");
  EXPECT_NE(abort_message([&] { read_field_record("r.nc", "h", v, 4, 3, 1); })
                .find(" read_field_record: variable h r.nc"),
            std::string::npos);
  // A field without the record dimension is refused, even though its rows and columns fit.
  s.field_2d = true;
  write_sflux_file("r2.nc", s);
  EXPECT_EQ(abort_message([&] { read_field_record("r2.nc", "f", v, 4, 3, 1); }),
            " sflux: variable f of r2.nc has lengths (3, 4) ; expected (records, 3 , 4 )");
}

}  // namespace
