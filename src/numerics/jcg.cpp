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
  std::vector<double>&diag = w.diag, &b = w.b, &r = w.r, &aq = w.q, &s = w.s;
  std::vector<int>&start = w.start, &col = w.col, &rows = w.rows;
  std::vector<int>& others = w.others;
  std::vector<double>& coef = w.coef;
  Array1<double>&p = w.p, &u = w.u;
  alloc_or_abort("JCG: ", "scratch", [&] {
    const std::size_t n = static_cast<std::size_t>(np);
    for (std::vector<double>* v : {&diag, &b, &r, &aq, &s}) v->resize(n);
    start.resize(n + 1);
    col.clear();
    coef.clear();
    rows.clear();
    col.reserve(n * static_cast<std::size_t>(mnei_p > 0 ? mnei_p : 1));
    coef.reserve(col.capacity());
    rows.reserve(n);
    others.clear();
    others.reserve(n);
    if (p.extent(1) != npa) p.resize(npa);
    if (u.extent(1) != npa) u.resize(npa);
  });
  // The ghost entries of u are read only after an exchange; without one they stay zero.
  for (int i = np + 1; i <= npa; ++i) p(i) = u(i) = 0.0;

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
    (links.counted[ii] ? rows : others).push_back(i - 1);
  }

  // The iteration is the conjugate-gradient method with its two inner products of a step taken
  // together (the Chronopoulos-Gear form): the preconditioned residual u = r / diag, w = A u,
  // and (r, r), (r, u), (w, u) in one all-reduce; the direction p and its product s = A p follow
  // by recurrence. In exact arithmetic its iterates are those of the plain form.
  double* u1 = u.data() - 1;
  double* p1 = p.data() - 1;
  double rho = 0.0, gamma = 0.0, delta = 0.0;
  // aq = A u over every reduced row after the exchange of u; (r, r), (r, u) and (aq, u) over the
  // counted rows of all processes with one all-reduce. A counted row's terms are taken as its
  // product is made, so that r, u and aq are read once.
  auto product_and_dots = [&] {
    if (links.exchange) links.exchange(u.data());
    for (int ii : others) aq[ii] = row_product(ii, u1);
    ReproSum d[3];
    ReproSum* const parts[3] = {&d[0], &d[1], &d[2]};
    const int* rp = rows.data();
    double *rr = r.data(), *q = aq.data();
    const double* u0 = u.data();
    const auto n_rows = static_cast<std::int64_t>(rows.size());
    ReproSum::add_n_each<3>(parts, n_rows, [&](std::int64_t k, double* t) {
      const int ii = rp[k];
      q[ii] = row_product(ii, u1);
      t[0] = rr[ii] * rr[ii];
      t[1] = rr[ii] * u0[ii];
      t[2] = q[ii] * u0[ii];
    });
    double out[3] = {0.0, 0.0, 0.0};
    reproducible_sums(std::span<const ReproSum>(d, 3), std::span<double>(out, 3), links.comm);
    rho = out[0];
    gamma = out[1];
    delta = out[2];
  };

  // 3.-4. Initial norm.
  for (int i = 0; i < np; ++i) u1[i + 1] = r[i] / diag[i];
  product_and_dots();
  const double rho0 = rho;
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

  // 6. Iterations: gamma is (r, z), pap is (p, A p).
  double gamma_old = 0.0, alpha_old = 0.0;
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
    solver_check_finite("JCG", "(r,z)", it, gamma);
    ++n;
    double beta = 0.0, pap = delta;
    if (n > 1) {
      if (gamma_old == 0.0) parallel_abort("JCG: old_rdotz=0");
      beta = gamma / gamma_old;
      pap = delta - beta * gamma / alpha_old;
    }
    if (pap == 0.0) parallel_abort("JCG: division by zero");
    solver_check_finite("JCG", "(p,Ap)", it, pap);
    const double alpha = gamma / pap;
    // The direction, its product, the solution, the residual and (resident nodes) the
    // preconditioned residual, node by node in one pass; the ghost entries of p and eta2 from
    // the ghost u of the last exchange.
    double* e1 = eta2.data() - 1;
    if (n == 1) {
      for (int i = 0; i < np; ++i) {
        p1[i + 1] = u1[i + 1];
        s[i] = aq[i];
        e1[i + 1] += alpha * p1[i + 1];
        r[i] -= alpha * s[i];
        u1[i + 1] = r[i] / diag[i];
      }
      for (int i = np + 1; i <= npa; ++i) {
        p1[i] = u1[i];
        e1[i] += alpha * p1[i];
      }
    } else {
      for (int i = 0; i < np; ++i) {
        p1[i + 1] = u1[i + 1] + beta * p1[i + 1];
        s[i] = aq[i] + beta * s[i];
        e1[i + 1] += alpha * p1[i + 1];
        r[i] -= alpha * s[i];
        u1[i + 1] = r[i] / diag[i];
      }
      for (int i = np + 1; i <= npa; ++i) {
        p1[i] = u1[i] + beta * p1[i];
        e1[i] += alpha * p1[i];
      }
    }
    gamma_old = gamma;
    alpha_old = alpha;
    product_and_dots();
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
