/*
 * Sizes the record queue from the largest nsa over the processes, then describes one bt_type to
 * MPI as an integer block and a real block. It must run before inter_btrack, which checks against
 * the capacity and builds its message types from the datatype.
 */
#include "backtrack/init_inter_btrack.hpp"

#include "runtime/abort.hpp"
#include "state/backtrack_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

int compute_mxnbt(int max_nsa, double s1_mxnbt, int nvrt) {
  double p = static_cast<double>(max_nsa) * s1_mxnbt;
  p *= static_cast<double>(nvrt);
  // The conversion below is defined only inside the int range.
  if (!(p < 2147483648.0 && p > -2147483649.0))
    abort_ff("INIT_INTER_BTRACK: mxnbt = nsa x s1_mxnbt x nvrt exceeds 2147483647; "
             "nsa, s1_mxnbt, nvrt =",
             max_nsa, s1_mxnbt, nvrt);
  // Truncation drops the fraction: 1001 x 0.5 x 3 = 1501.5 gives 1501.
  return static_cast<int>(p);
}

void init_inter_btrack() {
  int max_nsa = 0;
  mpi_check(MPI_Allreduce(&dom.nsa, &max_nsa, 1, par.itype, MPI_MAX, par.comm),
            "INIT_INTER_BTRACK: allreduce of nsa");
  btk.mxnbt = compute_mxnbt(max_nsa, param.s1_mxnbt, vgrid.nvrt);

  MPI_Aint a_int = 0, a_real = 0;
  mpi_check(MPI_Get_address(&btk.sample.rank, &a_int), "INIT_INTER_BTRACK: mpi_get_address");
  mpi_check(MPI_Get_address(&btk.sample.dtb, &a_real), "INIT_INTER_BTRACK: mpi_get_address");
  // Eight integers from rank and 26 reals from dtb must each lie contiguously in bt_type, so a
  // changed field list needs changed counts here. Displacements count from rank.
  const int lengths[2] = {8, 26};
  const MPI_Aint displs[2] = {0, MPI_Aint_diff(a_real, a_int)};
  const MPI_Datatype types[2] = {par.itype, par.rtype};
  // A second call (tests) replaces the type of the first.
  if (btk.bt_mpitype != MPI_DATATYPE_NULL) MPI_Type_free(&btk.bt_mpitype);
  mpi_check(MPI_Type_create_struct(2, lengths, displs, types, &btk.bt_mpitype),
            "INIT_INTER_BTRACK: type_create");
  mpi_check(MPI_Type_commit(&btk.bt_mpitype), "INIT_INTER_BTRACK: type_commit");
}

}  // namespace korvel
