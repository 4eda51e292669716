// Hydraulic structures read from "hydraulics.in": every type with its fields and initial
// values, the refusals of bad input, and the structure time series seen through
// update_structures_from_th (record choice, installed flag, positioning at the start).
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "hydraulics/hydraulic_structures.hpp"
#include "hydraulics/structure_series.hpp"
#include "state/grid_state.hpp"
#include "state/structure_state.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::TempDir;

namespace {

// Marks a field that the type does not read, and also serves as th_next_time once a series has no
// further record.
constexpr double big = std::numeric_limits<double>::max();

// The text may have at most 32 characters; a longer one would wrap the unsigned subtraction and
// make the string constructor throw. For example, "xfer" gets 28 blanks.
std::string padded(const std::string& s) { return s + std::string(32 - s.size(), ' '); }

// The loader works on the global grid and structure table, so each test starts from an empty table
// and resets the model state afterwards.
class Structures : public ::testing::Test {
 protected:
  void SetUp() override {
    // Node numbers are checked against this size, which is where the range 1..50 in the expected
    // messages comes from.
    grd.np_global = 50;
    hyd = StructureTable();
  }
  void TearDown() override {
    korvel::test::reset_model_state();
  }
  // Tests write through this member and then load by bare file name, so the temporary folder has
  // to be the working directory while a test runs.
  TempDir dir;
};

// Seven structures, one of each type, in shuffled order; values split over lines and
// trailing descriptions as the free format allows.
const char* const kAllTypes =
    "7 ! structures\n"
    "0.25 ! block_nudge\n"
    "3 culv ! index, name\n2 5 6\n1 2\n3 4\nculvert\n2\n-1.0 0.5\n0.8 0.9 0.1\n0\n"
    "1 'xfer'\n2\n7 8\n7 8\n9 10\ntransfer\n1\n-20.5\n1\n"
    "7 wc\n2 1 2\n1 2\n3 4\nweir_culvert\n1\n0.5 10\n0.6 1 0.5\n3\n-1 0.75\n0.8 0.7 0.2\n1\n"
    "2 ori\n2 1 2\n1 2\n3 4\norifice\n4\n-2 3 1.5\n0.6 1 1\n0\n"
    "4 rad\n2 1 2\n1 2\n3 4\nradial\n1\n-2 5 1\n0.7 1 0\n0\n"
    "6 relh\n2 1 2\n1 2\n3 4\nradial_relheight\n1\n-2 5 1\n0.7 0.2\n1 0.3\n0\n"
    "5 w\n2 1 2\n1 2\n3 4\nweir\n1\n0.5 12\n0.61 1 1\n0\n";

// The file lists the indices as 3, 1, 7, 2, 4, 6, 5, so reading htblocks(i) back also proves that
// records are stored by their index and not by file order.
TEST_F(Structures, EveryTypeWithItsFieldsAndInitialValues) {
  dir.write("hydraulics.in", kAllTypes);
  load_structures("hydraulics.in");
  const StructureTable& h = hyd;
  ASSERT_EQ(h.nhtblocks, 7);
  EXPECT_EQ(h.block_nudge, 0.25);
  const htblock_type& xfer = h.htblocks(1);
  EXPECT_EQ(xfer.name, padded("xfer"));
  EXPECT_EQ(xfer.type_code, structure_transfer);
  EXPECT_EQ(xfer.npair, 2);
  EXPECT_EQ(xfer.up_node, 7);
  EXPECT_EQ(xfer.down_node, 8);
  // The first subscript is the position within a pair and the second is the pair: the second line
  // of pairs, "9 10", lands in (1, 2) and (2, 2).
  EXPECT_EQ(xfer.node_pairs(1, 2), 9);
  EXPECT_EQ(xfer.node_pairs(2, 2), 10);
  EXPECT_EQ(xfer.flow, -20.5);
  // A final flag of 1 in the definition gives th_unit 0, meaning a series is wanted but not yet
  // open. Such a structure stays uninstalled until a record is applied.
  EXPECT_EQ(xfer.th_unit, 0);
  EXPECT_FALSE(xfer.installed);
  EXPECT_EQ(xfer.elev, big);
  // Loading leaves on_rank false, which is why the series tests set it themselves.
  EXPECT_FALSE(xfer.on_rank);

  const htblock_type& ori = h.htblocks(2);
  EXPECT_EQ(ori.type_code, structure_orifice);
  EXPECT_EQ(ori.count, 4);
  EXPECT_EQ(ori.elev, -2.0);
  EXPECT_EQ(ori.width, 3.0);
  EXPECT_EQ(ori.height, 1.5);
  EXPECT_EQ(ori.coef, 0.6);
  // Only radial_relheight reads a second coefficient, so the other types leave it at the unset
  // value.
  EXPECT_EQ(ori.coef2, big);
  EXPECT_EQ(ori.th_unit, -1);
  EXPECT_TRUE(ori.installed);

  const htblock_type& culv = h.htblocks(3);
  EXPECT_EQ(culv.type_code, structure_culvert);
  EXPECT_EQ(culv.count, 2);
  EXPECT_EQ(culv.node_pairs(1, 1), 1);
  EXPECT_EQ(culv.node_pairs(2, 2), 4);
  // The reference nodes 5 and 6 are not among the pairs "1 2" and "3 4", so they are kept apart
  // from the pair nodes.
  EXPECT_EQ(culv.up_node, 5);
  EXPECT_EQ(culv.width, 0.5);
  EXPECT_EQ(culv.height, big);
  EXPECT_EQ(culv.frac_pos, 0.9);
  EXPECT_EQ(culv.frac_neg, 0.1);

  EXPECT_EQ(h.htblocks(4).type_code, structure_radial);
  EXPECT_EQ(h.htblocks(4).frac_neg, 0.0);
  const htblock_type& w = h.htblocks(5);
  EXPECT_EQ(w.type_code, structure_weir);
  EXPECT_EQ(w.width, 12.0);
  EXPECT_EQ(w.height, big);
  EXPECT_FALSE(w.child);
  const htblock_type& rh = h.htblocks(6);
  EXPECT_EQ(rh.type_code, structure_radial_relheight);
  // For this type the coefficient line holds two values, "0.7 0.2", and the two fractions follow
  // on a line of their own.
  EXPECT_EQ(rh.coef2, 0.2);
  EXPECT_EQ(rh.frac_neg, 0.3);

  const htblock_type& wc = h.htblocks(7);
  EXPECT_EQ(wc.type_code, structure_weir_culvert);
  EXPECT_EQ(wc.height, big);
  EXPECT_EQ(wc.frac_neg, 0.5);
  // Stops the test here on a missing child, before the lines below dereference it.
  ASSERT_TRUE(wc.child);
  EXPECT_EQ(wc.child->count, 3);
  EXPECT_EQ(wc.child->elev, -1.0);
  EXPECT_EQ(wc.child->width, 0.75);
  EXPECT_EQ(wc.child->coef, 0.8);
  EXPECT_EQ(wc.child->frac_pos, 0.7);
  EXPECT_EQ(wc.child->frac_neg, 0.2);
  EXPECT_EQ(wc.child->height, big);
  // The child carries only the culvert's own numbers; type and node pairs belong to the parent
  // record.
  EXPECT_EQ(wc.child->type_code, 0);
  EXPECT_EQ(wc.child->npair, 0);
  // The series flag comes after the child's values in the file, so this also shows that the reader
  // consumed the right number of them.
  EXPECT_EQ(wc.th_unit, 0);

  // The references taken above point into the table and must not be used after this call.
  release_structures();
  EXPECT_EQ(hyd.nhtblocks, 0);
  EXPECT_TRUE(hyd.htblocks.empty());
  release_structures();  // nothing left: does nothing
}

// The accepted range includes 0 and excludes 1: 0.0 loads, 1.0 is refused here, and -0.1 is
// refused by the case NudgeNegative.
TEST_F(Structures, NoStructuresStillChecksBlockNudge) {
  dir.write("hydraulics.in", "0\n0.0\n");
  load_structures("hydraulics.in");
  EXPECT_EQ(hyd.nhtblocks, 0);
  EXPECT_TRUE(hyd.htblocks.empty());
  dir.write("hydraulics.in", "0\n1.0\n");
  EXPECT_EQ(abort_message([] { load_structures("hydraulics.in"); }), "MAIN: wrong block_nudge");
}

// One structure whose lines are replaced one at a time.
std::string one(const std::string& head, const std::string& counts, const std::string& pairs,
                const std::string& kind = "weir\n1\n0 1\n0.6 1 1\n0\n") {
  return "1\n0.5\n" + head + counts + pairs + kind;
}
// These must stay above kBad, whose initialiser uses them; within one source file, globals are
// initialised in the order they are defined.
const std::string kHead = "1 w1\n", kCounts = "2 1 2\n", kPairs = "1 2\n3 4\n";

// The name becomes part of the GoogleTest test name, so it must be unique in its table and hold
// only letters and digits. An empty text means that no file is written.
struct Bad {
  const char* name;
  std::string text;
  const char* message;  // exact when it starts with a letter other than 'i', else a part
};
void PrintTo(const Bad& b, std::ostream* os) { *os << b.name; }
const Bad kBad[] = {
    {"NudgeNegative", "0\n-0.1\n", "MAIN: wrong block_nudge"},
    {"NudgeNaN", "0\nnan\n", "expected a real number"},
    {"NegativeCount", "-1\n0.5\n", "negative number of structures nhtblocks: -1"},
    {"CountBeyondFile", "100000\n0.5\n", "is more structures than the file can hold"},
    {"OnePair", one(kHead, "1 1 2\n", "1 2\n"),
     "load_structures: Too few pairs of nodes in hydraulic structure/transfer"},
    {"CapitalWeir", one(kHead, kCounts, kPairs, "Weir\n1\n0 1\n0.6 1 1\n0\n"),
     " Structure type code not recognized for hydraulic structure w1                              "},
    {"IndexZero", one("0 w1\n", kCounts, kPairs), "hydraulics.in, line 3: structure index 0 outside 1..1"},
    {"IndexBeyond", one("2 w1\n", kCounts, kPairs), "structure index 2 outside 1..1"},
    {"IndexTwice",
     "2\n0.5\n1 a\n2 1 2\n1 2\n3 4\ntransfer\n1\n5\n0\n1 b\n2 1 2\n1 2\n3 4\ntransfer\n1\n5\n0\n",
     "line 11: structure index 1 given twice"},
    {"UpNodeZero", one(kHead, "2 0 2\n", kPairs), "line 4: up_node 0 outside 1..50"},
    {"DownNodeBeyond", one(kHead, "2 1 51\n", kPairs), "down_node 51 outside 1..50"},
    {"PairNodeBeyond", one(kHead, kCounts, "1 2\n3 99\n"), "line 6: pair node 99 outside 1..50"},
    {"PairsBeyondFile", one(kHead, "100000 1 2\n", kPairs), "is more node pairs than the file holds"},
    {"NameWithSlash", one("1 ../w1\n", kCounts, kPairs), "may not hold \"/\""},
    {"NameWithControl", one("1 w\x01x\n", kCounts, kPairs), "may not hold \"/\" or a control"},
    {"NameEmpty", one("1 ''\n", kCounts, kPairs), "empty structure name"},
    {"NameTooLong", one("1 abcdefghijabcdefghijabcdefghijabc\n", kCounts, kPairs),
     "is longer than 32 characters"},
    {"ShortFile", one(kHead, kCounts, kPairs, "weir\n1\n0 1\n"), "file ends early"},
    {"Missing", "", "input error: cannot open file hydraulics.in"},
};
// WithParamInterface adds the parameter without a second ::testing::Test base, which TestWithParam
// would bring in beside the one from Structures.
class StructuresBad : public Structures, public ::testing::WithParamInterface<Bad> {};
TEST_P(StructuresBad, Refused) {
  if (!GetParam().text.empty()) dir.write("hydraulics.in", GetParam().text);
  const std::string m = abort_message([] { load_structures("hydraulics.in"); });
  const std::string want = GetParam().message;
  // Messages starting with "MAIN:", "load_" or a blank are compared whole, so padding and spacing
  // count. The others are searched for as a part, since file name and line number may precede
  // them.
  if (want.rfind("MAIN:", 0) == 0 || want.rfind("load_", 0) == 0 || want[0] == ' ') {
    EXPECT_EQ(m, want);
  } else {
    EXPECT_NE(m.find(want), std::string::npos) << m;
  }
}
INSTANTIATE_TEST_SUITE_P(Inputs, StructuresBad, ::testing::ValuesIn(kBad),
                         [](const auto& i) { return std::string(i.param.name); });

// The longest name allowed, one character shorter than the one refused in NameTooLong. It fills
// the field, so structure_name has no padding to deal with and must return it whole.
TEST_F(Structures, NameOfExactly32CharactersIsKept) {
  const std::string name = "abcdefghijabcdefghijabcdefghijab";
  dir.write("hydraulics.in", one("1 " + name + "\n", kCounts, kPairs));
  load_structures("hydraulics.in");
  EXPECT_EQ(hyd.htblocks(1).name, name);
  EXPECT_EQ(structure_name(hyd.htblocks(1).name), name);
}

// --- Structure time series ---------------------------------------------------------------

// A weir ("w", index 1), a weir_culvert ("wc", 2) and a transfer ("t", 3), each with a series.
const char* const kSeriesDefs =
    "3\n0\n"
    "1 w\n2 1 2\n1 2\n3 4\nweir\n1\n0 1\n0.6 1 1\n1\n"
    "2 wc\n2 1 2\n1 2\n3 4\nweir_culvert\n1\n0 1\n0.6 1 1\n1\n0 1\n0.8 1 1\n1\n"
    "3 t\n2 1 2\n1 2\n3 4\ntransfer\n1\n5\n1\n";

// The calls must run in this order: load the definitions, write the series files,
// open_structure_time_files, then update_structures_from_th with rising times.
class StructureSeriesTest : public Structures {
 protected:
  void load(bool on_rank = true) {
    dir.write("hydraulics.in", kSeriesDefs);
    load_structures("hydraulics.in");
    // Must happen before the series are opened, because a structure that is not on this rank has
    // its file skipped.
    for (int i = 1; i <= 3; ++i) hyd.htblocks(i).on_rank = on_rank;
  }
  // The weir's series: record k at time 100 k (k = 0..3) gives count k + 1; installed at k = 1
  // only off.
  void weir_series(const std::string& tail = "") {
    // The columns are time, installed, count, frac_pos, frac_neg, elev and width. The blank line
    // and the trailing remark must not count as records or values.
    dir.write("w.th",
              "0 1 1 0.5 0.25 1.0 10\n"
              "100 0 2 0.5 0.25 1.5 11\n"
              "\n"
              "200 1 3 0.5 0.25 2.0 12 ! a comment\n"
              "300 1 4 0.5 0.25 2.5 13\n" +
                  tail);
  }
  void other_series() {
    // After time and installed come count, frac_pos, frac_neg, elev and width of the weir, then
    // the same five for the child culvert. A transfer has only its flow.
    dir.write("wc.th", "0 1 2 0.9 0.8 0.1 9 3 0.7 0.6 -2 0.4\n");
    dir.write("t.th", "0 1 -3.5\n50 1 7\n");
  }
  // Looks the record up on each call, so it stays valid when a test replaces the whole table.
  const htblock_type& w() const { return hyd.htblocks(1); }
};

TEST_F(StructureSeriesTest, ColdStartTakesRecordsAsTheirTimesArrive) {
  load();
  weir_series("\n");  // a trailing blank line is not a record
  other_series();
  open_structure_time_files(0.0);
  // The unit is 3000 plus the structure index, hence 3002 for the second structure below.
  EXPECT_EQ(w().th_unit, 3001);
  EXPECT_EQ(w().th_next_time, 0.0);
  // Opening only positions the series; the record at time 0 is not applied until the first update.
  EXPECT_FALSE(w().installed);

  // (step time, count applied, installed, next time)
  const struct {
    double t;
    int count;
    bool installed;
    double next;
  } steps[] = {{60, 1, true, 100},  {100, 2, false, 200}, {160, 2, false, 200},
               {350, 4, true, big}, {400, 4, true, big}};
  // At 100 the record of that same time applies, and 160 changes nothing. The step to 350 passes
  // both 200 and 300, and the later record wins with count 4. After it no record is left, so the
  // next time is big.
  for (const auto& s : steps) {
    update_structures_from_th(s.t);
    EXPECT_EQ(w().count, s.count) << s.t;
    EXPECT_EQ(w().installed, s.installed) << s.t;
    EXPECT_EQ(w().th_next_time, s.next) << s.t;
  }
  EXPECT_EQ(w().elev, 2.5);
  EXPECT_EQ(w().width, 13.0);
  EXPECT_EQ(w().frac_pos, 0.5);
  EXPECT_EQ(w().frac_neg, 0.25);
  EXPECT_EQ(w().coef, 0.6);  // never from a series

  const htblock_type& wc = hyd.htblocks(2);
  EXPECT_EQ(wc.th_unit, 3002);
  EXPECT_EQ(wc.count, 2);
  EXPECT_EQ(wc.width, 9.0);
  EXPECT_EQ(wc.child->count, 3);
  EXPECT_EQ(wc.child->frac_pos, 0.7);
  EXPECT_EQ(wc.child->frac_neg, 0.6);
  EXPECT_EQ(wc.child->elev, -2.0);
  EXPECT_EQ(wc.child->width, 0.4);
  EXPECT_EQ(wc.th_next_time, big);  // a single record, applied once
  // The record at time 50 has already replaced the flow of -3.5 by the first step at 60.
  EXPECT_EQ(hyd.htblocks(3).flow, 7.0);
}

TEST_F(StructureSeriesTest, StartAfterTheFirstRecord) {
  load();
  weir_series();
  other_series();
  open_structure_time_files(250.0);  // a hot start between records 3 and 4
  // The record at 200 is the last one not later than 260, so count is 3 and the record at 300 is
  // still waiting.
  update_structures_from_th(260.0);
  EXPECT_EQ(w().count, 3);
  EXPECT_EQ(w().th_next_time, 300.0);
  update_structures_from_th(300.0);  // a record at the step's time applies at that step
  EXPECT_EQ(w().count, 4);
  EXPECT_EQ(w().th_next_time, big);
}

TEST_F(StructureSeriesTest, StartAfterEveryRecordAndBeforeTheFirst) {
  load();
  weir_series();
  other_series();
  open_structure_time_files(1000.0);
  // All records lie before the start, so the last one, from time 300, stays in force.
  update_structures_from_th(1010.0);
  EXPECT_EQ(w().count, 4);
  EXPECT_EQ(w().th_next_time, big);
  // First record later than the start: applied from the first step on.
  hyd = StructureTable();
  // Loads into a fresh table. The series of the other two structures are still in the folder, so
  // only w.th is written again.
  load();
  dir.write("w.th", "500 1 7 1 1 0 1\n900 1 8 1 1 0 1\n");
  open_structure_time_files(0.0);
  update_structures_from_th(60.0);
  EXPECT_EQ(w().count, 7);
  EXPECT_TRUE(w().installed);
  // The record is applied early but keeps its own time as the next one, and the record at 900 is
  // not touched.
  EXPECT_EQ(w().th_next_time, 500.0);
}

TEST_F(StructureSeriesTest, NotOnRankNeverOpened) {
  load(false);  // no series file exists: none is opened
  open_structure_time_files(0.0);
  update_structures_from_th(60.0);
  // The unit stays 0, so the update has to pass over a structure whose series was never opened.
  EXPECT_EQ(w().th_unit, 0);
  EXPECT_FALSE(w().installed);
}

const Bad kBadSeries[] = {
    {"Decreasing", "0 1 1 1 1 0 1\n200 1 1 1 1 0 1\n100 1 1 1 1 0 1\n",
     "w.th, line 3: times must not decrease"},
    {"ShortRecord", "0 1 1 1 1 0 1\n100 1 1 1 1 0\n", "w.th, line 2: too few values"},
    {"RealCount", "0 1 1.5 1 1 0 1\n", "expected a count (an integer), found"},
    {"NotANumber", "0 1 1 1 1 x 1\n", "expected a value (a real number)"},
    {"Empty", "\n  \n", "w.th, line 2: the structure time series holds no record"},
    {"Missing", "", "input error: cannot open file w.th"},
};
class StructureSeriesBad : public StructureSeriesTest, public ::testing::WithParamInterface<Bad> {};
TEST_P(StructureSeriesBad, Refused) {
  load();
  // The other two series are valid, so a stop can only come from w.th.
  other_series();
  if (!GetParam().text.empty()) dir.write("w.th", GetParam().text);
  const std::string m = abort_message([] { open_structure_time_files(0.0); });
  EXPECT_NE(m.find(GetParam().message), std::string::npos) << m;
}
INSTANTIATE_TEST_SUITE_P(Series, StructureSeriesBad, ::testing::ValuesIn(kBadSeries),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(StructureSeriesTest, UnknownTypeStopsWhenARecordIsApplied) {
  load();
  weir_series();
  other_series();
  open_structure_time_files(0.0);
  // Changed after opening, so the stop comes from applying a record and not from loading or
  // opening.
  hyd.htblocks(3).type_code = 9;
  EXPECT_EQ(abort_message([] { update_structures_from_th(60.0); }),
            " Structure type code not recognized for hydraulic structure " + padded("t"));
}

}  // namespace
