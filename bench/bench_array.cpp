// Element access through Array next to raw-pointer loops over the same memory: an axpy over a
// 2-D array of levels by nodes, y(k, i) += a x(k, i), and an indirect gather through a
// connectivity table, s(k, ie) = sum over the nodes j of v(k, elnode(j, ie)), on a generated
// grid of mixed triangles and quadrilaterals. Prints the best time of each and their ratio.
//   bench_array [cells per side, default 600] [levels, default 20] [repeats, default 15]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "state/array.hpp"

using namespace korvel;
using Clock = std::chrono::steady_clock;

namespace {

[[gnu::noinline]] void axpy_array(double a, const Array2<double>& x, Array2<double>& y, int nvrt,
                                  int np) {
  for (int i = 1; i <= np; ++i)
    for (int k = 1; k <= nvrt; ++k) y(k, i) += a * x(k, i);
}

[[gnu::noinline]] void axpy_raw(double a, const double* x, double* y, int nvrt, int np) {
  for (int i = 0; i < np; ++i)
    for (int k = 0; k < nvrt; ++k) y[k + static_cast<std::ptrdiff_t>(nvrt) * i] += a * x[k + static_cast<std::ptrdiff_t>(nvrt) * i];
}

[[gnu::noinline]] void gather_array(const Array1<int>& i34, const Array2<int>& elnode,
                                    const Array2<double>& v, Array2<double>& s, int nvrt, int ne) {
  for (int ie = 1; ie <= ne; ++ie)
    for (int j = 1; j <= i34(ie); ++j) {
      const int ip = elnode(j, ie);
      for (int k = 1; k <= nvrt; ++k) s(k, ie) += v(k, ip);
    }
}

[[gnu::noinline]] void gather_raw(const int* i34, const int* elnode, const double* v, double* s,
                                  int nvrt, int ne) {
  for (int ie = 0; ie < ne; ++ie)
    for (int j = 0; j < i34[ie]; ++j) {
      const int ip = elnode[j + 4 * static_cast<std::ptrdiff_t>(ie)] - 1;
      for (int k = 0; k < nvrt; ++k)
        s[k + static_cast<std::ptrdiff_t>(nvrt) * ie] += v[k + static_cast<std::ptrdiff_t>(nvrt) * ip];
    }
}

// Best times of two loops, run in turn so that both see the same machine load.
template <class F, class G>
std::pair<double, double> best_of(int repeats, F&& f, G&& g) {
  double bf = 1e30, bg = 1e30;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = Clock::now();
    f();
    bf = std::min(bf, std::chrono::duration<double>(Clock::now() - t0).count());
    t0 = Clock::now();
    g();
    bg = std::min(bg, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return {bf, bg};
}

double sum_of(const Array2<double>::Storage& v) {
  double t = 0;
  for (double x : v) t += x;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 600;
  const int nvrt = argc > 2 ? std::atoi(argv[2]) : 20;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 15;
  if (n < 1 || nvrt < 1 || repeats < 1) {
    std::fprintf(stderr, "usage: bench_array [cells per side] [levels] [repeats]\n");
    return 2;
  }
  fixtures::GridSpec spec;
  spec.nx = spec.ny = n;
  spec.kind = fixtures::ElemKind::mixed;
  const fixtures::Grid g = fixtures::make_grid(spec);
  const int np = g.np(), ne = g.ne();

  Array2<double> x(nvrt, np), y(nvrt, np), v(nvrt, np), s(nvrt, ne);
  Array1<int> i34(ne);
  Array2<int> elnode(4, ne);
  for (int i = 1; i <= np; ++i)
    for (int k = 1; k <= nvrt; ++k) {
      x(k, i) = 1.0 / (i + k);
      v(k, i) = 0.5 * k + 1e-3 * i;
    }
  for (int ie = 1; ie <= ne; ++ie) {
    i34(ie) = g.i34[static_cast<std::size_t>(ie - 1)];
    for (int j = 1; j <= i34(ie); ++j) elnode(j, ie) = g.node(ie, j);
  }
  // One pass of each on copies gives the same sums (and keeps the loops from being dropped).
  bool same = true;
  {
    Array2<double> ya(y), sa(s), yb(y), sb(s);
    axpy_array(0.5, x, ya, nvrt, np);
    axpy_raw(0.5, x.data(), yb.data(), nvrt, np);
    gather_array(i34, elnode, v, sa, nvrt, ne);
    gather_raw(i34.data(), elnode.data(), v.data(), sb.data(), nvrt, ne);
    same = sum_of(ya.storage()) == sum_of(yb.storage()) && sum_of(sa.storage()) == sum_of(sb.storage());
  }

  // The timed loops work on the same memory, so that only the indexing differs.
  std::printf("grid of %d nodes, %d elements, %d levels; best of %d\n", np, ne, nvrt, repeats);
  std::printf("%-28s %12s %12s %8s\n", "loop", "Array [ms]", "raw [ms]", "ratio");
  const auto [t_axpy_a, t_axpy_r] =
      best_of(repeats, [&] { axpy_array(0.5, x, y, nvrt, np); },
              [&] { axpy_raw(0.5, x.data(), y.data(), nvrt, np); });
  std::printf("%-28s %12.3f %12.3f %8.3f\n", "axpy y(k,i) += a x(k,i)", 1e3 * t_axpy_a,
              1e3 * t_axpy_r, t_axpy_a / t_axpy_r);
  const auto [t_g_a, t_g_r] =
      best_of(repeats, [&] { gather_array(i34, elnode, v, s, nvrt, ne); },
              [&] { gather_raw(i34.data(), elnode.data(), v.data(), s.data(), nvrt, ne); });
  std::printf("%-28s %12.3f %12.3f %8.3f\n", "gather v(k,elnode(j,ie))", 1e3 * t_g_a,
              1e3 * t_g_r, t_g_a / t_g_r);
  std::printf("results %s\n", same ? "identical" : "DIFFER");
  return same ? 0 : 1;
}
