// The per-process netCDF output files: names, header, records of every location and layer
// code, the record index, the stops, and the maxima files of the end of run.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "output/model_finalize.hpp"
#include "output/output_file.hpp"
#include "runtime/netcdf_file.hpp"
#include "runtime/units.hpp"
#include "state/maxima_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::lines_of;
using korvel::test::TempDir;

namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A small subdomain: 5 resident of 7 nodes, 4 of 6 elements, 8 of 11 sides, 3 levels; outputs
// every 2 steps, 10 per file, dt 0.1 s. Restores the process-wide state afterwards.
struct OutputCase {
  Subdomain d = dom;
  Settings s = param;
  RunState r = run;
  VgridState v = vgrid;
  int rank = par.myrank;
  TempDir dir;
  OutputCase() {
    std::filesystem::create_directory("outputs");
    dom.np = 5, dom.npa = 7, dom.ne = 4, dom.nea = 6, dom.ns = 8, dom.nsa = 11;
    vgrid.nvrt = 3;
    param.nspool = 2, param.ihfskip = 10, param.dt = 0.1;
    run.ifile = 1;
    par.myrank = 0;
  }
  ~OutputCase() {
    outfile.file.close();
    dom = d, param = s, run = r, vgrid = v, par.myrank = rank;
  }
};

// A value that encodes item, level, component and step, and that float does not hold exactly.
double coded(int item, int level, int comp, int step) {
  return item + 0.01 * level + 0.1 * comp + 1e-4 * step + 1.0 / 3.0;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(OutputFile, Names) {
  EXPECT_EQ(output_file_name(0, 1), "outputs/kvlout_0000_1.nc");
  EXPECT_EQ(output_file_name(12, 105), "outputs/kvlout_0012_105.nc");
  EXPECT_EQ(output_file_name(12345, 3), "outputs/kvlout_12345_3.nc");
}

// A new file replaces an old one of its name: netCDF-4, the eight dimensions in order, and
// "time" as the only variable, with "i23d" = 0 as its first attribute and the attributes that
// let a reader decode it; global attributes name the program and the numbering file.
TEST(OutputFile, Header) {
  OutputCase c;
  run.ifile = 3;
  par.myrank = 12;
  param.start_year = 2003, param.start_month = 12, param.start_day = 31;
  param.start_hour = 18.5, param.utc_start = 6.0;
  korvel::test::write_file("outputs/kvlout_0012_3.nc", "not a netCDF file");
  fill_nc_header(0);
  EXPECT_EQ(outfile.num_text, "3");
  EXPECT_EQ(outfile.num_text_len, 1);
  close_output_file();
  NcFile f = NcFile::open("outputs/kvlout_0012_3.nc");
  EXPECT_EQ(f.format(), NC_FORMAT_NETCDF4);
  const std::vector<std::pair<std::string, std::size_t>> dims = {
      {"nKORVEL_hgrid_node", 5}, {"nKORVEL_hgrid_face", 4}, {"nKORVEL_hgrid_edge", 8},
      {"nMaxKORVEL_hgrid_face_nodes", 4}, {"nKORVEL_vgrid_layers", 3}, {"one", 1}, {"two", 2},
      {"time", 0}};
  ASSERT_EQ(f.ndims(), 8);
  for (int d = 0; d < 8; ++d) {
    EXPECT_EQ(f.dim_name(d), dims[d].first);
    EXPECT_EQ(f.dim_len(d), dims[d].second) << dims[d].first;
  }
  EXPECT_EQ(f.unlimited_dim(), 7);
  ASSERT_EQ(f.nvars(), 1);
  const NcVarInfo t = f.inq_var(0);
  EXPECT_EQ(t.name, "time");
  EXPECT_EQ(t.type, NC_FLOAT);
  EXPECT_EQ(t.dims, std::vector<int>{7});
  ASSERT_EQ(t.natts, 5);
  char first[NC_MAX_NAME + 1] = {0};
  nc_inq_attname(f.id(), 0, 0, first);
  EXPECT_STREQ(first, "i23d");
  EXPECT_EQ(f.get_att_int(0, "i23d"), 0);
  EXPECT_EQ(f.get_att_text(0, "units"), "seconds since 2004-01-01 00:30:00");
  EXPECT_EQ(f.get_att_text(0, "calendar"), "proleptic_gregorian");
  EXPECT_EQ(f.get_att_text(0, "standard_name"), "time");
  EXPECT_EQ(f.get_att_text(0, "long_name"), "model time");
  EXPECT_EQ(f.get_att_text(NC_GLOBAL, "source"), "korvel v5.6.1");
  EXPECT_EQ(f.get_att_text(NC_GLOBAL, "title"), "korvel output of process 0012, file 3");
  EXPECT_TRUE(contains(f.get_att_text(NC_GLOBAL, "comment"), "outputs/local_to_global_0012"));
}

// The reference time of "time": start_hour + utc_start hours into the start day, in universal
// time, with every carry of the calendar.
TEST(OutputFile, TimeUnits) {
  struct Case {
    int y, m, d;
    double hour, utc;
    const char* want;
  };
  const Case cases[] = {
      {2000, 1, 1, 0.0, 0.0, "seconds since 2000-01-01 00:00:00"},
      {2000, 1, 1, 0.0, 8.0, "seconds since 2000-01-01 08:00:00"},
      {2000, 1, 1, 2.0, -5.0, "seconds since 1999-12-31 21:00:00"},
      {2000, 2, 28, 23.0, 2.0, "seconds since 2000-02-29 01:00:00"},  // leap year
      {1900, 2, 28, 23.0, 2.0, "seconds since 1900-03-01 01:00:00"},  // no leap year
      {2001, 13, 1, 0.0, 0.0, "seconds since 2002-01-01 00:00:00"},   // month carried
      {2001, 4, 31, 0.0, 0.0, "seconds since 2001-05-01 00:00:00"},   // day carried
      {2010, 6, 15, 12.0 + 1.0 / 7.0, 0.0, "seconds since 2010-06-15 12:08:34"},
      {2010, 6, 15, 0.0, 48.0, "seconds since 2010-06-17 00:00:00"},
      {0, 1, 1, 0.0, 0.0, "seconds"},
      {10000, 1, 1, 0.0, 0.0, "seconds"},
      {2000, 1, 1, -9999.0, 0.0, "seconds since 1998-11-10 09:00:00"},
      {2000, 1, 1, 0.0, std::numeric_limits<double>::quiet_NaN(), "seconds"},
      {2000, 1, 1, 1.0e300, 0.0, "seconds"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(time_units(c.y, c.m, c.d, c.hour, c.utc), c.want)
        << c.y << "-" << c.m << "-" << c.d << " " << c.hour << " " << c.utc;
}

// Every location and layer code, scalar and vector: the dimensions, the attributes, the
// compression, and values that read back as float of the model's values, resident items only.
class OutputRecords : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(OutputRecords, DefineAndWriteTwoRecords) {
  const auto [i23d, ivs] = GetParam();
  OutputCase c;
  fill_nc_header(0);
  const bool layered = i23d % 3 != 1;
  const int rows = layered ? 3 : 1;
  const int cols = i23d <= 3 ? dom.npa : i23d <= 6 ? dom.nea : dom.nsa;
  const int count = i23d <= 3 ? dom.np : i23d <= 6 ? dom.ne : dom.ns;
  int varid = -7;
  for (int it : {2, 4}) {
    run.it = it;
    Array2<double> a(rows, cols), b(rows, cols);
    for (int i = 1; i <= cols; ++i)
      for (int k = 1; k <= rows; ++k) {
        a(k, i) = coded(i, k, 1, it);
        b(k, i) = coded(i, k, 2, it);
      }
    const FieldInfo info{"a field", "m s-1", "sea_water_speed"};
    if (ivs == 2)
      writeout_nc(varid, "  field", i23d, a, b, info);
    else
      writeout_nc(varid, "  field", i23d, a, info);
  }
  close_output_file();

  NcFile f = NcFile::open("outputs/kvlout_0000_1.nc");
  ASSERT_EQ(varid, f.var_id("field"));
  const NcVarInfo v = f.inq_var(varid);
  EXPECT_EQ(v.type, NC_FLOAT);
  std::vector<std::string> dims;
  for (int d : v.dims) dims.push_back(f.dim_name(d));
  std::vector<std::string> want = {"time", i23d <= 3   ? "nKORVEL_hgrid_node"
                                           : i23d <= 6 ? "nKORVEL_hgrid_face"
                                                       : "nKORVEL_hgrid_edge"};
  if (layered) want.push_back("nKORVEL_vgrid_layers");
  if (ivs == 2) want.push_back("two");
  EXPECT_EQ(dims, want);
  std::vector<std::string> atts;
  for (int a = 0; a < v.natts; ++a) {
    char name[NC_MAX_NAME + 1] = {0};
    nc_inq_attname(f.id(), varid, a, name);
    atts.emplace_back(name);
  }
  std::vector<std::string> want_atts = {"i23d", "ivs", "long_name", "units", "standard_name"};
  if (ivs == 2) want_atts.push_back("components");
  EXPECT_EQ(atts, want_atts);
  EXPECT_EQ(f.get_att_int(varid, "i23d"), i23d);
  EXPECT_EQ(f.get_att_int(varid, "ivs"), ivs);
  EXPECT_EQ(f.get_att_text(varid, "long_name"), "a field");
  EXPECT_EQ(f.get_att_text(varid, "units"), "m s-1");
  EXPECT_EQ(f.get_att_text(varid, "standard_name"), "sea_water_speed");
  if (ivs == 2) {
    EXPECT_EQ(f.get_att_text(varid, "components"), "two = 1: x component, two = 2: y component");
  }
  const NcDeflate z = f.inq_var_deflate(varid);
  EXPECT_EQ(z.deflate, layered);
  EXPECT_FALSE(z.shuffle);
  if (layered) {
    EXPECT_EQ(z.level, 4);
  }

  std::vector<float> t(2);
  f.get_var(f.var_id("time"), t.data());
  EXPECT_TRUE(same_bits(t[0], float(2 * 0.1)) && same_bits(t[1], float(4 * 0.1)));
  const auto shape = f.var_shape(varid);
  std::size_t n = 1;
  for (auto s : shape) n *= s;
  ASSERT_EQ(shape[0], 2u);
  ASSERT_EQ(shape[1], static_cast<std::size_t>(count));
  std::vector<float> all(n);
  f.get_var(varid, all.data());
  // Interface order (record, item, [level], [component]).
  std::size_t at = 0;
  int bad = 0;
  for (int rec = 1; rec <= 2; ++rec)
    for (int i = 1; i <= count; ++i)
      for (int k = 1; k <= rows; ++k)
        for (int comp = 1; comp <= ivs; ++comp)
          if (!same_bits(all[at++], static_cast<float>(coded(i, k, comp, 2 * rec)))) ++bad;
  EXPECT_EQ(bad, 0);
}

INSTANTIATE_TEST_SUITE_P(AllCodes, OutputRecords,
                         ::testing::Combine(::testing::Range(1, 10), ::testing::Values(1, 2)),
                         [](const auto& info) {
                           return "i23d" + std::to_string(std::get<0>(info.param)) + "_ivs" +
                                  std::to_string(std::get<1>(info.param));
                         });

// Record index from the step and the file number; a name the file already holds keeps its
// variable whatever id the caller passes.
TEST(OutputFile, RecordIndexAndLookup) {
  OutputCase c;
  param.nspool = 6, param.ihfskip = 36, run.ifile = 2;
  fill_nc_header(0);
  Array1<double> eta(dom.npa);
  int id_a = -1, id_b = -1;
  for (int it : {42, 72, 73}) {
    run.it = it;
    eta.fill(it);
    writeout_nc(id_a, "elev", 1, eta);
    writeout_nc(id_b, "other", 1, eta);
  }
  int stale = id_b;  // a caller's id of another field
  run.it = 48;
  eta.fill(48);
  writeout_nc(stale, "elev", 1, eta);
  EXPECT_EQ(stale, id_a);
  EXPECT_EQ(abort_message([&] { writeout_nc(stale, "elev", 1, eta, eta); }),
            " writeout_nc: the file holds elev with another i23d or ivs; i23d, ivs = 1 2");
  close_output_file();
  NcFile f = NcFile::open("outputs/kvlout_0000_2.nc");
  EXPECT_EQ(f.dim_len("time"), 6u);
  std::vector<float> v(6 * 5);
  f.get_var(f.var_id("elev"), v.data());
  EXPECT_EQ(v[0], 42.0f);   // step 42: record 1
  EXPECT_EQ(v[5], 48.0f);   // step 48: record 2
  EXPECT_EQ(v[25], 72.0f);  // step 72: record 6; step 73 wrote nothing
  std::vector<float> t(6);
  f.get_var(f.var_id("time"), t.data());
  EXPECT_EQ(t[5], float(72 * 0.1));
}

TEST(OutputFile, Stops) {
  struct C { const char* label; int ifile, it, i23d; const char* name; bool outputs; std::vector<std::string> parts; };
  const C cases[] = {
      {"irec -1", 2, 30, 1, "elev", true, {"writeout_nc: irec<=0"}},
      {"irec 0", 2, 36, 1, "elev", true, {"writeout_nc: irec<=0"}},
      {"i23d 0", 1, 2, 0, "elev", true, {"writeout_nc: unknown i23d"}},
      {"i23d 10", 1, 2, 10, "elev", true, {"writeout_nc: unknown i23d"}},
      {"bad name", 1, 2, 1, "bad/name", true,
       {" writeout_nc: nc_def_var bad/name outputs/kvlout_0000_1.nc ", nc_strerror(NC_EBADNAME)}},
      {"no outputs", 1, 2, 1, "elev", false, {" fill_nc_header: nc_create outputs/kvlout_0000_1.nc "}},
  };
  for (const auto& k : cases) {
    OutputCase c;
    if (!k.outputs) std::filesystem::remove("outputs");
    param.nspool = k.it % 6 == 0 ? 6 : 2, param.ihfskip = 36;
    run.ifile = k.ifile;
    run.it = k.it;
    Array1<double> eta(dom.npa);
    int id = -1;
    const std::string m = abort_message([&] {
      fill_nc_header(0);
      writeout_nc(id, k.name, k.i23d, eta);
    });
    for (const auto& p : k.parts) EXPECT_TRUE(contains(m, p)) << k.label << ": " << m;
  }
}

// The maxima files: a header of np and nproc, then (I11, n(1X, E20.12)) per resident node.
TEST(EndOfRun, MaximaFiles) {
  OutputCase c;
  par.myrank = 3;
  dom.np = 1;
  dom.iplg.resize(2);
  dom.x.resize(2);
  dom.y.resize(2);
  dom.iplg(1) = 7, dom.x(1) = 100, dom.y(1) = -50;
  RunningMaxima mk = maxima;
  maxima.elev_max.resize(2);
  maxima.dahv_max.resize(2);
  maxima.dahv_max_uv.resize(2, 2);
  maxima.elev_max(1) = -9.999999790214768e33;
  maxima.dahv_max(1) = 1.25;
  maxima.dahv_max_uv(1, 1) = -0.75, maxima.dahv_max_uv(2, 1) = 1.0;
  write_maxima_files();
  maxima = mk;
  EXPECT_EQ(c.dir.read("outputs/maxelev_0003"),
            " 1 1\n          7   0.100000000000E+03  -0.500000000000E+02  -0.999999979021E+34\n");
  EXPECT_EQ(c.dir.read("outputs/maxdahv_0003"),
            " 1 1\n          7   0.100000000000E+03  -0.500000000000E+02   0.125000000000E+01"
            "  -0.750000000000E+00   0.100000000000E+01\n");
}

// End of run on one process: the warning of an excessive diffusion number, the completion line
// of the run log and the closing of the units.
TEST(ModelFinalize, DiffusionWarningCompletionLineAndUnits) {
  struct C { double max_diff; const char* warning; };
  const C cases[] = {{0.0, nullptr}, {0.5, nullptr}, {0.75, " MAIN: max. diffusion # exceeds 0.5: 0.75"}};
  for (const auto& c : cases) {
    TempDir dir;
    std::filesystem::create_directory("outputs");
    ASSERT_TRUE(open_unit(unit_nonfatal, "nonfatal_0000", OpenStatus::replace));
    ASSERT_TRUE(open_unit(unit_mirror, "mirror.out", OpenStatus::replace));
    run.max_diff_number = c.max_diff;
    model_finalize();
    EXPECT_FALSE(unit_is_open(unit_nonfatal));
    EXPECT_FALSE(unit_is_open(unit_mirror));
    const auto warn = lines_of(dir.read("nonfatal_0000"));
    if (c.warning) {
      ASSERT_EQ(warn.size(), 1u) << c.max_diff;
      EXPECT_EQ(warn[0], c.warning);
    } else {
      EXPECT_TRUE(warn.empty()) << c.max_diff;
    }
    const auto log = lines_of(dir.read("mirror.out"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("Run completed successfully at ", 0), 0u) << log[0];
    EXPECT_EQ(log[0].size(), 30u + 8u + 2u + 10u) << log[0];
  }
  run.max_diff_number = 0.0;
}
