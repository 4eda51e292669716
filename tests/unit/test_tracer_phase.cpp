// The tracer phase of the step on small filled grids: the heat-budget terms (shortwave table,
// telescoping column sums, the 500 m floor, the stops), the corrections after the transport
// (nudging bounds and targets, level and node values, the stops), the point sources as body
// sources of the transport, and the test tracer of the backtracking test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "fixtures/kernel_state.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/levels_state.hpp"
#include "state/nudging_state.hpp"
#include "state/positions.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "step/step_phases.hpp"
#include "step/tracer_phase.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

class TracerPhase : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = param;
    param.dt = 100.0;
    param.ntracers = 2;
    param.rho0 = 1025.0;
    param.shw = 4184.0;
    param.ihconsv = 1;
    param.if_source = 1;
    param.ntr_module.fill(0);
    param.inu_tr.fill(0);
    param.ntr_module(1) = param.ntr_module(2) = 1;
    param.tr_range(1, 1) = param.tr_range(2, 1) = 1;
    param.tr_range(1, 2) = param.tr_range(2, 2) = 2;
  }
  void TearDown() override { reset_model_state(saved_); }
  // nx x ny cells of 100 m x 80 m, every node `depth` deep, levels from ls.
  void build(MeshKind kind, const LevelSpec& ls, double depth, int nx = 4, int ny = 3) {
    auto m = rectangle_mesh(nx, ny, kind, 100.0, 80.0);
    for (auto& n : m.nodes) n[2] = depth;
    install_serial_domain(m, 1);
    fill_levels(ls);
    size_velocity_fields();
    const int ntr = param.ntracers, nvrt = vgrid.nvrt;
    fld.tr_el.resize(ntr, nvrt, dom.nea);
    fld.tr_nd.resize(ntr, nvrt, dom.npa);
    fld.tr_nd0.resize(ntr, nvrt, dom.npa);
    fld.tr_body_source.resize(ntr, nvrt, dom.nea);
    fld.tr_surface_flux.resize(ntr, dom.nea);
    fld.tr_bottom_flux.resize(ntr, dom.nea);
    nud.tr_nudge_factor.resize(n_tr_modules, dom.npa);
    nud.tr_nudge_target.resize(ntr, nvrt, dom.npa);
    air.total_heat_flux.resize(dom.npa);
    air.solar_radiation.resize(dom.npa);
    air.water_type.resize(dom.npa);
    air.water_type.fill(1);
    stp.vsource_elem.resize(dom.nea);
    stp.msource_elem.resize(ntr, dom.nea);
    stp.msource_share.resize(ntr, dom.nea);
    stp.tsd.resize(nvrt, dom.nsa);
    tr_lev_.resize(ntr, nvrt, dom.nea);
  }
  static LevelSpec flat(int nvrt, int bottom = 1) {
    LevelSpec ls;
    ls.nvrt = nvrt;
    ls.bottom = [bottom](int) { return bottom; };
    ls.eta = [](double, double) { return 0.0; };
    return ls;
  }
  TempDir dir_;
  Settings saved_;
  Array3<double> tr_lev_;
};

// ---- Heat budget ---------------------------------------------------------------------------

TEST(ShortwaveBands, TableOfTheSevenTypes) {
  const float want[7][3] = {{0.58f, 0.35f, 23.0f}, {0.62f, 0.6f, 20.0f}, {0.67f, 1.0f, 17.0f},
                            {0.77f, 1.5f, 14.0f},  {0.78f, 1.4f, 7.9f},  {0.62f, 1.5f, 20.0f},
                            {0.8f, 0.9f, 2.1f}};
  for (int wt = 1; wt <= 7; ++wt) {
    ShortwaveBands b;
    ASSERT_TRUE(shortwave_bands(wt, b)) << wt;
    EXPECT_EQ(b.r, double(want[wt - 1][0])) << wt;
    EXPECT_EQ(b.d1, double(want[wt - 1][1])) << wt;
    EXPECT_EQ(b.d2, double(want[wt - 1][2])) << wt;
    EXPECT_EQ(shortwave_at(300.0, b, 0.0), 300.0);
  }
  ShortwaveBands b;
  EXPECT_FALSE(shortwave_bands(0, b));
  EXPECT_FALSE(shortwave_bands(8, b));
}

// Columns 300 m to 900 m deep (uneven levels): the absorbed shortwave telescopes to
// I(0) - I(min(500, depth)), layers wholly below 500 m get nothing, and the surface flux is the
// element mean of the node fluxes.
TEST_F(TracerPhase, ColumnAbsorbsTheShortwaveDownTo500m) {
  for (double depth : {300.0, 520.0, 900.0}) {
    LevelSpec ls = flat(12);
    build(MeshKind::mixed, ls, depth, 3, 2);
    for (int e = 1; e <= dom.nea; ++e)  // squeeze the upper levels toward the surface
      for (int k = 1; k <= 12; ++k) {
        const double s = (k - 1) / 11.0;
        lev.zcor_elem(k, e) = -depth * (1.0 - s) * (1.0 - s);
      }
    for (int i = 1; i <= dom.npa; ++i) {
      air.total_heat_flux(i) = 100.0 + 3.0 * i;
      air.solar_radiation(i) = 250.0 + i;
      air.water_type(i) = 1 + i % 7;
    }
    fld.tr_body_source.fill(7.0);
    tracer_heat_sources();
    for (int e = 1; e <= dom.nea; ++e) {
      double q = 0.0, s = 0.0;
      int wt = 0;
      for (int j = 1; j <= dom.i34(e); ++j) {
        q += air.total_heat_flux(dom.elnode(j, e));
        s += air.solar_radiation(dom.elnode(j, e));
        wt = std::max(wt, air.water_type(dom.elnode(j, e)));
      }
      EXPECT_DOUBLE_EQ(fld.tr_surface_flux(1, e), q / dom.i34(e) / 1025.0 / 4184.0);
      EXPECT_EQ(fld.tr_surface_flux(2, e), 0.0);
      ShortwaveBands b;
      ASSERT_TRUE(shortwave_bands(wt, b));
      s /= dom.i34(e);
      double sum = 0.0;
      for (int k = 2; k <= 12; ++k) {
        const double dz = lev.zcor_elem(k, e) - lev.zcor_elem(k - 1, e);
        sum += fld.tr_body_source(1, k, e) * dz * 1025.0 * 4184.0;
        EXPECT_EQ(fld.tr_body_source(2, k, e), 0.0);
        if (-lev.zcor_elem(k, e) >= 500.0) {
          EXPECT_EQ(fld.tr_body_source(1, k, e), 0.0) << "depth " << depth << " level " << k;
        }
      }
      EXPECT_EQ(fld.tr_body_source(1, 1, e), 0.0);
      const double want = shortwave_at(s, b, 0.0) - shortwave_at(s, b, std::min(500.0, depth));
      EXPECT_NEAR(sum, want, 1e-12 * want) << "depth " << depth << " element " << e;
    }
    TearDown();
    SetUp();
  }
}

TEST_F(TracerPhase, HeatBudgetOffLeavesTheThreeArraysZero) {
  build(MeshKind::triangles, flat(4), 10.0);
  air.total_heat_flux.fill(200.0);
  air.solar_radiation.fill(300.0);
  fld.tr_body_source.fill(1.0);
  fld.tr_surface_flux.fill(1.0);
  fld.tr_bottom_flux.fill(1.0);
  param.ihconsv = 0;
  air.water_type.fill(9);  // not looked at
  tracer_heat_sources();
  for (const auto* a : {&fld.tr_surface_flux, &fld.tr_bottom_flux})
    for (std::int64_t i = 0; i < a->size(); ++i) ASSERT_EQ(a->data()[i], 0.0);
  for (std::int64_t i = 0; i < fld.tr_body_source.size(); ++i)
    ASSERT_EQ(fld.tr_body_source.data()[i], 0.0);
}

TEST_F(TracerPhase, HeatStops) {
  for (int wt : {0, 8}) {
    build(MeshKind::triangles, flat(4), 10.0);
    air.water_type(dom.elnode(2, 3)) = wt == 0 ? 0 : 8;
    if (wt == 0) air.water_type.fill(0);
    EXPECT_EQ(abort_message([] { tracer_heat_sources(); }), "Unknown water type (3)") << wt;
  }
  // A dry element is not looked at.
  lev.idry_e.fill(1);
  air.water_type.fill(0);
  tracer_heat_sources();
  // A layer whose top lies above the element's surface.
  build(MeshKind::triangles, flat(4), 10.0);
  lev.zcor_elem(3, 2) = 1.0;
  const std::string msg = abort_message([] { tracer_heat_sources(); });
  EXPECT_EQ(msg.rfind(" Depth<0 in upwind transport: 2 3 ", 0), 0u) << msg;
  // The text, the element index, k, the two depths and z_top, then 4 levels of 1 + 3 values.
  std::istringstream is(msg);
  int tokens = 0;
  for (std::string w; is >> w;) ++tokens;
  EXPECT_EQ(tokens, 4 + 5 + 4 * 4) << msg;
}

// ---- Corrections after the transport --------------------------------------------------------

// The body source of a layer taking a point-source flow q of which `valued` carries `carried`:
// in flux form the rest enters (or leaves) at the layer's value c, in advective form the
// volume is the fluxes' and the body source is only what the valued part carries (the
// implicit vertical phase takes the water it displaces at the layer's value).
struct RateCase {
  const char* name;
  double flow, valued, carried;
  double flux_form, advective;  // the rates for vol 8, c 10
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }
class PointSourceRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(PointSourceRate, FluxAndAdvectiveForms) {
  const RateCase c = GetParam();
  EXPECT_DOUBLE_EQ(point_source_rate(c.flow, c.valued, c.carried, 8.0, 10.0, false), c.flux_form);
  EXPECT_DOUBLE_EQ(point_source_rate(c.flow, c.valued, c.carried, 8.0, 10.0, true), c.advective);
}
const RateCase kRates[] = {
    {"FreshInflow", 2.0, 2.0, 0.0, 0.0, 0.0},              // all of it at 0
    {"InflowAtTwo", 2.0, 2.0, 4.0, 0.5, 0.5},              // at 2: 4 carried
    {"AmbientInflow", 2.0, 0.0, 0.0, 2.5, 0.0},            // -99: at the layer's own value
    {"HalfValued", 2.0, 1.0, 2.0, (2.0 + 10.0) / 8.0, 2.0 / 8.0},
    {"Sink", -2.0, 0.0, 0.0, -2.5, 0.0},                   // leaves at the layer's value
    {"NoFlow", 0.0, 0.0, 0.0, 0.0, 0.0},
};
INSTANTIATE_TEST_SUITE_P(Cases, PointSourceRate, ::testing::ValuesIn(kRates),
                         [](const auto& i) { return std::string(i.param.name); });

// The source flows of the elements become body sources of their bottom layers only, from the
// layer values before the transport: a fresh tracer and an ambient one, a sink; dry and ghost
// elements and the other layers keep theirs; a flat bottom layer stops.
TEST_F(TracerPhase, SourcesEnterTheBottomLayerAsBodySources) {
  build(MeshKind::mixed, flat(5, 2), 10.0);
  param.itr_met = 1;
  stp.source_layer_flow.resize(dom.nea);
  stp.source_valued_flow.resize(2, dom.nea);
  stp.source_tracer_flow.resize(2, dom.nea);
  for (int e = 1; e <= dom.nea; ++e)
    for (int k = 1; k <= 5; ++k) {
      fld.tr_el(1, k, e) = 10.0 + k;
      fld.tr_el(2, k, e) = 30.0 + k;
      for (int t = 1; t <= 2; ++t) fld.tr_body_source(t, k, e) = 1e-3 * t;
    }
  const Array3<double> before = fld.tr_body_source;
  stp.source_layer_flow(1) = 2.0;  // tracer 1 at 4, tracer 2 at its own value
  stp.source_valued_flow(1, 1) = 2.0, stp.source_tracer_flow(1, 1) = 8.0;
  stp.source_layer_flow(2) = -3.0;  // a sink
  stp.source_layer_flow(3) = 1.0;   // dry
  lev.idry_e(3) = 1;
  tracer_point_sources();
  const auto volume = [](int e) {
    const int kb = lev.elem_bottom(e);
    return (lev.zcor_elem(kb + 1, e) - lev.zcor_elem(kb, e)) * dom.area(e);
  };
  const int kb1 = lev.elem_bottom(1), kb2 = lev.elem_bottom(2);
  EXPECT_DOUBLE_EQ(fld.tr_body_source(1, kb1 + 1, 1), 1e-3 + 8.0 / volume(1));
  EXPECT_DOUBLE_EQ(fld.tr_body_source(2, kb1 + 1, 1), 2e-3 + 2.0 * (30.0 + kb1 + 1) / volume(1));
  for (int t = 1; t <= 2; ++t)
    EXPECT_DOUBLE_EQ(fld.tr_body_source(t, kb2 + 1, 2), 1e-3 * t - 3.0 * fld.tr_el(t, kb2 + 1, 2) / volume(2));
  for (int e = 1; e <= dom.nea; ++e)
    for (int k = 1; k <= 5; ++k)
      for (int t = 1; t <= 2; ++t) {
        if ((e == 1 && k == kb1 + 1) || (e == 2 && k == kb2 + 1)) continue;
        EXPECT_EQ(fld.tr_body_source(t, k, e), before(t, k, e)) << e << " " << k << " " << t;
      }
  // In advective form an ambient inflow and a sink add nothing, and a valued inflow only what
  // it carries (the vertical phase takes the water it displaces).
  param.itr_met = 3;
  fld.tr_body_source = before;
  tracer_point_sources();
  EXPECT_DOUBLE_EQ(fld.tr_body_source(1, kb1 + 1, 1), 1e-3 + 8.0 / volume(1));
  EXPECT_EQ(fld.tr_body_source(2, kb1 + 1, 1), 2e-3);
  EXPECT_EQ(fld.tr_body_source(1, kb2 + 1, 2), 1e-3);
  // A source element with a flat bottom layer stops.
  lev.zcor_elem(kb1 + 1, 1) = lev.zcor_elem(kb1, 1);
  EXPECT_EQ(abort_message([] { tracer_point_sources(); }), "STEP: bigv==0 (3)");
}

// When the levels follow a new elevation, each column keeps what the transport left in it plus
// what its surface took (tr_top_export): a risen surface's water takes the mean value that left
// through it, a fallen one gives back what came in (the layers below making up what the top
// layer's bounds keep out); every value stays within the column's and those that passed the
// surface, and a column whose levels did not move keeps its bits.
TEST_F(TracerPhase, LevelRemapKeepsWhatEachColumnHeld) {
  build(MeshKind::mixed, flat(6, 2), 10.0);
  const int nvrt = vgrid.nvrt, ntr = param.ntracers;
  fld.vface_flux.resize(nvrt, ntr, dom.nea);
  stp.tr_top_export.resize(ntr, dom.ne);
  for (int e = 1; e <= dom.nea; ++e)
    for (int k = 1; k <= nvrt; ++k) {
      fld.tr_el(1, k, e) = 10.0 + k * k;
      fld.tr_el(2, k, e) = 30.0 - 2.0 * k;
    }
  const Array2<double> zold = lev.zcor_elem;
  const Array1<int> dry = lev.idry_e, bottom = lev.elem_bottom;
  const Array3<double> before = fld.tr_el;
  // Element 1 rises by 0.3 m, element 2 falls by 0.2 m (every level follows in proportion).
  const double rise[3] = {0.3, -0.2, 0.0};
  for (int e = 1; e <= 3; ++e) {
    const int kb = lev.elem_bottom(e);
    const double zb = zold(kb, e), h = zold(nvrt, e) - zb;
    for (int k = kb; k <= nvrt; ++k) lev.zcor_elem(k, e) = zb + (zold(k, e) - zb) * (h + rise[e - 1]) / h;
    const double flow = rise[e - 1] * dom.area(e) / param.dt;
    for (int t = 1; t <= ntr; ++t) {
      fld.vface_flux(nvrt, t, e) = flow;
      // What left through the risen surface was a little below the top value; what came in
      // through the fallen one a little above it, which for the second tracer (its top value
      // is the column's least) takes the top layer below its bounds: the layers below give it.
      const double c = before(t, nvrt, e) + (rise[e - 1] > 0.0 ? -0.5 : 2.0);
      stp.tr_top_export(t, e) = param.dt * flow * c;
    }
  }
  const auto content = [&](const Array2<double>& z, const Array3<double>& c, int t, int e) {
    double m = 0.0;
    for (int k = lev.elem_bottom(e) + 1; k <= nvrt; ++k) m += c(t, k, e) * dom.area(e) * (z(k, e) - z(k - 1, e));
    return m;
  };
  tracer_level_remap(zold, dry, bottom);
  for (int e = 1; e <= 3; ++e)
    for (int t = 1; t <= ntr; ++t) {
      const double want = content(zold, before, t, e) + stp.tr_top_export(t, e);
      EXPECT_NEAR(content(lev.zcor_elem, fld.tr_el, t, e), want, 1e-13 * want) << e << " " << t;
      double lo = 1e300, hi = -1e300;
      for (int k = lev.elem_bottom(e) + 1; k <= nvrt; ++k) {
        lo = std::min(lo, before(t, k, e) - 0.5);
        hi = std::max(hi, before(t, k, e) + 2.0);
      }
      for (int k = lev.elem_bottom(e) + 1; k <= nvrt; ++k) {
        EXPECT_GE(fld.tr_el(t, k, e), lo) << e << " " << k;
        EXPECT_LE(fld.tr_el(t, k, e), hi) << e << " " << k;
      }
    }
  for (int k = 1; k <= nvrt; ++k)
    for (int t = 1; t <= ntr; ++t) EXPECT_EQ(fld.tr_el(t, k, 3), before(t, k, 3));
  EXPECT_NE(fld.tr_el(2, nvrt - 1, 1), before(2, nvrt - 1, 1));
}

struct NudgeCase {
  const char* name;
  double rate;  // tr_nudge_factor of every node [s-1]
  bool stops;
};
void PrintTo(const NudgeCase& c, std::ostream* os) { *os << c.name; }
class TracerNudging : public TracerPhase, public ::testing::WithParamInterface<NudgeCase> {};

// f = dt times the element mean of the node factors: 0 keeps the layer, 1 takes the target (the
// initial values for module 1, the single-precision target for module 2), 1 + 1e-12 stops.
// Levels below the bottom take the bottom layer afterwards.
TEST_P(TracerNudging, FractionBoundsAndTargets) {
  const NudgeCase c = GetParam();
  build(MeshKind::mixed, flat(5, 2), 10.0);
  param.dt = 128.0;
  param.inu_tr(1) = 1;
  param.inu_tr(2) = 2;
  nud.tr_nudge_factor.fill(0.0);
  for (int i = 1; i <= dom.npa; ++i) {
    nud.tr_nudge_factor(1, i) = nud.tr_nudge_factor(2, i) = c.rate;
    for (int k = 1; k <= 5; ++k) {
      fld.tr_nd0(1, k, i) = 0.1 * i + 0.37 * k;
      nud.tr_nudge_target(2, k, i) = static_cast<float>(20.0 + 0.1 * i + 0.3 * k);
    }
  }
  for (int e = 1; e <= dom.nea; ++e)
    for (int k = 1; k <= 5; ++k) fld.tr_el(1, k, e) = fld.tr_el(2, k, e) = 5.0 + k;
  const Array3<double> before = fld.tr_el;
  if (c.stops) {
    EXPECT_EQ(abort_message([] { tracer_nudging_and_fill(); }).rfind(" Nudging factor out of bound (2):", 0), 0u);
    return;
  }
  tracer_nudging_and_fill();
  const double f = c.rate * 128.0;
  for (int e = 1; e <= dom.nea; ++e) {
    const int kb = lev.elem_bottom(e), n = dom.i34(e);
    for (int k = kb + 1; k <= 5; ++k) {
      double g1 = 0.0;
      float g2 = 0.0f;
      for (int j = 1; j <= n; ++j) {
        const int nd = dom.elnode(j, e);
        g1 += fld.tr_nd0(1, k, nd) + fld.tr_nd0(1, k - 1, nd);
        g2 += nud.tr_nudge_target(2, k, nd) + nud.tr_nudge_target(2, k - 1, nd);
      }
      g1 = 0.5 * g1 / n;
      const double g2d = double(0.5f * g2 / static_cast<float>(n));
      if (f == 0.0) {
        EXPECT_EQ(fld.tr_el(1, k, e), before(1, k, e));
        EXPECT_EQ(fld.tr_el(2, k, e), before(2, k, e));
      } else {
        EXPECT_EQ(fld.tr_el(1, k, e), g1) << e << " " << k;
        EXPECT_EQ(fld.tr_el(2, k, e), g2d) << e << " " << k;
      }
    }
    for (int k = 1; k <= kb; ++k)
      for (int t = 1; t <= 2; ++t) EXPECT_EQ(fld.tr_el(t, k, e), fld.tr_el(t, kb + 1, e));
  }
}
// dt = 128 s: a rate of 2^-7 gives f = 1 exactly.
const NudgeCase nudge_cases[] = {{"Zero", 0.0, false},
                                 {"One", 0.0078125, false},
                                 {"AboveOne", 0.0078125 * (1.0 + 1e-12), true},
                                 {"Negative", -1e-6, true}};
INSTANTIATE_TEST_SUITE_P(Fractions, TracerNudging, ::testing::ValuesIn(nudge_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Level values interpolate between layer mid-heights; a single-layer element has its layer at
// both surfaces; a node among elements of different bottoms takes, below an element's bottom,
// that element's bottom-surface value; dry nodes keep their values.
TEST_F(TracerPhase, LevelAndNodeValues) {
  LevelSpec ls = flat(6);
  ls.bottom = [](int g) { return g == 7 ? 5 : 1 + g % 3; };  // node 7: one wet layer
  ls.dry_node = [](int g) { return g == 20; };
  build(MeshKind::mixed, ls, 12.0);
  for (int e = 1; e <= dom.nea; ++e)
    for (int k = 1; k <= 6; ++k) {
      fld.tr_el(1, k, e) = 10.0 + 0.5 * k + 0.01 * e;
      fld.tr_el(2, k, e) = -3.0 * k + e;
    }
  for (int i = 1; i <= dom.npa; ++i)
    for (int k = 1; k <= 6; ++k) fld.tr_nd(1, k, i) = fld.tr_nd(2, k, i) = -7.0;
  tracer_level_values(tr_lev_);
  int single = 0;
  for (int e = 1; e <= dom.nea; ++e) {
    if (lev.idry_e(e) == 1) continue;
    const int kb = lev.elem_bottom(e);
    for (int t = 1; t <= 2; ++t) {
      EXPECT_EQ(tr_lev_(t, 6, e), fld.tr_el(t, 6, e));
      EXPECT_EQ(tr_lev_(t, kb, e), fld.tr_el(t, kb + 1, e));
      for (int k = kb + 1; k < 6; ++k) {
        const double z0 = 0.5 * (lev.zcor_elem(k, e) + lev.zcor_elem(k - 1, e));
        const double z1 = 0.5 * (lev.zcor_elem(k + 1, e) + lev.zcor_elem(k, e));
        const double lin = fld.tr_el(t, k, e) + (fld.tr_el(t, k + 1, e) - fld.tr_el(t, k, e)) *
                                                    (lev.zcor_elem(k, e) - z0) / (z1 - z0);
        EXPECT_NEAR(tr_lev_(t, k, e), lin, 1e-12 * std::fabs(lin) + 1e-12);
      }
    }
    single += kb == 5;
  }
  EXPECT_GT(single, 0);
  tracer_node_values(tr_lev_);
  int mixed_bottoms = 0;
  for (int i = 1; i <= dom.np; ++i) {
    if (lev.idry(i) == 1) {
      EXPECT_EQ(fld.tr_nd(1, 3, i), -7.0);
      continue;
    }
    int kmin = 99, kmax = 0;
    for (int k = 1; k <= 6; ++k) {
      double a = 0.0, s = 0.0;
      for (int j = 1; j <= dom.nne(i); ++j) {
        const int e = dom.indel(j, i);
        if (lev.idry_e(e) != 0) continue;
        a += dom.area(e);
        s += dom.area(e) * tr_lev_(2, std::max(k, lev.elem_bottom(e)), e);
        kmin = std::min(kmin, lev.elem_bottom(e));
        kmax = std::max(kmax, lev.elem_bottom(e));
      }
      EXPECT_NEAR(fld.tr_nd(2, k, i), s / a, 1e-13 * std::fabs(s / a) + 1e-12) << i << " " << k;
    }
    mixed_bottoms += kmin < kmax;
  }
  EXPECT_GT(mixed_bottoms, 0);
}

TEST_F(TracerPhase, LevelAndNodeStops) {
  build(MeshKind::triangles, flat(5), 10.0);
  lev.zcor_elem(3, 4) = lev.zcor_elem(4, 4);  // a layer of zero thickness
  EXPECT_EQ(abort_message([&] { tracer_level_values(tr_lev_); }).rfind(" Ratio out of bound (2): 4 3 ", 0), 0u);
  // A wet node whose elements are all dry.
  build(MeshKind::triangles, flat(5), 10.0);
  const int node = dom.elnode(1, 1);
  for (int j = 1; j <= dom.nne(node); ++j) lev.idry_e(dom.indel(j, node)) = 1;
  EXPECT_EQ(abort_message([&] { tracer_node_values(tr_lev_); }),
            " Isolated wet node (9): " + std::to_string(node) + " " + std::to_string(dom.iplg(node)));
}

// ---- Backtracking test tracer ---------------------------------------------------------------

// Side values of a field linear in x and y come back exactly at every node; the flow is the
// exact rotation and the surface still, whatever they held.
TEST_F(TracerPhase, TestTracerFromLinearSideValues) {
  build(MeshKind::triangles, flat(3), 10.0, 5, 4);
  const auto field = [](double x, double y, int k) { return 2.0 + 0.013 * x - 0.021 * y + k; };
  for (int j = 1; j <= dom.nsa; ++j)
    for (int k = 1; k <= 3; ++k) stp.tsd(k, j) = field(dom.xcj(j), dom.ycj(j), k);
  fld.eta2.resize(dom.npa);
  fld.eta1.resize(dom.npa);
  fld.eta2.fill(1.0);
  fld.su2.fill(5.0);
  fld.we.fill(5.0);
  fld.tr_nd.fill(3.0);
  step_btrack_test_tracer();
  constexpr double omega = 0.0020943951023931952;
  for (int i = 1; i <= dom.np; ++i) {
    EXPECT_EQ(fld.eta2(i), 0.0);
    for (int k = 1; k <= 3; ++k) {
      EXPECT_NEAR(fld.tr_nd(1, k, i), field(dom.x(i), dom.y(i), k), 1e-12) << i;
      EXPECT_EQ(fld.tr_nd(2, k, i), 3.0);
      EXPECT_EQ(fld.uu_node(k, i), -omega * dom.y(i));
      EXPECT_EQ(fld.vv_node(k, i), omega * dom.x(i));
    }
  }
  for (int j = 1; j <= dom.nsa; ++j) {
    EXPECT_EQ(fld.su2(2, j), -omega * dom.ycj(j));
    EXPECT_EQ(fld.sv2(2, j), omega * dom.xcj(j));
  }
  for (int e = 1; e <= dom.nea; ++e) EXPECT_EQ(fld.we(3, e), 0.0);
}

}  // namespace
