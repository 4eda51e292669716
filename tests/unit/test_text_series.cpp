// Text time series: the streamed reader (records over lines, the rest of a line ignored, the
// input layer's refusals) and the start-up positioning, over a table of random intervals and
// start times, with each file's multi-line twin.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/freefmt.hpp"
#include "runtime/input_file.hpp"
#include "runtime/text_series.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::TempDir;

namespace {

// The value j of record r (1-based): encodes both.
double value_of(int r, int j) { return r * 1000.0 + j; }

// A series of `nrec` records of n values at interval `dt`; `split` puts every value on a line
// of its own (the multi-line twin), with a remark after the last value of every record.
std::string series_text(int nrec, int n, double dt, bool split) {
  std::ostringstream o;
  o.precision(17);
  for (int r = 1; r <= nrec; ++r) {
    o << (r - 1) * dt;
    for (int j = 1; j <= n; ++j) o << (split ? "\n" : (j % 2 ? " " : ", ")) << value_of(r, j);
    o << "  ! record " << r << "\n";
  }
  return o.str();
}

struct PosCase {
  int k;            // start time k * dt_model
  double dt_model;
  double interval;  // record interval (>= dt_model)
  int n;
};
void PrintTo(const PosCase& c, std::ostream* os) {
  *os << "k" << c.k << "_dt" << c.dt_model << "_int" << c.interval << "_n" << c.n;
}

std::vector<PosCase> random_cases() {
  std::mt19937 gen(20261226);
  std::vector<PosCase> v;
  for (int i = 0; i < 12; ++i) {
    const double dtm = std::uniform_int_distribution<int>(1, 20)(gen) * 15.0;
    const double interval = std::floor(dtm * std::uniform_real_distribution<double>(1.0, 7.0)(gen));
    const int k = i == 0 ? 0 : std::uniform_int_distribution<int>(0, 60)(gen);
    v.push_back({k, dtm, i == 1 ? dtm : interval, 1 + i % 4});
  }
  return v;
}

class Positioning : public ::testing::TestWithParam<PosCase> {};

TEST_P(Positioning, HeldRecordsBracketTheStartTime) {
  const PosCase c = GetParam();
  TempDir dir;
  const double t = c.k * c.dt_model;
  const int nrec = static_cast<int>(t / c.interval) + 4;
  dir.write("one.th", series_text(nrec, c.n, c.interval, false));
  dir.write("split.th", series_text(nrec, c.n, c.interval, true));
  std::vector<double> held[2][2];
  TextSeriesStart st[2];
  for (int f = 0; f < 2; ++f) {
    held[f][0].assign(c.n, -1), held[f][1].assign(c.n, -1);
    TextSeries s(f == 0 ? "one.th" : "split.th");
    st[f] = position_text_series(s, c.n, t, c.dt_model, "INIT: check", held[f][0].data(),
                                 held[f][1].data());
    // The file is left after the second held record.
    double tn = -1;
    std::vector<double> next(c.n);
    s.read_record(tn, next.data(), c.n);
    EXPECT_EQ(tn, st[f].time2 + c.interval);
  }
  const TextSeriesStart& s = st[0];
  EXPECT_EQ(s.interval, c.interval);
  EXPECT_LE(s.time1, t);
  EXPECT_LT(t, s.time2);
  EXPECT_EQ(s.time2 - s.time1, c.interval);
  const int r1 = static_cast<int>(t / c.interval) + 1;
  for (int j = 1; j <= c.n; ++j) {
    EXPECT_EQ(held[0][0][j - 1], value_of(r1, j));
    EXPECT_EQ(held[0][1][j - 1], value_of(r1 + 1, j));
  }
  // The twin of one-line records gives the same state.
  EXPECT_EQ(st[1].interval, s.interval);
  EXPECT_EQ(st[1].time1, s.time1);
  EXPECT_EQ(st[1].time2, s.time2);
  EXPECT_EQ(held[1][0], held[0][0]);
  EXPECT_EQ(held[1][1], held[0][1]);
}

INSTANTIATE_TEST_SUITE_P(Random, Positioning, ::testing::ValuesIn(random_cases()));

TEST(TextSeries, HotStartExample) {
  // Records at 0, 300, 600, ...; dt 300; start at 1000 s: the records at 900 and 1200 s.
  TempDir dir;
  dir.write("elev.th", series_text(10, 2, 300.0, false));
  TextSeries s("elev.th");
  double a[2], b[2];
  const TextSeriesStart st = position_text_series(s, 2, 1000.0, 300.0, "x", a, b);
  EXPECT_EQ(st.time1, 900.0);
  EXPECT_EQ(st.time2, 1200.0);
  EXPECT_EQ(a[1], value_of(4, 2));
  EXPECT_EQ(b[0], value_of(5, 1));
}

TEST(TextSeries, ChecksAndInputFaults) {
  TempDir dir;
  double a[3], b[3];
  auto pos = [&](const char* file, int n, double t, double dt) {
    TextSeries s(file);
    position_text_series(s, n, t, dt, "INIT: check flux.th", a, b);
  };
  dir.write("late.th", "60 1\n120 2\n180 3\n");
  EXPECT_EQ(abort_message([&] { pos("late.th", 1, 0, 60); }), "INIT: check flux.th");
  dir.write("short_dt.th", series_text(4, 1, 100.0, false));
  EXPECT_EQ(abort_message([&] { pos("short_dt.th", 1, 0, 150); }), "INIT: check flux.th");
  // A continuation line of record 1 is not record 2: with 3 values over two lines the
  // interval is the time of the real record 2.
  dir.write("cont.th", "0 1 2\n3\n10 1 2 3\n20 1 2 3\n");
  {
    TextSeries s("cont.th");
    EXPECT_EQ(position_text_series(s, 3, 0, 10, "x", a, b).interval, 10.0);
    EXPECT_EQ(a[2], 3.0);
  }
  // Too few records for the start time.
  dir.write("ends.th", series_text(3, 1, 10.0, false));
  EXPECT_EQ(abort_message([&] { pos("ends.th", 1, 25, 10); }),
            "input error: file ends.th, line 4: file ends early, expected a record of values");
  dir.write("bad.th", "0 1\n10 x2\n");
  EXPECT_EQ(abort_message([&] { pos("bad.th", 1, 0, 10); }),
            "input error: file bad.th, line 2 (record 2, column 2): expected a real number, found 'x2'");
  EXPECT_EQ(abort_message([&] { TextSeries s("none.th"); }),
            "input error: cannot open file none.th");
  ASSERT_EQ(mkfifo("fifo.th", 0600), 0);
  EXPECT_EQ(abort_message([&] { TextSeries s("fifo.th"); }),
            "input error: file fifo.th is not a regular file");
  dir.write("huge.th", series_text(3, 1, 1e-300, false));
  EXPECT_EQ(abort_message([&] { pos("huge.th", 1, 1e10, 1e-300); }),
            " INIT: huge.th: start time / record interval out of range: 1e+10 1e-300");
}

TEST(InputStream, StreamsLongFilesLineByLine) {
  TempDir dir;
  // Lines across the read chunks, a byte-order mark, carriage returns, no final newline.
  std::string text = "\xEF\xBB\xBF";
  for (int i = 1; i <= 20000; ++i) text += std::to_string(i) + (i % 3 ? "\n" : "\r\n");
  text += "last";
  dir.write("s.th", text);
  InputStream in;
  ASSERT_EQ(in.open("s.th"), InputStatus::ok);
  for (int pass = 0; pass < 2; ++pass) {
    std::string_view line;
    for (int i = 1; i <= 20000; ++i) {
      ASSERT_EQ(in.next_line(line), InputStatus::ok);
      ASSERT_EQ(line, std::to_string(i));
    }
    ASSERT_EQ(in.next_line(line), InputStatus::ok);
    EXPECT_EQ(line, "last");
    EXPECT_EQ(in.next_line(line), InputStatus::missing);
    in.rewind();
  }
  dir.write("long.th", "1\n" + std::string(max_input_line + 1, '7') + "\n2\n");
  ASSERT_EQ(in.open("long.th"), InputStatus::ok);
  std::string_view line;
  EXPECT_EQ(in.next_line(line), InputStatus::ok);
  EXPECT_EQ(in.next_line(line), InputStatus::line_too_long);
  EXPECT_EQ(in.line_number(), 2);
  EXPECT_EQ(abort_message([] {
              TextSeries s("long.th");
              double t;
              s.read_record(t, nullptr, 1);
            }),
            "input error: file long.th, line 2: longer than " + std::to_string(max_input_line) +
                " characters");
}

TEST(TextSeries, HandlesAreKeptByName) {
  TempDir dir;
  dir.write("a.th", "0 1\n");
  dir.write("b.th", "0 2\n");
  close_text_series();
  const int a = open_text_series("a.th"), b = open_text_series("b.th");
  EXPECT_NE(a, b);
  EXPECT_EQ(open_text_series("a.th"), a);
  double t, v;
  text_series(b).read_record(t, &v, 1);
  EXPECT_EQ(v, 2.0);
  close_text_series();
  EXPECT_EQ(abort_message([&] { text_series(a); }), " text_series: no open series with handle 1");
}

}  // namespace
