// Flows through the hydraulic structures: the formula of every type on its main paths, the
// edge cases of the common steps, the stop on an unknown type, and the table entry point.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "hydraulics/hydraulic_structures.hpp"
#include "hydraulics/structure_flow.hpp"
#include "state/structure_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;

namespace {

// Fields not passed here keep the initial values that StructureRecord.InitialValues checks, such
// as count 1, frac_pos 1 and an unset coef2. A change to those defaults therefore moves the
// expected flows below.
htblock_type record(int type, double z, double W, double H, double C, double frac_neg = 1.0) {
  htblock_type b;
  b.type_code = type;
  b.elev = z;
  b.width = W;
  b.height = H;
  b.coef = C;
  b.frac_neg = frac_neg;
  return b;
}

// This equals the initial value of elev, width, height and the coefficients, so passing it is the
// same as never setting the field.
constexpr double none = std::numeric_limits<double>::max();  // a field the type leaves unset

htblock_type weir(double frac_neg = 1.0) { return record(3, 0.0, 10.0, none, 0.6, frac_neg); }
// The area is width times the smaller of height and upstream depth. At level 2 it is 2 * 0.5 = 1,
// while at level 0.3 it is only 2 * 0.3 = 0.6, which orifice_not_filled covers.
htblock_type orifice() { return record(2, 0.0, 2.0, 0.5, 0.6); }
// The width acts as the radius of the pipe. At depth 1 the wetted area is pi / 2, giving 0.8 *
// 1.5708 * structure_sqrt_2g = 5.565, and the pipe is full from depth 2.
htblock_type culvert() { return record(4, 0.0, 1.0, none, 0.8); }
// The ratio r of downstream to upstream depth picks the branch: free flow below 2/3, a transition
// up to 0.8, then submerged flow. Upstream level 3 with tails 0, 2.1 and 2.5 gives r = 0, 0.7 and
// 0.83, one for each.
htblock_type radial(double C = 0.7) { return record(5, 0.0, 5.0, 1.0, C); }
// The effective coefficient is C + 0.2 * opening / upstream depth. Level 3 gives 0.7 + 0.2 / 3 =
// 0.7667. At level 0.8 the opening of 1 is cut to the depth, so the ratio is 1 and the coefficient
// 0.9.
htblock_type relheight(double C = 0.7, double frac_neg = 1.0) {
  htblock_type b = record(6, 0.0, 5.0, 1.0, C, frac_neg);
  b.coef2 = 0.2;
  return b;
}
// At levels 1 and -1 the weir adds 0.6 * 10 * structure_sqrt_2g * 0.5^1.5 = 9.395 and the two full
// pipes of radius 0.5 add 7.870, together 17.265.
htblock_type weir_culvert() {
  htblock_type b = record(7, 0.5, 10.0, none, 0.6);
  // The child gets no type_code and keeps 0; UnknownTypeWithWaterAboveItsBase relies on that.
  htblock_type& ch = b.child.create();
  ch.count = 2;
  ch.elev = -1.0;
  ch.width = 0.5;
  ch.coef = 0.8;
  return b;
}
// The prescribed flow comes back unchanged whatever the levels are, so the geometry stays unset
// and the expected value is -2.5 in both directions.
htblock_type transfer() {
  htblock_type b;
  b.type_code = 1;
  b.flow = -2.5;
  return b;
}
// The record is taken and returned by value, so these helpers can be nested: 3 structures at
// frac_pos 0.5 give 1.5 times the flow of a single weir.
htblock_type with_count(htblock_type b, int n) {
  b.count = n;
  return b;
}
htblock_type with_frac_pos(htblock_type b, double f) {
  b.frac_pos = f;
  return b;
}

struct FlowCase {
  const char* name;
  htblock_type b;
  double e_up, e_down;
  double q;  // expected flow; 0 is expected exactly
};
// GoogleTest finds this by argument-dependent lookup and prints the case name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class StructureFlow : public ::testing::TestWithParam<FlowCase> {};

TEST_P(StructureFlow, FollowsItsFormula) {
  const FlowCase& c = GetParam();
  const double q = structure_flow(c.b, c.e_up, c.e_down);
  // Zero flows are compared exactly because a relative error has no meaning for them.
  if (c.q == 0.0) {
    EXPECT_EQ(q, 0.0);
  } else {
    // The tolerance scales with the expected flow, so small and large discharges are held to the
    // same number of digits.
    EXPECT_NEAR(q, c.q, 1e-12 * std::abs(c.q)) << "relative error " << (q - c.q) / c.q;
  }
}

// The values come from a separate evaluation of the discharge formulas.
INSTANTIATE_TEST_SUITE_P(
    Types, StructureFlow,
    ::testing::Values(
        FlowCase{"weir_free", weir(), 1.0, -1.0, 26.572143306},
        FlowCase{"weir_submerged", weir(), 1.0, 0.5, 22.463719152198884},
        FlowCase{"weir_reverse_frac_neg", weir(0.5), -1.0, 1.0, -13.286071653},
        FlowCase{"weir_tail_at_crest", weir(), 1.0, 0.0, 26.572143306},
        FlowCase{"weir_count_frac_pos", with_frac_pos(with_count(weir(), 3), 0.5), 1.0, -1.0,
                 39.858214959},
        FlowCase{"orifice_free", orifice(), 2.0, -1.0, 3.7578685444666653},
        FlowCase{"orifice_submerged", orifice(), 2.0, 1.0, 2.6572143306},
        FlowCase{"orifice_not_filled", orifice(), 0.3, -1.0, 0.8732497373973659},
        FlowCase{"culvert_half_full", culvert(), 1.0, -1.0, 5.565256680017653},
        FlowCase{"culvert_half_full_submerged", culvert(), 1.0, 0.5, 3.9352307374842144},
        FlowCase{"culvert_full", culvert(), 3.0, 0.0, 19.278614653905326},
        FlowCase{"culvert_exactly_full", culvert(), 2.0, -1.0, 15.740922949936857},
        FlowCase{"culvert_quarter", culvert(), 0.5, -1.0, 1.538683950459282},
        FlowCase{"radial_free", radial(), 3.0, 0.0, 26.847509658662716},
        FlowCase{"radial_transition", radial(), 3.0, 2.1, 22.778584668789218},
        FlowCase{"radial_submerged", radial(), 3.0, 2.5, 10.960449921361107},
        FlowCase{"radial_r_exactly_0_8", radial(), 5.0, 4.0, 15.5004169285},
        FlowCase{"relheight_gate_capped", relheight(), 3.0, 0.0, 29.404415340440117},
        FlowCase{"relheight_open_above_water", relheight(), 0.8, 0.0, 14.260108497619676},
        FlowCase{"relheight_coef_0_forward", relheight(0.0, 0.25), 3.0, 0.0, 2.5569056817774016},
        FlowCase{"relheight_coef_0_reverse", relheight(0.0, 0.25), 0.0, 3.0,
                 -0.6392264204443504},
        FlowCase{"weir_culvert_both", weir_culvert(), 1.0, -1.0, 17.26513283613509},
        FlowCase{"weir_culvert_weir_dry", weir_culvert(), 0.4, -2.0, 6.584900506482504},
        FlowCase{"transfer_forward", transfer(), 1.0, -1.0, -2.5},
        FlowCase{"transfer_reverse_dry", transfer(), -5.0, -3.0, -2.5}),
    [](const auto& info) { return std::string(info.param.name); });

// Flows that the common steps make zero.
INSTANTIATE_TEST_SUITE_P(
    Zero, StructureFlow,
    ::testing::Values(
        FlowCase{"weir_level_above_crest", weir(), 1.0, 1.0, 0.0},
        FlowCase{"weir_level_below_crest", weir(), -1.0, -1.0, 0.0},
        FlowCase{"orifice_level", orifice(), 2.0, 2.0, 0.0},
        FlowCase{"culvert_level", culvert(), 1.0, 1.0, 0.0},
        FlowCase{"radial_level", radial(), 3.0, 3.0, 0.0},
        FlowCase{"relheight_level", relheight(), 3.0, 3.0, 0.0},
        FlowCase{"weir_culvert_level", weir_culvert(), 1.0, 1.0, 0.0},
        FlowCase{"weir_below_crest", weir(), -0.5, -1.0, 0.0},
        FlowCase{"orifice_below_sill", orifice(), -1.0, -0.5, 0.0},
        FlowCase{"culvert_below_invert", culvert(), -0.5, -1.0, 0.0},
        FlowCase{"radial_below_sill", radial(), -1.0, -0.5, 0.0},
        FlowCase{"relheight_below_sill", relheight(), -0.5, -1.0, 0.0},
        FlowCase{"weir_culvert_below_both", weir_culvert(), -1.5, -2.0, 0.0},
        FlowCase{"weir_one_way", weir(0.0), -1.0, 1.0, 0.0},
        FlowCase{"culvert_one_way", record(4, 0.0, 1.0, none, 0.8, 0.0), 0.0, 1.0, 0.0},
        FlowCase{"relheight_one_way", relheight(0.7, 0.0), 0.0, 3.0, 0.0},
        FlowCase{"weir_coef_0", record(3, 0.0, 10.0, none, 0.0), 1.0, -1.0, 0.0},
        FlowCase{"orifice_coef_0", record(2, 0.0, 2.0, 0.5, 0.0), 2.0, -1.0, 0.0},
        FlowCase{"culvert_coef_0", record(4, 0.0, 1.0, none, 0.0), 1.0, -1.0, 0.0},
        FlowCase{"radial_coef_0", radial(0.0), 3.0, 0.0, 0.0},
        FlowCase{"unknown_type_dry", record(9, 0.0, 1.0, none, 0.5), -1.0, -2.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// At r = 2/3 the gate takes the transition branch, whose value there is the free-flow one.
TEST(StructureFlowRadial, TransitionStartsAtTheFreeFlowValue) {
  const double q = structure_flow(radial(), 3.0, 2.0);
  const double free = 0.7 * structure_sqrt_2g * 5.0 * std::sqrt(3.0);
  // The distance from free to the next double towards zero is one unit in the last place, the most
  // that the different order of operations may cost.
  EXPECT_LE(std::abs(q - free), std::abs(std::nextafter(free, 0.0) - free));
  // The factors are the transition formula at this point: 1.0 is sqrt(3 - 2) and the last one is
  // sqrt(3), the multiplier that falls linearly to 1 at r = 0.8. Their order matters, since the
  // comparison is exact.
  EXPECT_EQ(q, 0.7 * 5.0 * structure_sqrt_2g * 1.0 * 1.7320508075688772);
}

// The level has to be above elev: the case unknown_type_dry shows that the same type code gives 0
// without a stop when both levels lie below it.
TEST(StructureFlowStops, UnknownTypeWithWaterAboveItsBase) {
  htblock_type b = record(9, 0.0, 1.0, none, 0.5);
  b.name = "gate9";
  const std::string msg = abort_message([&] { structure_flow(b, 1.0, -1.0); });
  // The name is printed at its full width of 32: five characters and 27 blanks.
  EXPECT_EQ(msg, " Structure type code not recognized for hydraulic structure # gate9" +
                     std::string(27, ' '));
  // A record of no type (the child of a weir_culvert) is not a structure of its own.
  htblock_type none_type = weir_culvert();
  // The child's base is -1, so level 1 puts water above it and the type check is reached.
  EXPECT_NE(abort_message([&] { structure_flow(*none_type.child, 1.0, -1.0); }), "");
}

// A new record starts with the documented values, which the formulas rely on.
TEST(StructureRecord, InitialValues) {
  const htblock_type b;
  // Written out as a literal so that the test does not depend on the constant used to initialise
  // the record.
  const double big = 1.7976931348623157e308;
  EXPECT_EQ(b.elev, big);
  EXPECT_EQ(b.width, big);
  EXPECT_EQ(b.height, big);
  EXPECT_EQ(b.coef, big);
  EXPECT_EQ(b.coef2, big);
  EXPECT_EQ(b.frac_pos, 1.0);
  EXPECT_EQ(b.frac_neg, 1.0);
  EXPECT_EQ(b.flow, 0.0);
  EXPECT_EQ(b.th_next_time, 0.0);
  EXPECT_EQ(b.name, std::string(32, ' '));
  EXPECT_FALSE(b.on_rank);
  EXPECT_EQ(b.th_unit, -1);
  EXPECT_TRUE(b.node_pairs.empty());
  EXPECT_EQ(b.type_code, 0);
  EXPECT_EQ(b.count, 1);
  EXPECT_EQ(b.up_node, 0);
  EXPECT_EQ(b.down_node, 0);
  EXPECT_EQ(b.npair, 0);
  EXPECT_TRUE(b.installed);
  EXPECT_FALSE(b.child);
}

// The entry point reads the table's record (ignoring `installed`), changes nothing, and a
// copied table owns copies of the child records; release_structures empties the table.
TEST(StructureTable, ComputeReadsTheIndexedRecord) {
  hyd.nhtblocks = 2;
  hyd.htblocks.resize(2);
  hyd.htblocks(1) = weir();
  hyd.htblocks(2) = weir_culvert();
  hyd.htblocks(2).installed = false;
  // The copy is taken while record 2 has a child, so that the pointers can be compared after the
  // calls.
  const StructureTable before = hyd;
  // No expected flow is -1, so a call that failed to write its result would be noticed.
  double q = -1.0;
  compute_structure_flow(2, 1.0, -1.0, q);
  EXPECT_NEAR(q, 17.26513283613509, 1e-12 * 17.26513283613509);
  compute_structure_flow(1, 1.0, -1.0, q);
  EXPECT_NEAR(q, 26.572143306, 1e-12 * 26.572143306);
  ASSERT_TRUE(hyd.htblocks(2).child);
  // Different addresses with equal contents show a deep copy; a shared child would let a change in
  // one table reach the other.
  EXPECT_NE(before.htblocks(2).child.get(), hyd.htblocks(2).child.get());
  EXPECT_EQ(before.htblocks(2).child->width, hyd.htblocks(2).child->width);
  EXPECT_EQ(hyd.htblocks(2).child->count, 2);
  release_structures();
  EXPECT_TRUE(hyd.htblocks.empty());
  // The table is global and this test has no fixture to reset it, so it is put back for the tests
  // that follow.
  hyd = StructureTable{};
}

}  // namespace
