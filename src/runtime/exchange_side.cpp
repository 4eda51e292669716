/*
 * Refreshes side arrays, and also serves two special rounds: nodes and sides together, and tracer
 * values sent from one array into another. Calls that move a single kind for one array, or for one
 * send and receive pair, go through exchange_run; those that combine arrays go through
 * exchange_run_parts. Each kind keeps one tag across its overloads.
 */
#include "runtime/exchange.hpp"

#include "runtime/abort.hpp"
#include "runtime/exchange_common.hpp"
#include "state/msgp_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"

namespace korvel {

void exchange_s2d(Array<double, 1>& a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.s2d, 30, "exchange_s2d", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_s2d(double* a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.s2d, 30, "exchange_s2d", a, a, -1, -1);
}

void exchange_s2d_9(Array<double, 2>& a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.s2d_9, 37, "exchange_s2d_9", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_s2d_9(double* a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.s2d_9, 37, "exchange_s2d_9", a, a, -1, -1);
}

void exchange_s2di(Array<int, 1>& a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.s2di, 35, "exchange_s2di", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_s2di(int* a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.s2di, 35, "exchange_s2di", a, a, -1, -1);
}

void exchange_s3dw(Array<double, 2>& a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.s3dw, 31, "exchange_s3dw", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_s3dw(double* a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.s3dw, 31, "exchange_s3dw", a, a, -1, -1);
}
// The tags 23 and 35 keep node and side messages from one neighbour apart, and they are those of
// the one-array forms.
void exchange_p2di_s2di(Array<int, 1>& nodes, Array<int, 1>& sides) {
  if (par.nproc == 1) return;
  const ExchangePart parts[2] = {
      {&msgp.p2di, 23, "exchange_p2di", nodes.data(), nodes.size(), leading_extent(nodes)},
      {&msgp.s2di, 35, "exchange_s2di", sides.data(), sides.size(), leading_extent(sides)}};
  exchange_run_parts(parts, 2);
}
// Both parts share tag 31, so arrays pair up by position; swapping a and b on one process alone
// would mix their values without an error.
void exchange_s3dw(Array<double, 2>& a, Array<double, 2>& b) {
  if (par.nproc == 1) return;
  const ExchangePart parts[2] = {
      {&msgp.s3dw, 31, "exchange_s3dw", a.data(), a.size(), leading_extent(a)},
      {&msgp.s3dw, 31, "exchange_s3dw", b.data(), b.size(), leading_extent(b)}};
  exchange_run_parts(parts, 2);
}

void exchange_s3d_5(Array<double, 3>& a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.s3d_5, 40, "exchange_s3d_5", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_s3d_5(double* a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.s3d_5, 40, "exchange_s3d_5", a, a, -1, -1);
}

void exchange_s3d_4(Array<double, 3>& a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.s3d_4, 32, "exchange_s3d_4", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_s3d_4(double* a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.s3d_4, 32, "exchange_s3d_4", a, a, -1, -1);
}

void exchange_s3d_2(Array<double, 3>& a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.s3d_2, 33, "exchange_s3d_2", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_s3d_2(double* a) {
  if (par.nproc == 1) return;
  exchange_run(msgp.s3d_2, 33, "exchange_s3d_2", a, a, -1, -1);
}

void exchange_s3d_tr2(Array<double, 3>& a) {
  if (par.nproc == 1) return;
  if (param.ntracers < 1) return;
  exchange_run(msgp.s3d_tr2, 34, "exchange_s3d_tr2", a.data(), a.data(), a.size(),
               leading_extent(a));
}
void exchange_s3d_tr2(double* a) {
  if (par.nproc == 1) return;
  if (param.ntracers < 1) return;
  exchange_run(msgp.s3d_tr2, 34, "exchange_s3d_tr2", a, a, -1, -1);
}

void exchange_s3d_tr3(Array<double, 3>& recv, const Array<double, 3>& send) {
  if (par.nproc == 1) return;
  if (param.ntracers < 1) return;
  // The ranges are half-open: with 10 values each, recv at 0 and send at 10 only touch and pass,
  // while send at 9 meets both tests and stops the run. An empty array cannot overlap anything.
  if (recv.size() > 0 && send.size() > 0 && recv.data() < send.data() + send.size() &&
      send.data() < recv.data() + recv.size())
    parallel_abort("exchange_s3d_tr3: receive and send arrays overlap");
  // exchange_run checks one array only, and below it is given the size of send, so recv has to be
  // checked here.
  exchange_check(msgp.s3d_tr3, "exchange_s3d_tr3", recv.size(), leading_extent(recv));
  exchange_run(msgp.s3d_tr3, 44, "exchange_s3d_tr3", recv.data(), send.data(), send.size(),
               leading_extent(send));
}
// With no extents neither overlap nor layout can be tested, so the caller has to keep the buffers
// apart and large enough.
void exchange_s3d_tr3(double* recv, const double* send) {
  if (par.nproc == 1) return;
  if (param.ntracers < 1) return;
  exchange_run(msgp.s3d_tr3, 44, "exchange_s3d_tr3", recv, send, -1, -1);
}

}  // namespace korvel
