// Ramp factors, the part of the bed deformation reached at a step, the equilibrium tidal
// potential, and the depth update that lets the node, side and element depths follow the bed.
#include <algorithm>
#include <cmath>

#include "numerics/elem_index.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/momentum_state.hpp"
#include "state/obc_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {
// tanh(2 t / 86400 / d), the sum t + t taken first.
double ramp_of(double t, double days) { return std::tanh((t + t) / 86400.0 / days); }
}  // namespace

void compute_ramps(const Settings& p, double t, StepState& s) {
  s.ramp_baroc = p.ibcc != 0 ? 0.0 : (p.nrampbc != 0 ? ramp_of(t, p.drampbc) : 1.0);
  s.ramp_wind = p.nws > 0 && p.nrampwind != 0 ? ramp_of(t, p.drampwind) : 1.0;
  s.ramp_ss = p.if_source != 1 ? 0.0 : (p.nramp_ss == 1 ? ramp_of(t, p.dramp_ss) : 1.0);
  s.ramp_tide = p.nramp == 1 ? ramp_of(t, p.dramp) : 1.0;
}

void step_ramps() { compute_ramps(param, run.time, stp); }

void step_bed_deform_fraction() {
  const int npa = dom.npa;
  if (fld.bed_deform_now.size() < npa ||
      fld.bed_deform.size() < npa)
    return;
  const double steps = static_cast<double>(std::min(run.it, param.ibdef));
  for (int i = 1; i <= npa; ++i)
    fld.bed_deform_now(i) = steps * (fld.bed_deform(i) / static_cast<double>(param.ibdef));
}

// Sum over the constituents at every node; the time term loses its whole turns before the
// cosine so that late times keep their precision. Species j reads row j + 1 of the latitude
// factors.
void step_tide_potential() {
  constexpr double pi = 3.141592653589793;
  const double t = run.time;
  Array1<double>& tp = stp.tide_potential;
  for (int i = 1; i <= dom.npa; ++i) {
    double sum = 0.0;
    for (int k = 1; k <= obc.ntpot; ++k) {
      const int j = obc.tpot_species(k);
      const double w = obc.tpot_freq(k);
      const double turns = std::trunc(0.5 * w * t / pi);
      double phase = w * t - (2.0 * turns) * pi;
      phase = phase + j * dom.xlon(i) + obc.tpot_phase(k);
      sum = sum + stp.ramp_tide * (obc.tamp(k) * obc.tpot_nodal(k) * mom.tpot_lat_factor(j + 1, i)) *
                      std::cos(phase);
    }
    tp(i) = sum;
  }
}

void step_depth_update() {
  const int npa = dom.npa;
  const bool have_bed = fld.bed_deform_now.size() >= npa &&
                        fld.bed_deform_old.size() >= npa;
  for (int i = 1; i <= npa; ++i) {
    if (have_bed) fld.bed_deform_old(i) = fld.bed_deform_now(i);
    if (param.imm == 1 && have_bed) {
      dom.dp(i) = lev.dp_initial(i) - fld.bed_deform_old(i);
    } else if (param.imm == 2) {
      double depth = 0.0, vel[3];
      bed_deform_formula(run.time, dom.x(i), dom.y(i), depth, vel);
      dom.dp(i) = depth;
    }
    if (vgrid.ivcor == 2) lev.dp_clip(i) = std::min(dom.dp(i), vgrid.h_s);
  }
  for (int j = 1; j <= dom.nsa; ++j)
    dom.dps(j) = 0.5 * (dom.dp(dom.isidenode(1, j)) + dom.dp(dom.isidenode(2, j)));
  for (int e = 1; e <= dom.nea; ++e) {
    double m = dom.dp(dom.elnode(1, e));
    for (int k = 2; k <= dom.i34(e); ++k) {
      const double d = dom.dp(dom.elnode(k, e));
      if (d < m) m = d;
    }
    dom.dpe(e) = m;
  }
}

}  // namespace korvel
