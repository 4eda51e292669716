// Interpolating cubic splines with prescribed end slopes (clamped splines), used for vertical
// profiles: abscissas run from the bottom (point 1) to the surface (point npts).
//
// Arrays are plain contiguous runs of doubles, entry k (1-based in the comments) at [k-1], so
// that a level column such as zcor(kb..nvrt, i) can be passed as it lies in memory.
#pragma once

namespace korvel {

// Sets up the spline through (x(k), y(k)), k = 1..npts, x strictly increasing, with first
// derivatives slope1 at x(1) and slopeN at x(npts): its second derivatives ypp (npts) and its
// first derivatives yp (npts) at the points (yp may be null: then they are not formed). Stops
// the run with "CUBIC_SP: npts<2" or, for two equal neighbouring abscissas, "CUBIC_SP: bottom
// problem:" (first interval), "CUBIC_SP: middle problem:" (an interior one) or "CUBIC_SP:
// surface problem:" (the last one), with the abscissas concerned; a zero pivot of the
// tridiagonal solve stops it with that solver's message.
void cubic_sp(int npts, const double* x, const double* y, double slope1, double slopeN,
              double* ypp, double* yp);

// Evaluates a spline set up by cubic_sp at xout(1..nout) into yout(1..nout). Each abscissa is
// first lowered to at most xmax; mode 0 also raises it to at least xmin; any other mode returns
// y(1) for an abscissa below x(1). xmin > xmax makes every output y(1). An abscissa that then
// lies in no interval of the spline stops the run with "EVAL_CUBIC: Falied to find:".
void eval_cubic(int npts, const double* x, const double* y, const double* ypp, int nout,
                const double* xout, int mode, double xmin, double xmax, double* yout);

// cubic_sp into scratch arrays of its own, then eval_cubic.
void cubic_interp(int npts, const double* x, const double* y, double slope1, double slopeN,
                  int nout, const double* xout, int mode, double xmin, double xmax,
                  double* yout);

}  // namespace korvel
