#include "grid/vgrid.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/text_reader.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

constexpr const char* vgrid_file = "vgrid.in";
// Largest level count accepted by either vertical grid: every node, side and element holds
// tables nvrt deep (tens of them), so that a count far beyond the levels any ocean model uses
// would take the memory of a large grid for a handful of nodes.
constexpr int max_levels = 1000;

std::string too_many_levels(int nvrt) {
  return "nvrt = " + std::to_string(nvrt) + " exceeds " + std::to_string(max_levels) + " levels";
}

}  // namespace

std::string bad_node_bottom(int kb, int node, int nvrt) {
  return "bottom level index " + std::to_string(kb) + " of node " + std::to_string(node) +
         " outside 1.." + std::to_string(nvrt - 1);
}

double sigma_stretch_curve(double s, double tb, double tf) {
  return (1.0 - tb) * std::sinh(tf * s) / std::sinh(tf) +
         tb * (std::tanh(tf * (s + 0.5)) - std::tanh(0.5 * tf)) / (2.0 * std::tanh(0.5 * tf));
}

double sigma_stretch_slope(double s, double tb, double tf) {
  const double c = std::cosh(tf * (s + 0.5));
  return (1.0 - tb) * tf * std::cosh(tf * s) / std::sinh(tf) +
         tb * tf / (2.0 * std::tanh(0.5 * tf) * c * c);
}

void aquire_vgrid() {
  VgridState& v = vgrid;
  TextReader r(vgrid_file, "AQUIRE_VGIRD: open(19) failure");

  r.read(v.ivcor);
  if (v.ivcor != 1 && v.ivcor != 2) parallel_abort("VGRID: Unknown ivcor");

  if (v.ivcor == 2) {
    r.read(v.nvrt, v.kz, v.h_s);
    if (v.nvrt < 2) parallel_abort("nvrt<2");
    if (v.nvrt > max_levels) r.fail(too_many_levels(v.nvrt));
    if (v.kz < 1) abort_ff("Wrong kz:", v.kz);
    if (v.h_s < 6) abort_ff("h_s needs to be larger:", v.h_s);
    // The level tables have nvrt places: a Z/S interface above the surface cannot be held.
    if (v.kz > v.nvrt) abort_ff("Wrong kz:", v.kz, "larger than nvrt:", v.nvrt);
    // The levels are gathered first and the tables made at the end, so that a level count
    // the file cannot hold ends at the file's end, not in an allocation.
    std::vector<double> zt, sg;
    r.skip_lines(1, "the Z levels header line");
    for (int k = 1; k <= v.kz - 1; ++k) {
      int level = 0;
      double z = 0;
      r.read(level, z);
      zt.push_back(z);
      if (z >= -v.h_s) abort_ff("Illegal Z level:", k);
      if (k >= 2 && zt[static_cast<std::size_t>(k - 2)] >= z) abort_ff("z-level inverted:", k);
    }
    r.skip_lines(1, "the line of level kz");
    zt.push_back(-v.h_s);
    v.nsig = v.nvrt - v.kz + 1;
    r.skip_lines(1, "the S levels header line");

    r.read(v.h_c, v.theta_b, v.theta_f);
    if (v.h_c < 5 || v.h_c >= v.h_s) abort_ff("h_c needs to be larger:", v.h_c);
    if (v.theta_b < 0 || v.theta_b > 1) abort_ff("Wrong theta_b:", v.theta_b);
    // A theta_f whose sinh overflows would make every stretched level NaN, and a slightly
    // smaller one still overflows the slope at the bottom of the S zone (the largest value of
    // the curve and its slope over -1..0 is at one of the ends).
    auto finite_at = [&](double s) {
      return std::isfinite(sigma_stretch_curve(s, v.theta_b, v.theta_f)) &&
             std::isfinite(sigma_stretch_slope(s, v.theta_b, v.theta_f));
    };
    if (v.theta_f <= 0) abort_ff("Wrong theta_f:", v.theta_f);
    if (!std::isfinite(std::sinh(v.theta_f)) || !finite_at(-1.0) || !finite_at(0.0))
      abort_ff("Wrong theta_f:", v.theta_f, "(vgrid.in: the S curve or its slope overflows)");

    v.sinh_theta_f = std::sinh(v.theta_f);
    sg.push_back(-1.0);
    r.skip_lines(1, "the S level line of level kz");
    for (int k = v.kz + 1; k <= v.nvrt - 1; ++k) {
      const int m = k - v.kz + 1;
      int level = 0;
      double s = 0;
      r.read(level, s);
      const double below = sg[static_cast<std::size_t>(m - 2)];
      if (s <= below || s >= 0) abort_ff("Check sigma levels at:", k, s, below);
      sg.push_back(s);
    }
    r.skip_lines(1, "the surface level line");

    alloc_or_abort("AQUIRE_VGIRD: ztot allocation failure", [&] {
      v.ztot.resize(v.nvrt);
      v.sigma.resize(v.nvrt);
      v.sigma_stretch.resize(v.nvrt);
      v.sigma_stretch_deriv.resize(v.nvrt);
    });
    for (int k = 1; k <= v.kz; ++k) v.ztot(k) = zt[static_cast<std::size_t>(k - 1)];
    for (int m = 1; m < v.nsig; ++m) v.sigma(m) = sg[static_cast<std::size_t>(m - 1)];
    v.sigma(v.nsig) = 0.0;

    for (int m = 1; m <= v.nsig; ++m) {
      v.sigma_stretch(m) = sigma_stretch_curve(v.sigma(m), v.theta_b, v.theta_f);
      v.sigma_stretch_deriv(m) = sigma_stretch_slope(v.sigma(m), v.theta_b, v.theta_f);
    }
    return;
  }

  // Per-node sigma levels: only the level count is read here.
  r.read(v.nvrt);
  if (v.nvrt < 1) parallel_abort("nvrt<1");
  if (v.nvrt > max_levels) r.fail(too_many_levels(v.nvrt));
  alloc_or_abort("AQUIRE_VGIRD: ztot allocation failure (2)", [&] {
    v.ztot.resize(v.nvrt);
    v.sigma.resize(v.nvrt);
  });
  v.sigma_stretch.clear();
  v.sigma_stretch_deriv.clear();
  v.kz = 1;
  v.nsig = 0;
  v.h_s = v.h_c = v.theta_b = v.theta_f = 0.0;
  v.sinh_theta_f = 0.0;
}

}  // namespace korvel
