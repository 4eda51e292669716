/*
 * Checks how get_param finds "key = value" in a parameter file and returns an integer, a real, two
 * characters of text or an array. A table supplies file text, key, type and expected result;
 * ParamLookup writes each text to a temporary directory and searches it through lookup, first
 * plainly and then with the file held in memory. Rows that must fail go through abort_message,
 * which turns the abort into text to compare. Separate tests cover the line length, array
 * arguments and a file that does not exist.
 */
#include <gtest/gtest.h>

#include "runtime/freefmt.hpp"
#include "runtime/input_file.hpp"
#include "runtime/param_reader.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::TempDir;

namespace {

// One row of the table. The name also becomes part of the GoogleTest name, so it must be unique
// and use letters, digits and underscores only.
struct Lookup {
  const char* name;
  const char* file;
  const char* key;
  int type;
  const char* expect;  // value as text (int, real or the two characters), or the abort text
  // Chooses how expect is judged: a value must match in full, an abort message need only contain
  // it.
  bool aborts;
};

// The three outputs start from values that no row expects, so an output get_param leaves untouched
// fails the comparison. Reals come back through ff_item, which is why "100." is expected as
// "100.0".
std::string lookup(const std::string& key, int type) {
  int i = -7;
  double r = -7;
  std::string s = "??";
  get_param("param.in", key, type, i, r, s);
  if (type == param_int) return std::to_string(i);
  if (type == param_real) return ff_item(r);
  return s;
}

// The search ends at the first matching line: "a =! 1" aborts when it stands before dt and goes
// unnoticed after it. Text results have two characters, so K is filled up with a blank, an empty
// value gives two blanks, and a quoted 'KL' gives the quote and the K.
const Lookup cases[] = {
    {"blanks_and_comment", "   dt = 100. ! the step\n", "dt", param_real, "100.0", false},
    {"no_prefix_match", "dtb_min = 1\ndt = 5.\n", "dt", param_real, "5.0", false},
    {"first_line_wins", "ihot = 0\nihot = 1\n", "ihot", param_int, "0", false},
    {"no_blanks", "nvrt=7\n", "nvrt", param_int, "7", false},
    {"key_blanks_ignored", "ics = 2\n", "  ics  ", param_int, "2", false},
    {"d_exponent", "x = 1.d0\n", "x", param_real, "1.0", false},
    {"D_exponent_upper", "x = 2.5D-1\n", "x", param_real, "0.25", false},
    {"e_exponent", "x = -3E2\n", "x", param_real, "-300.0", false},
    {"int_for_real", "x = 5\n", "x", param_real, "5.0", false},
    {"comma_separated", "n = 3, 4\n", "n", param_int, "3", false},
    {"text_two_chars", "turb_met = KL\n", "turb_met", param_text, "KL", false},
    {"text_one_char", "turb_met = K\n", "turb_met", param_text, "K ", false},
    {"text_empty", "turb_met =\n", "turb_met", param_text, "  ", false},
    {"text_quotes_kept", "turb_met = 'KL'\n", "turb_met", param_text, "'K", false},
    {"comment_line_skipped", "! dt = 1.\ndt = 2.\n", "dt", param_real, "2.0", false},
    {"line_without_equals_ignored", "just words here\ndt = 3.\n", "dt", param_real, "3.0", false},
    {"comment_after_value", "dt = 4.!x\n", "dt", param_real, "4.0", false},
    {"crlf_line_end", "dt = 6.\r\n", "dt", param_real, "6.0", false},
    {"tab_indent", "\tdt = 7.\n", "dt", param_real, "7.0", false},
    {"tab_before_equals", "dt\t= 8.\n", "dt", param_real, "8.0", false},
    {"tabs_around_value", "ihot =\t3\t! c\n", "ihot", param_int, "3", false},
    {"byte_order_mark", "\xEF\xBB\xBF" "dt = 9.\n", "dt", param_real, "9.0", false},
    {"tab_text_value", "turb_met =\tKL\n", "turb_met", param_text, "KL", false},
    // Errors.
    {"capitals_do_not_match", "DT = 1.\n", "dt", param_real, "Failed to find parameter: dt", true},
    {"missing_key", "a = 1\n", "rnday", param_real, "Failed to find parameter: rnday", true},
    {"comment_before_equals", "a ! = 1\ndt = 1.\n", "dt", param_real,
     "READ_PARAM: comments before =", true},
    {"comment_right_after_equals", "a =! 1\ndt = 1.\n", "dt", param_real,
     "READ_PARAM: comments before =", true},
    {"comment_on_line_after_match_unread", "dt = 1.\na =! 1\n", "dt", param_real, "1.0", false},
    {"word_for_integer", "ihot = zero\n", "ihot", param_int, "expected an integer", true},
    {"decimal_for_integer", "ihot = 1.5\n", "ihot", param_int, "expected an integer", true},
    {"empty_real", "dt =\n", "dt", param_real, "expected 1 real value(s), found 0", true},
    {"word_for_real", "dt = fast\n", "dt", param_real, "expected a real number", true},
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Lookup. Without it a failing row would be printed as raw bytes.
void PrintTo(const Lookup& c, std::ostream* os) { *os << c.name; }

class ParamLookup : public ::testing::TestWithParam<Lookup> {};

TEST_P(ParamLookup, Case) {
  const Lookup& c = GetParam();
  TempDir dir;
  dir.write("param.in", c.file);
  // Gives a string for both kinds of row, the value or the abort text, so the held searches below
  // can be compared with the plain one in the same way.
  auto once = [&] {
    return c.aborts ? abort_message([&] { lookup(c.key, c.type); }) : lookup(c.key, c.type);
  };
  const std::string plain = once();
  if (c.aborts) {
    EXPECT_NE(plain.find(c.expect), std::string::npos) << plain;
  } else {
    EXPECT_EQ(plain, c.expect);
  }
  // Held, the file is opened and parsed once and every search gives the same answer.
  const InputHold hold("param.in");
  // Read after the plain search, so that search's own load does not count. Two held searches may
  // then add one load, not two, and this applies to the rows that abort as well.
  const std::int64_t loads = input_loads("param.in");
  EXPECT_EQ(once(), plain);
  EXPECT_EQ(once(), plain);
  EXPECT_EQ(input_loads("param.in"), loads + 1);
}

INSTANTIATE_TEST_SUITE_P(Table, ParamLookup, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The 300-character cut: "dt = 12345678." starting at column 291 keeps "dt = 1234".
TEST(GetParamLimits, LongLineIsCut) {
  TempDir dir;
  // 291 blanks leave nine of the 300 characters: "dt = " takes five and the digits 1234 the other
  // four. The rest of the number and its decimal point are lost, yet the value still reads as a
  // real.
  dir.write("param.in", std::string(291, ' ') + "dt = 12345678.\n");
  EXPECT_EQ(lookup("dt", param_real), "1234.0");
}

TEST(GetParamArrays, ReadsAndChecksArguments) {
  TempDir dir;
  // Blanks and commas both separate array values, and 2d0 shows that the d exponent works in
  // arrays too.
  dir.write("param.in", "iv = 1 2, 3\nrv = 1.5 2d0\n");
  // The array length is passed by pointer, so a null pointer can stand for an omitted argument.
  // 10001 is the first length above the limit of 10000.
  int i = 0, n3 = 3, n2 = 2, big = 10001, zero = 0;
  double r = 0;
  std::string s;
  int iv[3] = {};
  double rv[2] = {};
  get_param("param.in", "iv", param_int_array, i, r, s, &n3, iv);
  EXPECT_EQ(iv[0], 1);
  EXPECT_EQ(iv[2], 3);
  get_param("param.in", "rv", param_real_array, i, r, s, &n2, nullptr, rv);
  EXPECT_EQ(rv[1], 2.0);
  get_param("param.in", "iv", param_int_array, i, r, s, &zero, iv);  // reads nothing
  EXPECT_EQ(i, 0);

  struct E { int type; const int* n; int* ia; double* ra; const char* msg; };
  // The last two rows fix the order of the checks: type 7 is reported as unknown only when a
  // length is given, otherwise the missing length comes first. In the second row the length must
  // be refused before anything is stored, since iv has room for three values.
  const E errs[] = {
      {param_int_array, nullptr, iv, nullptr, "get_param: ndim1 not found"},
      {param_int_array, &big, iv, nullptr, "get_param: ndim1>10000"},
      {param_int_array, &n3, nullptr, nullptr, "get_param: iarr1 not found"},
      {param_real_array, &n2, nullptr, nullptr, "get_param: arr1 not found"},
      {7, &n2, nullptr, nullptr, "get_param: unknown type: 7"},
      {7, nullptr, nullptr, nullptr, "get_param: ndim1 not found"},
  };
  for (const auto& e : errs) {
    std::string m = abort_message([&] { get_param("param.in", "iv", e.type, i, r, s, e.n, e.ia, e.ra); });
    EXPECT_NE(m.find(e.msg), std::string::npos) << m;
  }
  // Too few values for the array.
  int n5 = 5, iv5[5] = {};
  // iv5 has room for all five values, so the shortage is in the file: the line for iv holds three.
  std::string m = abort_message([&] { get_param("param.in", "iv", param_int_array, i, r, s, &n5, iv5); });
  EXPECT_NE(m.find("expected 5 integer value(s), found 3"), std::string::npos) << m;
}

// No param.in is written here, and the message has to name the file that could not be read.
TEST(GetParamFile, MissingFileIsReported) {
  TempDir dir;
  std::string m = abort_message([&] { lookup("dt", param_real); });
  EXPECT_NE(m.find("param.in"), std::string::npos) << m;
}
