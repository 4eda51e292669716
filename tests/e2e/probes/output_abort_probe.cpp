// Writes one layered field per step to this process's output file and syncs it after each
// step; rank 1 stops the job through the fatal path in step 4, after its records and before
// the sync, while rank 0 waits in the step's barrier. Launched by the output e2e tests.
#include "output/output_file.hpp"
#include "runtime/abort.hpp"
#include "runtime/parallel.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

using namespace korvel;

int main(int argc, char** argv) {
  parallel_init(&argc, &argv);
  dom.np = dom.npa = 3;
  dom.ne = dom.nea = 2;
  dom.ns = dom.nsa = 4;
  vgrid.nvrt = 2;
  param.nspool = 1, param.ihfskip = 100, param.dt = 1.0;
  run.ifile = 1;
  fill_nc_header(0);
  Array2<double> z(2, 3);
  int id = -1;
  for (int it = 1; it <= 4; ++it) {
    run.it = it;
    z.fill(it);
    writeout_nc(id, "zcor", 2, z);
    if (it == 4 && par.myrank == 1) parallel_abort("probe: stop in step 4");
    parallel_barrier();
    sync_output_file();
  }
  close_output_file();
  parallel_finalize();
  return 0;
}
