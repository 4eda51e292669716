#include "numerics/jcg.hpp"

#include <cmath>
#include <cstddef>
#include <utility>

#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/repro_sum.hpp"
#include "runtime/units.hpp"
#include "state/parallel_state.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

SolverLinks subdomain_links(std::function<void(double*)> exchange,
                            std::function<void(const std::string&)> log) {
  SolverLinks l;
  l.nnp = &dom.nnp;
  l.indnd = &dom.indnd;
  l.iplg = &dom.iplg;
  alloc_or_abort("solver: ", "counting weights", [&] { l.counted.assign(static_cast<std::size_t>(dom.np), 0); });
  for (int i = 1; i <= dom.np; ++i) l.counted[i - 1] = dom.node_owner(dom.iplg(i)) == par.myrank;
  l.exchange = std::move(exchange);
  l.comm = par.nproc > 1 ? par.comm : MPI_COMM_NULL;
  l.log = std::move(log);
  return l;
}

void solver_check_finite(const char* solver, const char* what, long long it, double v) {
  if (std::isfinite(v)) return;
  parallel_abort(std::string(solver) + ": non-finite " + what + " at step " + ff_item(it) + ": " +
                 ff_item(v));
}

namespace {

// Σ u(i) v(i) over the counted resident nodes, this process's part.
ReproSum local_dot(const std::vector<int>& rows, const double* u, const double* v) {
  ReproSum s;
  const int* rp = rows.data();
  s.add_n(static_cast<std::int64_t>(rows.size()), [rp, u, v](std::int64_t k) {
    const int i = rp[k];
    return u[i] * v[i];
  });
  return s;
}

// Σ u(i) v(i) over the counted resident nodes, all processes.
double dot(const SolverLinks& l, const std::vector<int>& rows, const double* u, const double* v) {
  const ReproSum s = local_dot(rows, u, v);
  double out = 0.0;
  reproducible_sums(std::span<const ReproSum>(&s, 1), std::span<double>(&out, 1), l.comm);
  return out;
}

// (u1, v1) and (u2, v2) with one all-reduce.
void dots(const SolverLinks& l, const std::vector<int>& rows, const double* u1, const double* v1,
          const double* u2, const double* v2, double& d1, double& d2) {
  const ReproSum s[2] = {local_dot(rows, u1, v1), local_dot(rows, u2, v2)};
  double out[2] = {0.0, 0.0};
  reproducible_sums(std::span<const ReproSum>(s, 2), std::span<double>(out, 2), l.comm);
  d1 = out[0];
  d2 = out[1];
}

void itn_line(std::string& line, int n, double rho, double rho0) {
  line.assign("Itn, 2Norm, Rnorm: ");
  fmt_int_append(line, n, 6);
  fmt_e_append(line, std::sqrt(rho), 14, 6);
  fmt_e_append(line, std::sqrt(rho / rho0), 14, 6);
}

}  // namespace

void jcg_solve(const SolverLinks& links, int mnei_p, int np, int npa, long long it,
               int slvr_output_spool, int mxitn, double tolerance,
               const Array2<double>& wcont_matrix, Array1<double>& eta2, const Array1<double>& rhs,
               const Array1<double>& eta_bnd, const Array1<int>& elev_bc_flag) {
  JcgScratch scratch;
  jcg_solve(links, scratch, mnei_p, np, npa, it, slvr_output_spool, mxitn, tolerance,
            wcont_matrix, eta2, rhs, eta_bnd, elev_bc_flag);
}

void jcg_solve(const SolverLinks& links, JcgScratch& w, int mnei_p, int np, int npa,
               long long it, int slvr_output_spool, int mxitn, double tolerance,
               const Array2<double>& wcont_matrix, Array1<double>& eta2, const Array1<double>& rhs,
               const Array1<double>& eta_bnd, const Array1<int>& elev_bc_flag) {
  const Array1<int>& nnp = *links.nnp;
  const Array2<int>& indnd = *links.indnd;
  // Log lines are built in the scratch's line, and only where there is a log.
  std::string& line = w.line;
  auto log = [&](auto&& build) {
    if (!links.log) return;
    line.clear();
    build(line);
    links.log(line);
  };

  // Scratch, 0-based by node - 1 except where a node array is passed on whole.
  std::vector<double>&diag = w.diag, &b = w.b, &r = w.r, &z = w.z, &q = w.q;
  std::vector<int>&start = w.start, &col = w.col, &rows = w.rows;
  std::vector<double>& coef = w.coef;
  Array1<double>& p = w.p;
  alloc_or_abort("JCG: ", "scratch", [&] {
    const std::size_t n = static_cast<std::size_t>(np);
    for (std::vector<double>* v : {&diag, &b, &r, &z, &q}) v->resize(n);
    start.resize(n + 1);
    col.clear();
    coef.clear();
    rows.clear();
    col.reserve(n * static_cast<std::size_t>(mnei_p > 0 ? mnei_p : 1));
    coef.reserve(col.capacity());
    rows.reserve(n);
    if (p.extent(1) != npa) p.resize(npa);
  });
  // The ghost entries of p are read only after an exchange; without one they stay zero.
  for (int i = np + 1; i <= npa; ++i) p(i) = 0.0;

  // 1. Imposed nodes become identity rows; their columns move to the right-hand side.
  for (int i = 1; i <= np; ++i) {
    const int ii = i - 1;
    start[ii] = static_cast<int>(col.size());
    if (elev_bc_flag(i) != 0) {
      if (eta_bnd(i) < -9998) parallel_abort("JCG: wrong b.c.");
      diag[ii] = 1.0;
      b[ii] = eta_bnd(i);
      eta2(i) = eta_bnd(i);
      continue;
    }
    b[ii] = rhs(i);
    diag[ii] = wcont_matrix(0, i);
    for (int j = 1; j <= nnp(i); ++j) {
      const int k = indnd(j, i);
      if (elev_bc_flag(k) != 0) {
        if (eta_bnd(k) < -9998) parallel_abort("JCG: wrong b.c. (2)");
        b[ii] -= wcont_matrix(j, i) * eta_bnd(k);
      } else {
        col.push_back(k);
        coef.push_back(wcont_matrix(j, i));
      }
    }
  }
  start[np] = static_cast<int>(col.size());

  // A x over the kept entries, in neighbour order (x indexed by local node, 1-based).
  auto row_product = [&](int ii, const double* x1) {
    double s = diag[ii] * x1[ii + 1];
    for (int e = start[ii]; e < start[ii + 1]; ++e) s += coef[e] * x1[col[e]];
    return s;
  };

  // 2. Initial residual and the counted rows.
  const double* x1 = eta2.data() - 1;
  for (int i = 1; i <= np; ++i) {
    const int ii = i - 1;
    if (diag[ii] == 0.0) parallel_abort("JCG: zero diagonal");
    r[ii] = b[ii] - row_product(ii, x1);
    if (links.counted[ii]) rows.push_back(i - 1);
  }

  // 3.-4. Initial norm, with (r, z) of the first iteration in the same all-reduce: r does not
  // change between them. Each (r, z) is checked where the iteration takes it.
  for (int i = 0; i < np; ++i) z[i] = r[i] / diag[i];
  double rho0 = 0.0, sigma_next = 0.0;
  dots(links, rows, r.data(), r.data(), r.data(), z.data(), rho0, sigma_next);
  if (rho0 == 0.0) return;
  solver_check_finite("JCG", "initial (r,r)", it, rho0);

  // 5. Log header and iteration 0.
  log([](std::string&) {});
  log([](std::string&) {});
  log([&](std::string& l) {
    l.assign("********CG Solve at timestep ");
    fmt_int_append(l, it, 8);
  });
  log([&](std::string& l) { itn_line(l, 0, rho0, rho0); });

  // 6. Iterations. The (r, r) that ends an iteration and the (r, z) that starts the next one
  // share one all-reduce.
  double* p1 = p.data() - 1;
  double rho = rho0, sigma_old = 0.0;
  int n = 0;
  for (;;) {
    if (rho <= tolerance * tolerance * rho0) {
      log([&](std::string& l) { ff_append(l, "JCG converged in ", n, " iterations"); });
      return;
    }
    if (n >= mxitn) {
      log([&](std::string& l) { ff_append(l, "JCG did not converge in ", mxitn, " iterations"); });
      return;
    }
    const double sigma = sigma_next;
    solver_check_finite("JCG", "(r,z)", it, sigma);
    ++n;
    if (n == 1) {
      for (int i = 0; i < np; ++i) p1[i + 1] = z[i];
    } else {
      if (sigma_old == 0.0) parallel_abort("JCG: old_rdotz=0");
      const double beta = sigma / sigma_old;
      for (int i = 0; i < np; ++i) p1[i + 1] = z[i] + beta * p1[i + 1];
    }
    sigma_old = sigma;
    if (links.exchange) links.exchange(p.data());
    for (int i = 0; i < np; ++i) q[i] = row_product(i, p1);
    const double pi = dot(links, rows, p1 + 1, q.data());
    if (pi == 0.0) parallel_abort("JCG: division by zero");
    solver_check_finite("JCG", "(p,Ap)", it, pi);
    const double alpha = sigma / pi;
    for (int i = 1; i <= npa; ++i) eta2(i) += alpha * p1[i];
    for (int i = 0; i < np; ++i) {
      r[i] -= alpha * q[i];
      z[i] = r[i] / diag[i];
    }
    dots(links, rows, r.data(), r.data(), r.data(), z.data(), rho, sigma_next);
    solver_check_finite("JCG", "(r,r)", it, rho);
    if (slvr_output_spool > 0 && n % slvr_output_spool == 0)
      log([&](std::string& l) { itn_line(l, n, rho, rho0); });
  }
}

SolverLinks jcg_links() {
  std::function<void(const std::string&)> log;
  if (par.myrank == 0)
    log = [](const std::string& s) {
      if (!unit_is_open(unit_fort33)) open_unit_or_abort(unit_fort33, "fort.33", OpenStatus::replace);
      unit_write_line(unit_fort33, s);
    };
  return subdomain_links([](double* a) { exchange_p2d(a); }, std::move(log));
}

void jcg(int mnei_p, int np, int npa, long long it, int slvr_output_spool, int mxitn,
         double tolerance, const Array2<double>& wcont_matrix, Array1<double>& eta2,
         const Array1<double>& rhs, const Array1<double>& eta_bnd, const Array1<int>& elev_bc_flag) {
  jcg_solve(jcg_links(), mnei_p, np, npa, it, slvr_output_spool, mxitn, tolerance, wcont_matrix,
            eta2, rhs, eta_bnd, elev_bc_flag);
}

}  // namespace korvel
