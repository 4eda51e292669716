// Phases 2, 3, 26 and 29 of a step on one process: the equilibrium tidal potential of
// constituents read from a generated "bctides.in" and "hgrid.ll" against an evaluation of its
// own (double precision at a moderate time, long double at a late one), the bed-following
// depths for every imm against their formulas, and the mean density profile by its switches.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/kernel_state.hpp"
#include "init/init_phases.hpp"
#include "numerics/elem_index.hpp"
#include "runtime/text_series.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/momentum_state.hpp"
#include "state/obc_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "numerics/eqstate.hpp"
#include "state/step_state.hpp"
#include "state/tsic_state.hpp"
#include "state/vgrid_state.hpp"
#include "state_table.hpp"
#include "step/step_phases.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::TempDir;

namespace {

constexpr double pi = 3.141592653589793;

// One constituent as written to "bctides.in" (phase in degrees).
struct Constituent {
  int species;
  double amp, freq, nodal, phase_deg;
};

// Node i: longitude and latitude in degrees. Nodes 2k-1 and 2k share their latitude.
double lon_of(int i) { return -170.0 + 23.7 * i; }
double lat_of(int i) { return -60.0 + 11.0 * ((i + 1) / 2); }

std::string num(double v) {
  std::ostringstream o;
  o.precision(17);
  o << v;
  return o.str();
}

std::string bctides(const std::vector<Constituent>& cs) {
  std::ostringstream o;
  o << "tidal potential only\n" << cs.size() << " 25.0 ! ntpot, tpot_min_depth\n";
  for (std::size_t c = 0; c < cs.size(); ++c)
    o << "K" << c + 1 << "\n"
      << cs[c].species << " " << num(cs[c].amp) << " " << num(cs[c].freq) << " " << num(cs[c].nodal)
      << " " << num(cs[c].phase_deg) << "\n";
  o << "0 nbfreq\n0 nope\n";
  return o.str();
}

std::string hgrid_ll(int np) {
  std::ostringstream o;
  o << "lon lat\n0 " << np << "\n";
  for (int i = 1; i <= np; ++i) o << i << " " << num(lon_of(i)) << " " << num(lat_of(i)) << " 0\n";
  return o.str();
}

// The latitude factor of a species, straight from the latitude.
template <class R>
R lat_factor(int species, R phi) {
  if (species == 0) return 3 * std::sin(phi) * std::sin(phi) - 1;
  if (species == 1) return std::sin(2 * phi);
  return std::cos(phi) * std::cos(phi);
}

// The potential at node i and time t with ramp r, without any reduction of the time term.
template <class R>
R potential(const std::vector<Constituent>& cs, int i, R t, R r) {
  const R deg = static_cast<R>(pi) / 180;
  R sum = 0;
  for (const auto& c : cs) {
    const R phase = static_cast<R>(c.freq) * t + c.species * lon_of(i) * deg + c.phase_deg * deg;
    sum += r * c.amp * c.nodal * lat_factor<R>(c.species, lat_of(i) * deg) * std::cos(phase);
  }
  return sum;
}

class StepPhases : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = param;
    install_serial_domain(korvel::test::rectangle_mesh(5, 3, korvel::fixtures::ElemKind::mixed), 1);
    vgrid.nvrt = 3;
    param.ntracers = 2;
    grd.nope_global = 0;
    grd.mnond_global = 0;
    init_allocate_state();
    init_fill_state();
    stp = StepState();
    stp.tide_potential.resize(dom.npa);
  }
  void TearDown() override {
    close_text_series();
    korvel::test::reset_model_state(saved_);
  }
  // Phase 3 at time t with ramp r.
  void tide_at(double t, double r) {
    run.time = t;
    stp.ramp_tide = r;
    step_tide_potential();
  }
  TempDir dir;
  Settings saved_;
};

const std::vector<Constituent> kTwo = {{0, 0.0221, 2.639203e-6, 1.043, 17.5},
                                       {2, 0.2423, 1.405189e-4, 0.9636, 203.25}};

TEST_F(StepPhases, TidalPotentialMatchesDirectSumAtModerateTime) {
  dir.write("bctides.in", bctides(kTwo));
  dir.write("hgrid.ll", hgrid_ll(grd.np_global));
  init_open_boundaries();
  ASSERT_EQ(obc.ntpot, 2);
  tide_at(1e4, 0.625);
  for (int i = 1; i <= dom.npa; ++i)
    EXPECT_NEAR(stp.tide_potential(i), potential<double>(kTwo, dom.iplg(i), 1e4, 0.625), 1e-12)
        << "node " << dom.iplg(i);
}

TEST_F(StepPhases, TidalPotentialKeepsItsPrecisionAtLateTime) {
  dir.write("bctides.in", bctides(kTwo));
  dir.write("hgrid.ll", hgrid_ll(grd.np_global));
  init_open_boundaries();
  tide_at(1e8, 1.0);
  for (int i = 1; i <= dom.npa; ++i) {
    const long double ref = potential<long double>(kTwo, dom.iplg(i), 1e8L, 1.0L);
    EXPECT_NEAR(stp.tide_potential(i), static_cast<double>(ref), 1e-9) << "node " << dom.iplg(i);
  }
}

TEST_F(StepPhases, SpeciesZeroIgnoresLongitudeAndNoConstituentGivesZero) {
  dir.write("bctides.in", bctides({kTwo[0]}));
  dir.write("hgrid.ll", hgrid_ll(grd.np_global));
  init_open_boundaries();
  tide_at(3.3e5, 1.0);
  for (int i = 1; i <= dom.npa; ++i)
    for (int k = 1; k <= dom.npa; ++k)
      if (lat_of(dom.iplg(i)) == lat_of(dom.iplg(k))) {
        EXPECT_EQ(stp.tide_potential(i), stp.tide_potential(k));
      }
  obc.ntpot = 0;
  tide_at(3.3e5, 1.0);
  for (int i = 1; i <= dom.npa; ++i) EXPECT_EQ(stp.tide_potential(i), 0.0);
}

// Phases 2 and 26 for one imm: at step it with ibdef 10 (bed deformation b(x) = 0.5 + 0.1 x).
struct BedCase {
  const char* name;
  int imm, it, ivcor;
};
void PrintTo(const BedCase& c, std::ostream* os) { *os << c.name; }

class BedSteps : public StepPhases, public ::testing::WithParamInterface<BedCase> {};

TEST_P(BedSteps, DepthsFollowTheBed) {
  const BedCase& c = GetParam();
  param.imm = c.imm;
  param.ibdef = 10;
  param.dt = 0.25;
  vgrid.ivcor = c.ivcor;
  vgrid.h_s = 3.5;
  lev.dp_clip.resize(dom.npa);
  const int npa = dom.npa;
  Array1<double> dp0(npa);
  for (int i = 1; i <= npa; ++i) {
    lev.dp_initial(i) = dom.dp(i);
    dp0(i) = dom.dp(i);
    fld.bed_deform(i) = 0.5 + 0.1 * dom.x(i);
  }
  run.it = c.it;
  run.time = c.it * param.dt;
  step_bed_deform_fraction();
  step_depth_update();
  const double part = std::min(c.it, 10);
  for (int i = 1; i <= npa; ++i) {
    const double now = part * (fld.bed_deform(i) / 10.0);
    EXPECT_EQ(fld.bed_deform_now(i), now);
    EXPECT_EQ(fld.bed_deform_old(i), now);
    double want = dp0(i);
    if (c.imm == 1) want = dp0(i) - now;
    if (c.imm == 2) want = std::min(1.0, 7.0 - run.time - dom.x(i));
    EXPECT_EQ(dom.dp(i), want) << "node " << dom.iplg(i);
    if (c.ivcor == 2) {
      EXPECT_EQ(lev.dp_clip(i), std::min(want, 3.5));
    }
  }
  for (int j = 1; j <= dom.nsa; ++j)
    EXPECT_EQ(dom.dps(j), 0.5 * (dom.dp(dom.isidenode(1, j)) + dom.dp(dom.isidenode(2, j))));
  for (int e = 1; e <= dom.nea; ++e) {
    double m = 1e300;
    for (int k = 1; k <= dom.i34(e); ++k) m = std::min(m, dom.dp(dom.elnode(k, e)));
    EXPECT_EQ(dom.dpe(e), m);
  }
}

const BedCase kBed[] = {
    {"Imm0KeepsDepths", 0, 3, 1},       {"Imm1ThirdStep", 1, 3, 2},
    {"Imm1FullAtTen", 1, 10, 1},        {"Imm1BeyondTenStaysFull", 1, 14, 1},
    {"Imm2Formula", 2, 6, 2},           {"Imm2FormulaLate", 2, 27, 1},
};
INSTANTIATE_TEST_SUITE_P(Table, BedSteps, ::testing::ValuesIn(kBed),
                         [](const auto& info) { return std::string(info.param.name); });

// A hot start beyond ibdef applies the whole deformation at its first step: the part follows
// the step number, not the steps run.
TEST_F(StepPhases, HotStartBeyondIbdefAppliesTheFullDeformation) {
  param.imm = 1;
  param.ibdef = 10;
  for (int i = 1; i <= dom.npa; ++i) {
    lev.dp_initial(i) = dom.dp(i);
    fld.bed_deform(i) = -0.75;
  }
  const Array1<double> dp0 = lev.dp_initial;
  run.iths = 40;
  run.it = 41;
  step_bed_deform_fraction();
  step_depth_update();
  for (int i = 1; i <= dom.npa; ++i) EXPECT_EQ(dom.dp(i), dp0(i) + 0.75);
}

// Phase 29 by its switches, at two steps: the profile of ts_profile_to_elem or 0.
struct MeanCase {
  const char* name;
  int ibcc_mean, ihot, ic_tem;
  bool profile;
};
void PrintTo(const MeanCase& c, std::ostream* os) { *os << c.name; }

class MeanDensity : public StepPhases, public ::testing::WithParamInterface<MeanCase> {};

TEST_P(MeanDensity, ProfileOrZeroEveryStep) {
  const MeanCase& c = GetParam();
  korvel::test::LevelSpec ls;
  ls.nvrt = 3;
  ls.bottom = [](int) { return 1; };
  fill_levels(ls);
  fld.density_mean_elem.resize(3, dom.nea);
  tsic.nz_r = 2;
  tsic.tsic_z.resize(2), tsic.tsic_temp.resize(2), tsic.tsic_salt.resize(2);
  tsic.tsic_spline2.resize(2, 2);
  tsic.tsic_z(1) = -500.0, tsic.tsic_z(2) = 10.0;
  tsic.tsic_temp(1) = 4.0, tsic.tsic_temp(2) = 20.0;
  tsic.tsic_salt(1) = 35.0, tsic.tsic_salt(2) = 30.0;
  param.ieos_type = 1;
  param.eos_a = -0.2, param.eos_b = 1030.0;
  param.ibcc_mean = c.ibcc_mean;
  param.ihot = c.ihot;
  param.flag_ic(1) = c.ic_tem;
  ts_profile_to_elem();
  const Array2<double> profile = fld.density_mean_elem;
  for (int step = 1; step <= 2; ++step) {
    fld.density_mean_elem.fill(-7.0);
    step_mean_density();
    for (int e = 1; e <= dom.nea; ++e)
      for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(fld.density_mean_elem(k, e), c.profile ? profile(k, e) : 0.0) << e << " " << k;
      }
  }
  EXPECT_GT(profile(3, 1), 1020.0);
  tsic = TsicProfile();
}

// A continuation (ihot 2) of a cold start from a profile, without ibcc_mean, drops the profile.
const MeanCase kMean[] = {
    {"IbccMeanOn", 1, 2, 1, true},       {"ColdStartFromProfile", 0, 0, 2, true},
    {"ContinuationDropsIt", 0, 2, 2, false}, {"ColdStartOtherwise", 0, 0, 1, false},
    {"RestartInitialProfile", 0, 1, 2, false},
};
INSTANTIATE_TEST_SUITE_P(Table, MeanDensity, ::testing::ValuesIn(kMean),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
