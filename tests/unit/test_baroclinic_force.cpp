// The baroclinic force on one process: a uniform density, or one of height only, gives no force
// on uneven levels; a density linear in x in a channel walled along x gives the exact gradient
// off the end walls and the exact side integral, and so does one linear in x over a
// stratification on tilted levels; across a side between two elements the gradient along their centre line is their
// own difference; a lone element gives 0; a quadrilateral with a nearly parallel pair of neighbour
// vectors averages the other pairs only (either side of sin 1 degree); every stop of the stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/kernel_state.hpp"
#include "init/init_phases.hpp"
#include "numerics/splines.hpp"
#include "runtime/freefmt.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/momentum_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/vgrid_state.hpp"
#include "state_reset.hpp"
#include "step/step_phases.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::MeshKind;
using korvel::test::SimpleMesh;
using korvel::test::TempDir;

namespace {

constexpr int nvrt = 8;
constexpr double ramp = 0.7, rho0 = 1025.0;

SimpleMesh channel(MeshKind kind, int nx = 8, int ny = 3, bool flat = false) {
  korvel::fixtures::GridSpec s;
  if (flat) s.depth = [](double, double) { return 15.0; };
  s.nx = nx, s.ny = ny, s.kind = kind;
  s.dx = s.dy = 100.0;
  s.jitter = 0.2;
  s.open_sides = 0;
  return korvel::test::to_simple_mesh(korvel::fixtures::make_grid(s));
}

class Baroclinic : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = param; }
  void TearDown() override { korvel::test::reset_model_state(saved_); }
  // Mesh m at nvrt levels over uneven bottoms and a sloping surface (flat: every bottom at level
  // 1 and the surface at 0), with element density rho(x, y, k) and mean profile 0.
  void build(const SimpleMesh& m, const std::function<double(double, double, int)>& rho,
             bool flat = false) {
    install_serial_domain(m, 1);
    vgrid.nvrt = nvrt;
    param.ntracers = 2;
    init_allocate_state();
    init_fill_state();
    param.rho0 = rho0;
    param.ibcc = 0;
    korvel::test::LevelSpec ls;
    ls.nvrt = nvrt;
    ls.eta = [](double x, double y) { return 0.3 + 1e-3 * x - 2e-3 * y; };
    if (flat) {
      ls.eta = [](double, double) { return 0.0; };
      ls.bottom = [](int) { return 1; };
    }
    korvel::test::fill_levels(ls);
    enter_step_data();
    stp.ramp_baroc = ramp;
    fld.density_mean_elem.fill(0.0);
    for (int ie = 1; ie <= dom.nea; ++ie)
      for (int k = 1; k <= nvrt; ++k) fld.density_elem(k, ie) = rho(dom.xctr(ie), dom.yctr(ie), k);
    mom.side_grad_prep.fill(0.0);
  }
  // The largest |bcc_grad| and |side_grad_prep| over all elements and sides.
  static double largest_grad() {
    double m = 0;
    for (int ie = 1; ie <= dom.nea; ++ie)
      for (int k = 1; k <= nvrt; ++k)
        for (int c = 1; c <= 2; ++c) m = std::max(m, std::abs(stp.bcc_grad(c, k, ie)));
    return m;
  }
  static double largest_force() {
    double m = 0;
    for (int j = 1; j <= dom.nsa; ++j)
      for (int k = 1; k <= nvrt; ++k)
        for (int c = 1; c <= 2; ++c) m = std::max(m, std::abs(mom.side_grad_prep(c, k, j)));
    return m;
  }
  // An element whose sides all have wet neighbours.
  static int interior_element() {
    for (int ie = 1; ie <= dom.ne; ++ie) {
      bool all = true;
      for (int j = 1; j <= dom.i34(ie); ++j) all = all && dom.ic3(j, ie) > 0;
      if (all) return ie;
    }
    ADD_FAILURE() << "no interior element";
    return 1;
  }
  TempDir dir_;
  Settings saved_;
};

class BaroclinicKinds : public Baroclinic, public ::testing::WithParamInterface<MeshKind> {};

TEST_P(BaroclinicKinds, UniformDensityGivesNoForce) {
  build(channel(GetParam()), [](double, double, int) { return 1012.5; });
  step_baroclinic_force();
  EXPECT_LT(largest_grad(), 1e-13);
  EXPECT_LT(largest_force(), 1e-13);
}

// A density that varies with height only, over uneven levels and uneven bottoms (the
// stratification of a basin at rest): no force at any side, however far apart the levels of
// neighbouring columns lie.
TEST_P(BaroclinicKinds, DensityOfHeightOnlyGivesNoForce) {
  build(channel(GetParam()), [](double, double, int) { return 0.0; });
  for (int ie = 1; ie <= dom.nea; ++ie)
    for (int k = lev.elem_bottom(ie) + 1; k <= nvrt; ++k)
      fld.density_elem(k, ie) =
          10.0 - 0.4 * 0.5 * (lev.zcor_elem(k, ie) + lev.zcor_elem(k - 1, ie));
  step_baroclinic_force();
  EXPECT_LT(largest_force(), 1e-14);
}

// The elements with no node on an end wall of the channel (x = 0 and x = 800), and the sides
// whose elements are all such elements.
bool off_walls(int ie) {
  for (int i = 1; i <= dom.i34(ie); ++i) {
    const double x = dom.x(dom.elnode(i, ie));
    if (std::abs(x) < 1e-9 || std::abs(x - 800.0) < 1e-9) return false;
  }
  return true;
}
bool inner_side(int j) {
  bool inner = true;
  for (int l = 1; l <= 2; ++l)
    if (dom.isdel(l, j) > 0) inner = inner && off_walls(dom.isdel(l, j));
  return inner;
}

// Density alpha(k) x with alpha(k) = a (1 + b k): gradient (alpha(k), 0) in every element off
// the end walls, and the side force the sum of alpha(k) over the layers above. b = 0 on uneven
// levels; b != 0 on flat levels, where every neighbour's mid-heights are the element's own.
void check_channel(double a, double b) {
  auto alpha = [&](int k) { return a * (1.0 + b * k); };
  int checked_e = 0, checked_s = 0;
  for (int ie = 1; ie <= dom.ne; ++ie) {
    if (!off_walls(ie)) continue;
    ++checked_e;
    for (int k = lev.elem_bottom(ie) + 1; k <= nvrt; ++k) {
      EXPECT_NEAR(stp.bcc_grad(1, k, ie), alpha(k), 1e-12 * alpha(k)) << ie << " " << k;
      EXPECT_NEAR(stp.bcc_grad(2, k, ie), 0.0, 1e-12 * alpha(k)) << ie << " " << k;
    }
  }
  for (int j = 1; j <= dom.ns; ++j) {
    if (!inner_side(j)) continue;
    ++checked_s;
    double want = 0.0;
    for (int k = nvrt; k >= lev.side_bottom(j); --k) {
      if (k < nvrt)
        want -= ramp * (9.81 / rho0) * alpha(k + 1) * (lev.zcor_side(k + 1, j) - lev.zcor_side(k, j));
      EXPECT_NEAR(mom.side_grad_prep(1, k, j), want, 1e-12 * std::max(std::abs(want), 1e-6))
          << j << " " << k;
      EXPECT_NEAR(mom.side_grad_prep(2, k, j), 0.0, 1e-14) << j << " " << k;
    }
  }
  EXPECT_GT(checked_e, 6);
  EXPECT_GT(checked_s, 10);
}

TEST_P(BaroclinicKinds, LinearDensityInWalledChannel) {
  const double a = 0.013;
  build(channel(GetParam()), [&](double x, double, int) { return a * x; });
  step_baroclinic_force();
  check_channel(a, 0.0);
}

TEST_P(BaroclinicKinds, LayeredLinearDensityOverFlatLevels) {
  const double a = 0.013, b = 0.4;
  build(channel(GetParam(), 8, 3, true), [&](double x, double, int k) { return a * (1 + b * k) * x; },
        true);
  step_baroclinic_force();
  check_channel(a, b);
}

// A horizontal gradient over a stratification, rho = a x + c z at the layer mid-heights, on
// the tilted levels of uneven bottoms under a sloping surface (neighbouring columns several
// layers apart in height): at every level of a side off the end walls the force is that of the
// gradient a alone, -ramp g / rho0 a times the depth below the side's surface, to round-off;
// the stratification adds nothing however the levels lie.
TEST_P(BaroclinicKinds, HorizontalGradientOverStratificationOnTiltedLevels) {
  const double a = 0.013, c = -0.4;
  build(channel(GetParam()), [](double, double, int) { return 0.0; });
  for (int ie = 1; ie <= dom.nea; ++ie)
    for (int k = lev.elem_bottom(ie) + 1; k <= nvrt; ++k)
      fld.density_elem(k, ie) =
          10.0 + a * dom.xctr(ie) + c * 0.5 * (lev.zcor_elem(k, ie) + lev.zcor_elem(k - 1, ie));
  step_baroclinic_force();
  const double f = ramp * 9.81 / rho0;
  int checked = 0;
  for (int j = 1; j <= dom.ns; ++j) {
    if (!inner_side(j)) continue;
    for (int k = lev.side_bottom(j); k <= nvrt; ++k) {
      const double want = -f * a * (lev.zcor_side(nvrt, j) - lev.zcor_side(k, j));
      EXPECT_NEAR(mom.side_grad_prep(1, k, j), want, 1e-12 * std::max(std::abs(want), 1e-6))
          << j << " " << k;
      EXPECT_NEAR(mom.side_grad_prep(2, k, j), 0.0, 1e-13) << j << " " << k;
      ++checked;
    }
  }
  EXPECT_GT(checked, 50);
}

// A density that is not linear in x and y (an element-to-element alternation on a smooth
// field) over flat levels: across every side between two elements, the component of the layer
// gradient along the line of their centres is the two elements' difference over the distance
// of the centres, and the component across that line is the mean of the two element gradients.
TEST_P(BaroclinicKinds, SideGradientAlongCentreLineIsTheTwoElementDifference) {
  build(channel(GetParam(), 8, 3, true),
        [](double x, double y, int k) {
          const int band = static_cast<int>(std::floor(x / 37.0 + y / 53.0));
          const double alternate = band % 2 == 0 ? 1.0 : -1.0;
          return 1000.0 + 0.3 * std::sin(0.02 * x) * std::cos(0.03 * y) + 0.05 * k +
                 0.2 * alternate * (1.0 + 0.1 * k);
        },
        true);
  step_baroclinic_force();
  const double f = ramp * 9.81 / rho0;
  int checked = 0;
  for (int j = 1; j <= dom.ns; ++j) {
    const int e1 = dom.isdel(1, j), e2 = dom.isdel(2, j);
    if (e2 == 0) continue;
    const double dx = dom.xctr(e2) - dom.xctr(e1), dy = dom.yctr(e2) - dom.yctr(e1);
    const double len = std::hypot(dx, dy), ex = dx / len, ey = dy / len;
    for (int k = lev.side_bottom(j); k < nvrt; ++k) {
      // The layer between levels k and k + 1 adds -f dz G(k + 1) to the force below it.
      const double dz = lev.zcor_side(k + 1, j) - lev.zcor_side(k, j);
      const double gx = (mom.side_grad_prep(1, k + 1, j) - mom.side_grad_prep(1, k, j)) / (f * dz);
      const double gy = (mom.side_grad_prep(2, k + 1, j) - mom.side_grad_prep(2, k, j)) / (f * dz);
      const double along = (fld.density_elem(k + 1, e2) - fld.density_elem(k + 1, e1)) / len;
      const double mx = 0.5 * (stp.bcc_grad(1, k + 1, e1) + stp.bcc_grad(1, k + 1, e2));
      const double my = 0.5 * (stp.bcc_grad(2, k + 1, e1) + stp.bcc_grad(2, k + 1, e2));
      const double scale = std::abs(along) + std::hypot(mx, my);
      EXPECT_NEAR(gx * ex + gy * ey, along, 1e-9 * scale) << j << " " << k;
      EXPECT_NEAR(-gx * ey + gy * ex, -mx * ey + my * ex, 1e-9 * scale) << j << " " << k;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

// A lone element: every side lies on the boundary, so every difference is 0.
TEST_P(BaroclinicKinds, OneElementGivesZero) {
  const MeshKind kind = GetParam() == MeshKind::mixed ? MeshKind::quads : GetParam();
  SimpleMesh m;
  m.nodes = {{0, 0, 5}, {100, 0, 6}, {100, 80, 7}, {0, 90, 8}};
  m.elems = {kind == MeshKind::quads ? std::vector<int>{1, 2, 3, 4} : std::vector<int>{1, 2, 3}};
  if (kind != MeshKind::quads) m.nodes.pop_back();
  build(m, [](double, double, int k) { return 1000.0 + 0.3 * k * k; });
  step_baroclinic_force();
  EXPECT_EQ(largest_grad(), 0.0);
  EXPECT_EQ(largest_force(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(, BaroclinicKinds,
                         ::testing::Values(MeshKind::triangles, MeshKind::quads, MeshKind::mixed),
                         [](const auto& info) {
                           return std::string(info.param == MeshKind::triangles ? "triangles"
                                              : info.param == MeshKind::quads   ? "quads"
                                                                                : "mixed");
                         });

// The centre quadrilateral of a 3 x 3 block sees its neighbours at the vectors d_j (their
// centres moved there), each with anomaly difference f_j; the first two vectors are s apart
// (sine of their angle).
class NearParallel : public Baroclinic, public ::testing::WithParamInterface<double> {};

TEST_P(NearParallel, PairBelowOneDegreeIsSkipped) {
  const double s = GetParam(), rc = 0.0;
  build(korvel::test::rectangle_mesh(3, 3, MeshKind::quads, 100.0, 100.0),
        [](double, double, int) { return 0.0; });
  const int ie = interior_element();
  const std::array<std::array<double, 2>, 4> d = {
      {{100.0, 0.0}, {100.0 * std::sqrt(1 - s * s), 100.0 * s}, {-90.0, 30.0}, {20.0, -110.0}}};
  const std::array<double, 4> f = {0.3, -0.2, 0.5, 0.1};
  for (int j = 1; j <= 4; ++j) {
    const int e2 = dom.ic3(j, ie);
    dom.xctr(e2) = dom.xctr(ie) + d[j - 1][0];
    dom.yctr(e2) = dom.yctr(ie) + d[j - 1][1];
    for (int k = 1; k <= nvrt; ++k) fld.density_elem(k, e2) = rc + f[j - 1];
  }
  for (int k = 1; k <= nvrt; ++k) fld.density_elem(k, ie) = rc;
  step_baroclinic_force();
  // The test's own solve of d_j . g = f_j, d_j' . g = f_j' for the pairs that count.
  double gx = 0, gy = 0;
  int n = 0;
  for (int j = 0; j < 4; ++j) {
    const int i = (j + 1) % 4;
    const double det = d[j][0] * d[i][1] - d[j][1] * d[i][0];
    if (std::abs(det) / (std::hypot(d[j][0], d[j][1]) * std::hypot(d[i][0], d[i][1])) <=
        0.01745240643728351)
      continue;
    gx += (f[j] * d[i][1] - d[j][1] * f[i]) / det;
    gy += (d[j][0] * f[i] - f[j] * d[i][0]) / det;
    ++n;
  }
  EXPECT_EQ(n, s < 0.01745 ? 3 : 4);
  for (int k = lev.elem_bottom(ie) + 1; k <= nvrt; ++k) {
    EXPECT_NEAR(stp.bcc_grad(1, k, ie), gx / n, 1e-12 * std::abs(gx / n)) << k;
    EXPECT_NEAR(stp.bcc_grad(2, k, ie), gy / n, 1e-12 * std::abs(gy / n)) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(, NearParallel, ::testing::Values(0.0174, 0.0175),
                         [](const auto& info) {
                           return info.param < 0.01745 ? std::string("skipped")
                                                       : std::string("kept");
                         });

// Two triangles across a diagonal: element 1 at (0,0), (100,0), (100,100) with the other as
// its only neighbour. Element 1 has anomaly 0, so its difference at layer k is f(k), the
// neighbour's anomaly at its mid-height k, and its gradient is (-f(k), f(k)) / 100 exactly.
// The layers of both are set by hand (bottom index and heights of the levels from the bottom
// one up, evenly spaced).
struct Columns {
  const char* name;
  int kb1;
  double bot1, top1;
  int kb2;
  double bot2, top2;
};
void PrintTo(const Columns& c, std::ostream* os) { *os << c.name; }

class NeighbourProfile : public Baroclinic, public ::testing::WithParamInterface<Columns> {};

TEST_P(NeighbourProfile, WindowRules) {
  const Columns& c = GetParam();
  SimpleMesh m;
  m.nodes = {{0, 0, 20}, {100, 0, 20}, {100, 100, 20}, {0, 100, 20}};
  m.elems = {{1, 2, 3}, {1, 3, 4}};
  build(m, [](double, double, int) { return 0.0; });
  ASSERT_EQ(dom.ic3(1, 1) + dom.ic3(2, 1) + dom.ic3(3, 1), 2);
  auto column = [](int ie, int kb, double bot, double top) {
    lev.elem_bottom(ie) = kb;
    for (int k = kb; k <= nvrt; ++k) lev.zcor_elem(k, ie) = bot + (top - bot) * (k - kb) / (nvrt - kb);
  };
  column(1, c.kb1, c.bot1, c.top1);
  column(2, c.kb2, c.bot2, c.top2);
  std::vector<double> zm1(nvrt + 1), zm2(nvrt + 1), y2(nvrt + 1);
  for (int k = 2; k <= nvrt; ++k) {
    zm1[k] = 0.5 * (lev.zcor_elem(k, 1) + lev.zcor_elem(k - 1, 1));
    zm2[k] = 0.5 * (lev.zcor_elem(k, 2) + lev.zcor_elem(k - 1, 2));
    y2[k] = fld.density_elem(k, 2) = 1.0 + 0.1 * k * k - 0.013 * k * k * k;
  }
  step_baroclinic_force();
  const int n2 = nvrt - c.kb2, lo = c.kb2 + 1;
  const double zmin = std::max(zm1[c.kb1 + 1], zm2[lo]), zmax = std::min(zm1[nvrt], zm2[nvrt]);
  for (int k = c.kb1 + 1; k <= nvrt; ++k) {
    double f = y2[lo];
    if (n2 == 1) {
      f = y2[nvrt];
    } else if (zmin <= zmax && zm1[k] >= zm2[lo]) {
      const double z = std::min(zm1[k], zmax);
      cubic_interp(n2, &zm2[lo], &y2[lo], 0.0, 0.0, 1, &z, 0, -1e30, 1e30, &f);
    }
    EXPECT_NEAR(stp.bcc_grad(1, k, 1), -f / 100, 1e-14) << k;
    EXPECT_NEAR(stp.bcc_grad(2, k, 1), f / 100, 1e-14) << k;
  }
}

const Columns columns[] = {
    {"window_cuts_both_ends", 1, -20.0, 0.5, 3, -12.0, -1.0},
    {"neighbour_reaches_higher_and_deeper", 3, -12.0, -1.0, 1, -20.0, 0.5},
    {"single_layer_neighbour", 1, -20.0, 0.5, 7, -3.0, 0.2},
    {"neighbour_above", 2, -20.0, -8.0, 4, -5.0, 1.0},
    {"neighbour_below", 4, -5.0, 1.0, 2, -20.0, -8.0},
};

INSTANTIATE_TEST_SUITE_P(, NeighbourProfile, ::testing::ValuesIn(columns),
                         [](const auto& info) { return std::string(info.param.name); });

// Every stop of the stage, from a state broken on purpose.
struct Fault {
  const char* name;
  // Breaks the state of the triangle grid and returns the expected message.
  std::function<std::string(int interior)> apply;
};
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

const Fault faults[] = {
    {"neighbour_outside",
     [](int ie) {
       dom.ic3(2, ie) = -77;
       return std::string("MAIN: bcc neighbor outside");
     }},
    {"zero_vector",
     [](int ie) {
       const int e2 = dom.ic3(1, ie);
       dom.xctr(e2) = dom.xctr(ie), dom.yctr(e2) = dom.yctr(ie);
       return ff("MAIN: baroc. failure (2):", dom.ielg(ie), 1, lev.elem_bottom(ie) + 1);
     }},
    {"no_candidate",
     [](int ie) {
       const double dx[3] = {100.0, -100.0, 250.0};
       for (int j = 1; j <= 3; ++j) {
         const int e2 = dom.ic3(j, ie);
         dom.xctr(e2) = dom.xctr(ie) + dx[j - 1], dom.yctr(e2) = dom.yctr(ie);
       }
       return ff("MAIN: baroc. failure (3):", dom.ielg(ie), lev.elem_bottom(ie) + 1);
     }},
    {"side_without_element",
     [](int) {
       for (int j = 1; j <= dom.ns; ++j)
         if (dom.isdel(2, j) == 0) {
           lev.idry_e(dom.isdel(1, j)) = 1;
           break;
         }
       return std::string("MAIN: impossible 101");
     }},
};

class BaroclinicStops : public Baroclinic, public ::testing::WithParamInterface<Fault> {};

TEST_P(BaroclinicStops, Message) {
  build(channel(MeshKind::triangles, 5, 4), [](double x, double y, int k) {
    return 1000.0 + 1e-3 * x * x - 2e-3 * y + 0.1 * k;
  });
  const std::string want = GetParam().apply(interior_element());
  EXPECT_EQ(abort_message([] { step_baroclinic_force(); }), want);
}

INSTANTIATE_TEST_SUITE_P(, BaroclinicStops, ::testing::ValuesIn(faults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
