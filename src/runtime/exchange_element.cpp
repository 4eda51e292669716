/*
 * Refreshes element arrays by handing exchange_run the kind, a message tag, the routine name and
 * one buffer as both source and target. The tag is the same in both overloads of a kind and
 * differs between kinds, so processes may mix the two forms while messages of different kinds stay
 * apart. Neighbouring processes must reach the same call, since the run waits for their messages.
 */
#include "runtime/exchange.hpp"

#include "runtime/abort.hpp"
#include "runtime/exchange_common.hpp"
#include "state/msgp_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"

namespace korvel {

void exchange_e2d(Array<double, 1>& a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.e2d, 10, "exchange_e2d", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_e2d(double* a) {
  if (par.nproc == 1) return;
  // The two -1 values switch off the size and layout tests, as a bare pointer carries no extents.
  exchange_run(msgp.e2d, 10, "exchange_e2d", a, a, -1, -1);
}

void exchange_e2di(Array<int, 1>& a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.e2di, 41, "exchange_e2di", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_e2di(int* a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.e2di, 41, "exchange_e2di", a, a, -1, -1);
}

void exchange_e3dw(Array<double, 2>& a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.e3dw, 11, "exchange_e3dw", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_e3dw(double* a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.e3dw, 11, "exchange_e3dw", a, a, -1, -1);
}

void exchange_e3d_tr2(Array<double, 3>& a) {
  if (par.nproc == 1) return;
  // ntracers has to agree between processes, or one would return while its neighbour waits for a
  // message.
  if (param.ntracers < 1) return;
  exchange_run(msgp.e3d_tr2, 14, "exchange_e3d_tr2", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_e3d_tr2(double* a) {
  if (par.nproc == 1) return;
  if (param.ntracers < 1) return;
  exchange_run(msgp.e3d_tr2, 14, "exchange_e3d_tr2", a, a, -1, -1);
}

void exchange_e3d_2(Array<double, 3>& a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.e3d_2, 13, "exchange_e3d_2", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_e3d_2(double* a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.e3d_2, 13, "exchange_e3d_2", a, a, -1, -1);
}

void exchange_e2di_2t(Array<int, 1>& a) {
  if (par.nproc == 1) return;
  // A one-dimensional array has no leading extents, so leading_extent gives 1 and the kind's block
  // must be 1 too.
  exchange_run(msgp.e2di_2t, 17, "exchange_e2di_2t", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_e2di_2t(int* a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.e2di_2t, 17, "exchange_e2di_2t", a, a, -1, -1);
}

void exchange_e3d_2t_tr(Array<double, 3>& a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.e3d_2t_tr, 18, "exchange_e3d_2t_tr", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_e3d_2t_tr(double* a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.e3d_2t_tr, 18, "exchange_e3d_2t_tr", a, a, -1, -1);
}

}  // namespace korvel
