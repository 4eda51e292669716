// Settings read from "param.in", stored for the whole run under the keys' names, with the
// tracer-module table and the table of global output switches.
#pragma once

#include <string>

#include "state/array.hpp"

namespace korvel {

// Fixed capacities of the tracer-module table and of the output-switch table.
inline constexpr int n_tr_modules = 11;
inline constexpr int max_outputs = 200;
inline constexpr int out_key_len = 48;

struct Settings {
  // Run control, coordinates, start.
  int msc2 = 0, mdc2 = 0;    // stored only
  int ipre = 0;              // pre-processing run when not 0
  int ics = 1;               // 1 plane coordinates, 2 longitude/latitude
  double rearth_pole = 0.0;  // polar radius of the earth ellipsoid (m)
  double rearth_eq = 0.0;    // equatorial radius (m)
  int indvel = 0;            // node velocities: < 1 element-wise values kept
  int imm = 0;               // bed motion: 0 fixed, 1 "bdef.gr3", 2 built-in formula
  int ibdef = 1;             // steps over which the bed deformation is applied (imm = 1)
  int ihot = 0;              // 0 cold start, 1 initial conditions from restart, 2 continue
  int ihydraulics = 0;       // hydraulic structures when not 0

  // Momentum, viscosity, filter.
  int iupwind_mom = 0;       // 0 backtracking, else upwind momentum advection
  int ihorcon = 0;           // horizontal viscosity scheme (0 off, 1, 2)
  double hvis_coef0 = 0.0;   // horizontal viscosity coefficient (ihorcon /= 0)
  int ishapiro = 0;          // Shapiro filter: 0 off, 1 constant, -1 "shapiro.gr3"
  int ihdif = 0;             // horizontal tracer diffusivity from "hdif.gr3" when not 0
  double thetai = 0.0;       // implicitness factor
  int ibcc = 0;              // 0 baroclinic, 1 barotropic
  int itransport = 0;        // barotropic: tracers still transported when 1
  int nrampbc = 0;           // baroclinic-force ramp switch (ibcc = 0)
  double drampbc = 0.0;      // its period in days (ibcc = 0, nrampbc /= 0)

  // Time.
  double rnday = 0.0;        // run length (days)
  int nramp = 0;             // tidal and boundary forcing ramp switch
  double dramp = 0.0;        // its period in days (nramp /= 0)
  double dt = 0.0;           // time step (s)

  // Backtracking, dry limit, bottom friction.
  double dtb_min = 0.0, dtb_max = 0.0;  // backtracking sub-step range (s)
  double h0 = 0.0;           // minimum water depth (m)
  int bfric = 0;             // 0 drag, 1 roughness with log law, -1 Manning
  double dzb_min = 0.0;      // bfric = 1
  double dzb_decay = 0.0;    // bfric = 1
  double hmin_man = 0.0;     // bfric = -1

  // Atmosphere and heat budget.
  int nws = 0;               // atmospheric forcing mode, 0..7
  double wtiminc = 0.0;      // interval of the atmospheric records (s)
  int iwind_form = 0;        // wind-stress formula (nws = 2 or 3)
  int nrampwind = 0;         // wind ramp switch (nws >= 1)
  double drampwind = 0.0;    // its period in days (nws >= 1)
  int iwindoff = 0;          // "windfactor.gr3" scaling (nws >= 1)
  int ihconsv = 0;           // heat budget
  int isconsv = 0;           // evaporation/precipitation model (only 0 accepted)

  // Turbulence closure.
  int itur = 0;              // -2..5
  double h1_pp = 0.0, h2_pp = 0.0;          // itur = 2
  double vdmax_pp1 = 0.0, vdmax_pp2 = 0.0;  // itur = 2
  double vdmin_pp1 = 0.0, vdmin_pp2 = 0.0;  // itur = 2
  double tdmin_pp1 = 0.0, tdmin_pp2 = 0.0;  // itur = 2
  std::string turb_met;      // two characters (itur = 3 or 5)
  std::string turb_stab;     // two characters (itur = 3 or 5)
  double xlsc0 = 0.0;        // itur = 3 or 5

  // Tracer modules: slot i = 1..n_tr_modules.
  int ntracers = 2;                                     // sum of ntr_module
  Array1<int> ntr_module = Array1<int>(n_tr_modules);   // tracers of each module
  Array1<std::string> tr_modname = Array1<std::string>(n_tr_modules);  // "TEM", "SAL", ""
  Array2<int> tr_range = Array2<int>(2, n_tr_modules);  // first and last global tracer index
  Array1<int> flag_ic = Array1<int>(n_tr_modules);      // ic_ + name; -100 for empty slots
  Array1<int> inu_tr = Array1<int>(n_tr_modules);       // inu_ + name; 0 for empty slots
  int ibcc_mean = 0;         // mean density profile from "ts.ic" when 1

  // Calendar start.
  int start_year = 0, start_month = 0, start_day = 0;
  double start_hour = 0.0, utc_start = 0.0;

  // Tracer transport.
  int itr_met = 0;           // 1 upwind, 2 TVD, 3 implicit TVD, 4 WENO
  double h_tvd = 0.0;        // itr_met >= 2
  double eps1_tvd_imp = 0.0, eps2_tvd_imp = 0.0;  // itr_met = 3 or 4
  int ip_weno = 0;           // itr_met = 4 ...
  double courant_weno = 0.0;
  int ntd_weno = 0;
  int nquad = 0;
  double epsilon1 = 0.0, epsilon2 = 0.0, epsilon3 = 0.0;
  int ielad_weno = 0;
  double small_elad = 0.0;   // ... itr_met = 4
  double step_nu_tr = 0.0;   // interval of the "_nu.nc" records (s)

  // Global outputs: entry i = 1..max_outputs.
  int nspool = 0;            // output every nspool steps
  int ihfskip = 0;           // steps per output file
  int nout_avail = 0;        // number of defined outputs
  Array1<std::string> out_key = Array1<std::string>(max_outputs);  // 48-character names
  Array1<int> out_on = Array1<int>(max_outputs);                   // switch of each output
  int hotout = 0;            // restart files during the run when 1
  int hotout_write = 0;      // restart interval (steps)

  // Solver, interpolation, nudging, limits.
  int slvr_output_spool = 0; // residual log interval of the elevation solver
  int mxitn = 0;             // largest number of solver iterations
  double tolerance = 0.0;    // solver tolerance
  int consv_check = 0;       // conservation check when not 0
  int inter_mom = 0;         // 0 none, 1 kriging, -1 "krvel.gr3"
  double depth_zsigma = 0.0; // stored only
  int inu_elev = 0, inu_uv = 0;  // elevation / velocity nudging
  int ihhat = 0;             // total-depth adjustment when 1
  int kr_co = 0;             // kriging covariance function 1..4
  double vel_limit1 = 0.0;   // rmaxvel: bound of the x component of node velocities
  double vel_limit2 = 0.0;   // rmaxvel * 1.013 (single-precision factor): y component
  double velmin_btrack = 0.0;
  double btrack_nudge = 0.0;
  int ibtrack_test = 0;
  int irouse_test = 0;
  int inunfl = 0;            // 0 levels0, 1 levels1
  int nramp_elev = 0;
  int inv_atm_bnd = 0;
  double prmsl_ref = 0.0;    // reference air pressure (Pa)
  double s1_mxnbt = 0.0, s2_mxnbt = 0.0;  // backtracking queue and buffer size factors

  // Stations, coupling, sources, equation of state, vegetation.
  int iout_sta = 0;
  int nspool_sta = 0;        // iout_sta /= 0
  int iharind = 0;           // stored only
  int icou_telk_wwm = 0;     // read and tested only
  int nstep_wwm = 0;         // read and tested only
  double hmin_radstress = 0.0;  // stored only
  int iwbl = 0;              // read and tested only
  int if_source = 0;
  int nramp_ss = 0;          // if_source = 1
  double dramp_ss = 0.0;     // if_source = 1
  int ieos_type = 0;
  int ieos_pres = 0;         // ieos_type = 0
  double eos_a = 0.0, eos_b = 0.0;  // ieos_type = 1
  double rho0 = 0.0;
  double shw = 0.0;
  int isav = 0;
  double sav_cd = 0.0;       // isav = 1
};

extern Settings param;

}  // namespace korvel
