/*
 * Brings a column of quantities to one height by copying a level or blending two neighbours.
 * Heights at or beyond the ends are settled first, so the search covers interior ones only, and
 * the guess k0 merely shortens it. A NaN height fails every comparison and ends in no_level.
 */
#include "numerics/vinter.hpp"

#include <cassert>
#include <string>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "state/parallel_state.hpp"

namespace korvel {

namespace {

// The values of level l.
void copy_level(int nmax1, int nc, int l, const double* sint, double* sout) {
  for (int i = 0; i < nc; ++i) sout[i] = sint[(l - 1) * nmax1 + i];
}

[[noreturn]] void no_level(int l, double zt, int k1, int k2, const double* zr) {
  std::string m = ff("Failed to find a level in vinter():", l, zt);
  for (int k = k1; k <= k2 && m.size() <= 2000; ++k) m += ff(zr[k - 1]);
  par.errmsg = m.substr(0, 2000);
  parallel_abort(par.errmsg);
}

}  // namespace

void vinter(int nmax1, int /*nmax2*/, int nc, double zt, int k1, int k2, int k0,
            const double* zr, const double* sint, double* sout, int& ibelow) {
  assert(nc <= nmax1 && "vinter: more quantities than the leading extent");
  if (k2 < k1) parallel_abort("k1>k2 in vinter()");
  if (zt < zr[k1 - 1]) {
    ibelow = 1;
    copy_level(nmax1, nc, k1, sint, sout);
    return;
  }
  ibelow = 0;
  if (zt == zr[k1 - 1]) {
    copy_level(nmax1, nc, k1, sint, sout);
    return;
  }
  if (zt >= zr[k2 - 1]) {
    copy_level(nmax1, nc, k2, sint, sout);
    return;
  }
  // k0 = k2 cannot leave an empty range: zt is below zr(k2) here, so the search turns to k1..k2-1.
  int first = k0, last = k2 - 1;
  if (k0 < k1 || k0 > k2) {
    first = k1;
  } else if (zr[k0 - 1] > zt) {
    first = k1;
    last = k0 - 1;
  }
  int l = 0;
  for (int k = first; k <= last; ++k) {
    if (zr[k - 1] <= zt && zt <= zr[k]) {
      l = k;
      break;
    }
  }
  // The l == 0 test must come first, because zr[l - 1] would then lie before the column.
  if (l == 0 || zr[l] == zr[l - 1]) no_level(l, zt, k1, k2, zr);
  // Heights -10 and -6 with zt = -9 give r = 0.25: three quarters of the lower level, one quarter
  // of the upper.
  const double r = (zt - zr[l - 1]) / (zr[l] - zr[l - 1]);
  for (int i = 0; i < nc; ++i)
    sout[i] = sint[(l - 1) * nmax1 + i] * (1.0 - r) + sint[l * nmax1 + i] * r;
}

}  // namespace korvel
