// The parameter phase: every check in reading order, missing keys, derived values, tables.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "casegen/param_gen.hpp"
#include "init/init_locals.hpp"
#include "init/read_params.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::fixtures::ParamFile;
using korvel::test::TempDir;
using korvel::test::TestAbort;

namespace {

// Runs the parameter phase on `p`; returns the abort message, or "" when it passes.
std::string outcome(const ParamFile& p, int nproc = 1) {
  TempDir dir;
  // read_params() takes no path, so the settings must be on disk under the name param.in before it
  // is called.
  dir.write("param.in", p.text());
  // The process count is global state that outlives this call. It is put back after the inner
  // block, on the passing and the aborting path alike, so a case run with two processes does not
  // change the next one.
  const int saved = par.nproc;
  par.nproc = nproc;
  std::string msg;
  {
    // The catcher lives only for this block. Within it an abort of the parameter phase arrives as
    // a TestAbort exception and can be turned into a return value.
    korvel::test::AbortCatcher catcher;
    try {
      read_params();
    } catch (const TestAbort& e) {
      // An abort with an empty text gets a marker, because an empty string returned from here
      // means that the file passed.
      msg = e.msg.empty() ? "<abort without message>" : e.msg;
    }
  }
  par.nproc = saved;
  return msg;
}

using Overrides = std::vector<std::pair<std::string, std::string>>;

// Takes the file by value and changes that copy, so the caller's file stays as it was. The result
// is a file again, so calls nest: with(a, with(b)) starts from the default file, applies b and
// then a.
ParamFile with(const Overrides& o, ParamFile p = ParamFile()) {
  for (const auto& [k, v] : o) p.set(k, v);
  return p;
}

// One row of the table: the overrides laid on the default file, the exact abort text they must
// lead to and the process count. nproc stands last with a default of 1, so a row names it only
// when the fault needs several processes, as ipre_parallel does.
struct Check {
  // Becomes the last part of the generated test name, so it must be unique in the table and hold
  // only letters, digits and underscores.
  const char* name;
  Overrides set;
  std::string msg;
  int nproc = 1;
};
// The case by its name in test listings.
void PrintTo(const Check& c, std::ostream* os) { *os << c.name; }

// Output names are kept blank-padded to 48 characters, and the expected abort texts carry the
// padding too: "elev" becomes 4 letters and 44 blanks.
std::string out_name(const char* n) {
  std::string s(n);
  s.resize(48, ' ');
  return s;
}

// Every check of the parameter phase, in reading order.
const std::vector<Check>& checks() {
  // The order of the rows is part of the test: FirstFaultInReadingOrderWins compares neighbours,
  // so a new row belongs where read_params() makes its check. Some rows hold a second fault that
  // is read later and must stay unreported, as ip_weno with its courant_weno of 0. Others add
  // settings only to reach the check: hvis_coef0 is held against 0.025 under ihorcon 2 but against
  // 0.125 under 1 or 3. In step_count, 1e6 days of 86400 s at 0.001 s make 8.64e13 steps, far
  // above 2147483647.
  static const std::vector<Check> c = {
      {"ipre_parallel", {{"ipre", "1"}}, "ipre/=0 is not enabled for nproc>1", 2},
      {"ics", {{"ics", "3"}}, ff("Unknown ics", 3)},
      {"indvel", {{"indvel", "2"}}, ff("Illegal indvel:", 2)},
      {"imm", {{"imm", "3"}}, ff("Unknown imm", 3)},
      {"imm_ics", {{"imm", "2"}, {"ics", "2"}}, "imm=ics=2"},
      {"ibdef", {{"imm", "1"}, {"ibdef", "0"}}, ff("init: ibdef must be at least 1; ibdef =", 0)},
      {"ihot", {{"ihot", "3"}}, ff("Unknown ihot", 3)},
      {"izonal5", {{"izonal5", "1"}}, "ics=1 and izonal5/=0"},
      {"hvis1", {{"ihorcon", "1"}, {"hvis_coef0", "0.2"}}, "INIT: hvis_coef0>0.125"},
      {"hvis2", {{"ihorcon", "2"}, {"hvis_coef0", "0.03"}}, "INIT: hvis_coef0>0.025"},
      {"hvis_other_scheme", {{"ihorcon", "3"}, {"hvis_coef0", "0.2"}}, "INIT: hvis_coef0>0.125"},
      {"hvis_negative", {{"ihorcon", "2"}, {"hvis_coef0", "-0.01"}},
       ff("init: hvis_coef0 must not be negative; hvis_coef0 =", -0.01)},
      {"ishapiro", {{"ishapiro", "2"}, {"shapiro", "9"}}, ff("Illegal ishapiro:", 2)},
      {"shapiro", {{"ishapiro", "1"}, {"shapiro", "0.6"}}, ff("Illegal shapiro:", 0.6)},
      {"thetai_low", {{"thetai", "0.49"}}, ff("init: thetai must lie in [0.5, 1]; thetai =", 0.49)},
      {"thetai_high", {{"thetai", "1.01"}}, ff("init: thetai must lie in [0.5, 1]; thetai =", 1.01)},
      {"ibcc", {{"ibcc", "2"}, {"itransport", "2"}}, "Unknown ibcc"},
      {"itransport", {{"itransport", "2"}}, "Unknown itransport"},
      {"drampbc", {{"ibcc", "0"}, {"nrampbc", "1"}, {"drampbc", "0"}},
       ff("init: drampbc must be positive when nrampbc /= 0; drampbc =", 0.0)},
      {"rnday", {{"rnday", "-1"}}, ff("init: rnday must not be negative; rnday =", -1.0)},
      {"nramp", {{"nramp", "2"}, {"dramp", "-1"}}, ff("Unknown nramp", 2)},
      {"dramp", {{"nramp", "1"}, {"dramp", "0"}},
       ff("init: dramp must be positive when nramp = 1; dramp =", 0.0)},
      {"dt", {{"dt", "0"}}, ff("init: dt must be positive; dt =", 0.0)},
      {"dt_negative", {{"dt", "-5"}}, ff("init: dt must be positive; dt =", -5.0)},
      {"step_count", {{"rnday", "1e6"}, {"dt", "0.001"}, {"wtiminc", "1"}},
       ff("init: the number of steps rnday*86400/dt exceeds the 32-bit range; rnday, dt =", 1e6,
          0.001)},
      {"nadv", {{"nadv", "3"}}, ff("Unknown advection flag", 3)},
      {"dtb_order", {{"dtb_min", "40"}}, "dtb_min>dtb_max"},
      {"dtb_zero", {{"dtb_min", "0"}}, "dtb_min>dtb_max"},
      {"h0", {{"h0", "0"}}, "h0 must be positive"},
      {"bfric", {{"bfric", "2"}}, "INIT: unknown nchi"},
      {"dzb", {{"bfric", "1"}, {"dzb_decay", "0.1"}}, "INIT: dzb_min<=0 or dzb_decay>0"},
      {"hmin_man", {{"bfric", "-1"}, {"hmin_man", "0"}}, "INIT: hmin wrong in Manning"},
      {"ncor", {{"ncor", "2"}}, ff("Unknown ncor", 2, 1)},
      {"ncor_ics", {{"ncor", "0"}, {"ics", "2"}}, ff("Unknown ncor", 0, 2)},
      {"nws", {{"nws", "8"}, {"wtiminc", "1"}}, ff("Unknown nws", 8)},
      {"nws_5", {{"nws", "5"}, {"wtiminc", "1"}}, ff("Unknown nws", 5)},
      {"wtiminc", {{"nws", "1"}, {"dt", "120"}, {"wtiminc", "60"}}, "wtiminc < dt"},
      {"iwind_form", {{"nws", "2"}, {"iwind_form", "1"}}, ff("Unknown iwind_form", 1)},
      {"drampwind", {{"nws", "1"}, {"nrampwind", "1"}, {"drampwind", "0"}},
       ff("init: drampwind must be positive when nrampwind /= 0; drampwind =", 0.0)},
      {"ihconsv", {{"ihconsv", "2"}}, ff("Unknown ihconsv or isconsv", 2, 0)},
      {"isconsv_range", {{"isconsv", "2"}, {"ihconsv", "1"}, {"nws", "2"}},
       ff("Unknown ihconsv or isconsv", 1, 2)},
      {"heat_nws", {{"ihconsv", "1"}, {"nws", "4"}}, "Heat budge model must have nws>=2"},
      {"evap_heat", {{"isconsv", "1"}}, "Evap/precip model must be used with heat exchnage model"},
      {"prec_evap", {{"isconsv", "1"}, {"ihconsv", "1"}, {"nws", "2"}},
       ff("Pls enable PREC_EVAP:", 1)},
      {"itur", {{"itur", "6"}}, ff("Unknown turbulence closure model", 6)},
      {"itur_low", {{"itur", "-3"}}, ff("Unknown turbulence closure model", -3)},
      {"pp_depths", {{"itur", "2"}, {"h1_pp", "20"}, {"h2_pp", "20"}, {"vdmin_pp1", "1"}},
       "h1_pp >= h2_pp in P&P"},
      {"pp_negative", {{"itur", "2"}, {"vdmin_pp1", "-1e-5"}},
       ff("init: vdmin_pp1 must not be negative; vdmin_pp1 =", -1e-5)},
      {"pp_negative_tdmin", {{"itur", "2"}, {"tdmin_pp2", "-1"}},
       ff("init: tdmin_pp2 must not be negative; tdmin_pp2 =", -1.0)},
      {"pp_limits", {{"itur", "2"}, {"vdmin_pp2", "1"}},
       ff("Wrong limits in P&P:", 1.0e-2, 1.0e-5, 1.0e-2, 1.0)},
      {"ibcc_mean", {{"ibcc_mean", "2"}}, ff("Unknown ibcc_mean flag", 2)},
      {"ic_same", {{"ic_TEM", "2"}}, "INIT: T,S must have same i.c"},
      {"itr_met", {{"itr_met", "5"}}, ff("Unknown tracer method", 5)},
      {"ip_weno", {{"itr_met", "4"}, {"ip_weno", "3"}, {"courant_weno", "0"}},
       ff("Illegal ip_weno:", 3)},
      {"courant_weno", {{"itr_met", "4"}, {"courant_weno", "0"}, {"ntd_weno", "2"}},
       ff("Illegal courant_weno:", 0.0)},
      {"ntd_weno", {{"itr_met", "4"}, {"ntd_weno", "2"}, {"nquad", "3"}}, ff("Illegal ntd_weno:", 2)},
      {"nquad", {{"itr_met", "4"}, {"nquad", "3"}, {"epsilon1", "0"}}, ff("Illegal nquad:", 3)},
      {"epsilon1", {{"itr_met", "4"}, {"epsilon1", "0"}, {"epsilon2", "0"}},
       ff("Illegal epsilon1:", 0.0)},
      {"epsilon2", {{"itr_met", "4"}, {"epsilon2", "-1"}, {"epsilon3", "0"}},
       ff("Illegal epsilon2:", -1.0)},
      {"epsilon3", {{"itr_met", "4"}, {"epsilon3", "0"}, {"ielad_weno", "2"}},
       ff("Illegal epsilon3:", 0.0)},
      {"ielad_weno", {{"itr_met", "4"}, {"ielad_weno", "2"}, {"small_elad", "0"}},
       ff("Illegal ielad_weno:", 2)},
      {"small_elad", {{"itr_met", "4"}, {"small_elad", "0"}}, ff("Illegal small_elad:", 0.0)},
      {"inu_tem", {{"inu_TEM", "-1"}}, ff("Wrong inu_tr:", 1, -1)},
      {"inu_sal", {{"inu_SAL", "3"}}, ff("Wrong inu_tr:", 2, 3)},
      {"step_nu_tr", {{"step_nu_tr", "50"}}, ff("Wrong step_nu_tr:", 50.0)},
      {"nspool_zero", {{"nspool", "0"}}, "Zero nspool"},
      {"ihfskip_zero", {{"ihfskip", "0"}}, "Zero nspool"},
      {"nspool_negative", {{"nspool", "-1"}},
       ff("init: nspool and ihfskip must be positive; nspool, ihfskip =", -1, 100)},
      {"ihfskip_negative", {{"ihfskip", "-100"}, {"nspool", "10"}},
       ff("init: nspool and ihfskip must be positive; nspool, ihfskip =", 10, -100)},
      {"ihfskip_multiple", {{"ihfskip", "30"}, {"nspool", "7"}}, "ihfskip/nspool /= integer"},
      {"output_first", {{"elev", "2"}, {"salt_elem", "2"}}, ff("Unknown output option", 1, 2, out_name("elev"))},
      {"output_last", {{"salt_elem", "2"}, {"hotout", "2"}},
       ff("Unknown output option", 29, 2, out_name("salt_elem"))},
      {"hotout", {{"hotout", "2"}}, ff("Unknown hotout or hotout_write not multiple of ihfskip", 2, 100)},
      {"hotout_write", {{"hotout", "1"}, {"hotout_write", "150"}},
       ff("Unknown hotout or hotout_write not multiple of ihfskip", 1, 100)},
      {"hotout_write_zero", {{"hotout", "1"}, {"hotout_write", "0"}},
       ff("init: hotout_write must be positive when hotout = 1; hotout_write =", 0)},
      {"slvr_output_spool", {{"slvr_output_spool", "0"}},
       ff("init: slvr_output_spool must be at least 1; slvr_output_spool =", 0)},
      {"mxitn", {{"mxitn", "0"}}, ff("init: mxitn must be at least 1; mxitn =", 0)},
      {"tolerance_zero", {{"tolerance", "0"}},
       ff("init: tolerance must lie in (0, 1); tolerance =", 0.0)},
      {"tolerance_one", {{"tolerance", "1"}},
       ff("init: tolerance must lie in (0, 1); tolerance =", 1.0)},
      {"inter_mom", {{"inter_mom", "2"}}, ff("Unknown interpolation flag inter_mom:", 2)},
      {"sponge", {{"inu_elev", "2"}, {"inu_uv", "1"}}, ff("Check sponge inputs:", 2, 1)},
      {"sponge_uv", {{"inu_uv", "-1"}}, ff("Check sponge inputs:", 0, -1)},
      {"ihhat", {{"ihhat", "2"}}, ff("Unknown ihhat:", 2)},
      {"kr_co", {{"kr_co", "5"}}, ff("Wrong kr_co:", 5)},
      {"rmaxvel", {{"rmaxvel", "0.5"}}, ff("Illegal rmaxvel:", 0.5)},
      {"velmin_btrack", {{"velmin_btrack", "0"}}, ff("Illegal velmin_btrack:", 0.0)},
      {"btrack_nudge", {{"btrack_nudge", "0.6"}}, ff("Illegal btrack_nudge:", 0.6)},
      {"ibtrack_test", {{"ibtrack_test", "2"}}, ff("Illegal ibtrack_test:", 2)},
      {"btrack_baroclinic", {{"ibtrack_test", "1"}, {"ibcc", "0"}},
       "INIT: btrack can only be used with b-tropic"},
      {"btrack_transport", {{"ibtrack_test", "1"}, {"itransport", "1"}},
       "INIT: btrack can only be used with b-tropic"},
      {"btrack_elad", {{"ibtrack_test", "1"}, {"ibcc", "1"}, {"itransport", "0"}, {"inter_mom", "1"}},
       ff("INIT: ibtrack_test = 1 needs inter_mom = 0; ibtrack_test, inter_mom =", 1, 1)},
      {"irouse_range", {{"irouse_test", "2"}}, ff("Illegal irouse_test:", 2)},
      {"irouse", {{"irouse_test", "1"}}, "Rouse test needs USE_KESTA or USE_SED"},
      {"inunfl", {{"inunfl", "2"}}, ff("Illegal inunfl:", 2)},
      {"ic_elev", {{"ic_elev", "2"}}, ff("Illegal ic_elev:", 2)},
      {"nramp_elev", {{"nramp_elev", "2"}}, ff("Illegal nramp_elev:", 2)},
      {"inv_atm_bnd", {{"inv_atm_bnd", "2"}}, ff("Illegal inv_atm_bnd:", 2)},
      {"s1_mxnbt", {{"s1_mxnbt", "0"}}, ff("Illegal s[12]_mxnbt:", 0.0, 3.5)},
      {"s2_mxnbt", {{"s1_mxnbt", "0.5"}, {"s2_mxnbt", "-1"}}, ff("Illegal s[12]_mxnbt:", 0.5, -1.0)},
      {"nspool_sta", {{"iout_sta", "1"}, {"nspool_sta", "0"}}, "Wrong nspool_sta"},
      {"nspool_sta_hot", {{"iout_sta", "1"}, {"nspool_sta", "7"}}, "mod(nhot_write,nspool_sta)/=0"},
      {"coupling_flag", {{"icou_telk_wwm", "8"}}, ff("Wrong coupling flag:", 8)},
      {"coupling_interval", {{"nstep_wwm", "0"}}, ff("Wrong coupling interval:", 0)},
      {"iwbl", {{"iwbl", "2"}}, ff("Wrong iwbl:", 2)},
      {"iwbl_nchi", {{"iwbl", "1"}, {"icou_telk_wwm", "3"}}, ff("WBL requires nchi=1:", 1, 0, 3)},
      {"if_source", {{"if_source", "2"}}, "Wrong if_source"},
      {"dramp_ss", {{"if_source", "1"}, {"dramp_ss", "0"}}, "INIT: wrong dramp_ss"},
      {"sav_cd", {{"isav", "1"}, {"sav_cd", "-1"}}, "INIT: sav_cd<0"},
      {"two_phase", {{"itur", "5"}}, "Two_phase_mix needs USE_SED"},
  };
  return c;
}

// Needs no members, since outcome() sets up a directory and a file for each case.
class ParamCheck : public testing::TestWithParam<Check> {};

TEST_P(ParamCheck, StopsWithItsMessage) {
  const Check& c = GetParam();
  // Compares the whole text, so the wording, the order of the values and their number format are
  // all pinned.
  EXPECT_EQ(outcome(with(c.set), c.nproc), c.msg);
}

// The last argument names each case after its row, so a failure reads
// ReadingOrder/ParamCheck.StopsWithItsMessage/ics and not a bare index.
INSTANTIATE_TEST_SUITE_P(ReadingOrder, ParamCheck, testing::ValuesIn(checks()),
                         [](const auto& info) { return std::string(info.param.name); });

// The base of the other cases: they change a few keys of this file, so a fault in it could show up
// in place of the one they ask for.
TEST(ParamOrder, DefaultFilePasses) { EXPECT_EQ(outcome(ParamFile()), ""); }

// Two faults: the one read first is reported. Cases that share a key cannot be combined.
TEST(ParamOrder, FirstFaultInReadingOrderWins) {
  const auto& c = checks();
  int combined = 0;
  // Written as i + 1 < size because size() - 1 would wrap round to a huge number for an empty
  // table.
  for (std::size_t i = 0; i + 1 < c.size(); ++i) {
    const Check& a = c[i];
    const Check& b = c[i + 1];
    std::set<std::string> ka;
    for (const auto& kv : a.set) ka.insert(kv.first);
    // Both rows share one run and so need the same process count. This leaves out the pair of
    // ipre_parallel, which asks for 2, and ics.
    bool disjoint = a.nproc == b.nproc;
    for (const auto& kv : b.set) disjoint = disjoint && !ka.count(kv.first);
    // Equal texts cannot show which fault stopped the run: nspool_zero and ihfskip_zero change
    // different keys but both give "Zero nspool".
    if (!disjoint || a.msg == b.msg) continue;
    ++combined;
    // The keys are disjoint, so the overrides of a leave the fault of b in the file, and only the
    // order of the checks decides which text comes out.
    EXPECT_EQ(outcome(with(a.set, with(b.set)), a.nproc), a.msg) << a.name << " before " << b.name;
    // Alone, the later fault is what stops the run (the pair really holds two faults).
    EXPECT_EQ(outcome(with(b.set), b.nproc), b.msg) << b.name;
  }
  // Keeps the test from passing merely because nearly every pair was skipped.
  EXPECT_GT(combined, 50);
}

// A file that holds only the first n of the keys a run reads stops at key n + 1: the keys
// are read exactly in this order (the generator writes them in the same order).
TEST(ParamOrder, KeysAreReadInTheFixedOrder) {
  // No single setting reads every key, because some switches exclude one another: bfric 1 reads
  // dzb_min and dzb_decay but -1 reads hmin_man, and itur 2 reads h1_pp but 3 reads turb_met. The
  // empty entry is the default file.
  const Overrides configs[] = {
      {{"imm", "1"}, {"ihorcon", "1"}, {"ishapiro", "1"}, {"ibcc", "0"}, {"nrampbc", "1"},
       {"bfric", "1"}, {"ncor", "-1"}, {"nws", "2"}, {"itur", "2"}, {"itr_met", "4"},
       {"iout_sta", "1"}, {"if_source", "1"}, {"ieos_type", "1"}, {"isav", "1"}},
      {},
      {{"bfric", "-1"}, {"itur", "3"}},
  };
  std::set<std::string> covered;
  for (const auto& config : configs) {
    const ParamFile full = with(config);
    // The complete file has to pass, since a fault in it could stop the runs below before they
    // reach the missing key.
    ASSERT_EQ(outcome(full), "");
    std::vector<std::string> read;
    // A key counts as read when removing it alone stops the run with its name. keys() gives the
    // order of the file, so read holds the expected reading order. Keys that this setting does not
    // ask for stay in the file during the next loop.
    for (const std::string& key : full.keys())
      if (outcome(ParamFile(full).remove(key)) == ff("Failed to find parameter:", key))
        read.push_back(key);
    // Takes away read[n] and all that follow it. With n = 0 every read key is gone and the first
    // must be named; with n = 1 the first is back and the second must be named. If two reads
    // changed places, the text would name another key at that n.
    for (std::size_t n = 0; n < read.size(); ++n) {
      ParamFile part = full;
      for (std::size_t m = n; m < read.size(); ++m) part.remove(read[m]);
      EXPECT_EQ(outcome(part), ff("Failed to find parameter:", read[n])) << n;
    }
    covered.insert(read.begin(), read.end());
  }
  // Together the three settings must have read each key of the default file, so a key added to the
  // generator that none of them reads fails here.
  EXPECT_EQ(covered.size(), ParamFile().keys().size());
}

// Keys read only when their feature is on: the switches that turn it on and off.
struct Conditional {
  const char* key;
  // The on list must also switch on outer features: drampbc is read only with ibcc 0 and nrampbc 1
  // together. The off list should leave a file without other faults, hence itransport 1 beside
  // ibcc 1 for nrampbc.
  Overrides on, off;
};

const std::vector<Conditional>& conditional_keys() {
  // Built once by a lambda that is called on the spot, so the rows written out can be followed by
  // loops for the keys that share one switch.
  static const std::vector<Conditional> c = [] {
    // Rows on one flag mark its edges between them: itr_met 2 is on for h_tvd but off for
    // eps1_tvd_imp, which is read at 3, and eps2_tvd_imp is still read at 4. In the same way
    // turb_stab is on at itur 5 and off at 4.
    std::vector<Conditional> v = {
        {"ibdef", {{"imm", "1"}}, {{"imm", "2"}}},
        {"hvis_coef0", {{"ihorcon", "2"}}, {{"ihorcon", "0"}}},
        {"shapiro", {{"ishapiro", "1"}}, {{"ishapiro", "-1"}}},
        {"nrampbc", {{"ibcc", "0"}}, {{"ibcc", "1"}, {"itransport", "1"}}},
        {"drampbc", {{"ibcc", "0"}, {"nrampbc", "1"}}, {{"ibcc", "0"}, {"nrampbc", "0"}}},
        {"dramp", {{"nramp", "1"}}, {{"nramp", "0"}}},
        {"dzb_min", {{"bfric", "1"}}, {{"bfric", "-1"}}},
        {"dzb_decay", {{"bfric", "1"}}, {{"bfric", "0"}}},
        {"hmin_man", {{"bfric", "-1"}}, {{"bfric", "1"}}},
        {"latitude", {{"ncor", "-1"}}, {{"ncor", "0"}}},
        {"coriolis", {{"ncor", "0"}}, {{"ncor", "1"}}},
        {"iwind_form", {{"nws", "3"}}, {{"nws", "4"}}},
        {"nrampwind", {{"nws", "1"}}, {{"nws", "0"}}},
        {"drampwind", {{"nws", "4"}}, {{"nws", "0"}}},
        {"iwindoff", {{"nws", "2"}}, {{"nws", "0"}}},
        {"dfv0", {{"itur", "0"}}, {{"itur", "-1"}}},
        {"dfh0", {{"itur", "0"}}, {{"itur", "-2"}}},
        {"turb_met", {{"itur", "3"}}, {{"itur", "1"}}},
        {"turb_stab", {{"itur", "5"}}, {{"itur", "4"}}},
        {"xlsc0", {{"itur", "3"}}, {{"itur", "2"}}},
        {"h_tvd", {{"itr_met", "2"}}, {{"itr_met", "1"}}},
        {"eps1_tvd_imp", {{"itr_met", "3"}}, {{"itr_met", "2"}}},
        {"eps2_tvd_imp", {{"itr_met", "4"}}, {{"itr_met", "1"}}},
        {"nspool_sta", {{"iout_sta", "1"}}, {{"iout_sta", "0"}}},
        {"nramp_ss", {{"if_source", "1"}}, {{"if_source", "0"}}},
        {"dramp_ss", {{"if_source", "1"}}, {{"if_source", "0"}}},
        {"ieos_pres", {{"ieos_type", "0"}}, {{"ieos_type", "1"}}},
        {"eos_a", {{"ieos_type", "1"}}, {{"ieos_type", "0"}}},
        {"eos_b", {{"ieos_type", "1"}}, {{"ieos_type", "2"}}},
        {"sav_cd", {{"isav", "1"}}, {{"isav", "0"}}},
    };
    // These eight keys are read with itur 2 and left alone with 3, so they differ in nothing but
    // the name.
    for (const char* k : {"h1_pp", "h2_pp", "vdmax_pp1", "vdmax_pp2", "vdmin_pp1", "vdmin_pp2",
                          "tdmin_pp1", "tdmin_pp2"})
      v.push_back({k, {{"itur", "2"}}, {{"itur", "3"}}});
    // The nine keys here need itr_met 4; the neighbouring value 3 must already leave them unread.
    for (const char* k : {"ip_weno", "courant_weno", "ntd_weno", "nquad", "epsilon1", "epsilon2",
                          "epsilon3", "ielad_weno", "small_elad"})
      v.push_back({k, {{"itr_met", "4"}}, {{"itr_met", "3"}}});
    return v;
  }();
  return c;
}

TEST(ParamKeys, EveryAlwaysReadKeyIsRequired) {
  // A set, so that its size below counts each conditional key once even if the table should list
  // it twice.
  std::set<std::string> conditional;
  for (const auto& c : conditional_keys()) conditional.insert(c.key);
  const ParamFile full;
  int always = 0;
  for (const std::string& key : full.keys()) {
    if (conditional.count(key)) continue;
    ++always;
    ParamFile p = full;
    p.remove(key);
    EXPECT_EQ(outcome(p), ff("Failed to find parameter:", key)) << key;
  }
  // The two groups must add up to the whole file. A table key that the file does not hold is
  // counted without being skipped in the loop, so the sum comes out too high.
  EXPECT_EQ(always + static_cast<int>(conditional.size()), static_cast<int>(full.keys().size()));
  // The sum above holds however many keys there are; this fixed number notices when a key is
  // added, dropped or moved between the groups. With the 47 conditional keys the file has 159.
  // Adding a key that is read under every setting means raising the number.
  EXPECT_EQ(always, 112);
}

TEST(ParamKeys, ConditionalKeyIsReadOnlyWhenItsFeatureIsOn) {
  for (const auto& c : conditional_keys()) {
    // Removing a key that the generator does not write would change nothing, and the feature-off
    // half would then pass without testing the key.
    ASSERT_TRUE(ParamFile().has(c.key)) << c.key;
    // Feature on: the key is needed (itur 5 stops later, after every key is read).
    EXPECT_EQ(outcome(with(c.on).remove(c.key)), ff("Failed to find parameter:", c.key)) << c.key;
    // Feature off: the key may be absent.
    std::string off = outcome(with(c.off).remove(c.key));
    const bool passes = off.empty() || off == "Two_phase_mix needs USE_SED";
    EXPECT_TRUE(passes) << c.key << ": " << off;
    // With the feature off, the result must be the same whether the key is present or not.
    EXPECT_EQ(outcome(with(c.off)), off) << c.key;
  }
}

// Keys of features that are off keep 0 (ibdef 1, iwind_form 0), whatever the file holds.
TEST(ParamValues, KeysOfFeaturesOffKeepTheirDefaults) {
  // read_params() fills the global param, and outcome() restores nothing but the process count, so
  // the values can be looked at after it returns. The assertion ends the test on an abort, when
  // param would be only partly filled. The file does hold 7, -2 and 0.1 here, yet none of them may
  // be stored.
  ASSERT_EQ(outcome(with({{"ibdef", "7"}, {"iwind_form", "-2"}, {"hvis_coef0", "0.1"}})), "");
  EXPECT_EQ(param.ibdef, 1);
  EXPECT_EQ(param.iwind_form, 0);
  EXPECT_EQ(param.hvis_coef0, 0.0);
  EXPECT_EQ(param.h_tvd, 0.0);
  EXPECT_EQ(param.nspool_sta, 0);
  EXPECT_EQ(param.drampwind, 0.0);
  EXPECT_EQ(param.turb_met, "");
  // The counterpart: the same 7 and -2 are stored once imm 1 and nws 2 make the phase read them.
  ASSERT_EQ(outcome(with({{"imm", "1"}, {"ibdef", "7"}, {"nws", "2"}, {"iwind_form", "-2"}})), "");
  EXPECT_EQ(param.ibdef, 7);
  EXPECT_EQ(param.iwind_form, -2);
  // Not overridden above, so this is the generated file's own value, read because nws is 2.
  EXPECT_EQ(param.nrampwind, 1);
}

TEST(ParamValues, StoredAndDerivedValues) {
  // One passing file with many features on, so that stored, copied and computed values can be
  // checked together.
  ASSERT_EQ(outcome(with({{"rmaxvel", "5"}, {"ncor", "-1"}, {"latitude", "30"}, {"itur", "3"},
                          {"turb_met", "MY ! closure"}, {"turb_stab", "GA"}, {"nws", "2"},
                          {"ihconsv", "1"}})),
            "");
  EXPECT_EQ(param.vel_limit1, 5.0);
  // About 1.013 times rmaxvel. The digits after 5.065 come from single-precision rounding, and the
  // comparison is exact, so computing it wholly in double precision would fail here.
  EXPECT_EQ(param.vel_limit2, 5.065000057220459);
  EXPECT_EQ(init_local.rmaxvel, 5.0);
  EXPECT_EQ(init_local.ncor, -1);
  EXPECT_EQ(init_local.latitude, 30.0);
  // With ncor -1 the value is computed from the latitude: the sine of 30 degrees is 0.5, which
  // gives 7.292e-5. The comparison allows a few units in the last place, because the sine of the
  // converted angle need not be exactly 0.5.
  EXPECT_DOUBLE_EQ(init_local.coriolis_const, 1.4584e-4 * 0.5);
  // The file says "MY ! closure": the text from the exclamation mark on is a comment, and the
  // blank before it goes too.
  EXPECT_EQ(param.turb_met, "MY");
  EXPECT_EQ(param.turb_stab, "GA");
  EXPECT_EQ(param.dt, 100.0);
  EXPECT_EQ(param.ics, 1);
  EXPECT_EQ(param.rearth_eq, 6378137.0);
  EXPECT_EQ(param.ihconsv, 1);
  EXPECT_EQ(param.s2_mxnbt, 3.5);
  EXPECT_EQ(param.rho0, 1000.0);

  // With ncor 0 the constant is taken from the file as it stands.
  ASSERT_EQ(outcome(with({{"ncor", "0"}, {"coriolis", "2.5e-5"}})), "");
  EXPECT_EQ(init_local.coriolis_const, 2.5e-5);
  ASSERT_EQ(outcome(with({{"ncor", "1"}})), "");
  // The run before left 2.5e-5 in this global, so a 0 here also shows that each run sets the value
  // afresh.
  EXPECT_EQ(init_local.coriolis_const, 0.0);
  // ihorcon = 1 allows up to 0.125; the single-precision 0.025 itself passes with ihorcon = 2.
  EXPECT_EQ(outcome(with({{"ihorcon", "1"}, {"hvis_coef0", "0.03"}})), "");
  // The check is a strict "greater than", so a value equal to the limit passes, while the 0.03 of
  // row hvis2 stops.
  EXPECT_EQ(outcome(with({{"ihorcon", "2"}, {"hvis_coef0", "0.02500000037252903"}})), "");
  // Equal step limits are allowed; only dtb_min above dtb_max stops.
  EXPECT_EQ(outcome(with({{"dtb_min", "30"}, {"dtb_max", "30"}})), "");
  // izonal5 is accepted once ics is 2. ncor has to change along with it, since ncor 0 with ics 2
  // stops, as row ncor_ics shows.
  EXPECT_EQ(outcome(with({{"ics", "2"}, {"izonal5", "1"}, {"ncor", "1"}})), "");
  // 150 is no multiple of the ihfskip of 100 and stops the run when hotout is 1. With hotout 0 it
  // is not checked.
  EXPECT_EQ(outcome(with({{"hotout", "0"}, {"hotout_write", "150"}})), "");
  EXPECT_EQ(outcome(with({{"hotout", "1"}, {"hotout_write", "200"}})), "");
  EXPECT_EQ(outcome(with({{"itur", "4"}})), "");
  EXPECT_EQ(outcome(with({{"ibtrack_test", "1"}})), "");
  // wtiminc may equal dt; row wtiminc shows that 60 against a dt of 120 stops.
  EXPECT_EQ(outcome(with({{"nws", "1"}, {"dt", "120"}, {"wtiminc", "120"}, {"step_nu_tr", "120"}})), "");
}

TEST(ParamValues, TracerModuleAndOutputTables) {
  // TEM and SAL must share one initial-condition flag, so both are set to 2; changing one alone
  // gives the abort of row ic_same.
  ASSERT_EQ(outcome(with({{"ic_TEM", "2"}, {"ic_SAL", "2"}, {"inu_SAL", "2"}, {"temp_elem", "1"}})), "");
  EXPECT_EQ(param.ntracers, 2);
  for (int i = 1; i <= n_tr_modules; ++i) {
    EXPECT_EQ(param.ntr_module(i), i <= 2 ? 1 : 0) << i;
    // A module without tracers gets the range 3 to 2, that is, a start one past the last tracer
    // and an end before it, so a loop from start to end runs zero times.
    EXPECT_EQ(param.tr_range(1, i), i <= 2 ? i : 3) << i;
    EXPECT_EQ(param.tr_range(2, i), i <= 2 ? i : 2) << i;
    // -100 marks the modules without tracers; the first two carry the 2 from ic_TEM and ic_SAL.
    EXPECT_EQ(param.flag_ic(i), i <= 2 ? 2 : -100) << i;
    EXPECT_EQ(param.inu_tr(i), i == 2 ? 2 : 0) << i;
  }
  EXPECT_EQ(param.tr_modname(1), "TEM");
  EXPECT_EQ(param.tr_modname(2), "SAL");
  EXPECT_EQ(param.tr_modname(3), "");
  EXPECT_EQ(param.nout_avail, 29);
  EXPECT_EQ(param.out_key(1), out_name("elev"));
  EXPECT_EQ(param.out_key(26), out_name("hvel_side"));
  EXPECT_EQ(param.out_key(29), out_name("salt_elem"));
  EXPECT_EQ(param.out_key(30), "");
  const std::set<int> on = {1, 16, 25, 28};
  // Runs over all the slots and not just the 29 named ones, so the spare slots must be 0 as well.
  // temp_elem is switched on above; the other outputs in the set are on in the generated file.
  for (int i = 1; i <= max_outputs; ++i) EXPECT_EQ(param.out_on(i), on.count(i) ? 1 : 0) << i;
}

// The keys the parameter phase knows are those of the full generated file (whose every key is
// read under some setting, ParamOrder.KeysAreReadInTheFixedOrder) and of the example's file.
TEST(ParamKeys, KnownKeysAreThoseOfTheFullFile) {
  ASSERT_EQ(outcome(ParamFile()), "");
  const std::vector<std::string> known = param_keys();
  const std::set<std::string> known_set(known.begin(), known.end());
  // The comparison of sets below would hide a key listed twice, so the sizes are compared first.
  EXPECT_EQ(known_set.size(), known.size());
  const std::vector<std::string> full = ParamFile().keys();
  EXPECT_EQ(known_set, std::set<std::string>(full.begin(), full.end()));
  std::set<std::string> example;
  for (const std::string& line : korvel::test::lines_of(
           korvel::test::read_file(korvel::test::example_case_dir() / "param.in"))) {
    // l is only a view into line and ends with it; emplace builds a string of its own for the set.
    // The test for an empty line must come before l[0].
    const std::string_view l = trim(line);
    if (l.empty() || l[0] == '!' || l.find('=') == std::string_view::npos) continue;
    example.emplace(trim(l.substr(0, l.find('='))));
  }
  // Equality works both ways: the example may neither lack a known key nor hold an unknown one.
  EXPECT_EQ(example, known_set);
}

// A line whose key no setting reads gets one warning in the run log and the warning file, with
// its line number, and the run goes on; keys of features that are off, comments, lines without
// "=" and a second line of a known key get none.
TEST(ParamKeys, UnknownKeyWarnsOncePerLine) {
  TempDir dir;
  const std::string text = ParamFile().text();
  // The added lines are numbered from here: the first is lines + 1. This relies on the generated
  // text ending with a line break.
  const auto lines = static_cast<int>(korvel::test::lines_of(text).size());
  dir.write("param.in", text + "nspol = 10 ! misspelt\n! nspoool = 3\nwords only\nnspool = 4\n"
                                "  Dt=5\nnspol = 11\n");
  // Both units must be open before read_params() so that the warnings reach the files, and closed
  // before the files are read back.
  ASSERT_TRUE(open_unit(unit_mirror, "mirror.out", OpenStatus::replace));
  ASSERT_TRUE(open_unit(unit_nonfatal, "nonfatal_0000", OpenStatus::replace));
  read_params();
  close_unit(unit_mirror);
  close_unit(unit_nonfatal);
  // Of the six added lines only the first and fifth are reported. Dt is unknown because case
  // counts in key names, and the nspol on the sixth line repeats a key already reported, so it
  // gets no second warning.
  const std::vector<std::string> want = {
      " READ_PARAM: param.in line " + std::to_string(lines + 1) +
          ": no setting is named nspol; the line is ignored",
      " READ_PARAM: param.in line " + std::to_string(lines + 5) +
          ": no setting is named Dt; the line is ignored"};
  EXPECT_EQ(korvel::test::lines_of(dir.read("nonfatal_0000")), want);
  std::vector<std::string> log;
  // The run log also holds the ordinary lines of the phase, so only the READ_PARAM ones are kept
  // for the comparison.
  for (const std::string& l : korvel::test::lines_of(dir.read("mirror.out")))
    if (l.find("READ_PARAM") != std::string::npos) log.push_back(l);
  EXPECT_EQ(log, want);
  // The first line of a key wins: the nspool = 4 added later must not replace the generated value.
  EXPECT_EQ(param.nspool, std::stoi(ParamFile().get("nspool")));
}

TEST(ParamLog, RunLogLinesOfTheParameterPhase) {
  struct C {
    Overrides set;
    const char* model_line;
  };
  const C cases[] = {
      {{{"ibcc", "0"}}, " You are using baroclinic model"},
      {{{"ibcc", "1"}, {"itransport", "1"}}, " Barotropic model with ST calculation"},
      {{{"ibcc", "1"}, {"itransport", "0"}}, " Barotropic model without ST calculation"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("param.in", with(c.set).text());
    ASSERT_TRUE(open_unit(unit_mirror, "mirror.out", OpenStatus::replace));
    read_params();
    close_unit(unit_mirror);
    // The whole log is compared, so a line added to the phase must be added here too. Only the
    // first line depends on the case. The ranges are start and end pairs for eleven modules: 1 1,
    // then 2 2, then nine times the empty range 3 2.
    const std::vector<std::string> expect = {
        c.model_line,
        " # of tracers in each module: 1 1 0 0 0 0 0 0 0 0 0",
        " Total # of tracers= 2",
        " Index ranges of each module: 1 1 2 2 3 2 3 2 3 2 3 2 3 2 3 2 3 2 3 2 3 2",
        " Total # of available global outputs= 29",
        " done reading param.in; s2_mxnbt in param.in = 3.5",
    };
    EXPECT_EQ(korvel::test::lines_of(dir.read("mirror.out")), expect);
  }
}

}  // namespace
