// Point sources and sinks at start-up: the extents of the element lists and the held-record
// buffer, the refusal of element numbers and counts out of range, and the three series held
// at the start time (msource tracer-major), with their start checks.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "init/init_phases.hpp"
#include "runtime/text_series.hpp"
#include "state/grid_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/source_state.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::TempDir;

namespace {

// Writes small input files into a temporary directory, runs the start-up readers on them, and
// checks either the resulting src_sink or the abort text. The fixture sets the shared globals
// before each case and puts them back afterwards. Every case calls init_sources first, because the
// counts it reads decide which series init_source_series goes on to read.
class Sources : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = param;
    param.ntracers = 2;
    // The start checks depend on this step: below, records 30 s apart are refused and records 60 s
    // apart are accepted.
    param.dt = 60.0;
    run.time = 0.0;
    // Sets the upper bound for element numbers, hence the 1..10 in the refusal messages.
    grd.ne_global = 10;
    src_sink = SourceSinks();
  }
  void TearDown() override {
    close_text_series();
    korvel::test::reset_model_state(saved_);
  }
  TempDir dir;
  Settings saved_;
};

TEST_F(Sources, NoSourcesNoSinks) {
  dir.write("source_sink.in", "0 ! sources\n\n0 ! sinks\n");
  init_sources();
  const SourceSinks& s = src_sink;
  EXPECT_EQ(s.n_source, 0);
  EXPECT_EQ(s.n_sink, 0);
  // Empty lists still get one entry, and so does the first extent of the buffer.
  EXPECT_EQ(s.ieg_source.size(), 1);
  EXPECT_EQ(s.ieg_sink.size(), 1);
  EXPECT_EQ(s.ss_th_value.extent(1), 1);
  EXPECT_EQ(s.ss_th_value.extent(2), 2);
  EXPECT_EQ(s.ss_th_value.extent(3), 2);
  EXPECT_EQ(s.ss_th_value.extent(4), 3);
}

TEST_F(Sources, ThreeSourcesFiveSinks) {
  dir.write("source_sink.in", "3\n4\n1\n10\n\n5\n2\n3 x\n5\n6\n7\n");
  init_sources();
  const SourceSinks& s = src_sink;
  ASSERT_EQ(s.n_source, 3);
  ASSERT_EQ(s.n_sink, 5);
  EXPECT_EQ(s.ieg_source(1), 4);
  EXPECT_EQ(s.ieg_source(3), 10);
  EXPECT_EQ(s.ieg_sink(2), 3);
  EXPECT_EQ(s.ieg_sink(5), 7);
  // The first extent is shared by sources and sinks, so it takes the larger count: max(3, 5) = 5.
  EXPECT_EQ(s.ss_th_value.extent(1), 5);
}

struct BadList {
  const char* name;
  const char* text;
  const char* message;
};
// Zero and 11 lie just outside the ten elements; ShortFile announces two sources but lists one,
// and its message need only mention the file.
const BadList kBad[] = {
    {"NegativeSources", "-1\n\n0\n", "negative number of source"},
    {"NegativeSinks", "0\n\n-2\n", "negative number of sink"},
    {"SourceZero", "1\n0\n\n0\n", "source element 0 outside 1..10"},
    {"SinkTooLarge", "0\n\n1\n11\n", "sink element 11 outside 1..10"},
    {"ShortFile", "2\n1\n", "source_sink.in"},
};
// Lets GoogleTest print a failing case by its name instead of its raw bytes.
void PrintTo(const BadList& b, std::ostream* os) { *os << b.name; }
class SourcesBad : public Sources, public ::testing::WithParamInterface<BadList> {};
TEST_P(SourcesBad, Refused) {
  dir.write("source_sink.in", GetParam().text);
  const std::string m = abort_message([] { init_sources(); });
  EXPECT_NE(m.find(GetParam().message), std::string::npos) << m;
}
INSTANTIATE_TEST_SUITE_P(Lists, SourcesBad, ::testing::ValuesIn(kBad),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(Sources, SeriesHeldAtStartTime) {
  dir.write("source_sink.in", "3\n1\n2\n3\n\n2\n4\n5\n");
  init_sources();
  // vsource: interval 3600 s, value = time/100 + source.
  dir.write("vsource.th", "0 1 2 3\n3600 37 38 39\n7200 73 74 75\n10800 109 110 111\n");
  // msource: 3 sources x 2 tracers, a record continued over two lines, tracer-major.
  run.time = 5000.0;
  dir.write("msource.th",
            "0 11 12 13\n 21 22 23\n3600 111 112 113 121 122 123\n7200 211 212 213 221 222 223\n");
  dir.write("vsink.th", "0 -1 -2\n3600 -3 -4\n7200 -5 -6\n");
  // At 5000 s with records every 3600 s, 5000 / 3600 rounds down to 1, so the records at 3600 and
  // 7200 are held.
  init_source_series();
  const SourceSinks& s = src_sink;
  EXPECT_EQ(s.ss_dt(1), 3600.0);
  EXPECT_EQ(s.ss_time(1, 1), 3600.0);
  EXPECT_EQ(s.ss_time(2, 1), 7200.0);
  // Indices are source or sink, tracer, held record and series (1 vsource, 2 vsink, 3 msource);
  // here 3600 / 100 + 1 = 37.
  EXPECT_EQ(s.ss_th_value(1, 1, 1, 1), 37.0);
  EXPECT_EQ(s.ss_th_value(3, 1, 2, 1), 75.0);
  EXPECT_EQ(s.ss_th_value(3, 1, 1, 3), 113.0);
  // Tracer 2 of source 1 is the fourth value of the record, after the three sources of tracer 1.
  EXPECT_EQ(s.ss_th_value(1, 2, 1, 3), 121.0);
  EXPECT_EQ(s.ss_th_value(2, 2, 2, 3), 222.0);
  EXPECT_EQ(s.ss_time(1, 2), 3600.0);
  EXPECT_EQ(s.ss_th_value(2, 1, 2, 2), -6.0);
}

TEST_F(Sources, ColdStartAndChecks) {
  dir.write("source_sink.in", "0\n\n2\n4\n5\n");
  init_sources();
  dir.write("vsink.th", "0 -1 -2\n30 -3 -4\n60 -5 -6\n");
  EXPECT_EQ(abort_message([] { init_source_series(); }), "INIT: vsink.th start time wrong");
  // Closes the series before the file is rewritten, so the next call starts from the new text.
  close_text_series();
  dir.write("vsink.th", "0 -1 -2\n60 -3 -4\n120 -5 -6\n");
  init_source_series();  // no vsource.th or msource.th is asked for
  EXPECT_EQ(src_sink.ss_time(1, 2), 0.0);
  EXPECT_EQ(src_sink.ss_time(2, 2), 60.0);
  EXPECT_EQ(src_sink.ss_th_value(1, 1, 1, 2), -1.0);
  EXPECT_EQ(src_sink.ss_th_value(2, 1, 2, 2), -4.0);
}

TEST_F(Sources, SourceStartChecks) {
  dir.write("source_sink.in", "1\n1\n\n0\n");
  init_sources();
  // The first record must be at time 0; a start at 1 is refused although the interval is long
  // enough.
  dir.write("vsource.th", "1 5\n3600 6\n");
  EXPECT_EQ(abort_message([] { init_source_series(); }), "INIT: vsource.th start time wrong");
  close_text_series();
  // A valid vsource.th lets the call get as far as the msource.th check, which fails on the 30 s
  // interval.
  dir.write("vsource.th", "0 5\n3600 6\n");
  dir.write("msource.th", "0 1 2\n30 3 4\n");
  EXPECT_EQ(abort_message([] { init_source_series(); }), "INIT: msource.th start time wrong");
}

}  // namespace
