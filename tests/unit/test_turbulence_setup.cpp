// Turbulence closure set-up on one process: the closure constants of every turb_met, the
// smallest mixing length, the messages of the closure choice and of the input files.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "fixtures/subdomain_builder.hpp"
#include "init/init_phases.hpp"
#include "init/turbulence_setup.hpp"
#include "state/mixing_state.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// Comparing bit patterns allows no rounding at all and tells -0.0 from 0.0, which == on doubles
// does not.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// The fields are doubles set from float literals, so they carry the single-precision rounding:
// 1.44f is stored as 1.440000057220459, not as 1.44. Dropping an f suffix would break the bitwise
// checks.
struct Row {
  const char* met;
  double gls_p, gls_m, rnub, c_psi1, c_psi2, sigma_k, sigma_psi, q2min, psi_min;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.met; }

// The closure table, single-precision entries widened.
const Row rows[] = {
    {"MY", 0, 1, 1, 0.9f, 0.5f, 0, 0, 5e-6f, 1e-8f},
    {"KL", 0, 1, 1, 0.9f, 0.5f, 2.44f, 2.44f, 5e-6f, 1e-8f},
    {"KE", 3, 1.5f, -1, 1.44f, 1.92f, 1.0f, 1.3f, 7.6e-6f, 1e-12f},
    {"KW", -1, 0.5f, -1, 0.555f, 0.833f, 2.0f, 2.0f, 7.6e-6f, 1e-12f},
    {"UB", 2, 1, -0.67f, 1.0f, 1.22f, 0.8f, 1.07f, 7.6e-6f, 1e-12f},
};

class ClosureTable : public ::testing::TestWithParam<Row> {};

TEST_P(ClosureTable, ConstantsAreTheWidenedTable) {
  const Row& r = GetParam();
  // GA is the one choice here that every row accepts, since MY stops with any other one tried
  // below.
  const ClosureConstants c = closure_constants(r.met, "GA");
  // These two values are the same for every row. The first is the square root of 0.3 in double
  // precision, the second is 1e-12f widened.
  EXPECT_EQ(bits(c.c_mu0), bits(0.5477225575051661));
  EXPECT_EQ(bits(c.dissipation_min), bits(9.999999960041972e-13));
  EXPECT_EQ(bits(c.gls_p), bits(r.gls_p));
  EXPECT_EQ(bits(c.gls_m), bits(r.gls_m));
  EXPECT_EQ(bits(c.rnub), bits(r.rnub));
  EXPECT_EQ(bits(c.c_psi1), bits(r.c_psi1));
  EXPECT_EQ(bits(c.c_psi2), bits(r.c_psi2));
  EXPECT_EQ(bits(c.sigma_k), bits(r.sigma_k));
  EXPECT_EQ(bits(c.sigma_psi), bits(r.sigma_psi));
  EXPECT_EQ(bits(c.q2min), bits(r.q2min));
  EXPECT_EQ(bits(c.psi_min), bits(r.psi_min));
  // MY is left out because it stops with KC. For the other rows sigma_psi must not depend on the
  // stability choice.
  if (std::string(r.met) != "MY") {
    const ClosureConstants k = closure_constants(r.met, "KC");
    EXPECT_EQ(bits(k.sigma_psi), bits(c.sigma_psi));
  }
}

INSTANTIATE_TEST_SUITE_P(TurbMet, ClosureTable, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& i) { return i.param.met; });

TEST(Closure, NamedValues) {
  EXPECT_EQ(bits(closure_constants("KE", "KC").c_psi1), bits(1.440000057220459));
  const double ke = closure_constants("KE", "GA").q2min, my = closure_constants("MY", "GA").q2min;
  // The arguments are q2min, h0 and depth. The expected numbers fit 0.2 * q2min * depth: 0.2 *
  // 7.6e-6 * 10 = 1.52e-5 here, and 0.2 * 5e-6 * 123.456 = 1.23456e-4 for MY. The trailing digits
  // come from the widened floats.
  EXPECT_EQ(bits(min_mixing_length(ke, 0.01, 10.0)), bits(1.5200000460969753e-05));
  EXPECT_EQ(bits(min_mixing_length(my, 0.01, 123.456)), bits(0.00012345599872087682));
  // Shallower than h0 (dry land) uses h0.
  EXPECT_EQ(bits(min_mixing_length(ke, 0.01, -3.0)), bits(min_mixing_length(ke, 0.01, 0.01)));
  EXPECT_GT(min_mixing_length(ke, 0.01, -3.0), 0.0);
}

struct Choice {
  const char* met;
  const char* stab;
  const char* message;
};
void PrintTo(const Choice& c, std::ostream* os) { *os << c.met << "_" << c.stab; }

class ClosureChoice : public ::testing::TestWithParam<Choice> {};

TEST_P(ClosureChoice, Stops) {
  const Choice& c = GetParam();
  EXPECT_EQ(abort_message([&] { closure_constants(c.met, c.stab); }), c.message);
}

// The pairs fix the order of checks. MY with the unknown XX still gets the MY message, and XX with
// YY reports turb_met, not turb_stab. The lower-case ke and ga show that names are case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Messages, ClosureChoice,
    ::testing::Values(Choice{"MY", "KC", " MY must use Galperins ASM: KC"},
                      Choice{"MY", "XX", " MY must use Galperins ASM: XX"},
                      Choice{"XX", "GA", " Unknown turb_met: XX"},
                      Choice{"ke", "GA", " Unknown turb_met: ke"},
                      Choice{"XX", "YY", " Unknown turb_met: XX"},
                      Choice{"KE", "XY", " Unknown turb_stab: XY"},
                      Choice{"UB", "ga", " Unknown turb_stab: ga"}),
    [](const ::testing::TestParamInfo<Choice>& i) {
      return std::string(i.param.met) + "_" + i.param.stab;
    });

// Faults of the input files on a 2 x 1 rectangle of triangles (6 nodes, 4 elements).
class TurbulenceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are saved before anything below changes them, because TearDown hands this copy
    // to the reset.
    saved_ = param;
    grd = GridState();
    fill_whole_grid(grd, rectangle_mesh(2, 1, MeshKind::triangles));
    // The domain is built from the filled grid, and npa sizes every array below, so this order
    // must stay. With a single rank, all 6 nodes are in dom.
    dom = build_rank(grd, block_map(grd.ne_global, 1), 0, 1);
    dom.dp.resize(dom.npa);
    // Every node is 5 m deep, the depth used for the expected mixing length in the itur 3 check.
    dom.dp.fill(5.0);
    vgrid.nvrt = 3;
    for (Array2<double>* a : {&mix.q2, &mix.xl, &mix.dfv, &mix.dfh, &mix.dfq1, &mix.dfq2})
      a->resize(3, dom.npa);
    for (Array1<double>* a : {&mix.xl_min_node, &mix.diffmin, &mix.diffmax}) a->resize(dom.npa);
    param.turb_met = "KE";
    param.turb_stab = "KC";
  }
  void TearDown() override {
    korvel::test::reset_model_state(saved_);
  }
  // The header always announces 4 elements and 6 nodes, so fewer than 6 lines makes a file that
  // ends early. Node i gets the value i, which lets a test recognise what was read.
  void gr3(const std::string& name, int lines) {
    std::string s = "title\n4 6\n";
    for (int i = 1; i <= lines; ++i) s += std::to_string(i) + " 0 0 " + std::to_string(i) + "\n";
    dir_.write(name, s);
  }
  std::string run(int itur) {
    param.itur = itur;
    return abort_message([] { init_turbulence(); });
  }
  TempDir dir_;

 private:
  Settings saved_;
};

TEST_F(TurbulenceFiles, Itur4StopsOnTheBoundsFirst) {
  // Only the lower bounds exist at first, so a message naming diffmax.gr3 shows that diffmin.gr3
  // was read before it.
  gr3("diffmin.gr3", 6);
  EXPECT_EQ(run(4), "input error: cannot open file diffmax.gr3");
  gr3("diffmax.gr3", 5);
  EXPECT_EQ(run(4), "input error: file diffmax.gr3, line 8: file ends early, expected the line "
                    "of node 6");
  gr3("diffmax.gr3", 6);
  EXPECT_EQ(run(4), " Compile with GOTM: 4");
  // The bounds were already stored when the closure choice stopped the run: node 1 holds its file
  // value 1.
  EXPECT_EQ(mix.diffmax(1), 1.0);
  // itur 3 with the same files passes and sets the state.
  param.itur = 3;
  init_turbulence();
  // Level 3 of node 6 is the last entry of the array, so a loop that ends too soon would show
  // here.
  EXPECT_EQ(mix.q2(3, 6), gls.q2min);
  EXPECT_EQ(mix.xl(3, 6), min_mixing_length(gls.q2min, param.h0, 5.0));
}

// With nvrt = 3 the profile needs a title and three level lines, so level k stands on line k + 1.
// The four files break it in turn with a missing value, a missing line, a non-number and no
// content.
TEST_F(TurbulenceFiles, ShortProfile) {
  dir_.write("vvd.in", "profile\n1 1e-3 1e-5\n2 2e-3\n3 3e-3 3e-5\n");
  EXPECT_EQ(run(-1), "input error: file vvd.in, line 3: expected the level number and 2 real "
                     "value(s) of level 2, found 1 real value(s)");
  dir_.write("vvd.in", "profile\n1 1e-3 1e-5\n2 2e-3 2e-5\n");
  EXPECT_EQ(run(-1), "input error: file vvd.in, line 4: file ends early, expected the line of "
                     "level 3");
  dir_.write("vvd.in", "profile\n1 1e-3 1e-5\n2 2e-3 2e-5\n3 3e-3 x\n");
  EXPECT_EQ(run(-1), "input error: file vvd.in, line 4: expected a real number (value 2 of level "
                     "3), found 'x'");
  dir_.write("vvd.in", "");
  EXPECT_EQ(run(-1), "input error: file vvd.in, line 1: file ends early, expected the title line");
}

TEST_F(TurbulenceFiles, PrescribedNodeFiles) {
  EXPECT_EQ(run(-2), "input error: cannot open file hvd.mom");
  gr3("hvd.mom", 6);
  EXPECT_EQ(run(-2), "input error: cannot open file hvd.tran");
  gr3("hvd.tran", 4);
  EXPECT_EQ(run(-2), "input error: file hvd.tran, line 7: file ends early, expected the line of "
                     "node 5");
  dir_.write("hvd.tran", "title\n");
  EXPECT_EQ(run(-2), "input error: file hvd.tran, line 2: file ends early, expected the line of "
                     "the element and node counts");
}

}  // namespace
