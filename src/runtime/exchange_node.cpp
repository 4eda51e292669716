/*
 * Refreshes node arrays, either one at a time through exchange_run or three together through
 * exchange_run_parts. In both the same buffer is sent from and received into, and the call returns
 * only after its receives and sends have completed. Each kind has its own tag, shared by its
 * overloads, and neighbours must make the same calls in the same order.
 */
#include "runtime/exchange.hpp"

#include "runtime/abort.hpp"
#include "runtime/exchange_common.hpp"
#include "state/msgp_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"

namespace korvel {

void exchange_p2d(Array<double, 1>& a) {
  // Leaving here comes before the check that the kind is built, so a single-process run needs no
  // kinds set up.
  if (par.nproc == 1) return;
  exchange_run(msgp.p2d, 20, "exchange_p2d", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_p2d(double* a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.p2d, 20, "exchange_p2d", a, a, -1, -1);
}

void exchange_p3dw(Array<double, 2>& a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.p3dw, 21, "exchange_p3dw", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_p3dw(double* a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.p3dw, 21, "exchange_p3dw", a, a, -1, -1);
}
// With 4 neighbours and no zero counts this posts 12 receives, then 12 sends. All three parts use
// one tag, so the messages from a neighbour are told apart by order alone and each process must
// pass its arrays in the same order. The arrays must be distinct, as their receives are open at
// the same time.
void exchange_p3dw(Array<double, 2>& a, Array<double, 2>& b, Array<double, 2>& c) {
  if (par.nproc == 1) return;
  const ExchangePart parts[3] = {
      {&msgp.p3dw, 21, "exchange_p3dw", a.data(), a.size(), leading_extent(a)},
      {&msgp.p3dw, 21, "exchange_p3dw", b.data(), b.size(), leading_extent(b)},
      {&msgp.p3dw, 21, "exchange_p3dw", c.data(), c.size(), leading_extent(c)}};
  exchange_run_parts(parts, 3);
}

void exchange_p2d_9(Array<double, 3>& a) {
  if (par.nproc == 1) return;
  // The product of the first two extents is what gets checked: a 3 x 3 x n array gives 9.
  exchange_run(msgp.p2d_9, 22, "exchange_p2d_9", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_p2d_9(double* a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.p2d_9, 22, "exchange_p2d_9", a, a, -1, -1);
}

void exchange_p2di(Array<int, 1>& a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.p2di, 23, "exchange_p2di", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_p2di(int* a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.p2di, 23, "exchange_p2di", a, a, -1, -1);
}

void exchange_p3d_2(Array<double, 3>& a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.p3d_2, 24, "exchange_p3d_2", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_p3d_2(double* a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.p3d_2, 24, "exchange_p3d_2", a, a, -1, -1);
}

void exchange_p3d_3(Array<double, 3>& a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.p3d_3, 26, "exchange_p3d_3", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_p3d_3(double* a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.p3d_3, 26, "exchange_p3d_3", a, a, -1, -1);
}

void exchange_p3d_4(Array<double, 3>& a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.p3d_4, 27, "exchange_p3d_4", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_p3d_4(double* a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.p3d_4, 27, "exchange_p3d_4", a, a, -1, -1);
}

void exchange_p3d_tr(Array<double, 3>& a) {
  if (par.nproc == 1) return;
  // Tested before the run so that an array without tracer values never reaches the layout check.
  if (param.ntracers < 1) return;
  exchange_run(msgp.p3d_tr, 25, "exchange_p3d_tr", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_p3d_tr(double* a) {
  if (par.nproc == 1) return;
  if (param.ntracers < 1) return;
  exchange_run(msgp.p3d_tr, 25, "exchange_p3d_tr", a, a, -1, -1);
}

}  // namespace korvel
