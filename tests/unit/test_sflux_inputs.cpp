// The settings file of the atmospheric datasets, the start on the day scale, the consumers'
// settings blocks.
#include <gtest/gtest.h>

#include "fixtures/sflux_files.hpp"
#include "forcing/sflux_inputs.hpp"
#include "runtime/units.hpp"
#include "state/forcing_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::TempDir;

namespace {

// Parses the text it is given, so the test needs no file; the path serves for the messages. Keys
// that the text does not set keep the defaults of SfluxInputs.
SfluxInputs read(const std::string& text) {
  SfluxInputs in;
  read_sflux_inputs("sflux/sflux_inputs.txt", text, in);
  return in;
}

// The defaults differ between the kinds of data and between first and second datasets, for example
// windows of 120, 24 and 168 hours, so mixed-up members would show.
TEST(SfluxInputsGroup, EmptyGroupKeepsDefaults) {
  const SfluxInputs in = read("&sflux_inputs\n/\n");
  const SfluxInputs def;
  EXPECT_EQ(in.air_1_file, "sflux_air_1");
  EXPECT_EQ(in.prc_2_file, "sflux_prc_2");
  EXPECT_EQ(in.air_2_relative_weight, 99.0);
  EXPECT_EQ(in.air_2_max_window_hours, 120.0);
  EXPECT_EQ(in.rad_2_max_window_hours, 24.0);
  EXPECT_EQ(in.prc_1_max_window_hours, 168.0);
  EXPECT_TRUE(in.rad_1_fail_if_missing);
  EXPECT_FALSE(in.prc_2_fail_if_missing);
  EXPECT_EQ(in.spfh_name, def.spfh_name);
}

TEST(SfluxInputsGroup, MixedCaseQuotesLogicalsExponentsComments) {
  // A doubled quote inside a quoted text stands for one quote, so the first value is my 'air'. An
  // exclamation mark starts a comment outside quotes but is plain text in 'u!x'. Commas or blanks
  // separate the settings, and the exponent letter may be D, which makes 2.5D1 equal to 25. The
  // last line would stop the run as an unknown key if reading went on after the slash.
  const SfluxInputs in = read(
      "title line ! ignored\n"
      " &Sflux_Inputs  ! the group\n"
      "  AIR_1_FILE = 'my ''air''', air_2_file=\"regional\"\n"
      "  air_1_fail_if_missing = .false., AIR_2_FAIL_IF_MISSING = T rad_1_fail_if_missing=False\n"
      "  rad_2_fail_if_missing = .t.  prc_1_relative_weight = 2.5D1, Air_1_Max_Window_Hours=1.5e+2\n"
      "  uwind_name = 'u!x' ! comment after a value\n"
      "/\n"
      "after = 'the group'\n");
  EXPECT_EQ(in.air_1_file, "my 'air'");
  EXPECT_EQ(in.air_2_file, "regional");
  EXPECT_FALSE(in.air_1_fail_if_missing);
  EXPECT_TRUE(in.air_2_fail_if_missing);
  EXPECT_FALSE(in.rad_1_fail_if_missing);
  EXPECT_TRUE(in.rad_2_fail_if_missing);
  EXPECT_EQ(in.prc_1_relative_weight, 25.0);
  EXPECT_EQ(in.air_1_max_window_hours, 150.0);
  EXPECT_EQ(in.uwind_name, "u!x");
}

struct BadGroup {
  const char* name;
  const char* text;
  const char* message;
};
// Prints the case name in a failure and not the pointers of the struct.
void PrintTo(const BadGroup& b, std::ostream* os) { *os << b.name; }
class SfluxInputsBad : public ::testing::TestWithParam<BadGroup> {};

TEST_P(SfluxInputsBad, StopsNamingFileLineKeyValue) {
  // GetParam is a static member, so the lambda needs no capture. The whole message is compared,
  // including the line number and the value as it was written.
  EXPECT_EQ(abort_message([] { read(GetParam().text); }), GetParam().message);
}

const BadGroup kBad[] = {
    {"no_group", "&other\n/\n", " sflux/sflux_inputs.txt: no group &SFLUX_INPUTS"},
    {"no_slash", "&sflux_inputs\n air_1_file='a'\n",
     " sflux/sflux_inputs.txt: the group &SFLUX_INPUTS has no closing /"},
    {"unknown_key", "&sflux_inputs\n\n wind_name='a'\n/\n",
     " sflux/sflux_inputs.txt, line 3: unknown key 'wind_name'"},
    {"bad_real", "&sflux_inputs\n air_1_relative_weight = 1.x /\n",
     " sflux/sflux_inputs.txt, line 2: the value '1.x' of air_1_relative_weight is not a real number"},
    {"bad_logical", "&sflux_inputs\n air_1_fail_if_missing = yes /\n",
     " sflux/sflux_inputs.txt, line 2: the value 'yes' of air_1_fail_if_missing is not a logical (T or F)"},
    {"unquoted_text", "&sflux_inputs\n air_1_file = air /\n",
     " sflux/sflux_inputs.txt, line 2: the value 'air' of air_1_file is not a quoted text"},
    {"long_text", "&sflux_inputs\n stmp_name = '123456789012345678901234567890123456789012345678901' /\n",
     " sflux/sflux_inputs.txt, line 2: the value of stmp_name has 51 characters; at most 50 are allowed"},
    {"negative_weight", "&sflux_inputs\n rad_2_relative_weight = -1 /\n",
     " sflux/sflux_inputs.txt, line 2: the value '-1' of rad_2_relative_weight is negative"},
    {"open_quote", "&sflux_inputs\n prate_name = 'rain\n/\n",
     " sflux/sflux_inputs.txt, line 2: a text without its closing quote"},
    {"no_equals", "&sflux_inputs\n prate_name 'rain' /\n",
     " sflux/sflux_inputs.txt, line 2: no = after the key 'prate_name'"},
};
INSTANTIATE_TEST_SUITE_P(Messages, SfluxInputsBad, ::testing::ValuesIn(kBad),
                         [](const auto& i) { return std::string(i.param.name); });

// Starts from 2000-01-01 at hour 0 with cleared dataset state. Tests change param freely, because
// TearDown hands the saved settings to reset_model_state.
class SfluxStart : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = param;
    param.start_year = 2000, param.start_month = 1, param.start_day = 1;
    param.start_hour = 0.0, param.utc_start = 0.0;
    // Clears the mark that the settings were read. Without this, inputs from an earlier test would
    // be kept and the missing-file case would not stop.
    sflux.reset();
  }
  void TearDown() override {
    korvel::test::reset_model_state(saved_);
  }
  Settings saved_;
};

TEST_F(SfluxStart, DayScale) {
  EXPECT_EQ(sflux_start_frac_jdate(), 2451545.0);
  // Both values are hours and are added: 12/24 + 6/24 = 0.75 of a day. Quarters of a day are exact
  // in a double, so the test can compare for equality.
  param.start_hour = 12.0, param.utc_start = 6.0;
  EXPECT_EQ(sflux_start_frac_jdate(), 2451545.75);
  param.start_year = 2024, param.start_month = 2, param.start_day = 29;
  param.start_hour = param.utc_start = 0.0;
  EXPECT_EQ(sflux_start_frac_jdate(), 2460370.0);
}

TEST_F(SfluxStart, StartKeysCheckedInOrder) {
  // The value need not be exactly -9999 to count as not supplied: -9500 is refused too.
  param.utc_start = -9500.0;
  EXPECT_EQ(abort_message([] { sflux_start_frac_jdate(); }),
            "sflux_inputs_file: you must supply a value for utc_start");
  // utc_start is still invalid here, so the message about start_month shows that the month is
  // checked first.
  param.start_month = -9999;
  EXPECT_EQ(abort_message([] { sflux_start_frac_jdate(); }),
            "sflux_inputs_file: you must supply a value for start_month");
}

TEST_F(SfluxStart, FileMissingThenReadOnce) {
  TempDir dir;
  // The stop must leave the inputs marked as not read, or the next call would skip the file that
  // is written below.
  EXPECT_EQ(abort_message([] { sflux_inputs_file(); }), "you must have sflux_inputs_file!");
  dir.write("sflux/sflux_inputs.txt", "&sflux_inputs air_1_file='x' /\n");
  sflux_inputs_file();
  EXPECT_EQ(sflux.inputs.air_1_file, "x");
  EXPECT_EQ(sflux.start_frac_jdate, 2451545.0);
  // With the file gone, a second read would stop the run, so the next call passes just because the
  // earlier result is kept.
  std::filesystem::remove("sflux/sflux_inputs.txt");
  sflux_inputs_file();  // done: not read again
  EXPECT_TRUE(sflux.inputs_done);
}

TEST_F(SfluxStart, ConsumerBlocksAndRecords) {
  TempDir dir;
  std::filesystem::create_directories("sflux");
  dir.write("sflux/sflux_inputs.txt", "&sflux_inputs /\n");
  korvel::test::write_sflux_file(korvel::test::sflux_file_path("sflux_air_1", 1),
                                 korvel::test::SfluxFileSpec());
  // With no model nodes the test needs no node positions for the air dataset.
  dom.npa = 0;
  ASSERT_TRUE(open_unit(unit_mirror, "mirror.out", OpenStatus::replace));
  configure_sflux_consumer(SfluxConsumer::air);
  // The second consumer has to work from the inputs already read. It then stops at its absent
  // first dataset and not at the missing settings file.
  std::filesystem::remove("sflux/sflux_inputs.txt");
  EXPECT_EQ(abort_message([] { configure_sflux_consumer(SfluxConsumer::rad); }),
            "missing dataset: sflux_rad_1" + std::string(39, ' '));
  close_unit(unit_mirror);
  EXPECT_TRUE(sflux.air_1.exist);
  EXPECT_FALSE(sflux.air_2.exist);
  EXPECT_EQ(sflux.air_2.relative_weight, 99.0);
  EXPECT_EQ(sflux.air_2.max_window_hours, 120.0);
  // This window is set although the run stopped at rad_1, so the settings are in place before the
  // first radiation dataset is looked for.
  EXPECT_EQ(sflux.rad_2.max_window_hours, 24.0);
  const std::string log = dir.read("mirror.out");
  // The exact text that opens the log, settings first and then the existence of the first dataset.
  // The comparison ends there, since further lines about the datasets follow.
  const std::string block =
      "\nget_wind: sflux_inputs\n"
      "  start_year             = 2000\n"
      "  start_month            = 1\n"
      "  start_day              = 1\n"
      "  start_hour             = 0.0\n"
      "  utc_start              = 0.0\n"
      "  start_frac_jdate       = 2451545.0\n"
      "  air_1_file             = sflux_air_1\n"
      "  air_1_max_window_hours = 168.0\n"
      "  air_1_fail_if_missing  = T\n"
      "  air_1_relative_weight  = 1.0\n"
      "  air_2_file             = sflux_air_2\n"
      "  air_2_max_window_hours = 120.0\n"
      "  air_2_fail_if_missing  = F\n"
      "  air_2_relative_weight  = 99.0\n"
      "  uwind_name             = uwind\n"
      "  vwind_name             = vwind\n"
      "  prmsl_name             = prmsl\n"
      "  stmp_name              = stmp\n"
      "  spfh_name              = spfh\n"
      "\n netCDF dataset and existence:  sflux_air_1 T\n";
  EXPECT_EQ(log.substr(0, block.size()), block);
  // This heading has two blanks after the colon, while the one for the wind has one; the search
  // depends on it.
  EXPECT_NE(log.find("\nget_rad:  sflux_inputs\n  start_year             = 2000\n"), std::string::npos);
  // The existence line with F directly follows the last setting, so it reaches the log before the
  // run stops.
  EXPECT_NE(log.find("  dswrf_name             = dswrf\n\n netCDF dataset and existence:  sflux_rad_1 F\n"),
            std::string::npos);
}

}  // namespace
