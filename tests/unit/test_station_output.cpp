// Station outputs: the text of a station record and the value of a node profile at a height.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "state/array.hpp"
#include "step/station_output.hpp"

using namespace korvel;

namespace {

Array1<double> values_of(const std::vector<double>& v) {
  Array1<double> a(static_cast<int>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) a(static_cast<int>(i) + 1) = v[i];
  return a;
}

}  // namespace

// The time and every value in 14 columns, one blank before each value: a marker, a zero, an
// exponent beyond two digits either way and non-finite values keep the width.
TEST(StationOutput, RecordLayout) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const auto lines = station_record_lines(
      1080.0, values_of({-9999.0, -999.0, 0.0, 1e-120, -2.5e150, nan, inf, 0.1234567}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "  0.108000E+04  -0.999900E+04  -0.999000E+03   0.000000E+00   0.100000-119 "
            " -0.250000+151            NaN       Infinity   0.123457E+00");
  EXPECT_EQ(station_record_lines(0.0, values_of({})), std::vector<std::string>{"  0.000000E+00"});
}

// 6001 stations: the first line holds the time and 6000 values, the second the last value,
// with its blank.
TEST(StationOutput, RecordWrapsAfter6000Values) {
  std::vector<double> v(6001);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i + 1);
  const auto lines = station_record_lines(90.0, values_of(v));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 14u + 6000u * 15u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 15), "   0.600000E+04");
  EXPECT_EQ(lines[1], "   0.600100E+04");
}

// A node profile between its bottom level 2 and the surface level 4, heights -8, -5, -1.
struct ProfileCase {
  const char* name;
  double z;
  bool ok;
  double want;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class StationProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(StationProfile, ValueAtHeight) {
  const ProfileCase& c = GetParam();
  Array2<double> zcor(4, 1);
  zcor(1, 1) = -99.0;  // below the bottom level: never read
  zcor(2, 1) = -8.0, zcor(3, 1) = -5.0, zcor(4, 1) = -1.0;
  const double level_value[5] = {0.0, 1000.0, 20.0, 14.0, 10.0};
  double out = -1.0;
  const bool ok = profile_at(zcor, 1, 2, 4, c.z, [&](int k) { return level_value[k]; }, out);
  EXPECT_EQ(ok, c.ok);
  if (c.ok) {
    EXPECT_DOUBLE_EQ(out, c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Heights, StationProfile,
    ::testing::Values(ProfileCase{"BelowBottom", -50.0, true, 20.0},
                      ProfileCase{"AtBottom", -8.0, true, 20.0},
                      ProfileCase{"AboveSurface", 3.0, true, 10.0},
                      ProfileCase{"Between", -6.5, true, 17.0},
                      ProfileCase{"AtInnerLevel", -5.0, true, 14.0},
                      ProfileCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A level height that is not a number leaves no pair around z: the caller stops the run.
TEST(StationOutput, BrokenLevelsHoldNoHeight) {
  Array2<double> zcor(3, 1);
  zcor(1, 1) = -8.0, zcor(2, 1) = std::numeric_limits<double>::quiet_NaN(), zcor(3, 1) = -1.0;
  double out = 0.0;
  EXPECT_FALSE(profile_at(zcor, 1, 1, 3, -3.0, [](int) { return 1.0; }, out));
}
