// The frame of the implicit-vertical transport: the arrays of the call, the wet/dry flags and
// tracers of both ghost tiers, the side fluxes, the per-element upwind decision, then the
// horizontal branch, the vertical phase, the closing exchange and the diffusion warning.
#include "transport/trans_imp.hpp"

#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "transport/transport_common.hpp"
#include "transport/weno_advection.hpp"

namespace korvel {

TransImpOptions trans_imp_options;

namespace {

TransImpWork g_work;

// The arrays of the call in their shapes (a new shape is zeroed).
void shape_work(int ntr) {
  const int nvrt = vgrid.nvrt;
  TransImpWork& w = g_work;
  shape_scratch_array(w.tr_el_old, ntr, nvrt, Dim(0, dom.nea));
  shape_scratch_array(w.side_flux, nvrt, dom.nsa);
  shape_scratch_array(w.side_tr_flux, ntr, nvrt, dom.ns);
  shape_scratch_array(w.side_ratio, ntr, nvrt, dom.nsa);
  shape_scratch_array(w.upwind_elem, dom.nea);
  shape_scratch_array(w.own_time, ntr, nvrt, dom.ne);
  shape_scratch_array(w.closure, ntr, nvrt, dom.ne);
  alloc_or_abort("Transport: fail to allocate", [&] {
    w.tr_new.assign(static_cast<std::size_t>(ntr), 0.0);
    w.tr_out.assign(static_cast<std::size_t>(ntr), 0.0);
  });
}

}  // namespace

TransImpWork& trans_imp_prepare(int ntracers) {
  TransImpWork& w = g_work;
  shape_work(ntracers);
  for (int ie = 1; ie <= dom.ne; ++ie) lev.idry_e_2t(ie) = lev.idry_e(ie);
  exchange_e2di_2t(lev.idry_e_2t);
  exchange_e3d_2t_tr(fld.tr_el);
  transport_side_fluxes(w.side_flux);
  set_upwind_elements(w.upwind_elem);
  w.own_time.fill(0.0);
  w.own_time_set = false;
  return w;
}

void trans_imp(const int& it, const bool& /*use_tvd*/, const int& ntracers, double& diff_number) {
  const int ntr = ntracers;
  TransImpWork& w = trans_imp_prepare(ntr);

  if (param.itr_met == 4) {
    trans_imp_weno(it, ntr, w.side_flux, w.upwind_elem, w.tr_el_old, &w.own_time);
    w.own_time_set = true;
  } else {
    trans_imp_tvd_horizontal(it, ntr, w);
  }

  trans_imp_vertical(it, ntr, w, diff_number);
  exchange_e3d_2t_tr(fld.tr_el);
  if (diff_number > 0.5) warn_line(ff("TRAN_IMP, diffusion # exceeds 0.5:", it, diff_number));
}

}  // namespace korvel
