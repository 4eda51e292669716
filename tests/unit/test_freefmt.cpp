/*
 * Checks the free-format number parser and writers, the text reader, the column-major array and
 * the cyclic index table on small inputs held in the code. The reader tests build a TextReader
 * from a string and draw values from it in order, so each read starts where the one before
 * stopped. Where a read must fail, abort_message runs it and returns the stop message for
 * comparison. The writer tests compare whole strings, blanks included, because column positions
 * are part of the result.
 */
#include <gtest/gtest.h>

#include <limits>

#include "runtime/freefmt.hpp"
#include "runtime/text_reader.hpp"
#include "state/array.hpp"
#include "state/positions.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;

TEST(FreeFormat, ParsesNumbers) {
  struct C { const char* tok; bool ok; double v; };
  // Both D and E introduce an exponent, and digits may be absent on one side of the point.
  // Hexadecimal and "inf", which strtod would take, are refused, as are an empty token, a lone
  // sign and a doubled sign. In the refused rows v is only a filler that is not compared.
  const C reals[] = {{"1.d0", true, 1.0}, {"-2.5E+1", true, -25.0}, {"+.5", true, 0.5},
                     {"100.", true, 100.0}, {"3", true, 3.0}, {"1D-2", true, 0.01},
                     {"x", false, 0}, {"1.0.0", false, 0}, {"0x10", false, 0}, {"inf", false, 0},
                     {"", false, 0}, {"-", false, 0}, {"+-5", false, 0}, {"-+5", false, 0}};
  for (const auto& c : reals) {
    double v = 0;
    EXPECT_EQ(parse_real(c.tok, v) == ParseStatus::ok, c.ok) << c.tok;
    if (c.ok) { EXPECT_EQ(v, c.v) << c.tok; }
  }
  std::int64_t i = 0;
  EXPECT_EQ(parse_int("+12", i), ParseStatus::ok);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(parse_int("1.5", i), ParseStatus::bad);
  EXPECT_EQ(parse_int("+-5", i), ParseStatus::bad);
  EXPECT_EQ(parse_int("-+5", i), ParseStatus::bad);
  // Twenty nines exceed the 64-bit maximum of about 9.22e18; the token is well formed, so the
  // status differs from that of a malformed one.
  EXPECT_EQ(parse_int("99999999999999999999", i), ParseStatus::out_of_range);
}

TEST(FreeFormat, WritesRecords) {
  // A record starts with a blank and its items are parted by one blank.
  EXPECT_EQ(ff("Unknown ics", 3), " Unknown ics 3");
  EXPECT_EQ(ff("x=", 100.0, 0.5f), " x= 100.0 0.5");
  EXPECT_EQ(fmt_int(7, 4), "   7");
  // A number too wide for its field is written in full, not cut.
  EXPECT_EQ(fmt_int(123456, 4), "123456");
}

TEST(TextReader, RecordsSpanLinesAndIgnoreTheRest) {
  auto r = TextReader::from_text("t.in", "1, 2\n3 trailing words\n4.5d0 6 rest\n\n7\n");
  int a, b, c;
  // Takes 1 and 2 from the first line and 3 from the second; the words after 3 are dropped because
  // the next read starts on a new line.
  r.read(a, b, c);
  EXPECT_EQ(a + b + c, 6);
  EXPECT_EQ(r.line_number(), 2);
  double x;
  int y;
  r.read(x, y);
  EXPECT_EQ(x, 4.5);
  EXPECT_EQ(y, 6);
  int z;
  r.read(z);  // skips the blank line: a read continues until it has its values
  EXPECT_EQ(z, 7);
  std::string m = abort_message([&] { r.read(z); });
  EXPECT_NE(m.find("t.in"), std::string::npos);
  EXPECT_NE(m.find("ends early"), std::string::npos);
}

TEST(TextReader, TabsSeparateAndAByteOrderMarkIsSkipped) {
  auto r = TextReader::from_text("t.in", "\xEF\xBB\xBF" "\t1\t2\n");
  int a = 0, b = 0;
  r.read(a, b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
}

TEST(TextReader, BadValueNamesFileAndLine) {
  auto r = TextReader::from_text("grid.gr3", "header\n1 2\n3 x4\n");
  r.read_line();
  int a, b;
  r.read(a, b);
  std::string m = abort_message([&] { r.read(a, b); });
  EXPECT_EQ(m, "input error: file grid.gr3, line 3: expected an integer, found 'x4'");
}

TEST(Array, ColumnMajorWithLowerBounds) {
  // The bounds are 1..2, 1..3 and 3..4, which gives 2 x 3 x 2 = 12 elements.
  Array<int, 3> a(2, 3, Dim(3, 4));
  EXPECT_EQ(a.size(), 12);
  a(2, 1, 3) = 5;
  EXPECT_EQ(a.data()[1], 5);  // first index fastest
  // The last index moves by 2 x 3 = 6 elements per step from its lower bound 3, so (1, 1, 4) is at
  // offset 6.
  a(1, 1, 4) = 9;
  EXPECT_EQ(a.data()[6], 9);
  EXPECT_EQ(a.lbound(3), 3);
  EXPECT_EQ(a.ubound(3), 4);
  Array<double, 2> z(Dim(0, 2), 2);
  EXPECT_EQ(z(0, 1), 0.0);  // value-initialised
}

TEST(Positions, CycleNext) {
  PositionTables p;
  fill_cycle_next(p);
  // The arguments are the step, the starting position and the cycle length: 3 + 1 passes 3 and
  // wraps to 1, while the last case, 2 + 2 in a cycle of 4, stays at 4.
  EXPECT_EQ(p.cycle_next(1, 3, 3), 1);
  EXPECT_EQ(p.cycle_next(2, 3, 3), 2);
  EXPECT_EQ(p.cycle_next(1, 4, 4), 1);
  EXPECT_EQ(p.cycle_next(3, 2, 4), 1);
  EXPECT_EQ(p.cycle_next(2, 2, 4), 4);
}

// A count far beyond what the text holds stops with the early-end message, without first
// asking for memory of that size.
TEST(TextReader, HugeArrayCountStopsAtTheEnd) {
  auto r = TextReader::from_text("big.in", "1 2 3\n");
  std::vector<double> v;
  std::string m = abort_message([&] { r.read_array(v, std::int64_t(1) << 60); });
  EXPECT_NE(m.find("big.in"), std::string::npos) << m;
  EXPECT_NE(m.find("ends early"), std::string::npos) << m;
}

// Ew.d and Iw.m as the end-of-run files and reports use them.
TEST(FreeFormat, FixedFields) {
  struct C { double v; int w, d; const char* text; };
  // The mantissa lies in 0.1 to 1, so 100 becomes 0.1E+03. An exponent of three digits keeps its E
  // and takes one more column. Infinity is shortened to Inf when the long word does not fit:
  // "-Infinity" needs 9 columns and the last row has 6.
  const C es[] = {
      {100.0, 20, 12, "  0.100000000000E+03"},
      {-50.0, 20, 12, " -0.500000000000E+02"},
      {-9.999999790214768e33, 20, 12, " -0.999999979021E+34"},
      {1.234567, 12, 6, "0.123457E+01"},
      {0.0, 13, 6, " 0.000000E+00"},
      {9.9999996, 13, 6, " 0.100000E+02"},  // rounding carries into the exponent
      {1e-5, 13, 6, " 0.100000E-04"},
      {-1.5e200, 20, 12, "-0.150000000000E+201"},
      {-1.5e200, 13, 6, "-.150000E+201"},  // the leading zero gives way
      {2.5e-310, 20, 12, " 0.250000000000E-309"},
      {-1.5e200, 12, 6, "-.150000E+201"},  // still too wide: the field widens
      {std::numeric_limits<double>::quiet_NaN(), 13, 6, "          NaN"},
      {std::numeric_limits<double>::infinity(), 13, 6, "     Infinity"},
      {-std::numeric_limits<double>::infinity(), 13, 6, "    -Infinity"},
      {-std::numeric_limits<double>::infinity(), 6, 2, "  -Inf"},
  };
  for (const auto& c : es) EXPECT_EQ(fmt_e(c.v, c.w, c.d), c.text) << c.v;
  // The third argument is the least number of digits, filled with zeros and not counting the sign;
  // with 0 digits asked for, the value 0 leaves the field blank.
  EXPECT_EQ(fmt_int(7, 2, 2), "07");
  EXPECT_EQ(fmt_int(3, 4, 4), "0003");
  EXPECT_EQ(fmt_int(12345, 4, 4), "12345");
  EXPECT_EQ(fmt_int(-5, 5, 3), " -005");
  EXPECT_EQ(fmt_int(0, 3, 0), "   ");
  // The magnitude of this value does not fit in a long long, so plain negation would overflow.
  EXPECT_EQ(fmt_int(std::numeric_limits<long long>::min(), 4, 4), "-9223372036854775808");
}
