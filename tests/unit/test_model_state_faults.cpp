// Allocation failures of the model state: the first array of each group, and each request
// and status array, stops with its own message; a later array of a group with the group's.
// Also the release of the initialisation's scratch arrays.
#include <gtest/gtest.h>

#include <string>

#include "init/init_phases.hpp"
#include "init/model_state_setup.hpp"
#include "state_reset.hpp"
#include "state_table.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;

namespace {

struct FaultCase {
  std::string array;
  std::string message;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.array; }

// Small sizes set by hand: the allocation reads nothing but the counts.
class StateAllocation : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = param;
    dom.np = 5, dom.ns = 9, dom.nea = 6, dom.npa = 8, dom.nsa = 13, dom.nea2 = 7;
    grd.np_global = 20, grd.ns_global = 40, grd.mnei_p = 7;
    grd.nope_global = 2, grd.neta_global = 6, grd.mnond_global = 4;
    vgrid.nvrt = 4;
    param.ntracers = 3;
  }
  void TearDown() override {
    set_state_allocation_fault("");
    korvel::test::reset_model_state(saved_);
  }

 private:
  Settings saved_;
};

class AllocationFault : public StateAllocation,
                        public ::testing::WithParamInterface<FaultCase> {};

TEST_P(AllocationFault, StopsWithItsMessage) {
  set_state_allocation_fault(GetParam().array);
  EXPECT_EQ(abort_message([] { init_allocate_state(); }), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Arrays, AllocationFault,
    ::testing::Values(
        FaultCase{"rrqst", "main: rrqst allocation failure"},
        FaultCase{"rstat", "main: rstat allocation failure"},
        FaultCase{"srqst", "main: srqst allocation failure"},
        FaultCase{"sstat", "main: sstat allocation failure"},
        FaultCase{"elem_bottom", "MAIN: grid geometry arrays allocation failure"},
        FaultCase{"side_ny", "MAIN: grid geometry arrays allocation failure"},
        FaultCase{"eta1", "MAIN: dynamical arrays allocation failure"},
        FaultCase{"tr_settling_flag", "MAIN: dynamical arrays allocation failure"},
        FaultCase{"elev_bc_flag", "MAIN: 1st bnd forcings allocation failure"},
        FaultCase{"ath2", "MAIN: 1st bnd forcings allocation failure"},
        FaultCase{"btrack_side", "MAIN: other allocation failure"},
        FaultCase{"profile_k3", "MAIN: other allocation failure"},
        FaultCase{"tr_el", "MAIN: other allocation failure"},
        FaultCase{"rwork_p_global", "INIT: alloc failed (56)"},
        FaultCase{"tr_nudge_target", "INIT: alloc failed (56)"}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return i.param.array; });

// Releasing the scratch arrays leaves the model state in place.
TEST_F(StateAllocation, ReleaseOfTheScratchArrays) {
  init_allocate_state();
  init_release_scratch();
  EXPECT_TRUE(init_scratch.iwork_e.empty());
  EXPECT_TRUE(init_scratch.iwork_s_global.empty());
  EXPECT_TRUE(init_scratch.rwork.empty());
  EXPECT_TRUE(init_scratch.profile_k.empty());
  EXPECT_TRUE(init_scratch.profile_k3.empty());
  EXPECT_TRUE(init_scratch.rwork_p_global.empty());
  EXPECT_EQ(fld.tr_el.size(), 3 * 4 * 7);
  EXPECT_EQ(nud.tr_nudge_target.size(), 3 * 4 * 8);
}

}  // namespace
