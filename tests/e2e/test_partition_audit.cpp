// The grid set-up's report blocks in the run log and the element-to-process map of a whole
// run on several processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/param_gen.hpp"
#include "test_support.hpp"

using korvel::fixtures::case_files;
using korvel::fixtures::ParamFile;
using korvel::test::lines_of;
using korvel::test::run_korvel;

namespace {

// A line that is absent gives lines.size(), so a missing heading fails one of the ordering or
// bounds assertions in the test before its index is used to read a row.
std::size_t index_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// Reading stops at the first token that is not an integer and drops the rest without an error, so
// callers check the count where they need a complete row.
std::vector<long> numbers_of(const std::string& line) {
  std::istringstream s(line);
  std::vector<long> v;
  long x;
  while (s >> x) v.push_back(x);
  return v;
}

}  // namespace

TEST(PartitionRun, ReportBlocksAndMapOfAThreeProcessRun) {
  const int nproc = 3;
  auto r = run_korvel(case_files(ParamFile().steps(1, 100)), nproc);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto log = lines_of(r.file("mirror.out"));

  // The three blocks in this order, each after an empty line, with their exact headings.
  const std::size_t sizes = index_of(log, "**********Augmented Subdomain Sizes**********");
  const std::size_t global = index_of(log, "**********Global Boundary Sizes**********");
  const std::size_t sub = index_of(log, "**********Augmented Subdomain Boundary Sizes**********");
  ASSERT_LT(sizes, global) << r.file("mirror.out");
  ASSERT_LT(global, sub) << r.file("mirror.out");
  // The furthest line read below is sub + 2 + nproc, the empty line after the last rank's row. As
  // sizes and global come before sub, this bound covers their rows too.
  ASSERT_LT(sub + nproc + 2, log.size());
  for (std::size_t t : {sizes, global, sub}) EXPECT_EQ(log[t - 1], "");
  EXPECT_EQ(log[sizes + 1],
            " rank     nea      ne     neg     nea2     neg2     npa      np     npg     npa2"
            "     npg2     nsa      ns     nsg     nsa2     nsg2");
  EXPECT_EQ(log[global + 1], "    nope    neta   nland    nvel");
  EXPECT_EQ(log[global + 2].size(), 32u);
  EXPECT_EQ(log[sub + 1], "    rank    nope    neta   nland    nvel");
  long ne_sum = 0;
  for (int p = 0; p < nproc; ++p) {
    const std::string& row = log[sizes + 2 + p];
    // The rank takes 5 characters and each of the 15 counts takes 8, so a row has 125.
    EXPECT_EQ(row.size(), 5u + 15 * 8) << row;
    const auto v = numbers_of(row);
    ASSERT_EQ(v.size(), 16u) << row;
    EXPECT_EQ(v[0], p);
    // Column 2 is ne, not the larger-scope nea in column 1; its sum over the ranks must equal the
    // number of lines in the map.
    ne_sum += v[2];
    const std::string& brow = log[sub + 2 + p];
    EXPECT_EQ(brow.size(), 40u) << brow;
    EXPECT_EQ(numbers_of(brow).at(0), p);
  }
  EXPECT_EQ(log[sub + 2 + nproc], "");

  // One line per global element, in order, naming a rank of the run; every rank owns some.
  const auto map = lines_of(r.file("outputs/global_to_local.prop"));
  ASSERT_EQ(static_cast<long>(map.size()), ne_sum);
  std::vector<int> owned(nproc, 0);
  for (std::size_t i = 0; i < map.size(); ++i) {
    ASSERT_EQ(map[i].size(), 13u) << map[i];
    const auto v = numbers_of(map[i]);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0], static_cast<long>(i) + 1);
    // The rank indexes owned below, so a value outside 0 to 2 has to end the test here.
    ASSERT_GE(v[1], 0);
    ASSERT_LT(v[1], nproc);
    ++owned[static_cast<std::size_t>(v[1])];
  }
  for (int p = 0; p < nproc; ++p) EXPECT_GT(owned[static_cast<std::size_t>(p)], 0) << p;
  // An equal sum does not prove equal shares: counts of 10, 12, 10 and 12, 10, 10 both give 32, so
  // each rank is compared by itself.
  for (int p = 0; p < nproc; ++p) {
    const auto v = numbers_of(log[sizes + 2 + p]);
    EXPECT_EQ(v[2], owned[static_cast<std::size_t>(p)]) << "rank " << p;
  }
}
