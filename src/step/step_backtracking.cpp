// Momentum advection by backtracking: for every wet resident side and level the path of the
// parcel is traced back over the step and the velocity at its foot becomes the advected side
// velocity (btrack_side), with the velocity bounds of the foot prism; paths that leave the
// process are finished by the processes that hold them. The over/undershoot correction (ELAD)
// follows when inter_mom is not 0.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "backtrack/btrack.hpp"
#include "backtrack/inter_btrack.hpp"
#include "numerics/frames.hpp"
#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/text_reader.hpp"
#include "runtime/units.hpp"
#include "state/backtrack_state.hpp"
#include "state/boundary_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/momentum_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

// A progress line of process 0 (a free-format record of the items).
template <class... A>
void progress(const A&... items) {
  if (par.myrank == 0) mirror_ff(items...);
}

// The record queue and the three scratch arrays: created once for the run. Every entry a step
// reads is written by that step first (the foot bounds of each wet side level by the tracking
// or its exchange, the correction's arrays by each sweep), so they need no reset.
void prepare_work() {
  const int nvrt = vgrid.nvrt, nsa = dom.nsa;
  if (!stp.bt_created) {
    alloc_or_abort("MAIN: fail to allocate swild98 (3.2)", [&] {
      stp.elad_excess.resize(2, nvrt, nsa);
      stp.elad_work.resize(2, nvrt, nsa);
      stp.vel_bounds.resize(4, nvrt, nsa);
      stp.bt_queue.resize(static_cast<std::size_t>(std::max(btk.mxnbt, 1)));
    });
    stp.bt_created = true;
  }
}

// Number of sub-steps of level k of side j from the velocity gradient of its elements (the
// bounds alone when they leave no choice).
int substeps(int j, int k, int nsub_min, int nsub_max) {
  if (nsub_min == nsub_max) {
    if (dom.isdel(1, j) <= 0 && dom.isdel(2, j) <= 0) parallel_abort("Impossible 77");
    return nsub_min;
  }
  double sum = 0.0;
  int count = 0;
  for (int l = 1; l <= 2; ++l) {
    const int ie = dom.isdel(l, j);
    if (ie <= 0) continue;
    ++count;
    double ux = 0, uy = 0, vx = 0, vy = 0;
    for (int m = 1; m <= dom.i34(ie); ++m) {
      const int nd = dom.elnode(m, ie);
      ux += fld.uu_node(k, nd) * geo.shape_deriv_e(m, 1, ie);
      uy += fld.uu_node(k, nd) * geo.shape_deriv_e(m, 2, ie);
      vx += fld.vv_node(k, nd) * geo.shape_deriv_e(m, 1, ie);
      vy += fld.vv_node(k, nd) * geo.shape_deriv_e(m, 2, ie);
    }
    sum += std::sqrt(ux * ux + uy * uy + vx * vx + vy * vy) * param.dt;
  }
  if (count == 0) parallel_abort("Impossible 77");
  return std::max(nsub_min, std::min(nsub_max, 4 * static_cast<int>(sum / count)));
}

// Stores the foot values of side level (k, j).
void store(int j, int k, int mode, double u, double v, const double* result) {
  const bool test = param.ibtrack_test == 1;
  if (mode != 0) {
    mom.btrack_side(1, k, j) = u;
    mom.btrack_side(2, k, j) = v;
  } else {
    mom.btrack_side(1, k, j) = fld.su2(k, j);
    mom.btrack_side(2, k, j) = fld.sv2(k, j);
  }
  if (!test) {
    for (int i = 1; i <= 4; ++i) stp.vel_bounds(i, k, j) = result[i - 1];
  } else {
    stp.tsd(k, j) = result[0];
    stp.vel_bounds(1, k, j) = result[1];
    stp.vel_bounds(2, k, j) = result[2];
  }
}

// Backtracking test: at the first step the tracer of "temp.ic" (its first two lines passed
// over, then per global node an integer and x, y, value) at every level; every step the
// solid-body rotation, no elevation, and the side means of tracer 1 as the side values.
void btrack_test_flow() {
  const int nvrt = vgrid.nvrt;
  if (run.iths == run.it - 1) {
    TextReader r("temp.ic");
    r.skip_lines(2, "the two header lines");
    for (int i = 1; i <= grd.np_global; ++i) {
      int num = 0;
      double xx = 0.0, yy = 0.0, val = 0.0;
      r.read(num, xx, yy, val);
      if (!std::isfinite(val)) r.fail("a finite tracer value for node " + std::to_string(i));
      int ip = 0;
      if (dom.node_local(i, ip))
        for (int k = 1; k <= nvrt; ++k) fld.tr_nd0(1, k, ip) = val;
    }
    for (int ip = 1; ip <= dom.npa; ++ip)
      for (int k = 1; k <= nvrt; ++k) fld.tr_nd(1, k, ip) = fld.tr_nd0(1, k, ip);
  }
  // The side values are those of this step's tracer (the step's scratch is reset every step).
  for (int j = 1; j <= dom.nsa; ++j)
    for (int k = 1; k <= nvrt; ++k)
      stp.tsd(k, j) =
          0.5 * (fld.tr_nd(1, k, dom.isidenode(1, j)) + fld.tr_nd(1, k, dom.isidenode(2, j)));
  impose_btrack_test_rotation();
}

}  // namespace

void impose_btrack_test_rotation() {
  constexpr double omega = 0.0020943951023931952;  // one turn in 3000 s [s-1]
  const int nvrt = vgrid.nvrt;
  fld.eta1.fill(0.0);
  fld.eta2.fill(0.0);
  fld.we.fill(0.0);
  for (int j = 1; j <= dom.nsa; ++j)
    for (int k = 1; k <= nvrt; ++k) {
      fld.su2(k, j) = -omega * dom.ycj(j);
      fld.sv2(k, j) = omega * dom.xcj(j);
    }
  for (int i = 1; i <= dom.npa; ++i)
    for (int k = 1; k <= nvrt; ++k) {
      fld.uu_node(k, i) = -omega * dom.y(i);
      fld.vv_node(k, i) = omega * dom.x(i);
      fld.vertical_velocity(k, i) = 0.0;
    }
}

void step_elad_correction() {
  for (int sweep = 1; sweep <= 15; ++sweep) step_elad_sweep(sweep);
}

void step_elad_sweep(int sweep) {
  const int nvrt = vgrid.nvrt;
  {
    stp.elad_excess.fill(0.0);
    double emax = -DBL_MAX;
    for (int j = 1; j <= dom.nsa; ++j) {
      if (lev.idry_s(j) == 1) continue;
      for (int k = lev.side_bottom(j); k <= nvrt; ++k) {
        const double u = mom.btrack_side(1, k, j), v = mom.btrack_side(2, k, j);
        stp.elad_excess(1, k, j) = std::max(0.0, u - stp.vel_bounds(1, k, j)) +
                                   std::min(0.0, u - stp.vel_bounds(2, k, j));
        stp.elad_excess(2, k, j) = std::max(0.0, v - stp.vel_bounds(3, k, j)) +
                                   std::min(0.0, v - stp.vel_bounds(4, k, j));
      }
    }
    for (int j = 1; j <= dom.nsa; ++j)
      for (int k = 1; k <= nvrt; ++k)
        for (int c = 1; c <= 2; ++c) emax = std::max(emax, std::abs(stp.elad_excess(c, k, j)));
    for (int j = 1; j <= dom.nsa; ++j)
      for (int k = 1; k <= nvrt; ++k)
        for (int c = 1; c <= 2; ++c) stp.elad_work(c, k, j) = mom.btrack_side(c, k, j);
    double gmax = emax;
    if (par.nproc > 1)
      mpi_check(MPI_Allreduce(&emax, &gmax, 1, par.rtype, MPI_MAX, par.comm),
                "MAIN: allreduce elad_max");
    progress("ELAD, max over/undershoot=", static_cast<float>(gmax), sweep);

    for (int j = 1; j <= dom.ns; ++j) {
      if (lev.idry_s(j) == 1) continue;
      int nbr[4];
      int nn = 0;
      if (dom.isdel(2, j) != 0) {
        if (lev.idry_e(dom.isdel(2, j)) == 1) continue;
        for (int l = 1; l <= 4; ++l) nbr[l - 1] = geo.side_nbr(l, j);
        nn = 4;
      } else {
        const int ie = dom.isdel(1, j), n = dom.i34(ie);
        int p = 0;
        for (int l = 1; l <= n; ++l)
          if (dom.elside(l, ie) == j) p = l;
        nbr[0] = dom.elside(pos.cycle_next(1, p, n), ie);
        nbr[1] = dom.elside(pos.cycle_next(n - 1, p, n), ie);
        nn = 2;
      }
      for (int k = lev.side_bottom(j); k <= nvrt; ++k)
        for (int c = 1; c <= 2; ++c) {
          double s = 0.0;
          for (int l = 0; l < nn; ++l)
            s += stp.elad_excess(c, std::max(k, lev.side_bottom(nbr[l])), nbr[l]);
          stp.elad_work(c, k, j) =
              mom.btrack_side(c, k, j) + (s - nn * stp.elad_excess(c, k, j)) * 0.125;
        }
    }
    exchange_s3d_2(stp.elad_work);
    for (int j = 1; j <= dom.nsa; ++j)
      for (int k = 1; k <= nvrt; ++k)
        for (int c = 1; c <= 2; ++c) mom.btrack_side(c, k, j) = stp.elad_work(c, k, j);
  }
}

void step_backtracking() {
  const int nvrt = vgrid.nvrt;
  const double dt = param.dt;
  const bool test = param.ibtrack_test == 1;
  prepare_work();
  if (test) btrack_test_flow();
  const int nsub_max = static_cast<int>(std::max(1.0, dt / param.dtb_min));
  const int nsub_min = static_cast<int>(std::max(1.0, dt / param.dtb_max));
  int nbtrk = 0;
  for (int j = 1; j <= dom.ns; ++j)
    for (int k = 1; k <= nvrt; ++k) {
      mom.btrack_side(1, k, j) = fld.su2(k, j);
      mom.btrack_side(2, k, j) = fld.sv2(k, j);
    }

  double result[4];
  for (int j = 1; j <= dom.ns; ++j) {
    if (lev.idry_s(j) == 1) continue;
    const int kbs = lev.side_bottom(j);
    int ie0 = 0;
    for (int l = 1; l <= 2 && ie0 == 0; ++l) {
      const int ie = dom.isdel(l, j);
      if (ie != 0 && lev.idry_e(ie) == 0) ie0 = ie;
    }
    if (ie0 <= 0)
      abort_ff("MAIN: btrack finds no init. element (2):", dom.iplg(dom.isidenode(1, j)),
               dom.iplg(dom.isidenode(2, j)));
    const double origin[3] = {dom.xcj(j), dom.ycj(j), dom.zcj(j)};
    const double* frame = geo.pframe.ptr(1, 1, dom.isidenode(1, j));
    const int na = dom.isidenode(1, j), nb = dom.isidenode(2, j);
    const int mode = std::min(mom.iadv(na), mom.iadv(nb));
    const int bnd_flag = bnd.isbs(j) != 0 ? 1 : 0;
    double xl = 0.0, yl = 0.0;
    if (param.ics == 2) {
      double zl;
      project_pt("g2l", dom.xctr(ie0), dom.yctr(ie0), dom.zctr(ie0), origin, frame, xl, yl, zl);
    }
    for (int k = kbs; k <= nvrt; ++k) {
      double x = param.ics == 1 ? dom.xcj(j) : 0.0, y = param.ics == 1 ? dom.ycj(j) : 0.0;
      double z = lev.zcor_side(k, j);
      double u = fld.su2(k, j), v = fld.sv2(k, j);
      double w = 0.5 * (fld.vertical_velocity(k, na) + fld.vertical_velocity(k, nb));
      if (param.velmin_btrack >= std::sqrt(u * u + v * v)) {
        stp.vel_bounds(1, k, j) = u;
        stp.vel_bounds(2, k, j) = u;
        stp.vel_bounds(3, k, j) = v;
        stp.vel_bounds(4, k, j) = v;
        if (test) {
          stp.vel_bounds(1, k, j) = stp.tsd(k, j);
          stp.vel_bounds(2, k, j) = stp.tsd(k, j);
        }
        continue;
      }
      const int nsub = substeps(j, k, nsub_min, nsub_max);
      const double dtb = dt / nsub;
      const double b = param.btrack_nudge;
      if (param.ics == 1) {
        x = b * dom.xctr(ie0) + (1 - b) * x;
        y = b * dom.yctr(ie0) + (1 - b) * y;
      } else {
        x = b * xl + (1 - b) * x;
        y = b * yl + (1 - b) * y;
      }
      double time_rm = dt, time_rm2 = -99.0, aux = 0.0;
      int elem = ie0, level = k;
      bool left = false;
      btrack(2, dom.islg(j), bnd_flag, k, mode, origin, frame, dtb, aux, time_rm, time_rm2, u, v,
             w, elem, level, x, y, z, result, left);
      if (!left) {
        store(j, k, mode, u, v, result);
        continue;
      }
      if (++nbtrk > btk.mxnbt) parallel_abort("MAIN: nbtrk > mxnbt");
      bt_type& r = stp.bt_queue[static_cast<std::size_t>(nbtrk - 1)];
      r = bt_type();
      r.rank = par.myrank;
      r.start_kind = 2;
      r.start_gid = dom.islg(j);
      r.bnd_flag = bnd_flag;
      r.start_level = k;
      r.adv_mode = mode;
      r.elem_gid = dom.ielg(elem);
      r.level = level;
      r.dtb = dtb;
      r.aux = aux;
      r.time_rm = time_rm;
      r.time_rm2 = time_rm2;
      r.vel[0] = u, r.vel[1] = v, r.vel[2] = w;
      r.xyz[0] = x, r.xyz[1] = y, r.xyz[2] = z;
      std::copy(origin, origin + 3, r.origin);
      std::copy(frame, frame + 9, r.frame);
    }
  }

  if (par.nproc >= 2) {
    const int lbt = nbtrk != 0 ? 1 : 0;
    int lbtgb = 0;
    mpi_check(MPI_Allreduce(&lbt, &lbtgb, 1, MPI_INT, MPI_LOR, par.comm), "MAIN: allreduce lbtgb");
    if (lbtgb != 0) {
      progress("starting inter-subdomain btrack");
      inter_btrack(run.it, nbtrk, stp.bt_queue.data());
      progress("done inter-subdomain btrack");
    }
    for (int i = 0; i < nbtrk; ++i) {
      const bt_type& r = stp.bt_queue[static_cast<std::size_t>(i)];
      if (r.rank != par.myrank) parallel_abort("MAIN: not right rank");
      if (r.start_kind != 2) parallel_abort("MAIN: interbtrack node/side/element index wrong");
      const llist_type& h = dom.isgl(r.start_gid);
      if (h.rank != par.myrank || h.id == 0)
        abort_ff("MAIN: not my side:", h.rank, r.start_kind, r.start_gid, r.start_level,
                 r.adv_mode, r.elem_gid, r.level, r.aux, r.time_rm, r.vel[0], r.vel[1], r.vel[2],
                 r.result[0], r.result[1], r.result[2], r.result[3]);
      store(h.id, r.start_level, r.adv_mode, r.vel[0], r.vel[1], r.result);
    }
  }

  // The foot bounds of the ghost sides are read only by the correction.
  exchange_s3d_4(mom.btrack_side);
  if (param.inter_mom != 0) exchange_s3d_4(stp.vel_bounds);
  if (test) exchange_s3dw(stp.tsd);
  if (param.inter_mom != 0) step_elad_correction();
  progress("done backtracking");
}

}  // namespace korvel
