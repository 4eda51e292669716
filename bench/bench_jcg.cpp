// The elevation solver on generated grids: iterations, time per iteration and per node and
// iteration, next to one exchange_p2d, one MPI_Allreduce of a double, and one reproducible dot
// product against a plain local sum plus MPI_Allreduce; the share of an iteration that its three
// reproducible dot products take.
//   mpiexec -n N bench_jcg [nodes ...]   (default 100000 500000 1000000 2000000)
// The system is a neighbour Laplacian plus a positive diagonal with every 50th node imposed.
// Every process builds the whole grid and its own stripe of it in memory (no files).
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/node_system.hpp"
#include "fixtures/subdomain_builder.hpp"
#include "grid/second_tier.hpp"
#include "numerics/jcg.hpp"
#include "bench_timing.hpp"
#include "runtime/exchange.hpp"
#include "runtime/msgp_init.hpp"
#include "runtime/neighbour_tables.hpp"
#include "runtime/parallel.hpp"
#include "runtime/repro_sum.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"
#include "state/subdomain_state.hpp"

using namespace korvel;
using namespace korvel::test;
using korvel::bench::time_per_call;

namespace {

void run_case(int nodes) {
  const int n = std::max(2, int(std::lround(std::sqrt(double(nodes)))) - 1);
  const SimpleMesh mesh = rectangle_mesh(n, n, MeshKind::mixed);
  {
    GridState g;
    fill_whole_grid(g, mesh);
    const Array1<int> map = stripe_map(mesh, par.nproc);
    msgp_release();
    dom = build_rank(g, map, par.myrank, par.nproc);
    build_second_tier(dom, g);
    grd.np_global = g.np_global;
    grd.mnei_p = g.mnei_p;
  }
  msgp_tables();
  msgp_init(2, 0);

  const int np = dom.np, npa = dom.npa, mnei_p = grd.mnei_p;
  Array2<double> wcont(Dim(0, mnei_p), np);
  Array1<double> eta2(npa), rhs(np), bnd(npa);
  Array1<int> flag(npa);
  bnd.fill(-9999.0);
  for (int i = 1; i <= npa; ++i) {
    const int g = dom.iplg(i);
    if (fixtures::node_imposed(g, 50)) flag(i) = 1, bnd(i) = fixtures::node_imposed_value(g);
    if (i > np) continue;
    rhs(i) = fixtures::node_rhs(g);
    std::vector<int> nb;
    for (int j = 1; j <= dom.nnp(i); ++j) nb.push_back(dom.iplg(dom.indnd(j, i)));
    const std::vector<double> row = fixtures::node_row(g, nb);
    for (int j = 0; j <= dom.nnp(i); ++j) wcont(j, i) = row[j];
  }

  // Iterations of one solve from a zero guess, then the time of a solve.
  int iters = 0;
  const SolverLinks links = subdomain_links([](double* a) { exchange_p2d(a); }, {});
  SolverLinks counting = links;
  counting.log = [&](const std::string& s) {
    const std::size_t at = s.find(" in ");
    if (at != std::string::npos) iters = std::atoi(s.c_str() + at + 4);
  };
  const int mxitn = 2000;
  const double tol = 1e-10;
  eta2.fill(0.0);
  jcg_solve(counting, mnei_p, np, npa, 1, 1 << 30, mxitn, tol, wcont, eta2, rhs, bnd, flag);
  MPI_Bcast(&iters, 1, MPI_INT, 0, par.comm);
  const double t_solve = time_per_call([&] {
    eta2.fill(0.0);
    jcg_solve(links, mnei_p, np, npa, 1, 1 << 30, mxitn, tol, wcont, eta2, rhs, bnd, flag);
  });
  const double t_iter = t_solve / std::max(1, iters);

  Array1<double> p(npa), q(np);
  for (int i = 1; i <= npa; ++i) p(i) = 1.0 / (1.0 + dom.iplg(i));
  for (int i = 1; i <= np; ++i) q(i) = std::sin(double(dom.iplg(i)));
  std::vector<int> rows;
  for (int i = 1; i <= np; ++i)
    if (links.counted[i - 1]) rows.push_back(i);
  const double t_exch = time_per_call([&] { exchange_p2d(p); });
  double sink = 0.0;
  const double t_ar = time_per_call([&] {
    double v = 1.0, s = 0.0;
    MPI_Allreduce(&v, &s, 1, MPI_DOUBLE, MPI_SUM, par.comm);
    sink += s;
  });
  const double t_plain = time_per_call([&] {
    double s = 0.0, g = 0.0;
    for (int i : rows) s += p(i) * q(i);
    MPI_Allreduce(&s, &g, 1, MPI_DOUBLE, MPI_SUM, par.comm);
    sink += g;
  });
  const double t_repro = time_per_call([&] {
    ReproSum s;
    s.add_n(std::int64_t(rows.size()), [&](std::int64_t k) { return p(rows[k]) * q(rows[k]); });
    sink += reproducible_sum(s);
  });
  const double t_local = time_per_call([&] {
    ReproSum s;
    s.add_n(std::int64_t(rows.size()), [&](std::int64_t k) { return p(rows[k]) * q(rows[k]); });
    sink += s.local_value();
  });
  if (par.myrank == 0) {
    const double per_node = t_iter / (double(grd.np_global) / par.nproc);
    std::printf("%9d %5d %6d %10.3f %9.2f %9.1f %8.1f %9.1f %9.1f %9.1f %7.1f%s\n", grd.np_global,
                par.nproc, iters, t_iter * 1e3, per_node * 1e9, t_exch * 1e6, t_ar * 1e6,
                t_plain * 1e6, t_repro * 1e6, t_local * 1e6, 100.0 * 3 * t_repro / t_iter,
                sink == 1234.5 ? " " : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  parallel_init(&argc, &argv);
  std::vector<int> sizes;
  for (int a = 1; a < argc; ++a) sizes.push_back(std::atoi(argv[a]));
  if (sizes.empty()) sizes = {100000, 500000, 1000000, 2000000};
  if (par.myrank == 0)
    std::printf("%9s %5s %6s %10s %9s %9s %8s %9s %9s %9s %7s\n", "nodes", "procs", "iters",
                "iter_ms", "ns/node", "p2d_us", "ar_us", "plain_us", "repro_us", "rlocal_us",
                "dots_%");
  for (int s : sizes) run_case(s);
  parallel_finalize();
  return 0;
}
