/*
 * Solves a symmetric linear system over levels and nodes by preconditioned conjugate gradients.
 * jcg2 points a ColumnState at the global grid state and hands over to jcg2_solve. There each node
 * that is not excluded first gets its preconditioner, the inverse of its vertical block or just
 * its diagonal, which the iterations then reuse. Inner products are summed over links.comm, so its
 * processes must enter together and take the same branches.
 */
#include <cmath>
#include <cstddef>
#include <utility>

#include "numerics/jcg.hpp"
#include "numerics/tridag.hpp"
#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/repro_sum.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

// Thresholds given in single precision.
const double start_dx2 = double(1e25f);
const double ratio_limit = double(0.4f);
const double symmetry_limit = double(1e-4f);

// rho and rho0 are squared norms, so rho / rho0 can be compared directly with tol2; rho0 must not
// be zero.
std::string itn2_line(int n, double rho, double rho0, double tol2) {
  return "Itn, 2Norm, Rnorm, tol2: " + fmt_int(n, 6) + fmt_e(rho, 14, 6) + fmt_e(rho / rho0, 14, 6) +
         fmt_e(tol2, 14, 6);
}

}  // namespace

// The unknowns of node i are levels kbot(i) to nvrt - 1. Whatever sol held on entry is discarded.
// Reaching mxitn is only logged: the caller gets the last iterate and no status.
void jcg2_solve(const SolverLinks& links, const ColumnState& cs, long long it, int slvr_output_spool,
                int mxitn, double tolerance, int L, int K, int np, int npa,
                const Array1<int>& exclude, const Array<double, 4>& coef, Array2<double>& sol,
                const Array2<double>& rhs) {
  const Array1<int>& nnp = *links.nnp;
  const Array2<int>& indnd = *links.indnd;
  const Array1<int>& kbot = *cs.node_bottom_res;
  const Array2<double>& zcor = *cs.zcor;
  const Array1<double>&x = *cs.x, &y = *cs.y, &z = *cs.z;
  const int nvrt = cs.nvrt;
  auto log = [&](const std::string& s) {
    if (links.log) links.log(s);
  };
  auto global = [&](int i) { return links.iplg != nullptr ? (*links.iplg)(i) : i; };
  // coef is indexed by level, by 1..3 for the level below, the same and above, by 0..K+1 for the
  // node itself and its neighbours, and by node. Only sol must also cover the ghosts (npa).
  if (L < nvrt || coef.extent(1) < nvrt || sol.extent(1) < nvrt || rhs.extent(1) < nvrt ||
      coef.extent(2) != 3 || coef.lbound(3) != 0 || coef.ubound(3) < K + 1 || coef.extent(4) < np ||
      sol.extent(2) < npa || rhs.extent(2) < np)
    parallel_abort("JCG2: arrays smaller than their declared extents");

  // 1. Excluded nodes.
  std::vector<char> excluded(static_cast<std::size_t>(npa) + 1, 0);
  for (int i = 1; i <= npa; ++i) excluded[i] = (*cs.idry)(i) == 1 || exclude(i) == 1;
  sol.fill(0.0);

  // 2. Column choice and the column inverses (row-major m x m blocks, m unknown levels).
  std::vector<char> column(static_cast<std::size_t>(np) + 1, 0);
  // Offsets into inv rather than pointers, because inv grows node by node and may move.
  std::vector<std::size_t> block(static_cast<std::size_t>(np) + 1, 0);
  std::vector<double> inv, sub, dia, sup, gam, ident, work;
  double rmax = -1.0;
  for (int i = 1; i <= np; ++i) {
    if (excluded[i]) continue;
    if (kbot(i) < 1 || kbot(i) > nvrt || (*cs.node_bottom)(i) < 1 || (*cs.node_bottom)(i) > nvrt ||
        nnp(i) > K + 1)
      parallel_abort("JCG2: bad column at node" + ff(global(i), "levels", kbot(i), (*cs.node_bottom)(i),
                                                   "neighbours", nnp(i)));
    // A node without neighbours keeps this value, which makes its ratio tiny and selects the
    // column inverse.
    double dx2 = start_dx2;
    for (int j = 1; j <= nnp(i); ++j) {
      const int n = indnd(j, i);
      double d = (x(i) - x(n)) * (x(i) - x(n)) + (y(i) - y(n)) * (y(i) - y(n));
      if (cs.ics == 2) d += (z(i) - z(n)) * (z(i) - z(n));
      if (d < dx2) dx2 = d;
    }
    if (dx2 <= 0) parallel_abort("CG2: dx_min2<=0");
    double dz2 = -1.0;
    for (int k = (*cs.node_bottom)(i); k <= nvrt - 1; ++k) {
      const double h = zcor(k + 1, i) - zcor(k, i);
      if (h * h > dz2) dz2 = h * h;
    }
    // Thickest layer against nearest neighbour, both squared. With a 10 m layer, a neighbour at 50
    // m gives 100 / 2500 = 0.04, root 0.2, and the column is inverted; at 20 m it gives 0.25, root
    // 0.5, and the node keeps the diagonal.
    const double ratio = dz2 / dx2;
    if (ratio > rmax) rmax = ratio;
    if (std::sqrt(ratio) >= ratio_limit) continue;

    column[i] = 1;
    const int kb = kbot(i);
    const int m = nvrt - kb;
    const std::size_t mm = static_cast<std::size_t>(m > 0 ? m : 0);
    alloc_or_abort("JCG2: ", "column inverses", [&] {
      sub.assign(mm + 1, 0.0);
      dia = sub;
      sup = sub;
      gam = sub;
      ident.assign(mm * mm + 1, 0.0);
      work = ident;
      block[i] = inv.size();
      inv.resize(inv.size() + mm * mm);
    });
    for (int a = 0; a < m; ++a) {
      sub[a] = coef(kb + a, 1, 0, i);
      dia[a] = coef(kb + a, 2, 0, i);
      sup[a] = coef(kb + a, 3, 0, i);
      ident[a * mm + a] = 1.0;
    }
    // Right-hand side b of the identity in row a at [a * m + b]: the solution there is
    // inverse(a, b).
    tridag(m, m, m, m, sub.data(), dia.data(), sup.data(), ident.data(), work.data(), gam.data());
    double* blk = inv.data() + block[i];
    for (std::size_t e = 0; e < mm * mm; ++e) blk[e] = work[e];
    // Conjugate gradients need a symmetric preconditioner, so each entry above the diagonal is
    // compared with its mirror image; the limit is an absolute difference, not a relative one.
    for (int a = 0; a < m; ++a)
      for (int b = a + 1; b < m; ++b) {
        const double diff = std::abs(blk[a * mm + b] - blk[b * mm + a]);
        if (diff > symmetry_limit)
          parallel_abort("Not symmetric:" + ff(global(i), kb + a, kb + b, diff));
      }
  }

  // 3. Largest ratio over the processes; the logs.
  double rmax_all = rmax;
  if (links.comm != MPI_COMM_NULL)
    mpi_check(MPI_Allreduce(&rmax, &rmax_all, 1, MPI_DOUBLE, MPI_MAX, links.comm), "JCG2: allreduce");
  log("");
  log("");
  log("********CG2 Solve at timestep " + fmt_int(it, 8));
  log(ff("done pre-conditioner"));
  if (rmax_all > 0 && cs.mirror)
    cs.mirror(ff("Max. vertical/horizontal ratio and threshold=", std::sqrt(rmax_all), 0.4f));

  // Rows of the counted nodes, and the scratch vectors at (level, resident node).
  Array2<double> r, zz, q, p;
  alloc_or_abort("JCG2: ", "scratch", [&] {
    r.resize(nvrt, np);
    zz.resize(nvrt, np);
    q.resize(nvrt, np);
    p.resize(nvrt, npa);
  });
  std::vector<int> live;  // resident nodes with unknowns
  for (int i = 1; i <= np; ++i)
    if (!excluded[i]) live.push_back(i);
  // Offsets of the counted unknowns in an (nvrt, np or npa) array, node by node.
  std::vector<std::int64_t> cells;
  // Only counted nodes enter the sums, though every live node is updated, so a node held by
  // several processes need not be added twice. With nvrt = 10, level 4 of node 3 is at 2 * 10 + 3
  // = 23.
  for (int i : live)
    if (links.counted[i - 1])
      for (int k = kbot(i); k <= nvrt - 1; ++k) cells.push_back(std::int64_t(i - 1) * nvrt + (k - 1));
  auto dot = [&](const Array2<double>& u, const Array2<double>& v) {
    ReproSum s;
    const double *pu = u.data(), *pv = v.data();
    s.add_n(static_cast<std::int64_t>(cells.size()), [&](std::int64_t c) {
      const std::int64_t o = cells[static_cast<std::size_t>(c)];
      return pu[o] * pv[o];
    });
    double out = 0.0;
    reproducible_sums(std::span<const ReproSum>(&s, 1), std::span<double>(&out, 1), links.comm);
    return out;
  };

  // 4. Initial residual (first guess zero).
  for (int i : live)
    for (int k = kbot(i); k <= nvrt - 1; ++k) {
      // Written as a negation so that NaN is refused along with zero and negative values; the
      // diagonal is a divisor in the preconditioner below.
      if (!(coef(k, 2, 0, i) > 0.0)) parallel_abort("JCG2: zero diagonal");
      r(k, i) = rhs(k, i);
    }
  const double rho0 = dot(r, r);
  // sol is already zero, the exact answer for a zero right-hand side, and going on would divide by
  // rho0.
  if (rho0 == 0.0) return;
  solver_check_finite("JCG2", "initial (r,r)", it, rho0);
  const double tol2 = tolerance * tolerance;
  log(itn2_line(0, rho0, rho0, tol2));

  // 6. Iterations.
  double rho = rho0, sigma_old = 0.0;
  int n = 0;
  for (;;) {
    // Both sides are squared norms: a tolerance of 1e-3 asks for rho / rho0 at or below 1e-6.
    // Testing before the work means that mxitn = 0 returns the zero guess.
    if (rho <= tol2 * rho0) {
      log(ff("JCG2 converged in ", n, " iterations"));
      return;
    }
    if (n >= mxitn) {
      log(ff("JCG2 did not converge in ", mxitn, " iterations"));
      return;
    }
    for (int i : live) {
      const int kb = kbot(i);
      if (!column[i]) {
        for (int k = kb; k <= nvrt - 1; ++k) zz(k, i) = r(k, i) / coef(k, 2, 0, i);
        continue;
      }
      const int m = nvrt - kb;
      const double* blk = inv.data() + block[i];
      for (int a = 0; a < m; ++a) {
        double s = 0.0;
        for (int b = 0; b < m; ++b) s += blk[a * m + b] * r(kb + b, i);
        zz(kb + a, i) = s;
      }
    }
    const double sigma = dot(r, zz);
    solver_check_finite("JCG2", "(r,z)", it, sigma);
    ++n;
    double beta = 0.0;
    if (n > 1) {
      if (sigma_old == 0.0) parallel_abort("JCG: old_rdotz=0");
      beta = sigma / sigma_old;
    }
    // The first direction is zz itself; later ones add beta times the previous p, so sigma_old may
    // be replaced only after beta is formed.
    for (int i : live)
      for (int k = kbot(i); k <= nvrt - 1; ++k) p(k, i) = n == 1 ? zz(k, i) : zz(k, i) + beta * p(k, i);
    sigma_old = sigma;
    // The product below reads p at neighbours that may be ghosts, and p was just set at resident
    // nodes only.
    if (links.exchange) links.exchange(p.data());

    for (int i : live) {
      const int kb = kbot(i);
      for (int k = kb; k <= nvrt - 1; ++k) {
        double s = 0.0;
        for (int j = 0; j <= nnp(i); ++j) {
          const int nd = j == 0 ? i : indnd(j, i);
          if (excluded[nd]) continue;
          for (int o = 1; o <= 3; ++o) {
            // o = 1, 2, 3 means level k - 1, k, k + 1. Skipping levels outside kb..nvrt - 1, like
            // skipping excluded nodes, amounts to holding their value at zero.
            const int kk = k + o - 2;
            if (kk < kb || kk > nvrt - 1) continue;
            s += coef(k, o, j, i) * p(kk, nd);
          }
        }
        q(k, i) = s;
      }
    }
    const double pi = dot(p, q);
    if (pi == 0.0) parallel_abort("JCG2: division by zero");
    solver_check_finite("JCG2", "(p,Ap)", it, pi);
    const double alpha = sigma / pi;
    // p already has its ghost values, so running to npa keeps the ghosts of sol in step without
    // exchanging sol.
    for (int i = 1; i <= npa; ++i)
      for (int k = 1; k <= nvrt; ++k) sol(k, i) += alpha * p(k, i);
    for (int i : live)
      for (int k = kbot(i); k <= nvrt - 1; ++k) r(k, i) -= alpha * q(k, i);
    rho = dot(r, r);
    solver_check_finite("JCG2", "(r,r)", it, rho);
    if (slvr_output_spool > 0 && n % slvr_output_spool == 0) log(itn2_line(n, rho, rho0, tol2));
  }
}

void jcg2(long long it, int slvr_output_spool, int mxitn, double tolerance, int L, int K, int np,
          int npa, const Array1<int>& exclude, const Array<double, 4>& coef, Array2<double>& sol,
          const Array2<double>& rhs) {
  std::function<void(const std::string&)> log;
  ColumnState cs;
  // Only process 0 gets a log and a mirror; elsewhere both stay empty, and jcg2_solve tests them
  // before use. fort.29 is opened when the first line is written.
  if (par.myrank == 0) {
    log = [](const std::string& s) {
      if (!unit_is_open(unit_fort29)) open_unit_or_abort(unit_fort29, "fort.29", OpenStatus::replace);
      unit_write_line(unit_fort29, s);
    };
    cs.mirror = [](const std::string& s) { mirror_line(s); };
  }
  cs.nvrt = vgrid.nvrt;
  cs.ics = param.ics;
  cs.idry = &lev.idry;
  cs.node_bottom_res = &lev.node_bottom_res;
  cs.node_bottom = &lev.node_bottom;
  cs.zcor = &lev.zcor;
  cs.x = &dom.x;
  cs.y = &dom.y;
  cs.z = &dom.z;
  const SolverLinks links = subdomain_links([](double* a) { exchange_p3dw(a); }, std::move(log));
  jcg2_solve(links, cs, it, slvr_output_spool, mxitn, tolerance, L, K, np, npa, exclude, coef, sol, rhs);
}

}  // namespace korvel
