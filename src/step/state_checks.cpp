#include "step/state_checks.hpp"

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "runtime/abort.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/maxima_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

namespace {

// The smallest of the processes' global node numbers (INT_MAX when none has one).
int first_on_any_process(int mine) {
  int all = mine;
  if (par.nproc > 1)
    mpi_check(MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_MIN, par.comm),
              "STEP: allreduce of the first node out of range");
  return all;
}

// Local index of global node g when this process owns it, else 0.
int owned_local(int g) {
  int ip = 0;
  if (!dom.node_local(g, ip) || ip > dom.np || dom.node_owner(g) != par.myrank) return 0;
  return ip;
}

// The other processes wait here for the owner's stop, which ends the whole job.
[[noreturn]] void wait_for_stop() {
  for (;;) MPI_Barrier(par.comm);
}

// Whether the depth-averaged velocity of wet node ip is beyond the range.
bool dahv_out_of_range(int ip) {
  return lev.idry(ip) != 1 &&
         (!in_output_range(maxima.dahv(1, ip)) || !in_output_range(maxima.dahv(2, ip)));
}

}  // namespace

void check_elevation_range(double eta_abs_sum) {
  if (eta_abs_sum <= output_range) return;  // also false for a NaN sum
  int mine = INT_MAX;
  for (int i = 1; i <= dom.np; ++i)
    if (!in_output_range(fld.eta2(i)) && dom.node_owner(dom.iplg(i)) == par.myrank)
      mine = std::min(mine, dom.iplg(i));
  const int first = first_on_any_process(mine);
  if (first == INT_MAX) return;  // only the sum is that large; every node is in range
  const int ip = owned_local(first);
  if (ip == 0) wait_for_stop();
  abort_ff("STEP: the elevation has blown up (not a number or beyond the range of the outputs)"
           " at step",
           run.it, "; global node, eta2 =", first, fld.eta2(ip));
}

void check_velocity_range(double velocity_flag) {
  if (velocity_flag == 0.0) return;
  int mine = INT_MAX;
  for (int i = 1; i <= dom.np; ++i)
    if (dahv_out_of_range(i) && dom.node_owner(dom.iplg(i)) == par.myrank)
      mine = std::min(mine, dom.iplg(i));
  const int first = first_on_any_process(mine);
  if (first == INT_MAX) return;  // a ghost copy only; its owner's values are in range
  const int ip = owned_local(first);
  if (ip == 0) wait_for_stop();
  abort_ff("STEP: the velocity has blown up (not a number or beyond the range of the outputs)"
           " at step",
           run.it, "; global node, depth-averaged u, v =", first, maxima.dahv(1, ip),
           maxima.dahv(2, ip));
}

}  // namespace korvel
