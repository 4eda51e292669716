// The vertical grid reader: every check and message, the kept state and the stretching curve.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "grid/vgrid.hpp"
#include "runtime/freefmt.hpp"
#include "state/vgrid_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::fixtures::VgridSz;
using korvel::fixtures::vgrid_sz_text;
using korvel::test::abort_message;
using korvel::test::TempDir;

namespace {

// Members not set here keep the defaults of VgridSz. The helpers below take a grid by value and
// return the changed copy, so calls can be nested and a case names only what differs from a valid
// grid.
VgridSz sz(int nvrt, int kz, double h_s) {
  VgridSz v;
  v.nvrt = nvrt, v.kz = kz, v.h_s = h_s;
  return v;
}
VgridSz with(VgridSz v, double h_c, double tb, double tf) {
  v.h_c = h_c, v.theta_b = tb, v.theta_f = tf;
  return v;
}
// The list holds the kz - 1 levels below the interface, bottom first. The interface itself, at
// -h_s, is not part of it.
VgridSz zl(VgridSz v, std::vector<double> z) { v.ztot = std::move(z); return v; }
// Only the interior levels are listed, nvrt - kz - 1 of them, without the end values -1 and 0. For
// nvrt = 6 and kz = 2 that makes three.
VgridSz sg(VgridSz v, std::vector<double> s) { v.sigma = std::move(s); return v; }

struct Bad {
  const char* name;
  std::string text;   // contents of vgrid.in; "-" for no file
  std::string msg;    // expected abort message (exact), or a prefix when `prefix`
  bool prefix = false;
};
// The case by its name in test listings.
void PrintTo(const Bad& c, std::ostream* os) { *os << c.name; }

class VgridBad : public ::testing::TestWithParam<Bad> {};

TEST_P(VgridBad, Stops) {
  const Bad& c = GetParam();
  TempDir dir;
  // A text of "-" leaves the file out, whereas an empty text writes an empty file. The two must
  // give different messages.
  if (c.text != "-") dir.write("vgrid.in", c.text);
  const std::string m = abort_message([] { aquire_vgrid(); });
  if (c.prefix) {
    // substr stops at the end of a shorter message, so a message that is too short fails the
    // comparison and does not throw.
    EXPECT_EQ(m.substr(0, c.msg.size()), c.msg) << m;
  } else {
    EXPECT_EQ(m, c.msg);
  }
}

const std::string good = vgrid_sz_text(sz(10, 3, 20));
// Keeps the first `lines` lines with their newlines; 0 gives an empty text. The count must not
// exceed the newlines in t, since find would then return npos and npos + 1 wraps to 0.
std::string cut(const std::string& t, int lines) {
  std::size_t p = 0;
  for (int i = 0; i < lines; ++i) p = t.find('\n', p) + 1;
  return t.substr(0, p);
}

// Limits are tried just outside their range, and VgridGood has the accepted side: h_s 5.99 here
// and 6 there, h_c 4.99 and 5. Sigma messages count levels over the whole column: with kz = 2 the
// interior values are levels 3, 4 and 5, so a 0.0 in third place is reported at 5. The cases
// marked true compare only the start of the message.
INSTANTIATE_TEST_SUITE_P(
    Messages, VgridBad,
    ::testing::Values(
        Bad{"no_file", "-", "AQUIRE_VGIRD: open(19) failure"},
        Bad{"ivcor3", "3 !ivcor\n", "VGRID: Unknown ivcor"},
        Bad{"ivcor0", "0\n", "VGRID: Unknown ivcor"},
        Bad{"nvrt1", "2\n1 1 10.\n", "nvrt<2"},
        Bad{"kz0", "2\n10 0 20.\n", ff("Wrong kz:", 0)},
        Bad{"kz_above_nvrt", "2\n10 11 20.\n", ff("Wrong kz:", 11, "larger than nvrt:", 10)},
        // h_s is checked before the interface is compared with the level count.
        Bad{"kz_above_nvrt_h_s_small", "2\n10 11 5.\n", ff("h_s needs to be larger:", 5.0)},
        Bad{"h_s_599", vgrid_sz_text(sz(10, 3, 5.99)), ff("h_s needs to be larger:", 5.99)},
        Bad{"z_at_h_s", vgrid_sz_text(zl(sz(10, 3, 20), {-100, -20})), ff("Illegal Z level:", 2)},
        Bad{"z_above_h_s", vgrid_sz_text(zl(sz(10, 3, 20), {-10, -50})), ff("Illegal Z level:", 1)},
        Bad{"z_equal", vgrid_sz_text(zl(sz(10, 4, 20), {-90, -50, -50})), ff("z-level inverted:", 3)},
        Bad{"h_c_small", vgrid_sz_text(with(sz(10, 3, 20), 4.99, 0.5, 2)), ff("h_c needs to be larger:", 4.99)},
        Bad{"h_c_eq_h_s", vgrid_sz_text(with(sz(10, 3, 20), 20, 0.5, 2)), ff("h_c needs to be larger:", 20.0)},
        Bad{"theta_b_neg", vgrid_sz_text(with(sz(10, 3, 20), 10, -0.1, 2)), ff("Wrong theta_b:", -0.1)},
        Bad{"theta_b_big", vgrid_sz_text(with(sz(10, 3, 20), 10, 1.5, 2)), ff("Wrong theta_b:", 1.5)},
        Bad{"theta_f_0", vgrid_sz_text(with(sz(10, 3, 20), 10, 0.5, 0)), ff("Wrong theta_f:", 0.0)},
        Bad{"theta_f_overflows", vgrid_sz_text(with(sz(10, 3, 20), 10, 0.5, 800)),
            ff("Wrong theta_f:", 800.0, "(vgrid.in: the S curve or its slope overflows)")},
        // sinh(708) is finite, the slope at the bottom of the S zone is not.
        Bad{"theta_f_slope_overflows", vgrid_sz_text(with(sz(10, 3, 20), 10, 0.5, 708)),
            ff("Wrong theta_f:", 708.0, "(vgrid.in: the S curve or its slope overflows)")},
        Bad{"sigma_zero_early", vgrid_sz_text(sg(sz(6, 2, 20), {-0.5, -0.2, 0.0})),
            ff("Check sigma levels at:", 5, 0.0, -0.2)},
        Bad{"sigma_down", vgrid_sz_text(sg(sz(6, 2, 20), {-0.5, -0.6, -0.2})),
            ff("Check sigma levels at:", 4, -0.6, -0.5)},
        Bad{"sigma_at_minus1", vgrid_sz_text(sg(sz(6, 2, 20), {-1.0, -0.6, -0.2})),
            ff("Check sigma levels at:", 3, -1.0, -1.0)},
        Bad{"sigma1_nvrt0", "1\n0\n", "nvrt<1"},
        Bad{"sigma1_nvrt_neg", "1\n-4\n", "nvrt<1"},
        Bad{"sigma1_nvrt_huge", "1\n2000000000\n",
            "input error: file vgrid.in, line 2: nvrt = 2000000000 exceeds", true},
        Bad{"sz_nvrt_huge", "2\n2000000000 3 20.\n",
            "input error: file vgrid.in, line 2: nvrt = 2000000000 exceeds 1000 levels", true},
        Bad{"sz_nvrt_1001", "2\n1001 3 20.\n",
            "input error: file vgrid.in, line 2: nvrt = 1001 exceeds 1000 levels", true},
        Bad{"sigma1_nvrt_1001", "1\n1001\n",
            "input error: file vgrid.in, line 2: nvrt = 1001 exceeds 1000 levels", true},
        Bad{"empty", "", "input error: file vgrid.in, line 1:", true},
        Bad{"letter", "2\n10 3 2O.\n", "input error: file vgrid.in, line 2: expected a real", true},
        Bad{"letter_int", "2\n1O 3 20.\n", "input error: file vgrid.in, line 2: expected an integer", true},
        Bad{"no_h_c_line", cut(good, 6), "input error: file vgrid.in, line 7:", true},
        Bad{"cut_in_z", cut(good, 4), "input error: file vgrid.in, line 5:", true},
        Bad{"cut_in_sigma", cut(good, 12), "input error: file vgrid.in, line 13:", true},
        Bad{"no_last_line", cut(good, 15), "input error: file vgrid.in, line 16:", true}),
    [](const auto& i) { return std::string(i.param.name); });

// Every truncation of a valid file stops with an input error, never a crash.
TEST(Vgrid, EveryTruncationStops) {
  TempDir dir;
  // This must equal the line count of `good`. k = 0 is the empty file and k = 15 lacks only the
  // last S level.
  const int n = 16;
  for (int k = 0; k < n; ++k) {
    dir.write("vgrid.in", cut(good, k));
    const std::string m = abort_message([] { aquire_vgrid(); });
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(m.rfind("input error: file vgrid.in", 0), 0u) << k << ": " << m;
  }
  // The uncut file is read last, to show that the stops above come from the cuts and that the
  // reader still works after them.
  dir.write("vgrid.in", good);
  aquire_vgrid();
  EXPECT_EQ(vgrid.nvrt, 10);
}

struct Good {
  const char* name;
  VgridSz v;
};
// The case by its name in test listings.
void PrintTo(const Good& c, std::ostream* os) { *os << c.name; }
class VgridGood : public ::testing::TestWithParam<Good> {};

TEST_P(VgridGood, KeepsTheGrid) {
  const VgridSz& v = GetParam().v;
  TempDir dir;
  dir.write("vgrid.in", vgrid_sz_text(v));
  aquire_vgrid();
  EXPECT_EQ(vgrid.ivcor, 2);
  EXPECT_EQ(vgrid.nvrt, v.nvrt);
  EXPECT_EQ(vgrid.kz, v.kz);
  // The interface level counts in both zones, hence the + 1: nvrt = 10 and kz = 3 give 8 S levels,
  // levels 3 to 10.
  EXPECT_EQ(vgrid.nsig, v.nvrt - v.kz + 1);
  EXPECT_EQ(vgrid.h_s, v.h_s);
  EXPECT_EQ(vgrid.h_c, v.h_c);
  EXPECT_EQ(vgrid.theta_b, v.theta_b);
  EXPECT_EQ(vgrid.theta_f, v.theta_f);
  EXPECT_EQ(vgrid.sinh_theta_f, std::sinh(v.theta_f));
  // All three arrays have nvrt entries, although only the first kz of ztot and the first nsig of
  // the sigma arrays are checked for values.
  ASSERT_EQ(vgrid.ztot.size(), v.nvrt);
  ASSERT_EQ(vgrid.sigma.size(), v.nvrt);
  ASSERT_EQ(vgrid.sigma_stretch.size(), v.nvrt);
  EXPECT_EQ(vgrid.ztot(v.kz), -v.h_s);
  // With kz = 1 the only Z level is the interface, already checked to be -h_s, so z_bottom does
  // not apply.
  if (v.kz > 1) {
    EXPECT_EQ(vgrid.ztot(1), v.z_bottom);
  }
  for (int k = 2; k <= v.kz; ++k) EXPECT_LT(vgrid.ztot(k - 1), vgrid.ztot(k));
  const int nsig = vgrid.nsig;
  // With kz = nvrt there is a single S level, which is the surface. It holds 0, so the checks for
  // -1 at the bottom must be skipped.
  if (nsig > 1) {
    EXPECT_EQ(vgrid.sigma(1), -1.0);
  }
  EXPECT_EQ(vgrid.sigma(nsig), 0.0);
  for (int m = 2; m <= nsig; ++m) EXPECT_LT(vgrid.sigma(m - 1), vgrid.sigma(m));
  // The curve ends at -1 and 0.
  if (nsig > 1) {
    EXPECT_NEAR(vgrid.sigma_stretch(1), -1.0, 1e-15);
  }
  EXPECT_NEAR(vgrid.sigma_stretch(nsig), 0.0, 1e-15);
}

// These are the smallest and largest accepted values: kz from 1 to nvrt, h_s = 6 with h_c = 5, and
// theta_b at 0 and 1. nvrt2 has no interior S level at all.
INSTANTIATE_TEST_SUITE_P(
    Edges, VgridGood,
    ::testing::Values(Good{"defaults", VgridSz{}},
                      Good{"kz1", sz(8, 1, 20)},
                      Good{"kz_nvrt_minus1", sz(8, 7, 20)},
                      Good{"kz_nvrt", sz(8, 8, 20)},
                      Good{"h_s6_h_c5", with(sz(8, 3, 6), 5, 0.5, 2)},
                      Good{"theta_b0", with(sz(8, 3, 20), 10, 0, 2)},
                      Good{"theta_b1", with(sz(8, 3, 20), 10, 1, 2)},
                      Good{"nvrt2", sz(2, 1, 20)}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Vgrid, KzOneSkipsTheZBlock) {
  TempDir dir;
  // Written by hand, so the result does not depend on the generator. The words after the three
  // numbers on the h_c line must be ignored by the reader.
  dir.write("vgrid.in",
            "2\n5 1 10.\nZ levels\n1 -10.\nS levels\n6. 0. 1. h_c theta_b theta_f\n1 -1.\n"
            "2 -0.7\n3 -0.4\n4 -0.1\n5 0.\n");
  aquire_vgrid();
  EXPECT_EQ(vgrid.ztot(1), -10.0);
  EXPECT_EQ(vgrid.nsig, 5);
  EXPECT_EQ(vgrid.sigma(2), -0.7);
  EXPECT_EQ(vgrid.sigma(4), -0.1);
  EXPECT_EQ(vgrid.h_c, 6.0);
}

// Hand-computed values of the curve at s = -0.5 with theta_f = 2: sinh(-1)/sinh(2) for
// theta_b 0, exactly -1/2 for theta_b 1 (tanh 0 = 0), the mean of both for theta_b 1/2.
TEST(Vgrid, StretchingCurve) {
  // dc is the slope of the curve at s = -0.5. For theta_b 0 it is 2 cosh(1) / sinh(2) = 0.8509,
  // for theta_b 1 it is 1 / tanh(1) = 1.3130, and for 1/2 the mean of both, 1.0820.
  struct Row { double tb, c, dc; };
  const Row rows[] = {{0.0, -0.3240271368319427, 0.8509181282393214},
                      {1.0, -0.5, 1.3130352854993315},
                      {0.5, -0.41201356841597137, 1.0819767068693265}};
  TempDir dir;
  for (const Row& r : rows) {
    // The reader puts -1 in front of the six interior values, so -0.5, third in the list, becomes
    // sigma(4). The surface is sigma(8).
    dir.write("vgrid.in", vgrid_sz_text(sg(with(sz(10, 3, 20), 10, r.tb, 2),
                                           {-0.8, -0.6, -0.5, -0.4, -0.2, -0.1})));
    aquire_vgrid();
    ASSERT_EQ(vgrid.sigma(4), -0.5);
    EXPECT_NEAR(vgrid.sigma_stretch(4), r.c, 1e-14) << r.tb;
    EXPECT_NEAR(vgrid.sigma_stretch_deriv(4), r.dc, 1e-14) << r.tb;
    EXPECT_NEAR(vgrid.sigma_stretch(1), -1.0, 1e-15);
    EXPECT_EQ(vgrid.sigma_stretch(8), 0.0);
    // The stretched levels must keep rising, or layers would have zero or negative thickness.
    for (int m = 2; m <= 8; ++m) EXPECT_LT(vgrid.sigma_stretch(m - 1), vgrid.sigma_stretch(m));
  }
}

// For ivcor 1 the file's sigma values must not reach the state: the line after nvrt holds -1, yet
// every sigma is expected to be 0. The arrays still get nvrt entries, and the two counts in turn
// show that they are resized on each read.
TEST(Vgrid, PerNodeSigmaKeepsOnlyTheLevelCount) {
  TempDir dir;
  for (int nvrt : {1, 7}) {
    dir.write("vgrid.in", "1 !ivcor\n" + std::to_string(nvrt) + " !nvrt\n1 1 -1. 0.\n");
    aquire_vgrid();
    EXPECT_EQ(vgrid.ivcor, 1);
    EXPECT_EQ(vgrid.nvrt, nvrt);
    EXPECT_EQ(vgrid.kz, 1);
    EXPECT_EQ(vgrid.h_s, 0.0);
    EXPECT_EQ(vgrid.h_c, 0.0);
    EXPECT_EQ(vgrid.theta_b, 0.0);
    EXPECT_EQ(vgrid.theta_f, 0.0);
    ASSERT_EQ(vgrid.ztot.size(), nvrt);
    ASSERT_EQ(vgrid.sigma.size(), nvrt);
    for (int k = 1; k <= nvrt; ++k) {
      EXPECT_EQ(vgrid.ztot(k), 0.0);
      EXPECT_EQ(vgrid.sigma(k), 0.0);
    }
  }
  // The generator's per-node text passes too.
  dir.write("vgrid.in", korvel::fixtures::vgrid_sigma_text(5));
  aquire_vgrid();
  // The argument 5 is not the level count; the generated text declares 8 levels.
  EXPECT_EQ(vgrid.nvrt, 8);
}

}  // namespace
