#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/netcdf_file.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::TempDir;

namespace {
bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }
}  // namespace

// A model-order slab (level fastest, node, record) lands where the interface's order puts it,
// and reads back through both forms.
TEST(NcFile, SlabsTranslateToInterfaceOrder) {
  TempDir dir;
  {
    NcFile f = NcFile::create("a.nc");
    const int dt = f.def_dim("time", NC_UNLIMITED);
    const int dn = f.def_dim("node", 3);
    const int dk = f.def_dim("level", 2);
    const int v = f.def_var("v", NC_FLOAT, {dt, dn, dk});
    f.put_att(v, "i23d", 2);
    f.put_att(v, "units", "m");
    f.enddef();
    std::vector<float> rec(6);
    for (int i = 0; i < 6; ++i) rec[i] = float(10 * (i / 2 + 1) + i % 2 + 1);  // 10*node+level
    f.put_slab(v, Slab{{1, 1, 2}, {2, 3, 1}}, rec.data());
    EXPECT_EQ(netcdf_writers_open(), 1);
    f.close();
    EXPECT_EQ(netcdf_writers_open(), 0);
  }
  NcFile f = NcFile::open("a.nc");
  const int v = f.var_id("v");
  EXPECT_EQ(f.var_shape(v), (std::vector<std::size_t>{2, 3, 2}));
  EXPECT_EQ(f.get_att_int(v, "i23d"), 2);
  EXPECT_EQ(f.get_att_text(v, "units"), "m");
  EXPECT_FALSE(f.find_var("w").has_value());
  EXPECT_FALSE(f.has_att(v, "ivs"));
  EXPECT_EQ(f.format(), NC_FORMAT_NETCDF4);
  EXPECT_EQ(netcdf_writers_open(), 0);  // read-only files are not registered
  float one = 0;
  f.get_vara(v, {1, 2, 0}, {1, 1, 1}, &one);  // record 2, node 3, level 1
  EXPECT_EQ(one, 31.0f);
  std::vector<double> back(6);
  f.get_slab(v, Slab{{1, 1, 2}, {2, 3, 1}}, back.data());
  EXPECT_EQ(back, (std::vector<double>{11, 12, 21, 22, 31, 32}));
}

// Failed calls stop with the caller's message (or routine and call), the file name and the
// library's text; the fatal path closes files open for writing so that they stay readable.
TEST(NcFile, FailuresNameFileAndLibraryText) {
  TempDir dir;
  struct C { std::string (*run)(); std::string part; };
  const C cases[] = {
      {[] { return abort_message([] { NcFile::open("missing.nc", false, "reader"); }); },
       " reader: nc_open missing.nc " + std::string(nc_strerror(ENOENT))},
      {[] { return abort_message([] { NcFile::create("nodir/x.nc", NC_NETCDF4, "", "my message"); }); },
       " my message nodir/x.nc "},
      {[] {
         return abort_message([] {
           NcFile f = NcFile::create("d.nc", NC_NETCDF4, "writer");
           f.def_dim("n", 3);
           f.def_dim("n", 4);
         });
       },
       " writer: nc_def_dim n d.nc " + std::string(nc_strerror(NC_ENAMEINUSE))},
      {[] {
         return abort_message([] {
           NcFile f = NcFile::create("e.nc");
           int v = f.def_var("v", NC_INT, {f.def_dim("n", 2)});
           int x = 1;
           f.put_slab(v, Slab{{0}, {1}}, &x);
         });
       },
       "starts count from 1 e.nc"},
  };
  for (const auto& c : cases) {
    const std::string m = c.run();
    EXPECT_TRUE(contains(m, c.part)) << m << "\nwanted: " << c.part;
  }
  EXPECT_EQ(netcdf_writers_open(), 0);  // handles closed while the stops unwound

  NcFile f = NcFile::create("kept.nc");
  const int v = f.def_var("v", NC_DOUBLE, {f.def_dim("n", 2)});
  f.enddef();
  const double vals[2] = {1.5, -2.5};
  f.put_var(v, vals);
  close_netcdf_writers();
  EXPECT_EQ(netcdf_writers_open(), 0);
  NcFile g = NcFile::open("kept.nc");
  double back[2] = {0, 0};
  g.get_var(g.var_id("v"), back);
  EXPECT_EQ(back[0], 1.5);
  EXPECT_EQ(back[1], -2.5);
}
