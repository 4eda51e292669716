// The tracer phase of the step: the heat-budget terms that the transport reads, the transport
// call of the selected scheme, the corrections that follow it, and the closing line of the
// tracer phase, written every step.
#include <algorithm>
#include <cmath>
#include <string>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/air_state.hpp"
#include "state/step_state.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"
#include "step/tracer_phase.hpp"
#include "transport/trans_imp.hpp"
#include "transport/transport.hpp"

namespace korvel {

namespace {

// Shortwave below this depth is not absorbed: both depths of a layer are capped here [m].
constexpr double shortwave_floor = 500.0;

// Mean of a node field over the nodes of element ie.
double node_mean(const Array1<double>& f, int ie) {
  const int n = dom.i34(ie);
  double s = 0.0;
  for (int j = 1; j <= n; ++j) s += f(dom.elnode(j, ie));
  return s / n;
}

[[noreturn]] void depth_stop(int ie, int k, double d_lo, double d_up, double z_top) {
  std::string msg = ff("Depth<0 in upwind transport:", ie, k, d_lo, d_up, z_top);
  for (int l = lev.elem_bottom(ie); l <= vgrid.nvrt && msg.size() < 2000; ++l)
    msg += ff(l, lev.zcor(l, dom.elnode(1, ie)), lev.zcor(l, dom.elnode(2, ie)),
              lev.zcor(l, dom.elnode(3, ie)));
  if (msg.size() > 2000) msg.resize(2000);
  par.errmsg = msg;
  parallel_abort(par.errmsg);
}

// Surface heat flux and absorbed shortwave of tracer 1 in wet element ie.
void element_heat(int ie) {
  const int nvrt = vgrid.nvrt, kb = lev.elem_bottom(ie);
  fld.tr_surface_flux(1, ie) = node_mean(air.total_heat_flux, ie) / param.rho0 / param.shw;
  int wt = air.water_type(dom.elnode(1, ie));
  for (int j = 2; j <= dom.i34(ie); ++j) wt = std::max(wt, air.water_type(dom.elnode(j, ie)));
  ShortwaveBands b;
  if (!shortwave_bands(wt, b)) parallel_abort("Unknown water type (3)");
  const double s = node_mean(air.solar_radiation, ie);
  const double z_top = lev.zcor_elem(nvrt, ie);
  // The radiation at a level surface serves the layers above and below it: each is formed once
  // (the lower depth of a layer is the upper depth of the layer below, the same expression).
  double at_lo = 0.0;
  for (int k = kb + 1; k <= nvrt; ++k) {
    const double d_up = std::min(shortwave_floor, z_top - lev.zcor_elem(k, ie));
    const double d_lo = std::min(shortwave_floor, z_top - lev.zcor_elem(k - 1, ie));
    if (d_up < 0.0 || d_up > d_lo) depth_stop(ie, k, d_lo, d_up, z_top);
    if (k == kb + 1) at_lo = shortwave_at(s, b, d_lo);
    const double at_up = shortwave_at(s, b, d_up);
    const double absorbed = std::max(0.0, at_up - at_lo);
    at_lo = at_up;
    fld.tr_body_source(1, k, ie) = absorbed / param.rho0 / param.shw /
                                   (lev.zcor_elem(k, ie) - lev.zcor_elem(k - 1, ie));
  }
}

// The transport of the selected scheme; returns the largest horizontal diffusion number.
double transport_call() {
  const bool use_tvd = param.itr_met >= 2;
  double diff_number = 0.0;
  switch (param.itr_met) {
    case 1:
    case 2:
      transport(run.it, use_tvd, param.ntracers, diff_number);
      break;
    case 3:
    case 4:
      trans_imp(run.it, use_tvd, param.ntracers, diff_number);
      break;
    default:
      abort_ff("STEP: unknown transport scheme; itr_met =", param.itr_met);
  }
  return diff_number;
}

}  // namespace

bool shortwave_bands(int wt, ShortwaveBands& b) {
  static const ShortwaveBands table[7] = {
      {double(0.58f), double(0.35f), double(23.0f)}, {double(0.62f), double(0.6f), double(20.0f)},
      {double(0.67f), double(1.0f), double(17.0f)},  {double(0.77f), double(1.5f), double(14.0f)},
      {double(0.78f), double(1.4f), double(7.9f)},   {double(0.62f), double(1.5f), double(20.0f)},
      {double(0.8f), double(0.9f), double(2.1f)}};
  if (wt < 1 || wt > 7) return false;
  b = table[wt - 1];
  return true;
}

double shortwave_at(double s, const ShortwaveBands& b, double d) {
  return s * (b.r * std::exp(-d / b.d1) + (1.0 - b.r) * std::exp(-d / b.d2));
}

void tracer_heat_sources() {
  fld.tr_body_source.fill(0.0);
  fld.tr_surface_flux.fill(0.0);
  fld.tr_bottom_flux.fill(0.0);
  if (param.ihconsv == 0) return;
  for (int ie = 1; ie <= dom.nea; ++ie)
    if (lev.idry_e(ie) != 1) element_heat(ie);
}

bool tracers_transported() { return param.ibcc == 0 || param.itransport == 1; }

void step_tracer_transport() {
  tracer_heat_sources();
  if (param.if_source == 1) tracer_point_sources();
  stp.tr_top_export.fill(0.0);
  const double diff_number = transport_call();
  if (par.myrank == 0) mirror_ff("done tracer transport...");
  run.max_diff_number = std::max(run.max_diff_number, diff_number);
  tracer_corrections();
}

void step_tracer_end() {
  if (par.myrank == 0) mirror_ff("done solving transport equation");
}

}  // namespace korvel
