// Linear interpolation of several quantities in the vertical, from a column of levels to one
// target height.
#pragma once

namespace korvel {

// Interpolates the nc quantities sint(1..nc, l) given at the increasing level heights zr(l),
// l = k1..k2, to the height zt, into sout(1..nc). sint is a (nmax1, levels) table stored
// quantity first ((i, l) at [(l-1) * nmax1 + (i-1)]); zr(l) is at [l-1]; nmax2, the second
// extent of sint, is not used. k0 is a first guess of the level below zt.
//   zt < zr(k1): ibelow = 1 and the values at k1;
//   otherwise ibelow = 0: the values at k1 when zt = zr(k1), at k2 when zt >= zr(k2), else
//   between levels l and l+1, the first with zr(l) <= zt <= zr(l+1), searched over k1..k2-1
//   when k0 lies outside [k1, k2], over k1..k0-1 when zr(k0) > zt, else over k0..k2-1.
// Stops the run with "k1>k2 in vinter()" when k2 < k1, and with "Failed to find a level in
// vinter():", the level found (0 for none), zt and zr(k1..k2) when no level brackets zt or the
// one found has zero thickness.
void vinter(int nmax1, int nmax2, int nc, double zt, int k1, int k2, int k0, const double* zr,
            const double* sint, double* sout, int& ibelow);

}  // namespace korvel
