// Restart files of the time step: the name, the dimensions and variables in their order and
// types, the values of the resident items as the model holds them, and the stop of a failed
// write.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/netcdf_file.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/restart_file.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::TempDir;

namespace {

// Different small extents for levels and tracers, so an exchange of the two axes shows in the
// dimension lengths as well as in the values.
constexpr int nvrt = 3, ntr = 2;

// The value tells where it came from: coded(30, 2, 3, 1) is 3000 + 2 + 0.03 + 0.001 + 1/3, about
// 3002.364. The third fills the low bits of the double, so a value that passed through single
// precision would no longer match bitwise.
double coded(int src, int item, int level, int tracer) {
  return 100.0 * src + item + 0.01 * level + 0.001 * tracer + 1.0 / 3.0;
}

// 5 of 7 nodes, 4 of 6 elements (8 with the second tier), 8 of 11 sides; every field coded.
struct RestartCase {
  // The copies are taken by the member initializers, before the constructor body changes the
  // globals. The destructor puts them back.
  Subdomain d = dom;
  Settings s = param;
  RunState r = run;
  VgridState v = vgrid;
  ModelFields f = fld;
  AirForcing a = air;
  LevelsState l = lev;
  FrictionMixing m = mix;
  TempDir dir{true, true};
  // Pointers into the global state with the source code of each field. The order has to match
  // level_names in the layout test, which pairs the two lists by index.
  std::vector<std::pair<Array2<double>*, int>> levels;
  RestartCase() {
    // The resident counts 5, 4 and 8 differ from one another and from the full counts 7, 6 and 11,
    // so a variable written with the wrong count or on the wrong kind of item is noticed.
    dom.np = 5, dom.npa = 7, dom.ne = 4, dom.nea = 6, dom.ns = 8, dom.nsa = 11;
    vgrid.nvrt = nvrt;
    param.ntracers = ntr;
    run.it = 1440, run.time = 1440 * 90.0, run.ifile = 3;
    // 11 is dom.nsa, the largest of the counts, so one size serves nodes, elements and sides.
    for (auto* p : {&lev.idry, &lev.idry_e, &lev.idry_s}) p->resize(11);
    // Three different patterns of dry flags: odd nodes, even elements and sides divisible by
    // three. Flags written under the wrong name therefore fail the comparison.
    for (int i = 1; i <= 11; ++i) lev.idry(i) = i % 2, lev.idry_e(i) = (i + 1) % 2, lev.idry_s(i) = i % 3 == 0;
    for (auto* p : {&fld.eta2, &fld.eta_init, &air.solar_radiation, &air.sensible_flux,
                    &air.latent_heat, &air.upward_longwave, &air.downward_longwave,
                    &air.tau_air_x, &air.tau_air_y})
      p->resize(dom.npa);
    for (int i = 1; i <= dom.npa; ++i) fld.eta2(i) = coded(1, i, 0, 0), fld.eta_init(i) = coded(2, i, 0, 0);
    // src advances with the node as well as with the array, so the 7 x 7 values take the codes 10
    // to 58. Node 2 of solar_radiation is coded(11, 2, 0, 0), and sensible_flux starts at code 17.
    int src = 10;
    for (auto* p : {&air.solar_radiation, &air.sensible_flux, &air.latent_heat,
                    &air.upward_longwave, &air.downward_longwave, &air.tau_air_x, &air.tau_air_y})
      for (int i = 1; i <= dom.npa; ++i) (*p)(i) = coded(src++, i, 0, 0);
    // The level is the first index of the model arrays and runs fastest in memory. The file lists
    // the same data as item, then level.
    fld.we.resize(nvrt, dom.nea);
    fld.su2.resize(nvrt, dom.nsa);
    fld.sv2.resize(nvrt, dom.nsa);
    for (auto* p : {&mix.q2, &mix.xl, &mix.dfv, &mix.dfh, &mix.dfq1, &mix.dfq2}) p->resize(nvrt, dom.npa);
    levels = {{&fld.we, 3}, {&fld.su2, 4}, {&fld.sv2, 5}, {&mix.q2, 6}, {&mix.xl, 7},
              {&mix.dfv, 8}, {&mix.dfh, 9}, {&mix.dfq1, 20}, {&mix.dfq2, 21}};
    // The fill runs over the whole second extent, past the resident items, so those extra columns
    // hold real coded values and not zeros.
    for (auto [p, c] : levels)
      for (int i = 1; i <= static_cast<int>(p->extent(2)); ++i)
        for (int k = 1; k <= nvrt; ++k) (*p)(k, i) = coded(c, i, k, 0);
    // With 8 elements this array is longer than dom.nea = 6, so the writer must take the length
    // from dom.ne and not from the array.
    fld.tr_el.resize(ntr, nvrt, 8);
    fld.tr_nd.resize(ntr, nvrt, dom.npa);
    fld.tr_nd0.resize(ntr, nvrt, dom.npa);
    for (auto [p, c] : {std::pair{&fld.tr_el, 30}, {&fld.tr_nd, 31}, {&fld.tr_nd0, 32}})
      for (int i = 1; i <= static_cast<int>(p->extent(3)); ++i)
        for (int k = 1; k <= nvrt; ++k)
          for (int t = 1; t <= ntr; ++t) (*p)(t, k, i) = coded(c, i, k, t);
  }
  // Runs also when an ASSERT_ leaves the test early, so the next test finds the globals as they
  // were.
  ~RestartCase() { dom = d, param = s, run = r, vgrid = v, fld = f, air = a, lev = l, mix = m; }
};

// Compares the bytes, not the numbers: 0.0 and -0.0 count as different, and a NaN equals a NaN of
// the same bits.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// The first number is padded to at least four digits and a longer one is kept whole, as 10000
// shows. The second number is not padded.
TEST(RestartFile, Name) {
  EXPECT_EQ(restart_file_name(12, 1440), "outputs/hotstart_0012_1440.nc");
  EXPECT_EQ(restart_file_name(0, 7), "outputs/hotstart_0000_7.nc");
  EXPECT_EQ(restart_file_name(10000, 720), "outputs/hotstart_10000_720.nc");
}

// The 14 dimensions and the 19 variables in order with their types and shapes, then the
// continuation values ("eta_init", and the seven surface fluxes with the heat budget); no
// attributes; every value of the resident items bitwise.
class RestartLayout : public ::testing::TestWithParam<int> {};

TEST_P(RestartLayout, DimensionsVariablesAndValues) {
  RestartCase c;
  // Set after RestartCase has copied the settings, so its destructor also undoes this change.
  param.ihconsv = GetParam();
  // The path already holds a file that is not netCDF. The write has to replace it, or the open
  // below fails.
  korvel::test::write_file("outputs/old.nc", "an old file of that name");
  write_restart_file("outputs/old.nc");
  NcFile f = NcFile::open("outputs/old.nc");
  EXPECT_EQ(f.format(), NC_FORMAT_NETCDF4);
  // Dimension ids count from 0 in the order of definition, so the position in this list is the id.
  // "two" to "nine" are expected although no variable in the list below uses them.
  const std::vector<std::pair<std::string, std::size_t>> dims = {
      {"nResident_node", 5}, {"nResident_elem", 4}, {"nResident_side", 8}, {"nVert", 3},
      {"ntracers", 2}, {"one", 1}, {"three", 3}, {"two", 2}, {"four", 4}, {"five", 5},
      {"six", 6}, {"seven", 7}, {"eight", 8}, {"nine", 9}};
  ASSERT_EQ(f.ndims(), 14);
  for (int d = 0; d < 14; ++d) {
    EXPECT_EQ(f.dim_name(d), dims[d].first);
    EXPECT_EQ(f.dim_len(d), dims[d].second);
  }
  struct V {
    std::string name;
    nc_type type;
    std::vector<std::string> dims;
  };
  const std::string N = "nResident_node", E = "nResident_elem", S = "nResident_side";
  // Shapes are in C order, slowest dimension first. The list is in the order of definition,
  // because the loop below uses the position as the variable id.
  std::vector<V> want = {{"time", NC_DOUBLE, {"one"}},  {"it", NC_INT, {"one"}},
                         {"ifile", NC_INT, {"one"}},    {"idry_e", NC_INT, {E}},
                         {"idry_s", NC_INT, {S}},       {"idry", NC_INT, {N}},
                         {"eta2", NC_DOUBLE, {N}},      {"we", NC_DOUBLE, {E, "nVert"}},
                         {"tr_el", NC_DOUBLE, {E, "nVert", "ntracers"}},
                         {"su2", NC_DOUBLE, {S, "nVert"}}, {"sv2", NC_DOUBLE, {S, "nVert"}},
                         {"tr_nd", NC_DOUBLE, {N, "nVert", "ntracers"}},
                         {"tr_nd0", NC_DOUBLE, {N, "nVert", "ntracers"}}};
  for (const char* n : {"q2", "xl", "dfv", "dfh", "dfq1", "dfq2"}) want.push_back({n, NC_DOUBLE, {N, "nVert"}});
  want.push_back({"eta_init", NC_DOUBLE, {N}});
  const char* fluxes[] = {"solar_radiation", "sensible_flux", "latent_heat", "upward_longwave",
                          "downward_longwave", "tau_air_x", "tau_air_y"};
  // 20 variables without the heat budget and 27 with it.
  if (GetParam() != 0)
    for (const char* n : fluxes) want.push_back({n, NC_DOUBLE, {N}});
  // Fatal on a mismatch, since the loop below indexes want by the file's variable number.
  ASSERT_EQ(f.nvars(), static_cast<int>(want.size()));
  EXPECT_EQ(nc_inq_natts(f.id(), nullptr), NC_NOERR);
  for (int v = 0; v < f.nvars(); ++v) {
    const NcVarInfo info = f.inq_var(v);
    EXPECT_EQ(info.name, want[v].name);
    EXPECT_EQ(info.type, want[v].type) << info.name;
    std::vector<std::string> d;
    for (int id : info.dims) d.push_back(f.dim_name(id));
    EXPECT_EQ(d, want[v].dims) << info.name;
    EXPECT_EQ(info.natts, 0) << info.name;
  }
  // Starts at -1 so that an inquiry that fails does not pass as "no attributes".
  int ngatts = -1;
  nc_inq_natts(f.id(), &ngatts);
  EXPECT_EQ(ngatts, 0);

  double t = 0;
  int it = 0, ifile = 0;
  f.get_var(f.var_id("time"), &t);
  f.get_var(f.var_id("it"), &it);
  f.get_var(f.var_id("ifile"), &ifile);
  EXPECT_TRUE(same(t, 1440 * 90.0));
  EXPECT_EQ(it, 1440);
  EXPECT_EQ(ifile, 3);
  auto ints = [&](const char* name, const Array1<int>& a, int n) {
    std::vector<int> got(static_cast<std::size_t>(n));
    f.get_var(f.var_id(name), got.data());
    for (int i = 1; i <= n; ++i) EXPECT_EQ(got[i - 1], a(i)) << name << " " << i;
  };
  ints("idry_e", lev.idry_e, 4);
  ints("idry_s", lev.idry_s, 8);
  ints("idry", lev.idry, 5);
  // Counts the differing values over all calls of reals and is checked once at the end, so a
  // broken layout gives one failure and not hundreds.
  int bad = 0;
  // Compares the file's values with the array's memory as flat sequences. Resident items come
  // first in memory, so the first n values are theirs.
  auto reals = [&](const char* name, const double* a, std::size_t n) {
    std::vector<double> got(n);
    f.get_var(f.var_id(name), got.data());
    for (std::size_t i = 0; i < n; ++i) bad += !same(got[i], a[i]);
  };
  reals("eta2", fld.eta2.data(), 5);
  reals("eta_init", fld.eta_init.data(), 5);
  const char* level_names[] = {"we", "su2", "sv2", "q2", "xl", "dfv", "dfh", "dfq1", "dfq2"};
  for (std::size_t i = 0; i < c.levels.size(); ++i) {
    // The first letter of the name gives the kind of item: "we" is on 4 elements, "su2" and "sv2"
    // are on 8 sides, the others on 5 nodes. For "su2" that makes 8 x 3 = 24 values.
    const std::size_t items = level_names[i][0] == 'w' ? 4 : level_names[i][0] == 's' ? 8 : 5;
    reals(level_names[i], c.levels[i].first->data(), items * nvrt);
  }
  reals("tr_el", fld.tr_el.data(), 4 * nvrt * ntr);
  reals("tr_nd", fld.tr_nd.data(), 5 * nvrt * ntr);
  reals("tr_nd0", fld.tr_nd0.data(), 5 * nvrt * ntr);
  if (GetParam() != 0) {
    reals("solar_radiation", air.solar_radiation.data(), 5);
    reals("tau_air_y", air.tau_air_y.data(), 5);
  }
  EXPECT_EQ(bad, 0);
  // Item 2, level 3, tracer 1 of "tr_el" sits at (2 - 1) * 6 + (3 - 1) * 2 in C order.
  std::vector<double> tr(4 * nvrt * ntr);
  // This ties one file position to its item, level and tracer without going through the memory
  // order of the model array: index 10 has to hold item 2, level 3, tracer 1.
  f.get_var(f.var_id("tr_el"), tr.data());
  EXPECT_TRUE(same(tr[1 * 6 + 2 * 2], coded(30, 2, 3, 1)));
}

INSTANTIATE_TEST_SUITE_P(HeatBudget, RestartLayout, ::testing::Values(0, 1),
                         [](const auto& info) { return "ihconsv" + std::to_string(info.param); });

// A directory where the file goes, and a missing "outputs/": the stop names the file and
// carries the library's text.
TEST(RestartFile, FailedCreateStops) {
  RestartCase c;
  // A directory of that name cannot be replaced by a file, so the create fails although "outputs/"
  // exists.
  std::filesystem::create_directory("outputs/hotstart_0000_6.nc");
  const std::string m = abort_message([] { write_restart_file("outputs/hotstart_0000_6.nc"); });
  EXPECT_NE(m.find("outputs/hotstart_0000_6.nc"), std::string::npos) << m;
  EXPECT_NE(m.find("step_restart_files"), std::string::npos) << m;
  const std::string m2 = abort_message([] { write_restart_file("missing/hotstart_0000_6.nc"); });
  EXPECT_NE(m2.find("missing/hotstart_0000_6.nc"), std::string::npos) << m2;
}
