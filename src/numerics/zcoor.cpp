/*
 * Computes the level heights of one node's water column from its depth, surface elevation and
 * vertical grid. zcoor collects the node's values from the shared state; zcoor_column works from
 * its arguments and refuses a dry node before it writes any height. Bed and surface are set
 * directly instead of through the sigma formulas, so they carry no rounding from them.
 */
#include "numerics/zcoor.hpp"

#include <algorithm>

#include "numerics/levels.hpp"
#include "runtime/abort.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

void zcoor_column(int itag, const ZcoorNode& node, double h0, const VgridState& vg, int& kbpl,
                  double* ztmp) {
  const double H = node.depth;
  const double eta = node.eta;
  const int nvrt = vg.nvrt;
  // ztmp is the column of levels 1..nvrt: level k at ztmp[k - 1].
  double* z = ztmp - 1;

  // Equality counts as dry; a NaN total depth is refused below, never written.
  if (h0 >= H + eta) abort_ff("ZCOOR: dry location:", H, eta, itag);

  if (vg.ivcor == 2) {
    const int kz = vg.kz;
    // The S levels span only the top h_s of a deeper node: H = 60 with h_s = 50 gives hmod = 50,
    // and Z levels cover the rest.
    const double hmod = std::min(H, vg.h_s);
    z[kz] = -hmod;
    z[nvrt] = eta;
    if (hmod <= vg.h_c) {
      // Shallow node: plain sigma levels.
      for (int k = kz + 1; k <= nvrt - 1; ++k) {
        const double s = vg.sigma(k - kz + 1);
        z[k] = s * (hmod + eta) + eta;
      }
    } else {
      // The threshold uses the full depth H, not the clipped hmod.
      if (eta <= -vg.h_c - (H - vg.h_c) * vg.theta_f / vg.sinh_theta_f)
        abort_ff("ZCOOR: Pls choose a larger h_c:", eta, vg.h_c, itag);
      for (int k = kz + 1; k <= nvrt - 1; ++k) {
        const int m = k - kz + 1;
        const double s = vg.sigma(m);
        z[k] = eta * (1 + s) + vg.h_c * s + (hmod - vg.h_c) * vg.sigma_stretch(m);
      }
    }

    if (H <= vg.h_s) {
      kbpl = kz;
      return;
    }
    kbpl = 0;
    for (int k = 1; k <= kz - 1; ++k) {
      // The upper bound is strict, so the bed stays below the next Z level. Levels at -100 and -50
      // with H = 60 pick the one at -100, which is then moved up to -60.
      if (vg.ztot(k) <= -H && -H < vg.ztot(k + 1)) {
        kbpl = k;
        break;
      }
    }
    if (kbpl == 0) abort_ff("ZCOOR: Cannot find a bottom level:", H, itag);
    z[kbpl] = -H;
    for (int k = kbpl + 1; k <= kz - 1; ++k) z[k] = vg.ztot(k);
    return;
  }

  if (vg.ivcor == 1) {
    kbpl = node.node_bottom;
    const double* s = node.sigma - 1;
    for (int k = kbpl + 1; k <= nvrt - 1; ++k) z[k] = (H + eta) * s[k] + eta;
    z[kbpl] = -H;
    z[nvrt] = eta;
    return;
  }

  parallel_abort("ZCOOR: unknown z-coor.");
}

void zcoor(int itag, int inode, int& kbpl, double* ztmp) {
  const LevelsState& L = lev;
  ZcoorNode n;
  n.depth = dom.dp(inode);
  n.eta = fld.eta2(inode);
  // The other grid kind leaves sigma and node_bottom at their defaults, which zcoor_column does
  // not read there.
  if (vgrid.ivcor == 1) {
    n.sigma = L.sigma_node.ptr(1, inode);
    n.node_bottom = L.node_bottom(inode);
  }
  zcoor_column(itag, n, param.h0, vgrid, kbpl, ztmp);
}

}  // namespace korvel
