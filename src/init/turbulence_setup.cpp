// Phase 19: turbulence closure set-up by itur.
//   -2  "hvd.mom" (viscosity) and "hvd.tran" (diffusivity), node files read line by line in
//       turns, every level of a held node taking the values of its line;
//   -1  "vvd.in", one profile (line 1 + k: level number, viscosity, diffusivity of level k)
//       for every node of the augmented domain;
//    0  the constants dfv0 and dfh0;
//  1, 2 nothing (the fields keep their first values);
//  3, 4 diffusivity bounds, closure constants and the initial turbulence state (4 stops after
//       the bounds, as that closure is not part of this build).
#include "init/turbulence_setup.hpp"

#include <algorithm>
#include <cmath>

#include "init/init_locals.hpp"
#include "init/init_phases.hpp"
#include "runtime/node_files.hpp"
#include "init/property_files.hpp"
#include "runtime/abort.hpp"
#include "state/mixing_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

void read_horizontal_diffusivities() {
  GridLineFile mom("hvd.mom"), tran("hvd.tran");
  mom.read_header("");
  tran.read_header("");
  const int nvrt = vgrid.nvrt;
  for (int i = 1; i <= grd.np_global; ++i) {
    const double dfv = mom.next_record(3)[2];
    const double dfh = tran.next_record(3)[2];
    int local = 0;
    if (!dom.node_local(i, local)) continue;
    for (int k = 1; k <= nvrt; ++k) {
      mix.dfv(k, local) = dfv;
      mix.dfh(k, local) = dfh;
    }
  }
}

void read_vertical_profile() {
  GridLineFile f("vvd.in", "level");
  f.skip_title();
  const int nvrt = vgrid.nvrt;
  for (int k = 1; k <= nvrt; ++k) {
    const double* v = f.next_record(2);
    for (int i = 1; i <= dom.npa; ++i) {
      mix.dfv(k, i) = v[0];
      mix.dfh(k, i) = v[1];
    }
  }
}

void fill_fields(double dfv, double dfh) {
  mix.dfv.fill(dfv);
  mix.dfh.fill(dfh);
}

void init_closure_state() {
  read_diffusivity_bounds();
  if (param.itur == 4) abort_ff("Compile with GOTM:", param.itur);
  gls = closure_constants(param.turb_met, param.turb_stab);
  const int nvrt = vgrid.nvrt;
  for (int i = 1; i <= dom.npa; ++i) {
    const double xl_min = min_mixing_length(gls.q2min, param.h0, dom.dp(i));
    mix.xl_min_node(i) = xl_min;
    for (int k = 1; k <= nvrt; ++k) {
      mix.q2(k, i) = gls.q2min;
      mix.xl(k, i) = xl_min;
    }
  }
  for (Array2<double>* a : {&mix.dfv, &mix.dfh, &mix.dfq1, &mix.dfq2}) a->fill(0.0);
}

}  // namespace

ClosureConstants closure_constants(std::string_view turb_met, std::string_view turb_stab) {
  ClosureConstants c;
  c.c_mu0 = std::sqrt(0.3);
  c.dissipation_min = double(1e-12f);
  if (turb_met == "MY" || turb_met == "KL") {
    if (turb_met == "MY" && turb_stab != "GA") abort_ff("MY must use Galperins ASM:", turb_stab);
    c.gls_p = 0.0;
    c.gls_m = 1.0;
    c.rnub = 1.0;
    c.c_psi1 = double(0.9f);
    c.c_psi2 = double(0.5f);
    if (turb_met == "KL") c.sigma_k = c.sigma_psi = double(2.44f);
    c.q2min = double(5e-6f);
    c.psi_min = double(1e-8f);
  } else if (turb_met == "KE") {
    c.gls_p = 3.0;
    c.gls_m = double(1.5f);
    c.rnub = -1.0;
    c.c_psi1 = double(1.44f);
    c.c_psi2 = double(1.92f);
    c.sigma_k = 1.0;
    c.sigma_psi = double(1.3f);
    c.q2min = double(7.6e-6f);
    c.psi_min = double(1e-12f);
  } else if (turb_met == "KW") {
    c.gls_p = -1.0;
    c.gls_m = double(0.5f);
    c.rnub = -1.0;
    c.c_psi1 = double(0.555f);
    c.c_psi2 = double(0.833f);
    c.sigma_k = c.sigma_psi = 2.0;
    c.q2min = double(7.6e-6f);
    c.psi_min = double(1e-12f);
  } else if (turb_met == "UB") {
    c.gls_p = 2.0;
    c.gls_m = 1.0;
    c.rnub = double(-0.67f);
    c.c_psi1 = 1.0;
    c.c_psi2 = double(1.22f);
    c.sigma_k = double(0.8f);
    c.sigma_psi = double(1.07f);
    c.q2min = double(7.6e-6f);
    c.psi_min = double(1e-12f);
  } else {
    abort_ff("Unknown turb_met:", turb_met);
  }
  if (turb_stab != "GA" && turb_stab != "KC") abort_ff("Unknown turb_stab:", turb_stab);
  return c;
}

double min_mixing_length(double q2min, double h0, double dp) {
  return ((q2min + q2min) * double(0.1f)) * std::max(h0, dp);
}

void init_turbulence() {
  switch (param.itur) {
    case -2: read_horizontal_diffusivities(); break;
    case -1: read_vertical_profile(); break;
    case 0: fill_fields(init_local.dfv0, init_local.dfh0); break;
    case 3:
    case 4: init_closure_state(); break;
    default: break;
  }
}

}  // namespace korvel
