// Kernels of the turbulence-closure phase (step_turbulence, step_phases.hpp), as functions of
// their arguments so that one column can be checked alone.
#pragma once

#include <string_view>
#include <vector>

#include "state/closure_state.hpp"

namespace korvel {

// Limits of the Pacanowski-Philander closure at one node [m2 s-1].
struct PpLimits {
  double vmax = 0.0;  // largest viscosity
  double vmin = 0.0;  // smallest viscosity
  double tmin = 0.0;  // smallest diffusivity
};

// The limits at depth d [m]: the first set up to h1, the second from h2, linear in depth
// strictly between.
PpLimits pp_limits(double d, double h1, double h2, const PpLimits& at_h1, const PpLimits& at_h2);

// One wet column of the P&P closure: levels kb..nvrt of density rho [kg m-3], heights z [m]
// and node velocities u, v [m s-1], all indexed from level 1 (rho[k - 1] is level k); writes
// dfv and dfh [m2 s-1] at levels kb..nvrt and leaves the others. Stops with "STEP: k1=k2" when
// a level has no second level for its shear (kb = nvrt).
void pp_column(int kb, int nvrt, const double* rho, const double* z, const double* u,
               const double* v, double rho0, const PpLimits& lim, double* dfv, double* dfh);

// One node column of the two-equation closure, levels indexed from 1 (z[k - 1] is level k).
struct GlsColumn {
  bool dry = false;              // idry = 1
  int kb = 1;                    // node_bottom
  const double* z = nullptr;     // level heights [m]
  const double* rho = nullptr;   // density [kg m-3]
  const double* u = nullptr;     // node velocity, x [m s-1]
  const double* v = nullptr;     // node velocity, y [m s-1]
  double eta = 0.0;              // surface elevation [m]
  double dp = 0.0;               // depth below datum [m]
  double tau_x = 0.0, tau_y = 0.0;  // kinematic surface stress [m2 s-2]
  double drag_coef = 0.0;        // bottom drag coefficient [nondim]
  double xl_min = 0.0;           // xl_min_node [m]
  double diffmin = 0.0, diffmax = 0.0;  // bounds of the four coefficients [m2 s-1]
  bool veg = false;              // isav = 1
  double sav_height = 0.0;       // vegetation height [m]
  double sav_drag_factor = 0.0;  // vegetation drag factor [m-1]
};

// The turbulence state of the column, updated in place (levels 1..nvrt).
struct GlsState {
  double* q2 = nullptr;    // [m2 s-2]
  double* xl = nullptr;    // [m]
  double* dfv = nullptr;   // [m2 s-1]
  double* dfh = nullptr;   // [m2 s-1]
  double* dfq1 = nullptr;  // [m2 s-1]
  double* dfq2 = nullptr;  // [m2 s-1]
};

// What every column of a call shares: the member and the stability functions, the step,
// xlsc0 and the closure constants.
struct GlsSettings {
  std::string_view turb_met;
  std::string_view turb_stab;
  double dt = 0.0;     // [s]
  double xlsc0 = 0.0;  // [nondim]
  ClosureConstants c;
};

// Work space of one column, sized once for nvrt levels and reused by every column.
struct GlsWork {
  explicit GlsWork(int nvrt);
  int nvrt;
  // per layer k (between levels k - 1 and k) or per level k, at [k]
  std::vector<double> dz, buoy, shear2, lq2, lxl, veg, c_psi3, c_psi2_wall, xl_max, q2_new;
  std::vector<double> eps_k;  // dissipation over q2 of a layer, c_mu0^3 sqrt(q2) / xl [s-1]
  std::vector<double> psi;  // old psi of level k at [k - 1]
  // tridiagonal rows i = 1..nvrt - kb at [i - 1]
  std::vector<double> sub, diag, super, rhs, sol, gam;
};

// Advances q2 and xl of one column by one implicit step of dt and sets the four coefficients
// from the stability functions (node j names the column in the messages). Stops with
// "STEP: Impossible dry 2", "Unknown closure model:", "Zero in proximity function:",
// "Dist<0 in MY-G" or "Negative q2" with their values.
void gls_column(int j, int nvrt, const GlsColumn& col, const GlsSettings& s, GlsState& st,
                GlsWork& w);

}  // namespace korvel
