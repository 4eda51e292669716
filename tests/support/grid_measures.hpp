// Measures of a generated grid that whole-run tests compare the model's records with: element
// areas, node means over elements, shape-function integrals, and sigma levels for it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"

namespace korvel::test {

// Area of every element (shoelace formula), element k at [k - 1].
inline std::vector<double> element_areas(const fixtures::Grid& g) {
  std::vector<double> a(static_cast<std::size_t>(g.ne()));
  for (int e = 1; e <= g.ne(); ++e) {
    const int n = g.i34[static_cast<std::size_t>(e - 1)];
    double s = 0.0;
    for (int p = 1; p <= n; ++p) {
      const auto i = static_cast<std::size_t>(g.node(e, p) - 1);
      const auto j = static_cast<std::size_t>(g.node(e, p % n + 1) - 1);
      s += g.x[i] * g.y[j] - g.x[j] * g.y[i];
    }
    a[static_cast<std::size_t>(e - 1)] = 0.5 * s;
  }
  return a;
}

// The mean over the nodes of element e of a node field (node k at [k - 1]).
template <class T>
double element_mean(const fixtures::Grid& g, int e, const std::vector<T>& node_value) {
  const int n = g.i34[static_cast<std::size_t>(e - 1)];
  double s = 0.0;
  for (int p = 1; p <= n; ++p) s += node_value[static_cast<std::size_t>(g.node(e, p) - 1)];
  return s / n;
}

// Integral of every node's linear or bilinear shape function over a grid of rectangular
// cells: a third of each triangle's area, a quarter of each quadrilateral's.
inline std::vector<double> shape_integrals(const fixtures::Grid& g) {
  const std::vector<double> a = element_areas(g);
  std::vector<double> w(static_cast<std::size_t>(g.np()));
  for (int e = 1; e <= g.ne(); ++e) {
    const int n = g.i34[static_cast<std::size_t>(e - 1)];
    for (int p = 1; p <= n; ++p)
      w[static_cast<std::size_t>(g.node(e, p) - 1)] += a[static_cast<std::size_t>(e - 1)] / n;
  }
  return w;
}

// "vgrid.in" of nvrt sigma levels (every node's bottom at level 1).
inline std::string sigma_levels(const fixtures::Grid& g, int nvrt) {
  fixtures::VgridSigma v;
  v.nvrt = nvrt;
  return fixtures::vgrid_sigma_text(g, v);
}

}  // namespace korvel::test
