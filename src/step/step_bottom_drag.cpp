// Bottom drag of every step: the log law over the bottom layer (bfric 1) or the Manning formula
// (bfric -1) at the nodes, and side means of the wet sides.
#include <algorithm>
#include <cmath>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/mixing_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

// Log law over the bottom layer of node i, or |roughness| where it is not positive.
double log_law_drag(int i) {
  const double z0 = mix.roughness(i);
  if (z0 <= 0.0) return std::abs(z0);
  const int kb = lev.node_bottom(i);
  const double t = lev.zcor(kb + 1, i) - lev.zcor(kb, i);
  const double dzb = std::max(param.dzb_min, t);
  if (z0 >= dzb)
    abort_ff("MAIN: dzb_min <= roughness at node ", dom.iplg(i), param.dzb_min, z0);
  const double l = 2.5 * std::log(dzb / z0);
  double cd = 1.0 / (l * l);
  if (param.dzb_decay != 0.0 && dzb > t) cd *= std::exp(param.dzb_decay * (1.0 - t / dzb));
  return cd;
}

}  // namespace

void step_bottom_drag() {
  const int npa = dom.npa;
  mix.bottom_drag_coef.fill(0.0);
  mix.bottom_drag_coef_side.fill(0.0);
  if (param.bfric == 1) {
    for (int i = 1; i <= npa; ++i)
      if (lev.idry(i) != 1) mix.bottom_drag_coef(i) = log_law_drag(i);
    if (run.it == run.iths + 1 && npa > 0) {
      const double* c = mix.bottom_drag_coef.data();
      const auto mm = std::minmax_element(c, c + npa);
      warn_line(ff("Cd min/max at 1st step= ", *mm.first, *mm.second));
    }
  } else {
    // Manning: the exponent is the single-precision 0.333.
    const double expo = static_cast<double>(0.333f);
    for (int i = 1; i <= npa; ++i) {
      if (lev.idry(i) == 1) continue;
      const double h = std::max(param.hmin_man, dom.dp(i) + fld.eta2(i));
      mix.bottom_drag_coef(i) = 9.81 * mix.manning_n(i) * mix.manning_n(i) / std::pow(h, expo);
    }
  }
  for (int j = 1; j <= dom.nsa; ++j)
    if (lev.idry_s(j) != 1)
      mix.bottom_drag_coef_side(j) =
          (mix.bottom_drag_coef(dom.isidenode(1, j)) + mix.bottom_drag_coef(dom.isidenode(2, j))) /
          2;
}

}  // namespace korvel
