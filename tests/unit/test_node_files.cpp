// The reader of whole-grid node and element files: values by line position, the count check
// on request, line-bound records, every line checked, values kept only where held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/subdomain_builder.hpp"
#include "runtime/node_files.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// An nx x 1 rectangle of triangles (2 x 1: 6 nodes, 4 elements) split among `nproc` processes
// by a block map, this process being `rank`.
class NodeFileTest : public ::testing::Test {
 protected:
  // A test may call this again to change the split: grd is replaced before it is filled and dom is
  // rebuilt from it, so nothing of the mesh from SetUp remains. An nx by 1 rectangle has 2 * (nx +
  // 1) nodes and 2 * nx elements, so nx = 6 gives 14 and 12.
  void use_rank(int rank, int nproc, int nx = 2) {
    mesh_ = rectangle_mesh(nx, 1, MeshKind::triangles);
    grd = GridState();
    fill_whole_grid(grd, mesh_);
    dom = build_rank(grd, block_map(grd.ne_global, nproc), rank, nproc);
  }
  void SetUp() override { use_rank(0, 1); }
  void TearDown() override {
    korvel::test::reset_model_state();
  }

  // A node file whose line for node i holds `number(i)`, x, y and value(i).
  static std::string node_text(const std::string& counts, const std::vector<std::string>& lines) {
    // Two header lines come first, so the line of node i is line i + 2 of the file.
    std::string s = "title line\n" + counts + "\n";
    for (const std::string& l : lines) s += l + "\n";
    return s;
  }

  SimpleMesh mesh_;
  TempDir dir_;
};

TEST_F(NodeFileTest, ValuesGoByLinePositionAndTrailingFieldsAreIgnored) {
  // Node numbers out of order, commas, a description after the value, element lines after.
  dir_.write("p.gr3", node_text("4 6", {"6 0 0 10.5 extra words", "5, 1, 0, 20", "1 2 0 30",
                                        "2 0 1 40", "3 1 1 50", "4 2 1 60", "1 3 1 2 4",
                                        "garbage line"}));
  // Slots are global node numbers, which count from 1; slot 0 has no node and must keep its -1.
  std::vector<double> got(7, -1.0);
  std::vector<int> checked;
  // The first callback gets the line's position in the file, the second the local index of a held
  // node. The values start after the node number, so v[0] and v[1] are x and y and v[2] is the
  // third real.
  read_node_file("p.gr3", "Check p.gr3", 3, [&](int i, const double* v) { checked.push_back(i); },
                 [&](int l, const double* v) { got[static_cast<std::size_t>(dom.iplg(l))] = v[2]; });
  EXPECT_EQ(checked, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  // The first line carries the number 6, yet its 10.5 belongs to node 1: the position decides, not
  // the written number.
  EXPECT_EQ(got, (std::vector<double>{-1.0, 10.5, 20, 30, 40, 50, 60}));
}

TEST_F(NodeFileTest, EveryLineIsCheckedButOnlyHeldNodesAreStored) {
  use_rank(1, 2, 6);
  // Without a node that this process lacks, the store count below could not tell held nodes from
  // all nodes.
  ASSERT_LT(dom.npa, grd.np_global);
  std::vector<std::string> lines;
  // Each line's value is its own position, so the store callback can compare it with the global
  // number of the node it was given.
  for (int i = 1; i <= 14; ++i) lines.push_back(std::to_string(i) + " 0 0 " + std::to_string(i));
  dir_.write("p.gr3", node_text("12 14", lines));
  int checks = 0, stores = 0;
  read_node_file("p.gr3", "Check p.gr3", 3, [&](int, const double*) { ++checks; },
                 [&](int l, const double* v) {
                   ++stores;
                   EXPECT_EQ(v[2], dom.iplg(l));
                 });
  EXPECT_EQ(checks, 14);
  EXPECT_EQ(stores, dom.npa);
}

TEST_F(NodeFileTest, ElementFileHasNoHeader) {
  use_rank(1, 2);
  // The first line is already element 1, with no title or counts before it. The last line has a
  // surplus word that must be ignored.
  dir_.write("f.prop", "1 -1\n2 3.5\n3 7\n4 9 extra\n");
  std::vector<double> got(5, 0.0);
  int checks = 0;
  read_element_file("f.prop", 1, [&](int, const double*) { ++checks; },
                    [&](int l, const double* v) { got[static_cast<std::size_t>(dom.ielg(l))] = v[0]; });
  EXPECT_EQ(checks, 4);
  // Only held elements are compared, since the slots of the others keep their initial 0.
  for (int l = 1; l <= dom.nea; ++l) {
    const std::vector<double> want{0, -1, 3.5, 7, 9};
    EXPECT_EQ(got[static_cast<std::size_t>(dom.ielg(l))], want[static_cast<std::size_t>(dom.ielg(l))]);
  }
}

TEST_F(NodeFileTest, UncheckedCountLineIsNotRead) {
  // The second line cannot be parsed as counts, so this read succeeds only if the line is skipped
  // unparsed.
  dir_.write("hgrid.ll", node_text("not counts at all", {"1 -75 35", "2 -74 35", "3 -73 35",
                                                         "4 -75 36", "5 -74 36", "6 -73 36"}));
  double sum = 0;
  // Two reals are asked for, so v[1] is the last one. One process holds all six nodes, and each
  // must be stored once to reach 3 * 35 + 3 * 36 = 213.
  read_node_file("hgrid.ll", "", 2, accept_any, [&](int, const double* v) { sum += v[1]; });
  EXPECT_EQ(sum, 3 * 35 + 3 * 36);
}

// The name becomes the suffix of the test's name, so it must be unique and use only letters,
// digits and underscores.
struct BadCase {
  std::string name;
  std::string text;
  std::string message;  // expected abort message
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadCase; otherwise a failure prints the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class NodeFileBadTest : public NodeFileTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(NodeFileBadTest, NamesFileAndLine) {
  dir_.write("p.gr3", GetParam().text);
  EXPECT_EQ(abort_message([] {
              read_node_file("p.gr3", "Check p.gr3", 3, accept_any, [](int, const double*) {});
            }),
            GetParam().message);
}

// Six valid node lines, so that a case built on them can fail only at its header.
const std::string six = "1 0 0 1\n2 0 0 1\n3 0 0 1\n4 0 0 1\n5 0 0 1\n6 0 0 1\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeFileBadTest,
    ::testing::Values(
        BadCase{"wrong_node_count", "t\n4 7\n" + six, "Check p.gr3"},
        BadCase{"wrong_element_count", "t\n5 6\n" + six, "Check p.gr3"},
        BadCase{"counts_not_integers", "t\n4 6.0\n" + six,
                "input error: file p.gr3, line 2: expected an integer count, found '6.0'"},
        BadCase{"one_count", "t\n4\n" + six,
                "input error: file p.gr3, line 2: expected the element and node counts, found too "
                "few values"},
        BadCase{"no_count_line", "t\n",
                "input error: file p.gr3, line 2: file ends early, expected the line of the "
                "element and node counts"},
        BadCase{"short_line", "t\n4 6\n1 0 0 1\n2 0 0\n",
                "input error: file p.gr3, line 4: expected the node number and 3 real value(s) "
                "of node 2, found 2 real value(s)"},
        BadCase{"empty_line", "t\n4 6\n1 0 0 1\n\n",
                "input error: file p.gr3, line 4: expected the node number and 3 real value(s) "
                "of node 2, found an empty line"},
        BadCase{"value_not_a_number", "t\n4 6\n1 0 0 1\n2 0 0 x1\n",
                "input error: file p.gr3, line 4: expected a real number (value 3 of node 2), "
                "found 'x1'"},
        BadCase{"value_out_of_range", "t\n4 6\n1 0 0 1e999\n",
                "input error: file p.gr3, line 3: expected a real number (value 3 of node 1), "
                "found '1e999'"},
        BadCase{"node_number_not_integer", "t\n4 6\n1.0 0 0 1\n",
                "input error: file p.gr3, line 3: expected the node number of node 1, found "
                "'1.0'"},
        BadCase{"ends_early", "t\n4 6\n1 0 0 1\n2 0 0 1\n",
                "input error: file p.gr3, line 5: file ends early, expected the line of node 3"}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return i.param.name; });

TEST_F(NodeFileTest, FilesReadTogetherInterleaveTheirLines) {
  dir_.write("a.gr3", "t\n4 6\n" + six);
  // The header promises six nodes and passes its check; the shortage shows only when the third
  // record is asked for.
  dir_.write("b.gr3", "t\n4 6\n1 0 0 2\n2 0 0 2\n");
  GridLineFile a("a.gr3"), b("b.gr3");
  a.read_header("Check a.gr3");
  b.read_header("Check b.gr3");
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(a.next_record(3)[2], 1.0);
    EXPECT_EQ(b.next_record(3)[2], 2.0);
  }
  // The third record of a is still there, so reading b has not moved the position in a.
  a.next_record(3);
  EXPECT_EQ(abort_message([&] { b.next_record(3); }),
            "input error: file b.gr3, line 5: file ends early, expected the line of node 3");
}

}  // namespace
