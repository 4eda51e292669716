#include "init/read_params.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "forcing/sflux_datasets.hpp"
#include "init/init_locals.hpp"
#include "init/tracer_modules.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/input_file.hpp"
#include "runtime/param_reader.hpp"
#include "runtime/units.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"

namespace korvel {

namespace {

constexpr double pi = 3.141592653589793;

int geti(const char* key) { return get_param_int(param_file, key); }
double getr(const char* key) { return get_param_real(param_file, key); }
std::string gets(const char* key) { return get_param_text(param_file, key); }

bool is_01(int v) { return v == 0 || v == 1; }

// Every key of "param.in" that the reading below can look up under some setting, in reading
// order, besides the per-module keys ("ic_", "inu_" and the module name) and the output switches.
// A key that the readers gain goes here too: a line of "param.in" whose name is neither here nor
// looked up by the run is reported as a key that no phase reads.
constexpr const char* fixed_keys[] = {
    "msc2", "mdc2", "ipre", "ics", "rearth_pole", "rearth_eq", "indvel", "imm", "ibdef", "ihot",
    "ihydraulics", "izonal5", "cpp_lon", "cpp_lat",
    "iupwind_mom", "ihorcon", "hvis_coef0", "ishapiro", "shapiro", "ihdif", "thetai", "ibcc",
    "itransport", "nrampbc", "drampbc",
    "rnday", "nramp", "dramp", "dt", "nadv", "dtb_min", "dtb_max", "h0", "bfric", "dzb_min",
    "dzb_decay", "hmin_man", "ncor", "latitude", "coriolis",
    "nws", "wtiminc", "iwind_form", "nrampwind", "drampwind", "iwindoff", "ihconsv", "isconsv",
    "itur", "dfv0", "dfh0", "h1_pp", "h2_pp", "vdmax_pp1", "vdmax_pp2", "vdmin_pp1", "vdmin_pp2",
    "tdmin_pp1", "tdmin_pp2", "turb_met", "turb_stab", "xlsc0",
    "ibcc_mean",
    "start_year", "start_month", "start_day", "start_hour", "utc_start", "itr_met", "h_tvd",
    "eps1_tvd_imp", "eps2_tvd_imp", "ip_weno", "courant_weno", "ntd_weno", "nquad", "epsilon1",
    "epsilon2", "epsilon3", "ielad_weno", "small_elad", "step_nu_tr",
    "nspool", "ihfskip", "hotout", "hotout_write",
    "slvr_output_spool", "mxitn", "tolerance", "consv_check", "inter_mom", "depth_zsigma",
    "inu_elev", "inu_uv", "ihhat", "kr_co", "rmaxvel", "velmin_btrack", "btrack_nudge",
    "ibtrack_test", "irouse_test", "inunfl", "ic_elev", "nramp_elev", "inv_atm_bnd", "prmsl_ref",
    "s1_mxnbt", "s2_mxnbt",
    "iout_sta", "nspool_sta", "iharind", "icou_telk_wwm", "nstep_wwm", "hmin_radstress", "iwbl",
    "if_source", "nramp_ss", "dramp_ss", "ieos_type", "ieos_pres", "eos_a", "eos_b", "rho0", "shw",
    "isav", "sav_cd"};

// One warning (run log and warning file of process 0) per line of "param.in" whose key the run
// did not look up and no setting of the program reads: a misspelt or unknown key.
void report_unread_keys() {
  const std::vector<std::string> known = param_keys();
  for (const ParamName& n : param_names_not_looked_up(param_file)) {
    if (std::find(known.begin(), known.end(), n.name) != known.end()) continue;
    if (par.myrank != 0) continue;
    const std::string w = " READ_PARAM: param.in line " + std::to_string(n.line) +
                          ": no setting is named " + n.name + "; the line is ignored";
    mirror_line(w);
    warn_line(w);
  }
}

// Run control, coordinates and start (reading-order step 1).
void read_run_control(Settings& p, InitLocals& l) {
  p.msc2 = geti("msc2");
  p.mdc2 = geti("mdc2");
  p.ipre = geti("ipre");
  if (p.ipre != 0 && par.nproc > 1) parallel_abort("ipre/=0 is not enabled for nproc>1");
  p.ics = geti("ics");
  if (p.ics != 1 && p.ics != 2) abort_ff("Unknown ics", p.ics);
  p.rearth_pole = getr("rearth_pole");
  p.rearth_eq = getr("rearth_eq");
  // The radii of the ellipsoid that longitude/latitude nodes are placed on.
  if (p.ics == 2 && !(p.rearth_pole > 0.0))
    abort_ff("init: param.in: rearth_pole must be positive with ics = 2; rearth_pole =",
             p.rearth_pole);
  if (p.ics == 2 && !(p.rearth_eq > 0.0))
    abort_ff("init: param.in: rearth_eq must be positive with ics = 2; rearth_eq =", p.rearth_eq);
  p.indvel = geti("indvel");
  if (p.indvel < -1 || p.indvel > 1) abort_ff("Illegal indvel:", p.indvel);
  p.imm = geti("imm");
  if (p.imm < 0 || p.imm > 2) abort_ff("Unknown imm", p.imm);
  if (p.imm == 2 && p.ics == 2) parallel_abort("imm=ics=2");
  p.ibdef = 1;
  if (p.imm == 1) {
    p.ibdef = geti("ibdef");
    // The deformation is spread over ibdef steps (a division by ibdef).
    if (p.ibdef < 1) abort_ff("init: ibdef must be at least 1; ibdef =", p.ibdef);
  }
  p.ihot = geti("ihot");
  if (p.ihot < 0 || p.ihot > 2) abort_ff("Unknown ihot", p.ihot);
  p.ihydraulics = geti("ihydraulics");
  l.izonal5 = geti("izonal5");
  if (l.izonal5 != 0 && p.ics == 1) parallel_abort("ics=1 and izonal5/=0");
  l.cpp_lon = getr("cpp_lon");
  l.cpp_lat = getr("cpp_lat");
}

// Momentum, viscosity, filter and the baroclinic switch (step 2).
void read_momentum(Settings& p, InitLocals& l) {
  p.iupwind_mom = geti("iupwind_mom");
  p.ihorcon = geti("ihorcon");
  if (p.ihorcon != 0) {
    p.hvis_coef0 = getr("hvis_coef0");
    // A negative coefficient is anti-diffusion; every scheme but the bi-Laplacian is the
    // Laplacian and has its bound.
    if (!(p.hvis_coef0 >= 0.0))
      abort_ff("init: hvis_coef0 must not be negative; hvis_coef0 =", p.hvis_coef0);
    if (p.ihorcon != 2 && !(p.hvis_coef0 <= 0.125)) parallel_abort("INIT: hvis_coef0>0.125");
    if (p.ihorcon == 2 && !(p.hvis_coef0 <= double(0.025f)))
      parallel_abort("INIT: hvis_coef0>0.025");
  }
  p.ishapiro = geti("ishapiro");
  if (p.ishapiro <= -2 || p.ishapiro >= 2) abort_ff("Illegal ishapiro:", p.ishapiro);
  if (p.ishapiro == 1) {
    l.shapiro = getr("shapiro");
    if (!(l.shapiro >= 0.0 && l.shapiro <= 0.5)) abort_ff("Illegal shapiro:", l.shapiro);
  }
  p.ihdif = geti("ihdif");
  p.thetai = getr("thetai");
  // Below 0.5 the elevation scheme amplifies every wave.
  if (!(p.thetai >= 0.5 && p.thetai <= 1.0))
    abort_ff("init: thetai must lie in [0.5, 1]; thetai =", p.thetai);
  p.ibcc = geti("ibcc");
  p.itransport = geti("itransport");
  if (!is_01(p.ibcc)) parallel_abort("Unknown ibcc");
  if (!is_01(p.itransport)) parallel_abort("Unknown itransport");
  if (par.myrank == 0) {
    if (p.ibcc == 0)
      mirror_line(ff("You are using baroclinic model"));
    else if (p.itransport == 1)
      mirror_line(ff("Barotropic model with ST calculation"));
    else
      mirror_line(ff("Barotropic model without ST calculation"));
  }
  if (p.ibcc == 0) {
    p.nrampbc = geti("nrampbc");
    if (p.nrampbc != 0) {
      p.drampbc = getr("drampbc");
      // The ramp divides the time by drampbc.
      if (!(p.drampbc > 0.0))
        abort_ff("init: drampbc must be positive when nrampbc /= 0; drampbc =", p.drampbc);
    }
  }
}

// Run length, time step, backtracking, dry limit, bottom friction, Coriolis (step 3).
void read_time_and_bottom(Settings& p, InitLocals& l) {
  p.rnday = getr("rnday");
  if (!(p.rnday >= 0.0)) abort_ff("init: rnday must not be negative; rnday =", p.rnday);
  p.nramp = geti("nramp");
  if (p.nramp != 0) {
    p.dramp = getr("dramp");
    if (p.nramp != 1) abort_ff("Unknown nramp", p.nramp);
    // The ramp divides the time by dramp.
    if (!(p.dramp > 0.0)) abort_ff("init: dramp must be positive when nramp = 1; dramp =", p.dramp);
  }
  p.dt = getr("dt");
  if (!(p.dt > 0.0) || !std::isfinite(p.dt)) abort_ff("init: dt must be positive; dt =", p.dt);
  if (!(p.rnday * 86400.0 / p.dt + 0.5 < 2147483648.0))
    abort_ff("init: the number of steps rnday*86400/dt exceeds the 32-bit range; rnday, dt =",
             p.rnday, p.dt);
  l.nadv = geti("nadv");
  if (l.nadv < 0 || l.nadv > 2) abort_ff("Unknown advection flag", l.nadv);
  p.dtb_min = getr("dtb_min");
  p.dtb_max = getr("dtb_max");
  if (!(p.dtb_min <= p.dtb_max) || !(p.dtb_min > 0.0)) parallel_abort("dtb_min>dtb_max");
  p.h0 = getr("h0");
  if (!(p.h0 > 0.0)) parallel_abort("h0 must be positive");
  p.bfric = geti("bfric");
  if (p.bfric <= -2 || p.bfric >= 2) parallel_abort("INIT: unknown nchi");
  if (p.bfric == 1) {
    p.dzb_min = getr("dzb_min");
    p.dzb_decay = getr("dzb_decay");
    if (!(p.dzb_min > 0.0) || !(p.dzb_decay <= 0.0))
      parallel_abort("INIT: dzb_min<=0 or dzb_decay>0");
  } else if (p.bfric == -1) {
    p.hmin_man = getr("hmin_man");
    if (!(p.hmin_man > 0.0)) parallel_abort("INIT: hmin wrong in Manning");
  }
  l.ncor = geti("ncor");
  if (l.ncor <= -2 || l.ncor >= 2 || (p.ics == 2 && l.ncor != 1))
    abort_ff("Unknown ncor", l.ncor, p.ics);
  if (l.ncor == -1) {
    l.latitude = getr("latitude");
    l.coriolis_const = two_omega * std::sin(l.latitude * pi / 180.0);
  } else if (l.ncor == 0) {
    l.coriolis = getr("coriolis");
    l.coriolis_const = l.coriolis;
  }
}

// Atmospheric forcing and heat budget (step 4).
void read_atmosphere(Settings& p) {
  p.nws = geti("nws");
  // 5 to 7 would pass here and force nothing in the step.
  if (p.nws < 0 || p.nws > 4) abort_ff("Unknown nws", p.nws);
  p.wtiminc = getr("wtiminc");
  if (p.nws >= 1 && !(p.wtiminc >= p.dt)) parallel_abort("wtiminc < dt");
  p.iwind_form = 0;
  if (p.nws == 2 || p.nws == 3) {
    p.iwind_form = geti("iwind_form");
    if (p.iwind_form < -2 || p.iwind_form > 0) abort_ff("Unknown iwind_form", p.iwind_form);
  }
  if (p.nws >= 1) {
    p.nrampwind = geti("nrampwind");
    p.drampwind = getr("drampwind");
    // The ramp divides the time by drampwind.
    if (p.nrampwind != 0 && !(p.drampwind > 0.0))
      abort_ff("init: drampwind must be positive when nrampwind /= 0; drampwind =", p.drampwind);
    p.iwindoff = geti("iwindoff");
  }
  p.ihconsv = geti("ihconsv");
  p.isconsv = geti("isconsv");
  if (!is_01(p.ihconsv) || !is_01(p.isconsv))
    abort_ff("Unknown ihconsv or isconsv", p.ihconsv, p.isconsv);
  if (p.ihconsv == 1 && p.nws != 2 && p.nws != 3)
    parallel_abort("Heat budge model must have nws>=2");
  if (p.isconsv != 0) {
    if (p.ihconsv == 0)
      parallel_abort("Evap/precip model must be used with heat exchnage model");
    abort_ff("Pls enable PREC_EVAP:", p.isconsv);
  }
}

// Turbulence closure (step 5).
void read_turbulence(Settings& p, InitLocals& l) {
  p.itur = geti("itur");
  if (p.itur < -2 || p.itur > 5) abort_ff("Unknown turbulence closure model", p.itur);
  if (p.itur == 1) {
    // Accepted, but no closure sets the mixing: the run has none in the vertical.
    const std::string w =
        ff("itur = 1: no closure sets dfv and dfh, which stay 0: no vertical mixing");
    if (par.myrank == 0) mirror_line(w);
    warn_line(w);
  }
  if (p.itur == 0) {
    l.dfv0 = getr("dfv0");
    l.dfh0 = getr("dfh0");
  } else if (p.itur == 2) {
    p.h1_pp = getr("h1_pp");
    p.h2_pp = getr("h2_pp");
    p.vdmax_pp1 = getr("vdmax_pp1");
    p.vdmax_pp2 = getr("vdmax_pp2");
    p.vdmin_pp1 = getr("vdmin_pp1");
    p.vdmin_pp2 = getr("vdmin_pp2");
    p.tdmin_pp1 = getr("tdmin_pp1");
    p.tdmin_pp2 = getr("tdmin_pp2");
    // Negative limits would give a negative viscosity or diffusivity.
    for (const auto& [key, v] : {std::pair<const char*, double>{"vdmax_pp1", p.vdmax_pp1},
                                 {"vdmax_pp2", p.vdmax_pp2}, {"vdmin_pp1", p.vdmin_pp1},
                                 {"vdmin_pp2", p.vdmin_pp2}, {"tdmin_pp1", p.tdmin_pp1},
                                 {"tdmin_pp2", p.tdmin_pp2}})
      if (!(v >= 0.0))
        abort_ff(std::string("init: ") + key + " must not be negative; " + key + " =", v);
    if (!(p.h1_pp < p.h2_pp)) parallel_abort("h1_pp >= h2_pp in P&P");
    if (!(p.vdmin_pp1 <= p.vdmax_pp1) || !(p.vdmin_pp2 <= p.vdmax_pp2))
      abort_ff("Wrong limits in P&P:", p.vdmax_pp1, p.vdmin_pp1, p.vdmax_pp2, p.vdmin_pp2);
  } else if (p.itur == 3 || p.itur == 5) {
    p.turb_met = gets("turb_met");
    p.turb_stab = gets("turb_stab");
    p.xlsc0 = getr("xlsc0");
  }
}

// The calendar start: each of year, month and day within the calendar of the day numbers, or
// below -9000, which marks a date that is not given (the atmospheric datasets, which need it,
// then stop with their own message).
void check_start_date(const Settings& p) {
  const struct {
    const char* key;
    int value, lo, hi;
  } parts[] = {{"start_year", p.start_year, calendar_year_min, calendar_year_max},
               {"start_month", p.start_month, 1, calendar_month_max},
               {"start_day", p.start_day, 1, calendar_day_max}};
  for (const auto& d : parts)
    if (d.value >= -9000 && (d.value < d.lo || d.value > d.hi))
      abort_ff(std::string("init: param.in: ") + d.key + " must lie in " + std::to_string(d.lo) +
                   ".." + std::to_string(d.hi) + " (or below -9000 when not given); " + d.key +
                   " =",
               d.value);
}

// Calendar start and tracer transport; tracer nudging; nudging interval (step 7).
void read_transport(Settings& p) {
  p.start_year = geti("start_year");
  p.start_month = geti("start_month");
  p.start_day = geti("start_day");
  check_start_date(p);
  p.start_hour = getr("start_hour");
  p.utc_start = getr("utc_start");
  p.itr_met = geti("itr_met");
  if (p.itr_met < 1 || p.itr_met > 4) abort_ff("Unknown tracer method", p.itr_met);
  if (p.itr_met >= 2) p.h_tvd = getr("h_tvd");
  if (p.itr_met == 3 || p.itr_met == 4) {
    p.eps1_tvd_imp = getr("eps1_tvd_imp");
    p.eps2_tvd_imp = getr("eps2_tvd_imp");
  }
  if (p.itr_met == 4) {
    p.ip_weno = geti("ip_weno");
    if (p.ip_weno < 0 || p.ip_weno > 2) abort_ff("Illegal ip_weno:", p.ip_weno);
    p.courant_weno = getr("courant_weno");
    if (!(p.courant_weno > 0.0)) abort_ff("Illegal courant_weno:", p.courant_weno);
    p.ntd_weno = geti("ntd_weno");
    if (p.ntd_weno != 1 && p.ntd_weno != 3) abort_ff("Illegal ntd_weno:", p.ntd_weno);
    if (p.ntd_weno == 1 && p.ip_weno != 0) {
      // A forward step of a linear or quadratic reconstruction amplifies every wave it
      // carries (as a forward step of central differences does): a 10 to 20 pulse carried
      // 200 cells along a channel came back spanning -9 to 40. The three-stage scheme is
      // stable under the same sub-step.
      const std::string w = ff("ntd_weno = 1: one forward stage per WENO sub-step is unstable "
                               "with ip_weno 1 or 2; use ntd_weno = 3");
      if (par.myrank == 0) mirror_line(w);
      warn_line(w);
    }
    p.nquad = geti("nquad");
    if (p.nquad != 1 && p.nquad != 2) abort_ff("Illegal nquad:", p.nquad);
    p.epsilon1 = getr("epsilon1");
    if (!(p.epsilon1 > 0.0)) abort_ff("Illegal epsilon1:", p.epsilon1);
    p.epsilon2 = getr("epsilon2");
    if (!(p.epsilon2 > 0.0)) abort_ff("Illegal epsilon2:", p.epsilon2);
    p.epsilon3 = getr("epsilon3");
    if (!(p.epsilon3 > 0.0)) abort_ff("Illegal epsilon3:", p.epsilon3);
    p.ielad_weno = geti("ielad_weno");
    if (!is_01(p.ielad_weno)) abort_ff("Illegal ielad_weno:", p.ielad_weno);
    p.small_elad = getr("small_elad");
    if (!(p.small_elad > 0.0)) abort_ff("Illegal small_elad:", p.small_elad);
  }
  read_tracer_nudging_keys();
  p.step_nu_tr = getr("step_nu_tr");
  if (!(p.step_nu_tr >= p.dt)) abort_ff("Wrong step_nu_tr:", p.step_nu_tr);
}

// Output intervals, output switches and restart files (step 8).
void read_outputs(Settings& p) {
  setup_output_table();
  p.nspool = geti("nspool");
  p.ihfskip = geti("ihfskip");
  if (p.nspool == 0 || p.ihfskip == 0) parallel_abort("Zero nspool");
  // Output records and files are counted by divisions by these two.
  if (p.nspool < 0 || p.ihfskip < 0)
    abort_ff("init: nspool and ihfskip must be positive; nspool, ihfskip =", p.nspool,
             p.ihfskip);
  if (p.ihfskip % p.nspool != 0) parallel_abort("ihfskip/nspool /= integer");
  read_output_switches();
  p.hotout = geti("hotout");
  p.hotout_write = geti("hotout_write");
  if (!is_01(p.hotout) || (p.hotout == 1 && p.hotout_write % p.ihfskip != 0))
    abort_ff("Unknown hotout or hotout_write not multiple of ihfskip", p.hotout, p.ihfskip);
  // Restart files are written every hotout_write steps (a division by it).
  if (p.hotout == 1 && p.hotout_write < 1)
    abort_ff("init: hotout_write must be positive when hotout = 1; hotout_write =",
             p.hotout_write);
}

// Solver, interpolation, nudging, limits and tests (step 9).
void read_solver_and_limits(Settings& p, InitLocals& l) {
  p.slvr_output_spool = geti("slvr_output_spool");
  // The solver logs every slvr_output_spool iterations (a division by it).
  if (p.slvr_output_spool < 1)
    abort_ff("init: slvr_output_spool must be at least 1; slvr_output_spool =",
             p.slvr_output_spool);
  p.mxitn = geti("mxitn");
  if (p.mxitn < 1) abort_ff("init: mxitn must be at least 1; mxitn =", p.mxitn);
  p.tolerance = getr("tolerance");
  if (!(p.tolerance > 0.0 && p.tolerance < 1.0))
    abort_ff("init: tolerance must lie in (0, 1); tolerance =", p.tolerance);
  p.consv_check = geti("consv_check");
  p.inter_mom = geti("inter_mom");
  if (p.inter_mom < -1 || p.inter_mom > 1)
    abort_ff("Unknown interpolation flag inter_mom:", p.inter_mom);
  p.depth_zsigma = getr("depth_zsigma");
  p.inu_elev = geti("inu_elev");
  p.inu_uv = geti("inu_uv");
  if (!is_01(p.inu_elev) || !is_01(p.inu_uv))
    abort_ff("Check sponge inputs:", p.inu_elev, p.inu_uv);
  p.ihhat = geti("ihhat");
  if (!is_01(p.ihhat)) abort_ff("Unknown ihhat:", p.ihhat);
  p.kr_co = geti("kr_co");
  if (p.kr_co < 1 || p.kr_co > 4) abort_ff("Wrong kr_co:", p.kr_co);
  l.rmaxvel = getr("rmaxvel");
  if (!(l.rmaxvel >= 1.0)) abort_ff("Illegal rmaxvel:", l.rmaxvel);
  p.vel_limit1 = l.rmaxvel;
  p.vel_limit2 = l.rmaxvel * double(1.013f);
  p.velmin_btrack = getr("velmin_btrack");
  if (!(p.velmin_btrack > 0.0)) abort_ff("Illegal velmin_btrack:", p.velmin_btrack);
  p.btrack_nudge = getr("btrack_nudge");
  if (!(p.btrack_nudge > 0.0 && p.btrack_nudge <= 0.5))
    abort_ff("Illegal btrack_nudge:", p.btrack_nudge);
  p.ibtrack_test = geti("ibtrack_test");
  if (!is_01(p.ibtrack_test)) abort_ff("Illegal ibtrack_test:", p.ibtrack_test);
  if (p.ibtrack_test == 1 && (p.ibcc != 1 || p.itransport != 0))
    parallel_abort("INIT: btrack can only be used with b-tropic");
  // The correction would compare velocities with the tracer bounds of the test.
  if (p.ibtrack_test == 1 && p.inter_mom != 0)
    abort_ff("INIT: ibtrack_test = 1 needs inter_mom = 0; ibtrack_test, inter_mom =",
             p.ibtrack_test, p.inter_mom);
  p.irouse_test = geti("irouse_test");
  if (!is_01(p.irouse_test)) abort_ff("Illegal irouse_test:", p.irouse_test);
  if (p.irouse_test == 1) parallel_abort("Rouse test needs USE_KESTA or USE_SED");
  p.inunfl = geti("inunfl");
  if (!is_01(p.inunfl)) abort_ff("Illegal inunfl:", p.inunfl);
  l.ic_elev = geti("ic_elev");
  if (!is_01(l.ic_elev)) abort_ff("Illegal ic_elev:", l.ic_elev);
  p.nramp_elev = geti("nramp_elev");
  if (!is_01(p.nramp_elev)) abort_ff("Illegal nramp_elev:", p.nramp_elev);
  p.inv_atm_bnd = geti("inv_atm_bnd");
  if (!is_01(p.inv_atm_bnd)) abort_ff("Illegal inv_atm_bnd:", p.inv_atm_bnd);
  p.prmsl_ref = getr("prmsl_ref");
  p.s1_mxnbt = getr("s1_mxnbt");
  p.s2_mxnbt = getr("s2_mxnbt");
  if (!(p.s1_mxnbt > 0.0) || !(p.s2_mxnbt > 0.0))
    abort_ff("Illegal s[12]_mxnbt:", p.s1_mxnbt, p.s2_mxnbt);
}

// Stations, wave coupling, sources, equation of state, vegetation (step 10).
void read_stations_sources_eos(Settings& p) {
  p.iout_sta = geti("iout_sta");
  if (p.iout_sta != 0) {
    p.nspool_sta = geti("nspool_sta");
    if (p.nspool_sta < 1) parallel_abort("Wrong nspool_sta");
    if (p.hotout_write % p.nspool_sta != 0) parallel_abort("mod(nhot_write,nspool_sta)/=0");
  }
  p.iharind = geti("iharind");
  p.icou_telk_wwm = geti("icou_telk_wwm");
  if (p.icou_telk_wwm < 0 || p.icou_telk_wwm > 7)
    abort_ff("Wrong coupling flag:", p.icou_telk_wwm);
  p.nstep_wwm = geti("nstep_wwm");
  if (p.nstep_wwm < 1) abort_ff("Wrong coupling interval:", p.nstep_wwm);
  p.hmin_radstress = getr("hmin_radstress");
  p.iwbl = geti("iwbl");
  if (!is_01(p.iwbl)) abort_ff("Wrong iwbl:", p.iwbl);
  if (p.iwbl == 1 && p.bfric != 1)
    abort_ff("WBL requires nchi=1:", p.iwbl, p.bfric, p.icou_telk_wwm);
  p.if_source = geti("if_source");
  if (!is_01(p.if_source)) parallel_abort("Wrong if_source");
  if (p.if_source == 1) {
    p.nramp_ss = geti("nramp_ss");
    p.dramp_ss = getr("dramp_ss");
    if (!(p.dramp_ss > 0.0)) parallel_abort("INIT: wrong dramp_ss");
  }
  p.ieos_type = geti("ieos_type");
  if (p.ieos_type == 0) {
    p.ieos_pres = geti("ieos_pres");
  } else if (p.ieos_type == 1) {
    p.eos_a = getr("eos_a");
    p.eos_b = getr("eos_b");
  }
  // Both divide or scale every density and heat term.
  p.rho0 = getr("rho0");
  if (!(p.rho0 > 0.0)) abort_ff("init: param.in: rho0 must be positive; rho0 =", p.rho0);
  p.shw = getr("shw");
  if (!(p.shw > 0.0)) abort_ff("init: param.in: shw must be positive; shw =", p.shw);
  p.isav = geti("isav");
  if (p.isav == 1) {
    p.sav_cd = getr("sav_cd");
    if (!(p.sav_cd >= 0.0)) parallel_abort("INIT: sav_cd<0");
  }
}

}  // namespace

std::vector<std::string> param_keys() {
  std::vector<std::string> keys(std::begin(fixed_keys), std::end(fixed_keys));
  for (int i = 1; i <= n_tr_modules; ++i) {
    const std::string& m = param.tr_modname(i);
    if (m.empty()) continue;
    keys.push_back("ic_" + m);
    keys.push_back("inu_" + m);
  }
  for (int i = 1; i <= param.nout_avail; ++i) keys.emplace_back(trim(param.out_key(i)));
  return keys;
}

void read_params() {
  Settings& p = param;
  InitLocals& l = init_local;
  p = Settings();
  l = InitLocals();
  const InputHold keep(param_file);  // opened and parsed once for all the keys
  reset_param_lookups();

  read_run_control(p, l);
  read_momentum(p, l);
  read_time_and_bottom(p, l);
  read_atmosphere(p);
  read_turbulence(p, l);

  setup_tracer_modules();
  p.ibcc_mean = geti("ibcc_mean");
  if (!is_01(p.ibcc_mean)) abort_ff("Unknown ibcc_mean flag", p.ibcc_mean);
  read_ic_keys();

  read_transport(p);
  read_outputs(p);
  read_solver_and_limits(p, l);
  read_stations_sources_eos(p);

  if (p.itur == 5) parallel_abort("Two_phase_mix needs USE_SED");
  report_unread_keys();
  if (par.myrank == 0) mirror_line(ff("done reading param.in; s2_mxnbt in param.in =", p.s2_mxnbt));
}

}  // namespace korvel
