/*
 * Follows a point backwards in time along the flow and returns its foot: position, element, level
 * and the velocity there. btrack divides the remaining time into Euler or midpoint sub-steps; each
 * goes through the lambda walk to quicksearch, whose status tells whether to go on, end, or return
 * with left set. In that last case time_rm and time_rm2 carry the unfinished time, so that a
 * further call can resume. Once the time is used up, foot_values fills result and krige may
 * replace the velocity. One static scratch object serves all calls, so two calls must not overlap.
 */
#include "backtrack/btrack.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "backtrack/quicksearch.hpp"
#include "numerics/frames.hpp"
#include "numerics/kriging_covar.hpp"
#include "runtime/abort.hpp"
#include "state/fields_state.hpp"
#include "state/kriging_state.hpp"
#include "state/levels_state.hpp"
#include "state/momentum_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

// Scratch of the tracking, sized once for the run's nvrt and largest kriging zone.
struct BtrackScratch {
  std::vector<double> ztmp;  // (nvrt) level heights at the walk's point
  std::vector<double> vals;  // (mnei_kr + 3, 3) kriging node values, then coefficients
  // For each of the three fields, one weight per zone node, then the constant, x and y terms of a
  // linear trend.
  std::vector<double> coef;  // (mnei_kr + 3, 3)

  // Only grows the arrays. coef needs no test of its own, as it is resized together with vals.
  // With mnei_kr = 10, each of the two holds 3 * 13 = 39 values.
  void fit() {
    const std::size_t nz = static_cast<std::size_t>(std::max(vgrid.nvrt, 1));
    const std::size_t nk = 3 * static_cast<std::size_t>(std::max(krig.mnei_kr, 0) + 3);
    if (ztmp.size() < nz || vals.size() < nk)
      alloc_or_abort("BTRACK: scratch allocation failure", [&] {
        ztmp.resize(std::max(ztmp.size(), nz));
        vals.resize(std::max(vals.size(), nk));
        coef.resize(std::max(coef.size(), nk));
      });
  }
};

BtrackScratch& scratch() {
  static BtrackScratch s;
  s.fit();
  return s;
}

double speed(double u, double v) { return std::sqrt(u * u + v * v); }

// Extrema (or, in the test mode, the tracer and its extrema) of the foot prism.
void foot_values(int ie, int k, const WalkResult& wr, double* result) {
  // Level k is the top of the prism and k - 1 its bottom. The test mode fills three entries of
  // result, the normal mode four.
  const int n = dom.i34(ie);
  const double big = DBL_MAX;
  if (param.ibtrack_test == 1) {
    double tmax = -big, tmin = big, t = 0.0;
    for (int j = 1; j <= n; ++j) {
      const int nd = dom.elnode(j, ie);
      const double a = fld.tr_nd(1, k, nd), b = fld.tr_nd(1, k - 1, nd);
      // zrat is measured downwards from level k: with a = 10 at the top, b = 6 below and zrat =
      // 0.25, the node gives 9. The weights arco then combine the nodes of the element.
      t += wr.arco[j - 1] * ((1.0 - wr.zrat) * a + wr.zrat * b);
      tmax = std::max({tmax, a, b});
      tmin = std::min({tmin, a, b});
    }
    result[0] = t;
    result[1] = tmax;
    result[2] = tmin;
    return;
  }
  double umax = -big, umin = big, vmax = -big, vmin = big;
  for (int j = 1; j <= n; ++j) {
    const int nd = dom.elnode(j, ie);
    for (int kk = k - 1; kk <= k; ++kk) {
      umax = std::max(umax, fld.uu_node(kk, nd));
      umin = std::min(umin, fld.uu_node(kk, nd));
      vmax = std::max(vmax, fld.vv_node(kk, nd));
      vmin = std::min(vmin, fld.vv_node(kk, nd));
    }
  }
  result[0] = umax;
  result[1] = umin;
  result[2] = vmax;
  result[3] = vmin;
}

// Kriged velocity (and test tracer) at the foot (x, y) in resident element ie.
void krige(BtrackScratch& s, int ie, int k, double zrat, const double* origin,
           const double* frame, double x, double y, double& u, double& v, double* result) {
  const int zone = mom.krig_zone_e(ie);
  if (zone == 0) abort_ff("Out of Kriging zone:", dom.ielg(ie));
  const int npp = krig.krig_nodes(0, zone);
  // Columns are packed by the size of this zone, not of the largest: with npp = 5 the stride is 8
  // and the third field starts at offset 16. This fits the scratch as long as npp does not exceed
  // mnei_kr.
  const std::size_t ld = static_cast<std::size_t>(npp) + 3;
  auto val = [&](int j, int c) -> double& {
    return s.vals[static_cast<std::size_t>(j - 1) + static_cast<std::size_t>(c - 1) * ld];
  };
  auto co = [&](int i, int c) -> double& {
    return s.coef[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(c - 1) * ld];
  };
  for (int j = 1; j <= npp; ++j) {
    const int m = krig.krig_nodes(j, zone);
    // A dry node counts as zero and is not left out, since the columns of krig_matrix belong to
    // the fixed node list of the zone.
    const bool wet = lev.idry(m) != 1;
    val(j, 1) = wet ? (1.0 - zrat) * fld.uu_node(k, m) + zrat * fld.uu_node(k - 1, m) : 0.0;
    val(j, 2) = wet ? (1.0 - zrat) * fld.vv_node(k, m) + zrat * fld.vv_node(k - 1, m) : 0.0;
    val(j, 3) = wet ? (1.0 - zrat) * fld.tr_nd(1, k, m) + zrat * fld.tr_nd(1, k - 1, m) : 0.0;
  }
  for (int c = 1; c <= 3; ++c)
    for (int i = 1; i <= npp + 3; ++i) {
      double a = 0.0;
      // The coefficients are a plain product with the stored matrix; no system is solved here.
      for (int j = 1; j <= npp; ++j) a += krig.krig_matrix(i, j, zone) * val(j, c);
      co(i, c) = a;
    }

  // Foot and zone nodes in one plane: plane coordinates, or the foot element's frame.
  double xf = x, yf = y;
  const double ctr[3] = {dom.xctr(ie), dom.yctr(ie), dom.zctr(ie)};
  const double* ef = dom.eframe.ptr(1, 1, ie);
  if (param.ics == 2) {
    // The foot is given in the frame of the starting point, so it goes through global coordinates
    // into that of element ie. The nodes are already global and need one projection.
    double gx, gy, gz, zl;
    project_pt("l2g", x, y, 0.0, origin, frame, gx, gy, gz);
    project_pt("g2l", gx, gy, gz, ctr, ef, xf, yf, zl);
  }
  // The trend at the foot; the loop below adds each node's weight times the covariance at its
  // distance.
  u = co(npp + 1, 1) + co(npp + 2, 1) * xf + co(npp + 3, 1) * yf;
  v = co(npp + 1, 2) + co(npp + 2, 2) * xf + co(npp + 3, 2) * yf;
  double t = co(npp + 1, 3) + co(npp + 2, 3) * xf + co(npp + 3, 3) * yf;
  for (int j = 1; j <= npp; ++j) {
    const int m = krig.krig_nodes(j, zone);
    double xn = dom.x(m), yn = dom.y(m);
    if (param.ics == 2) {
      double zl;
      project_pt("g2l", dom.x(m), dom.y(m), dom.z(m), ctr, ef, xn, yn, zl);
    }
    const double c = covar(param.kr_co, std::hypot(xn - xf, yn - yf));
    u += co(j, 1) * c;
    v += co(j, 2) * c;
    t += co(j, 3) * c;
  }
  // Replaces only the tracer value. The extrema behind it come from foot_values, which must have
  // run before.
  if (param.ibtrack_test == 1) result[0] = t;
}

}  // namespace

void btrack(int start_kind, int start_gid, int bnd_flag, int start_level, int adv_mode,
            const double* origin, const double* frame, double dtb, double aux, double& time_rm,
            double& time_rm2, double& u, double& v, double& w, int& elem, int& level, double& x,
            double& y, double& z, double* result, bool& left) {
  (void)start_level;
  BtrackScratch& s = scratch();
  // Early returns leave these zeros in place.
  for (int i = 0; i < 4; ++i) result[i] = 0.0;
  left = false;
  const double dt = param.dt;
  // Remaining time up to this share of the step counts as used up.
  const double tiny = dt * double(1e-6f);
  const double velmin = param.velmin_btrack;
  // Kept as a constant because the Euler loop clears time_rm2 before it needs to know this.
  const bool pending = adv_mode == 2 && time_rm2 > 0.0;
  WalkTag tag;
  tag.start_kind = start_kind;
  tag.start_gid = start_gid;
  WalkResult wr;
  bool ended = false;  // tracking ended at a slow point or a stuck walk
  int pass = 0;

  // Steps against the velocity, hence the minus signs: from 100 at speed 0.5 over 60, the target
  // is 70. quicksearch gets the target in xt, yt, zt, and callers take the same variables as the
  // point reached. Stage 1 is Euler, 2 the half step, 3 the full midpoint step.
  auto walk = [&](int stage, double piece, double xs, double ys, double zs, double uu,
                  double vv, double ww, double& xt, double& yt, double& zt) {
    tag.stage = stage;
    tag.pass = pass;
    xt = xs - piece * uu;
    yt = ys - piece * vv;
    zt = zs - piece * ww;
    quicksearch(tag, origin, frame, piece, xs, ys, zs, elem, level, xt, yt, zt, wr, s.ztmp.data(),
                aux, uu, vv, ww);
  };

  // Euler sub-steps (also the completion of a pending partial midpoint stage).
  if (adv_mode == 0 || adv_mode == 1 || pending) {
    for (;;) {
      ++pass;
      double sub;
      // A piece left from an earlier call is finished first, then marked as used, so that the next
      // pass takes a regular sub-step.
      if (time_rm2 > 0.0) {
        sub = time_rm2;
        time_rm2 = -99.0;
      } else {
        // The last sub-step is cut to fit: dtb = 40 and 100 remaining give 40, 40 and 20.
        sub = std::min(dtb, time_rm);
      }
      if (sub <= 0.0) abort_ff("BTRACK: dtb<=0,", sub, dtb, time_rm, time_rm2, pending, adv_mode);
      double xt, yt, zt;
      walk(1, sub, x, y, z, u, v, w, xt, yt, zt);
      // The point has not been moved yet, so the sub-step can be repeated from its start.
      if (wr.status == 2) {
        time_rm2 = -99.0;
        left = true;
        return;
      }
      x = xt;
      y = yt;
      z = zt;
      // The walk was cut short with wr.trm still to go. With 100 remaining, sub = 40 and trm = 15,
      // the point has used 25: time_rm becomes 75, of which time_rm2 = 15 comes first.
      if (wr.status == 3) {
        if (wr.trm <= 0.0) abort_ff("BTRACK: trm<=0", wr.trm, sub, time_rm);
        time_rm2 = wr.trm;
        time_rm = time_rm - sub + wr.trm;
        left = true;
        return;
      }
      u = wr.uvw[0];
      v = wr.uvw[1];
      w = wr.uvw[2];
      if (speed(u, v) <= velmin || wr.status == 1) {
        ended = true;
        break;
      }
      // A pending piece takes just one pass here; the midpoint loop handles the rest.
      if (pending) {
        time_rm -= sub;
        break;
      }
      time_rm = time_rm - sub + wr.trm;
      if (time_rm <= tiny) break;
    }
  }

  // Two-stage midpoint sub-steps.
  if (!ended && adv_mode == 2 && time_rm >= tiny) {
    double sub = std::min(dtb, time_rm);
    if (sub <= 0.0) abort_ff("BTRACK: dtb<=0 (2a)", sub, dtb, time_rm);
    int iadptive = 0;
    for (;;) {
      ++pass;
      // Both stages start from this point, and a walk may change elem and level, so these are
      // restored before each one.
      const double xs = x, ys = y, zs = z;
      const int elem0 = elem, lev0 = level;
      const double us = u, vs = v, ws = w;
      double xt, yt, zt;
      for (;;) {
        elem = elem0;
        level = lev0;
        walk(2, 0.5 * sub, xs, ys, zs, us, vs, ws, xt, yt, zt);
        if (wr.status == 2) {
          // The half step was shortened to stay within reach, so this status is accepted only on
          // the first try.
          if (iadptive != 0) abort_ff("BTRACK: adp. wrong", iadptive, sub);
          time_rm2 = -99.0;
          left = true;
          return;
        }
        if (wr.status != 3) break;
        if (iadptive >= 5) abort_ff("BTRACK: iadptive>=5:", iadptive, 0.5 * sub, wr.trm);
        if (wr.trm <= 0.0) abort_ff("BTRACK: trm<=0 (2a)", wr.trm, sub);
        // The half step covered 0.5 * sub - trm, so a full step of twice that has its midpoint at
        // the place reached; the factor keeps it just short. With sub = 40 and trm = 5 the new sub
        // is about 29.97, its half just under the 15 covered. At most five such cuts are made.
        sub = (sub - 2.0 * wr.trm) * double(0.999f);
        if (sub <= 0.0) abort_ff("BTRACK: dtb<=0 (2b)", sub, wr.trm);
        ++iadptive;
      }
      u = wr.uvw[0];
      v = wr.uvw[1];
      w = wr.uvw[2];
      iadptive = 0;
      // Too slow or stuck at the midpoint: the midpoint becomes the foot and the full step is
      // dropped.
      if (speed(u, v) <= velmin || wr.status == 1) {
        x = xt;
        y = yt;
        z = zt;
        break;
      }
      elem = elem0;
      level = lev0;
      walk(3, sub, xs, ys, zs, u, v, w, xt, yt, zt);
      if (wr.status == 2) {
        x = xs;
        y = ys;
        z = zs;
        time_rm2 = -99.0;
        left = true;
        return;
      }
      x = xt;
      y = yt;
      z = zt;
      if (wr.status == 3) {
        if (wr.trm <= 0.0) abort_ff("BTRACK: trm<=0 (2b)", wr.trm, sub);
        // u, v and w still hold the midpoint velocity, so a resumed call that gets them back
        // finishes this same line as its pending piece.
        time_rm2 = wr.trm;
        time_rm = time_rm - sub + wr.trm;
        left = true;
        return;
      }
      u = wr.uvw[0];
      v = wr.uvw[1];
      w = wr.uvw[2];
      if (speed(u, v) <= velmin || wr.status == 1) break;
      time_rm -= sub;
      if (time_rm <= tiny) break;
      sub = std::min(dtb, time_rm);
    }
  }

  // For this kind result stays zero and the velocity is that of the last walk.
  if (start_kind == 3) return;
  foot_values(elem, level, wr, result);
  if (bnd_flag != 1 && mom.krig_flag_e(elem) == 1) {
    if (elem > dom.ne) {
      if (speed(u, v) > velmin) {
        // Kriging is done only for resident elements. The time left is small but well above tiny
        // (for dt = 100, 0.01 against 0.0001), so a resumed call still has a positive sub-step to
        // take.
        time_rm = dt * double(1e-4f);
        left = true;
        return;
      }
    } else {
      krige(s, elem, level, wr.zrat, origin, frame, x, y, u, v, result);
    }
  }
  if (wr.zrat < 0.0 || wr.zrat > 1.0) abort_ff("BTRACK: zrat wrong:", level, wr.zrat);
}

}  // namespace korvel
