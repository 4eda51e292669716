// The boundary set-up "bctides.in": a table of generated cases over every elevation, flow and
// tracer kind, with and without tidal potential and forcing frequencies, whose arrays and
// counters are compared with values computed from the case itself (every value written
// encodes its place); "hgrid.ll" by line position; every check message from a crafted file.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/kernel_state.hpp"
#include "init/init_phases.hpp"
#include "runtime/text_series.hpp"
#include "state/momentum_state.hpp"
#include "state/obc_state.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"
#include "state_reset.hpp"
#include "state_table.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::TempDir;

namespace {

// Turns a short description of open segments into the text of "bctides.in", runs
// init_open_boundaries on a one-process domain and compares the global obc, mom and dom with the
// description. The small value functions are shared by the writer and the checks, so a number has
// one definition. The fixture prepares the domain and tracer modules; a test must then call
// segments() to lay out the boundary and allocate state before the set-up runs. A second table
// feeds malformed text and compares the abort message.
constexpr double pi = 3.141592653589793;
double rad(double deg) { return deg * pi / 180.0; }
constexpr int kNvrt = 3;

// The kinds of one segment, in the order of its header line. They decide which blocks follow that
// header. Modules count from 1 but itr from 0, so module m is itr[m - 1].
struct Seg {
  int iet, ifl;
  int itr[3];  // modules 1 (TEM), 2 (SAL), 3 (two tracers)
};
struct BcCase {
  std::string name;
  int ntpot, nbfreq;
  std::vector<Seg> segs;
};
void PrintTo(const BcCase& c, std::ostream* os) { *os << c.name; }

// Segment k holds nodes 3k-2 .. 3k-2+nd-1 with nd = 2 + k % 3.
int nodes_of(int k) { return 2 + k % 3; }
// Segments start three nodes apart but hold 3, 4, 2, 3, 4 nodes, so segment 2 (nodes 4 to 7) and
// segment 3 (nodes 7 and 8) share node 7.
int node_of(int k, int j) { return 3 * k - 3 + j; }

// The values, each encoding its place.
double elev_const(int k) { return 0.5 + k; }
// Segment, node and frequency land in different decimals: k = 2, j = 3, f = 1 gives 2.031, so a
// swapped index shows up as a different number.
double e_amp(int k, int j, int f) { return k + j / 100.0 + f / 1000.0; }
double e_pha(int k, int j, int f) { return 10.0 * k + j + f / 10.0; }
double q_const(int k) { return 100.0 * k; }
double q_amp(int k, int f) { return 200.0 * k + f; }
double q_pha(int k, int f) { return 5.0 * k + f; }
double u_amp(int k, int j, int f) { return 0.1 + k + j / 100.0 + f / 10000.0; }
double u_pha(int k, int j, int f) { return 20.0 * k + j + f / 10.0; }
double nudge_in(int k) { return 0.01 * k; }
double nudge_out(int k) { return 0.02 * k; }
double eta_mean(int k, int j) { return 0.3 * k + 0.001 * j; }
double u_prof(int k, int j, int lev) { return k + j / 10.0 + lev / 100.0; }
double rating(int k, int i) { return k + 0.25 * (i - 1); }
double tr_const(int t, int k) { return 10.0 * t + k; }
double tr_nudge(int m, int k) { return 0.1 * m + 0.01 * k; }
// Cycles through 2, 0, 1 and so stays within the species 0 to 2; the bad files use 3 and -1 to
// trigger the message.
int species(int c) { return (c + 1) % 3; }
// The first four nodes get latitudes whose potential factors are known in closed form; the rest
// get 10 + i, which differs from node to node.
double lat_of(int i) {
  static const double known[] = {0.0, 30.0, 90.0, -45.0};
  return i <= 4 ? known[i - 1] : 10.0 + i;
}

// Seventeen significant digits bring a double back unchanged from text, which is what lets the
// checks use exact equality.
std::string num(double v) {
  std::ostringstream o;
  o.precision(17);
  o << v;
  return o.str();
}

// "bctides.in" of a case (with remarks and extra values after the values read).
std::string bctides(const BcCase& c) {
  std::ostringstream o;
  o << "title line\n" << c.ntpot << " 40.5 ! ntpot\n";
  // The comma after the frequency and the trailing word are deliberate: the reader has to accept
  // the one as a separator and ignore the other.
  for (int i = 1; i <= c.ntpot; ++i)
    o << "C" << i << "\n"
      << species(i) << " " << num(0.2 * i) << " " << num(1e-4 * i) << ", " << num(1 + 0.01 * i)
      << " " << num(30.0 * i) << " extra\n";
  o << c.nbfreq << " nbfreq\n";
  for (int f = 1; f <= c.nbfreq; ++f)
    o << "F" << f << "\n" << num(1.4e-4 * f) << " " << num(1 + 0.1 * f) << " " << num(45.0 * f) << "\n";
  // The 99 stands where a total would be and matches no case, so using it would show.
  o << c.segs.size() << " 99 ! nope and a total\n";
  for (std::size_t kk = 0; kk < c.segs.size(); ++kk) {
    const int k = static_cast<int>(kk) + 1, nd = nodes_of(k);
    const Seg& s = c.segs[kk];
    o << nd << " " << s.iet << " " << s.ifl << " " << s.itr[0] << " " << s.itr[1] << " " << s.itr[2]
      << " ! header\n";
    if (s.iet == 2) o << num(elev_const(k)) << "\n";
    // With nbfreq = 0 the loop writes nothing, not even a name line, although the kind asks for
    // harmonics.
    if (s.iet == 3 || s.iet == 5)
      for (int f = 1; f <= c.nbfreq; ++f) {
        o << "F" << f << "\n";
        for (int j = 1; j <= nd; ++j) o << num(e_amp(k, j, f)) << " " << num(e_pha(k, j, f)) << "\n";
      }
    if (s.ifl == 2) o << num(q_const(k)) << "\n";
    if (s.ifl == 3)
      for (int f = 1; f <= c.nbfreq; ++f) o << "F" << f << "\n" << num(q_amp(k, f)) << " " << num(q_pha(k, f)) << "\n";
    // For kind -5 the nudging pair precedes the harmonics. The blocks carry no tags, so their
    // order is what tells the reader which numbers it has.
    if (s.ifl == -4 || s.ifl == -5) o << num(nudge_in(k)) << " " << num(nudge_out(k)) << "\n";
    if (s.ifl == 5 || s.ifl == -5)
      for (int f = 1; f <= c.nbfreq; ++f) {
        o << "F" << f << "\n";
        // Four numbers per node: amplitude and phase of u, then of v. The v values are those of u
        // shifted by 0.2 and by 1 degree, so mixing up the components is noticed.
        for (int j = 1; j <= nd; ++j)
          o << num(u_amp(k, j, f)) << " " << num(u_pha(k, j, f)) << " " << num(u_amp(k, j, f) + 0.2)
            << " " << num(u_pha(k, j, f) + 1) << "\n";
      }
    if (s.ifl == -1) {
      o << "eta mean\n";
      for (int j = 1; j <= nd; ++j) o << num(eta_mean(k, j)) << "\n";
      o << "u profile\n";
      for (int j = 1; j <= nd; ++j) {
        for (int l = 1; l <= kNvrt; ++l) o << num(u_prof(k, j, l)) << " ";
        o << "\n";
      }
    }
    // Written without num: the values are multiples of 0.25, such as 4, 4.25, 4.5 and 4.75, and
    // short decimals hold them exactly.
    if (s.ifl == -2) o << rating(k, 1) << " " << rating(k, 2) << " " << rating(k, 3) << " " << rating(k, 4) << "\n";
    for (int m = 1; m <= 3; ++m) {
      const int kind = s.itr[m - 1];
      if (kind == 2) {
        // One value per tracer of the module, on one line. Module 3 owns tracers 3 and 4, so
        // segment 3 gets "33 43". The ranges come from param, so the fixture must have set them
        // before this runs.
        for (int t = param.tr_range(1, m); t <= param.tr_range(2, m); ++t) o << num(tr_const(t, k)) << " ";
        o << "\n";
      }
      // Kinds 1 to 4 carry a nudging factor, after the constants in the case of kind 2; kind 0
      // writes no line.
      if (kind >= 1 && kind <= 4) o << num(tr_nudge(m, k)) << "\n";
    }
  }
  return o.str();
}

// "hgrid.ll": node numbers that are not the line's (the line position gives the node).
std::string hgrid_ll(int np) {
  std::ostringstream o;
  o << "ll\n0 " << np << "\n";
  for (int i = 1; i <= np; ++i) o << np + 1 - i << " " << num(-75 + 0.01 * i) << " " << num(lat_of(i)) << "\n";
  return o.str();
}

class OpenBoundarySetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before anything is changed, since TearDown hands this copy back to the state reset.
    saved_ = param;
    install_serial_domain(korvel::test::rectangle_mesh(5, 4, korvel::fixtures::ElemKind::mixed), 1);
    // The level count must be in place before segments() allocates the state.
    vgrid.nvrt = kNvrt;
    param.ntr_module.fill(0);
    // One, one and two tracers make the four of ntracers. The ranges below split 1 to 4 without
    // gap or overlap and must follow if these counts change.
    param.ntr_module(1) = 1, param.ntr_module(2) = 1, param.ntr_module(3) = 2;
    param.tr_modname(1) = "TEM", param.tr_modname(2) = "SAL", param.tr_modname(3) = "GEN";
    param.tr_range(1, 1) = 1, param.tr_range(2, 1) = 1;
    param.tr_range(1, 2) = 2, param.tr_range(2, 2) = 2;
    param.tr_range(1, 3) = 3, param.tr_range(2, 3) = 4;
    param.ntracers = 4;
  }
  // Lays out the boundary of a test. It is separate from SetUp because the number of segments
  // differs between tests, and the allocation comes last so that the state is made for these
  // segments.
  void segments(int nope) {
    grd.nope_global = nope;
    // Four is the largest value of nodes_of, reached when k % 3 is 2; it is also the width of
    // iond_global.
    grd.mnond_global = 4;
    grd.nond_global.resize(nope);
    grd.iond_global.resize(nope, 4);
    grd.neta_global = 0;
    for (int k = 1; k <= nope; ++k) {
      grd.nond_global(k) = nodes_of(k);
      // Adds up list entries, not distinct nodes: three segments give 3 + 4 + 2 = 9 although node
      // 7 appears twice.
      grd.neta_global += nodes_of(k);
      for (int j = 1; j <= nodes_of(k); ++j) grd.iond_global(k, j) = node_of(k, j);
    }
    init_allocate_state();
    init_fill_state();
  }
  void TearDown() override {
    // The series opened by the set-up are closed while their files still exist, because dir is
    // destroyed after TearDown.
    close_text_series();
    korvel::test::reset_model_state(saved_);
  }
  TempDir dir;  // entered before SetUp: every file of a test is written here
  Settings saved_;
};

class BcCases : public OpenBoundarySetup, public ::testing::WithParamInterface<BcCase> {};

TEST_P(BcCases, ArraysAndCountersFollowTheCase) {
  const BcCase& c = GetParam();
  const int nope = static_cast<int>(c.segs.size());
  segments(nope);
  dir.write("bctides.in", bctides(c));
  // Without tidal constituents the file is left out, so a set-up that tried to read it anyway
  // would abort.
  if (c.ntpot >= 1) dir.write("hgrid.ll", hgrid_ll(grd.np_global));
  // The series files exist in every case, whether needed or not, so which of them get opened
  // depends on the segment kinds alone.
  for (const char* f : {"TEM_1.th", "SAL_1.th", "GEN_1.th", "GEN_2.th"}) dir.write(f, "0 1\n");
  const Array1<double> lon_before = dom.xlon;
  init_open_boundaries();
  const ObcForcing& o = obc;

  EXPECT_EQ(o.ntpot, c.ntpot);
  EXPECT_EQ(o.tpot_min_depth, 40.5);
  EXPECT_EQ(o.tamp.size(), c.ntpot);
  for (int i = 1; i <= c.ntpot; ++i) {
    EXPECT_EQ(o.tpot_species(i), species(i));
    EXPECT_EQ(o.tamp(i), 0.2 * i);
    EXPECT_EQ(o.tpot_freq(i), 1e-4 * i);
    EXPECT_EQ(o.tpot_nodal(i), 1 + 0.01 * i);
    // The file gives phases in degrees and the state holds radians. The same deg * pi / 180
    // expression is used here, so the comparison can be exact.
    EXPECT_EQ(o.tpot_phase(i), rad(30.0 * i));
  }
  if (c.ntpot >= 1) {
    for (int i = 1; i <= grd.np_global; ++i) {
      int ip = 0;
      ASSERT_TRUE(dom.node_local(i, ip));
      EXPECT_EQ(dom.ylat(ip), rad(lat_of(i)));
      EXPECT_EQ(dom.xlon(ip), rad(-75 + 0.01 * i));
    }
    // The rows are latitudes 0, 30, 90 and -45 degrees, the columns 3 sin² - 1, sin of twice the
    // latitude, and cos². At 30 degrees that is 3 * 0.25 - 1 = -0.25, then sin 60 = 0.866, then
    // 0.75. The negative latitude catches a lost sign in the middle column. Sines and cosines are
    // rounded, hence a tolerance here.
    const double want[4][3] = {{-1, 0, 1}, {-0.25, std::sqrt(3.0) / 2, 0.75}, {2, 0, 0}, {0.5, -1, 0.5}};
    for (int i = 1; i <= 4; ++i) {
      int ip = 0;
      dom.node_local(i, ip);
      for (int e = 1; e <= 3; ++e) EXPECT_NEAR(mom.tpot_lat_factor(e, ip), want[i - 1][e - 1], 1e-15);
    }
  } else {
    EXPECT_EQ(dom.xlon.storage(), lon_before.storage());  // "hgrid.ll" not read
  }
  EXPECT_EQ(o.nbfreq, c.nbfreq);
  EXPECT_EQ(o.amig.size(), c.nbfreq);
  // The 4 is mnond_global, so shorter segments get full-width storage too; with no frequencies the
  // size is 0.
  EXPECT_EQ(o.elev_bc_amp.size(), c.nbfreq * nope * 4);
  for (int f = 1; f <= c.nbfreq; ++f) {
    EXPECT_EQ(o.amig(f), 1.4e-4 * f);
    EXPECT_EQ(o.bfr_nodal(f), 1 + 0.1 * f);
    EXPECT_EQ(o.bfr_phase(f), rad(45.0 * f));
  }

  // The counters are rebuilt from the kinds alone. In "tides_and_harmonics" elevation kinds 5 and
  // 4 sit on segments 2 and 5, which have four nodes each, so 2 segments and 8 nodes are expected.
  int n_eth = 0, n_fth = 0, n_enc = 0, n_enc_nodes = 0, n_uv = 0, n_uv_nodes = 0, last_rating = 0;
  int n_trth[4] = {}, n_trnc[4] = {};
  bool any_flow = false;
  for (int k = 1; k <= nope; ++k) {
    const Seg& s = c.segs[static_cast<std::size_t>(k - 1)];
    const int nd = nodes_of(k);
    EXPECT_EQ(o.iettype(k), s.iet);
    EXPECT_EQ(o.ifltype(k), s.ifl);
    any_flow = any_flow || s.ifl != 0;
    n_eth += s.iet == 1, n_fth += s.ifl == 1;
    if (s.iet == 4 || s.iet == 5) ++n_enc, n_enc_nodes += nd;
    // The sign of a flow kind does not matter for this count. The comma keeps both increments
    // under the condition.
    if (std::abs(s.ifl) == 4 || std::abs(s.ifl) == 5) ++n_uv, n_uv_nodes += nd;
    if (s.iet == 2) {
      EXPECT_EQ(o.elev_bc_value(1, k), elev_const(k));
    }
    if (s.ifl == 2) {
      EXPECT_EQ(o.flux_bc_value(k), q_const(k));
    }
    for (int f = 1; f <= c.nbfreq; ++f) {
      for (int j = 1; j <= nd; ++j) {
        if (s.iet == 3 || s.iet == 5) {
          EXPECT_EQ(o.elev_bc_amp(k, j, f), e_amp(k, j, f));
          EXPECT_EQ(o.elev_bc_phase(k, j, f), rad(e_pha(k, j, f)));
        }
        if (s.ifl == 5 || s.ifl == -5) {
          EXPECT_EQ(o.u_bc_amp(k, j, f), u_amp(k, j, f));
          EXPECT_EQ(o.u_bc_phase(k, j, f), rad(u_pha(k, j, f)));
          EXPECT_EQ(o.v_bc_amp(k, j, f), u_amp(k, j, f) + 0.2);
          EXPECT_EQ(o.v_bc_phase(k, j, f), rad(u_pha(k, j, f) + 1));
        }
      }
      // A discharge harmonic has one value for the whole segment, and it is kept in the v arrays
      // at node position 1.
      if (s.ifl == 3) {
        EXPECT_EQ(o.v_bc_amp(k, 1, f), q_amp(k, f));
        EXPECT_EQ(o.v_bc_phase(k, 1, f), rad(q_pha(k, f)));
      }
    }
    if (s.ifl == -4 || s.ifl == -5) {
      EXPECT_EQ(o.vel_obc_nudge_in(k), nudge_in(k));
      EXPECT_EQ(o.vel_obc_nudge_out(k), nudge_out(k));
    }
    // The mean elevation is stored by local node, so the global number is translated first; the
    // profile is stored by level, position in the segment and segment.
    if (s.ifl == -1)
      for (int j = 1; j <= nd; ++j) {
        int ip = 0;
        dom.node_local(node_of(k, j), ip);
        EXPECT_EQ(o.flather_eta_mean(ip), eta_mean(k, j));
        for (int l = 1; l <= kNvrt; ++l) EXPECT_EQ(o.u_bc_node(l, j, k), u_prof(k, j, l));
      }
    // There is one set of rating coefficients for all segments, so the last segment of kind -2
    // wins. In "no_frequencies" segments 4 and 5 both give one, and 5, 5.25, 5.5, 5.75 must
    // remain.
    if (s.ifl == -2) last_rating = k;
    for (int m = 1; m <= 3; ++m) {
      const int kind = s.itr[m - 1];
      EXPECT_EQ(o.itrtype(m, k), kind);
      EXPECT_EQ(o.tr_obc_nudge(m, k), kind == 0 ? 0.0 : tr_nudge(m, k));
      // Series are counted by segment, but kind 4 by node. In "series_kinds" module 1 has kinds 1,
      // 2, 4, 0, 1, which makes 2 series segments and the 2 nodes of segment 3.
      n_trth[m] += kind == 1;
      if (kind == 4) n_trnc[m] += nd;
      if (kind == 2) {
        // A constant needs one number per tracer and segment, looked up with both middle indices
        // at 1.
        for (int t = param.tr_range(1, m); t <= param.tr_range(2, m); ++t)
          EXPECT_EQ(o.tr_bc_value(t, 1, 1, k), tr_const(t, k));
      }
    }
    // Modules without tracers keep -99, which cannot be confused with kind 0, a valid choice for
    // an active module.
    for (int m = 4; m <= n_tr_modules; ++m) EXPECT_EQ(o.itrtype(m, k), -99);
  }
  // Without a segment of kind -2 the coefficients have to stay zero.
  for (int i = 1; i <= 4; ++i)
    EXPECT_EQ(o.discharge_rating_coef(i), last_rating ? rating(last_rating, i) : 0.0);
  EXPECT_EQ(o.n_elev_th_bnd, n_eth);
  EXPECT_EQ(o.n_flux_th_bnd, n_fth);
  EXPECT_EQ(o.n_elev_nc_bnd, n_enc);
  EXPECT_EQ(o.n_elev_nc_nodes, n_enc_nodes);
  EXPECT_EQ(o.n_uv_nc_bnd, n_uv);
  EXPECT_EQ(o.n_uv_nc_nodes, n_uv_nodes);
  EXPECT_EQ(o.any_flow_bnd, any_flow);
  for (int m = 1; m <= 3; ++m) {
    EXPECT_EQ(o.n_tr_th_bnd(m), n_trth[m]) << m;
    EXPECT_EQ(o.n_tr_nc_nodes(m), n_trnc[m]) << m;
    // The tracer series are open exactly for the modules with a kind-1 segment.
    for (int t = param.tr_range(1, m); t <= param.tr_range(2, m); ++t)
      EXPECT_EQ(o.tr_th_series(t) != 0, n_trth[m] > 0) << t;
  }
}

// The rows must respect the rules that the bad files break: flow kinds -1 and -2 go with elevation
// kind 0, and kind -4 with a specified elevation. "no_frequencies" pairs harmonic kinds with zero
// frequencies, where the blocks that follow must still be found.
const BcCase kCases[] = {
    {"tides_and_harmonics", 2, 2,
     {{3, 3, {0, 1, 2}}, {5, -5, {1, 2, 3}}, {0, -1, {2, 3, 4}}, {0, -2, {3, 4, 0}}, {4, 4, {4, 0, 1}}}},
    {"no_frequencies", 0, 0,
     {{3, 3, {0, 0, 0}}, {5, -5, {1, 1, 1}}, {5, 5, {4, 4, 4}}, {0, -2, {2, 2, 2}}, {0, -2, {3, 3, 3}}}},
    {"series_kinds", 0, 2,
     {{1, 1, {1, 0, 1}}, {2, 2, {2, 2, 2}}, {4, -4, {4, 4, 4}}, {1, 5, {0, 3, 0}}, {0, 0, {1, 1, 0}}}},
    {"tides_only", 2, 0, {{2, 0, {0, 0, 0}}, {0, -1, {0, 0, 0}}}},
};
INSTANTIATE_TEST_SUITE_P(Kinds, BcCases, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return i.param.name; });

struct BadCase {
  std::string name;
  std::string text;  // "bctides.in" for two segments of 3 and 4 nodes
  std::string message;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadFiles : public OpenBoundarySetup, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadFiles, StopWithTheirMessage) {
  // Two segments of 3 and 4 nodes, the counts that the texts below agree with or contradict.
  segments(2);
  dir.write("bctides.in", GetParam().text);
  // Always written, so a text with a tidal constituent cannot stop on this missing file instead of
  // its own error.
  dir.write("hgrid.ll", hgrid_ll(grd.np_global));
  // The whole text is compared, leading blanks and doubled spaces included.
  EXPECT_EQ(abort_message([] { init_open_boundaries(); }), GetParam().message);
}

const std::string kHead = "t\n0 1\n0\n2\n";
const std::string kSeg2 = "4 0 0 0 0 0\n";
// Most texts end at or soon after the faulty line, because the set-up stops there. A factor is
// tried on either side of the range 0 to 1, with 1.5 on segment 1 and -0.1 on segment 2. In
// "short_header" the line after the header starts with a 0 that would pass as the missing kind, so
// reading across the line end would hide the error.
const BadCase kBad[] = {
    {"species", "t\n1 1\nC\n3 1 1 1 0\n0\n2\n", " Illegal tidal species # 3"},
    {"species_neg", "t\n1 1\nC\n-1 1 1 1 0\n0\n2\n", " Illegal tidal species # -1"},
    {"nope", "t\n0 1\n0\n3\n", " Inconsistent # of open bnds 3 2"},
    {"nodes", kHead + "4 0 0 0 0 0\n", " Inconsistent # of nodes at open boundary 1 4 3"},
    {"iettype", kHead + "3 6 0 0 0 0\n", "Invalid iettype"},
    {"ifltype_m3", kHead + "3 0 -3 0 0 0\n", " Invalid ifltype: -3"},
    {"ifltype_6", kHead + "3 0 6 0 0 0\n", " Invalid ifltype: 6"},
    {"discharge", kHead + "3 1 -2 0 0 0\n", " Discharge obc requires iettype=0: 1"},
    {"flather", kHead + "3 1 -1 0 0 0\n", " Flather obc requires iettype=0: 1"},
    {"vel_nudge", kHead + "3 0 -4 0 0 0\n", " vel. obc needs elev. to be specified:  1"},
    {"itrtype", kHead + "3 0 0 0 5 0\n", " Wrong itrtype: 1 5"},
    {"nudge_high", kHead + "3 0 0 3 0 0\n1.5\n", " Tr. obc nudging factor wrong: 1.5 1"},
    {"nudge_low", kHead + "3 0 0 0 0 0\n" + "4 0 0 0 4 0\n-0.1\n", " Tr. obc nudging factor wrong: -0.1 2"},
    {"ntpot_negative", "t\n-1 1\n0\n2\n",
     "input error: file bctides.in, line 2: ntpot must not be negative, found -1"},
    {"nbfreq_negative", "t\n0 1\n-2\n2\n",
     "input error: file bctides.in, line 3: nbfreq must not be negative, found -2"},
    {"ntpot_beyond_file", "t\n1000000000 1\n",
     "input error: file bctides.in, line 2: ntpot = 1000000000 is more than the rest of the file can hold"},
    // One line per read: a header short of a value is not completed from the next line.
    {"short_header", kHead + "3 0 0 0 0\n0\n" + kSeg2,
     "input error: file bctides.in, line 5: too few values on the header line of open segment 1: "
     "expected itrtype of module 3 (value 6), found 5"},
    {"short_line2", "t\n0\n0\n2\n",
     "input error: file bctides.in, line 2: too few values on line 2 (ntpot, tpot_min_depth): "
     "expected tpot_min_depth (value 2), found 1"},
    {"bad_value", kHead + "3 2 0 0 0 0\nx\n",
     "input error: file bctides.in, line 6: expected a real number (elevation) on the elevation "
     "of open segment 1, found 'x'"},
    {"ends_early", kHead + "3 0 0 0 0 0\n",
     "input error: file bctides.in, line 6: file ends early, expected the header line of open "
     "segment 2"},
    {"tracer_file_missing", kHead + "3 0 0 1 0 0\n0.5\n" + kSeg2, "input error: cannot open file TEM_1.th"},
};
INSTANTIATE_TEST_SUITE_P(Messages, BadFiles, ::testing::ValuesIn(kBad),
                         [](const auto& i) { return i.param.name; });

TEST_F(OpenBoundarySetup, MissingFilesStopThroughTheInputLayer) {
  segments(2);
  EXPECT_EQ(abort_message([] { init_open_boundaries(); }), "input error: cannot open file bctides.in");
  // One constituent is enough to make the set-up ask for "hgrid.ll", which has not been written.
  dir.write("bctides.in", "t\n1 1\nC\n1 1 1 1 0\n0\n2\n");
  EXPECT_EQ(abort_message([] { init_open_boundaries(); }), "input error: cannot open file hgrid.ll");
}

}  // namespace
