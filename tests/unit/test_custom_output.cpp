// Raw per-process field files: file numbers, names, the bytes of a record, and the stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "output/run_reports.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::TempDir;

namespace {

// Checks the raw field files byte by byte, and the calls that must stop. Each test first builds a
// CustomCase, which copies the global state, sets a tiny domain and output intervals in a
// temporary directory, and puts everything back on destruction. The main test runs 20 steps,
// assembles the expected records with put and compares them with the files.
struct CustomCase {
  Subdomain d = dom;
  Settings s = param;
  RunState r = run;
  Array1<double> eta = fld.eta2;
  TempDir dir;
  CustomCase() {
    std::filesystem::create_directory("outputs");
    dom.np = 2, dom.ne = 3, dom.ns = 4;
    param.nspool = 2, param.ihfskip = 10, param.dt = 0.5;
    run.iths = 0;
    fld.eta2.resize(3);
  }
  ~CustomCase() {
    // This body runs before the member dir is destroyed, so the unit is closed while the directory
    // still exists.
    close_unit(77);
    dom = d, param = s, run = r, fld.eta2 = eta;
  }
};

template <class T>
void put(std::string& b, T v) {
  // Appends the value's bytes as they lie in memory, so the caller's cast to float or int32
  // decides the record layout.
  b.append(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

TEST(CustomOutput, FilesOfTenStepsAndRecordBytes) {
  CustomCase c;
  // The suffix is 61 plus the last argument: 5 gives 66 and 12 gives 73.
  EXPECT_EQ(custom_file_name(3, 2, "temp", 5), "outputs/3_0002_temp.66");
  EXPECT_EQ(custom_file_name(1, 0, "hvel", 12), "outputs/1_0000_hvel.73");
  // Two levels of three elements, two components; more rows and columns than the field needs.
  Array2<double> u(3, 5), v(3, 5);
  std::string want[3];
  for (int it = 1; it <= 20; ++it) {
    run.it = it;
    // Node 3 lies beyond np = 2; its 99 must not reach the file.
    fld.eta2(1) = 0.1 * it, fld.eta2(2) = -0.2 * it, fld.eta2(3) = 99;
    for (int i = 1; i <= 5; ++i)
      for (int k = 1; k <= 3; ++k) u(k, i) = it + 0.1 * i + 0.01 * k, v(k, i) = -u(k, i);
    // Starts at -1 so that a call that leaves it unset fails the check.
    int written = -1;
    korvel_output_custom(written, 5, 2, 77, "temp", 2, 0, u, &v);
    EXPECT_EQ(written, it % 2 == 0 ? 1 : 0) << it;
    if (it % 2 != 0) continue;
    // Steps 1 to 10 go to the first file, 11 to 20 to the second; step 10 gives index 0.
    std::string& b = want[(it - 1) / 10];
    put(b, float(it * 0.5));
    put(b, std::int32_t(it));
    put(b, std::int32_t(2));
    put(b, float(fld.eta2(1)));
    put(b, float(fld.eta2(2)));
    for (int i = 1; i <= 3; ++i)
      for (int k = 1; k <= 2; ++k) put(b, float(u(k, i))), put(b, float(v(k, i)));
  }
  EXPECT_EQ(c.dir.read("outputs/1_0000_temp.66"), want[0]);
  EXPECT_EQ(c.dir.read("outputs/2_0000_temp.66"), want[1]);
  EXPECT_TRUE(c.dir.exists("outputs/3_0000_temp.66"));  // opened by step 20 for what follows
  // Five even steps, each 12 header bytes, 8 of elevation and 48 of values: 340 bytes.
  EXPECT_EQ(want[0].size(), 5u * (12 + 8 + 3 * 2 * 2 * 4));
}

TEST(CustomOutput, Stops) {
  CustomCase c;
  // Step 1 is no output step with nspool = 2, yet the bad arguments must still stop.
  run.it = 1;
  Array2<double> a(1, 4);
  int written = 0;
  EXPECT_EQ(abort_message([&] { korvel_output_custom(written, 5, 2, 77, "temp", 1, 0, a); }),
            "korvel_output_custom: vector needs more info");
  for (int type : {3, 13})
    EXPECT_EQ(abort_message([&] { korvel_output_custom(written, type, 1, 77, "temp", 1, 0, a); }),
              "korvel_output_custom: unknown name");
}
