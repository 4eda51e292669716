// Distributed conjugate-gradient solvers of the node systems: `jcg` for the surface elevation
// (Jacobi preconditioner) and `jcg2` for systems at the node levels (column preconditioner).
//
// Both are collective: every process calls them at the same point. Each dot product is an
// exact global sum (runtime/repro_sum.hpp) over the nodes this process counts (every node of
// the grid is counted by exactly one process, the lowest-ranked that holds it as resident),
// and the rows are summed in the neighbour order of `indnd`, which is the same on every
// process; with exact ghost copies the iteration count, the solution and the logs are then
// bitwise the same on any number of processes.
//
// The kernels (`jcg_solve`, `jcg2_solve`) take the subdomain links as an argument, so that
// they can run on tables that are not the process-wide state; `jcg` and `jcg2` bind the state.
#pragma once

#include <mpi.h>

#include <functional>
#include <string>
#include <vector>

#include "state/array.hpp"

namespace korvel {

// What a solve needs of the subdomain around its rows.
struct SolverLinks {
  const Array1<int>* nnp = nullptr;    // (>= np) neighbour count of each resident node
  const Array2<int>* indnd = nullptr;  // (>= mnei_p, >= np) neighbours, local numbers 1..npa
  std::vector<char> counted;           // [i - 1], i = 1..np: this process counts node i
  const Array1<int>* iplg = nullptr;   // global node numbers for messages (null: local ones)
  // Makes the ghost entries of a node array (one value, or one column of values, per node)
  // equal to their owners' values.
  std::function<void(double*)> exchange;
  MPI_Comm comm = MPI_COMM_NULL;  // sums over these processes (MPI_COMM_NULL: this one alone)
  // Receives the log lines (one call per line); empty on the processes that write no log.
  std::function<void(const std::string&)> log;
};

// The links of the process-wide subdomain: `dom`'s tables, the counting rule of its ownership
// chains, par.comm, and the given exchange and log.
SolverLinks subdomain_links(std::function<void(double*)> exchange,
                            std::function<void(const std::string&)> log);

// The scratch of one solve (the reduced system and the vectors of the iteration), kept by a
// caller that solves every step so that a solve allocates nothing once the sizes are reached.
// Every entry is written by the solve before it is read: nothing passes from one solve to the
// next.
struct JcgScratch {
  std::vector<double> diag, b, r, q, s;  // [i - 1], i = 1..np; q = A u, s = A p
  std::vector<int> start, col, rows;     // reduced rows: entries start[i-1]..start[i]-1; counted rows
  std::vector<int> others;               // the rows this process does not count
  std::vector<double> coef;              // coefficients of the kept entries
  Array1<double> p, u;                   // (npa) search direction, preconditioned residual
  std::string line;                      // the log line being written
};

// Solves the elevation system of the resident rows in place in eta2 (npa; on entry the first
// guess, on return the solution at resident and ghost nodes). wcont_matrix(0:mnei_p, np):
// entry 0 the diagonal, entry j the coefficient of neighbour indnd(j, i). Nodes with
// elev_bc_flag(i) != 0 take eta_bnd(i). it is only written to the log; a slvr_output_spool
// below 1 logs no iteration lines.
void jcg_solve(const SolverLinks& links, int mnei_p, int np, int npa, long long it,
               int slvr_output_spool, int mxitn, double tolerance,
               const Array2<double>& wcont_matrix, Array1<double>& eta2, const Array1<double>& rhs,
               const Array1<double>& eta_bnd, const Array1<int>& elev_bc_flag);
// The same with the caller's scratch.
void jcg_solve(const SolverLinks& links, JcgScratch& scratch, int mnei_p, int np, int npa,
               long long it, int slvr_output_spool, int mxitn, double tolerance,
               const Array2<double>& wcont_matrix, Array1<double>& eta2, const Array1<double>& rhs,
               const Array1<double>& eta_bnd, const Array1<int>& elev_bc_flag);

// The links jcg uses: the process-wide subdomain, exchange_p2d, and on process 0 the "fort.33"
// log (opened at the first line, kept open).
SolverLinks jcg_links();

// jcg_solve on the process-wide subdomain, exchanging with exchange_p2d; process 0 logs to
// "fort.33" (opened at the first solve, kept open).
void jcg(int mnei_p, int np, int npa, long long it, int slvr_output_spool, int mxitn,
         double tolerance, const Array2<double>& wcont_matrix, Array1<double>& eta2,
         const Array1<double>& rhs, const Array1<double>& eta_bnd, const Array1<int>& elev_bc_flag);

// Stops the run when a reduced value of a solve is not finite (the value is the same on every
// process, so all of them stop): "<solver>: non-finite <what> at step <it>: <value>".
void solver_check_finite(const char* solver, const char* what, long long it, double v);

}  // namespace korvel

namespace korvel {

// The vertical state the column-preconditioned solver reads.
struct ColumnState {
  int nvrt = 0;                                // levels
  int ics = 1;                                 // 2: x, y, z are earth-centred coordinates
  const Array1<int>* idry = nullptr;           // (npa) 1 dry
  const Array1<int>* node_bottom_res = nullptr;  // (np) lowest unknown level of each node
  const Array1<int>* node_bottom = nullptr;    // (>= np) bottom level of each node
  const Array2<double>* zcor = nullptr;        // (nvrt, npa) level heights [m]
  const Array1<double>* x = nullptr;           // (npa) node coordinates [m]
  const Array1<double>* y = nullptr;
  const Array1<double>* z = nullptr;
  // Receives the run-log line of the set-up; empty on the processes that write no log.
  std::function<void(const std::string&)> mirror;
};

// Solves a system whose unknowns sit at levels node_bottom_res(i)..nvrt-1 of the resident
// nodes that are neither dry nor flagged (exclude(i) = 1). coef(k, o, j, i), with extents
// (L, 3, 0:K+1, np): the coefficient of row (k, i) on level k + o - 2 of node i (j = 0) or of
// its neighbour indnd(j, i). sol(L, npa) is set to zero and receives the solution; rhs(L, np).
// Columns thin against the horizontal spacing are preconditioned by the exact inverse of their
// tridiagonal block, the others by the diagonal. links.exchange must exchange an (nvrt, npa)
// array; links.log receives the "fort.29" lines.
void jcg2_solve(const SolverLinks& links, const ColumnState& cs, long long it, int slvr_output_spool,
                int mxitn, double tolerance, int L, int K, int np, int npa,
                const Array1<int>& exclude, const Array<double, 4>& coef, Array2<double>& sol,
                const Array2<double>& rhs);

// jcg2_solve on the process-wide state (levels, dry flags, coordinates, ics), exchanging with
// exchange_p3dw; process 0 logs to "fort.29" (opened at the first solve) and "mirror.out".
void jcg2(long long it, int slvr_output_spool, int mxitn, double tolerance, int L, int K, int np,
          int npa, const Array1<int>& exclude, const Array<double, 4>& coef, Array2<double>& sol,
          const Array2<double>& rhs);

}  // namespace korvel
