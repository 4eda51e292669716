// korvel-nprocs: 1 2 3
// The turbulence set-up on a generated grid over every itur: the fields of every node of the
// augmented domain, ghosts included, compared bitwise by global number with the values the
// generated files give (the line position, not the number in the line, decides); every
// turb_met with the stability functions it allows; the bounds check stopping every process
// at the same node.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/subdomain_builder.hpp"
#include "grid/hgrid.hpp"
#include "init/init_locals.hpp"
#include "init/init_phases.hpp"
#include "init/turbulence_setup.hpp"
#include "runtime/parallel.hpp"
#include "state/closure_state.hpp"
#include "state/mixing_state.hpp"
#include "state_reset.hpp"
#include "state_table.hpp"
#include "test_support.hpp"

using namespace korvel;
namespace fx = korvel::fixtures;

namespace {

constexpr int nvrt = 5;
constexpr double h0 = 0.01;

struct TurbCase {
  int itur;
  const char* met;
  const char* stab;
};

std::string case_name(const TurbCase& c) {
  std::string s = "itur" + std::string(c.itur < 0 ? "M" : "") + std::to_string(std::abs(c.itur));
  if (c.itur == 3) s += std::string("_") + c.met + "_" + c.stab;
  return s;
}
void PrintTo(const TurbCase& c, std::ostream* os) { *os << case_name(c); }

std::string exact(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// Values the files give to global node g (and to level k of "vvd.in").
double mom_value(int g) { return 1e-3 * g + 0.25; }
double tran_value(int g) { return 3e-4 * g + 1e-6; }
double vvd_visc(int k) { return 0.01 * k + 1e-5; }
double vvd_diff(int k) { return 0.002 * k + 3e-7; }
double min_value(int g) { return -1e-6 * g; }
double max_value(int g) { return g % 3 == 0 ? min_value(g) : 1e-2 + 1e-4 * g; }

// A node file whose lines carry node numbers that differ from their position.
std::string node_file(int np, double (*value)(int), const std::string& counts) {
  std::string s = "title\n" + counts + "\n";
  for (int g = 1; g <= np; ++g)
    s += std::to_string(np + 1 - g) + " 0.5 -2 " + exact(value(g)) + "\n";
  return s;
}

class TurbulenceSetup : public ::testing::TestWithParam<TurbCase> {
 protected:
  void SetUp() override {
    fx::GridSpec spec;
    spec.nx = 8;
    spec.ny = 5;
    spec.kind = fx::ElemKind::mixed;
    // Depths from -5 m at the west edge to 30 m at the east edge: some nodes below h0.
    spec.depth = [](double x, double) { return -5.0 + 35.0 * x / 800.0; };
    grid_ = fx::make_grid(spec);
    ASSERT_LT(grid_.dp.front(), h0);
    dir_.emplace(korvel::test::all_processes);
    saved_ = param;
    saved_local_ = init_local;
    if (par.myrank == 0) write_inputs();
    parallel_barrier();
    param.ics = 1;
    param.ntracers = 2;
    param.prmsl_ref = 101325.0;
    param.h0 = h0;
    param.itur = GetParam().itur;
    param.turb_met = GetParam().met;
    param.turb_stab = GetParam().stab;
    init_local.dfv0 = 1.25e-3;
    init_local.dfh0 = 3.5e-5;
    vgrid.nvrt = nvrt;
    dom.release();
    dom.iegrpv = korvel::test::stripe_map(korvel::test::to_simple_mesh(grid_), par.nproc);
    aquire_hgrid(true);
    init_allocate_state();
    init_fill_state();
  }
  void TearDown() override {
    korvel::test::reset_model_state(saved_);
    init_local = saved_local_;
    dir_.reset();
  }

  void write_inputs() const {
    const int np = grid_.np();
    const std::string counts = std::to_string(grid_.ne()) + " " + std::to_string(np);
    korvel::test::write_file("hgrid.gr3", fx::hgrid_text(grid_));
    // Counts on line 2 of the prescribed files are not compared.
    korvel::test::write_file("hvd.mom", node_file(np, mom_value, "1 2"));
    korvel::test::write_file("hvd.tran", node_file(np, tran_value, "3 4"));
    std::string v = "levels of vvd.in\n";
    for (int k = 1; k <= nvrt; ++k)
      v += std::to_string(40 + k) + " " + exact(vvd_visc(k)) + ", " + exact(vvd_diff(k)) + "\n";
    korvel::test::write_file("vvd.in", v);
    korvel::test::write_file("diffmin.gr3", node_file(np, min_value, counts));
    korvel::test::write_file("diffmax.gr3", node_file(np, max_value, counts));
  }

  fx::Grid grid_;

 private:
  Settings saved_;
  InitLocals saved_local_;
  std::optional<korvel::test::TempDir> dir_;
};

// Every node of the augmented domain, by its global number.
TEST_P(TurbulenceSetup, FieldsByGlobalNumber) {
  const TurbCase& c = GetParam();
  if (c.itur == 3) {
    for (Array2<double>* a : {&mix.dfv, &mix.dfh, &mix.dfq1, &mix.dfq2}) a->fill(7.0);
  }
  init_turbulence();

  ClosureConstants want_gls;
  if (c.itur == 3) want_gls = closure_constants(c.met, c.stab);
  EXPECT_EQ(gls.q2min, want_gls.q2min);
  EXPECT_EQ(gls.sigma_k, want_gls.sigma_k);
  EXPECT_EQ(gls.c_mu0, c.itur == 3 ? 0.5477225575051661 : 0.0);

  int bad = 0;
  for (int l = 1; l <= dom.npa && bad < 5; ++l) {
    const int g = dom.iplg(l);
    const double dp = grid_.dp[static_cast<std::size_t>(g - 1)];
    ASSERT_EQ(dom.dp(l), dp);
    // 2 q2min 0.1 max(h0, dp), nodes shallower than h0 taking h0.
    const double xl_min =
        c.itur == 3 ? (want_gls.q2min + want_gls.q2min) * double(0.1f) * (dp < h0 ? h0 : dp) : 0.0;
    for (int k = 1; k <= nvrt; ++k) {
      double dfv = 0, dfh = 0, q2 = 0, xl = 0;
      switch (c.itur) {
        case -2: dfv = mom_value(g); dfh = tran_value(g); break;
        case -1: dfv = vvd_visc(k); dfh = vvd_diff(k); break;
        case 0: dfv = init_local.dfv0; dfh = init_local.dfh0; break;
        case 3:
          q2 = want_gls.q2min;
          xl = xl_min;
          break;
        default: break;
      }
      const bool ok = mix.dfv(k, l) == dfv && mix.dfh(k, l) == dfh && mix.q2(k, l) == q2 &&
                      mix.xl(k, l) == xl && mix.dfq1(k, l) == 0.0 && mix.dfq2(k, l) == 0.0;
      if (!ok) {
        ++bad;
        ADD_FAILURE() << "node " << g << " level " << k << ": dfv " << mix.dfv(k, l) << " dfh "
                      << mix.dfh(k, l) << " q2 " << mix.q2(k, l) << " xl " << mix.xl(k, l);
        break;
      }
    }
    EXPECT_EQ(mix.xl_min_node(l), xl_min) << "node " << g;
    EXPECT_EQ(mix.diffmin(l), c.itur == 3 ? min_value(g) : 0.0) << "node " << g;
    EXPECT_EQ(mix.diffmax(l), c.itur == 3 ? max_value(g) : 0.0) << "node " << g;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Itur, TurbulenceSetup,
    ::testing::Values(TurbCase{-2, "", ""}, TurbCase{-1, "", ""}, TurbCase{0, "", ""},
                      TurbCase{1, "", ""}, TurbCase{2, "", ""}, TurbCase{3, "MY", "GA"},
                      TurbCase{3, "KL", "GA"}, TurbCase{3, "KL", "KC"}, TurbCase{3, "KE", "GA"},
                      TurbCase{3, "KE", "KC"}, TurbCase{3, "KW", "GA"}, TurbCase{3, "KW", "KC"},
                      TurbCase{3, "UB", "GA"}, TurbCase{3, "UB", "KC"}),
    [](const ::testing::TestParamInfo<TurbCase>& i) { return case_name(i.param); });

// Bounds that cross at two nodes stop every process with the first of them, whichever
// process holds it.
class TurbulenceBounds : public TurbulenceSetup {};

TEST_P(TurbulenceBounds, CrossedBoundsStopAtTheFirstNode) {
  if (par.myrank == 0) {
    const int np = grid_.np();
    const std::string counts = std::to_string(grid_.ne()) + " " + std::to_string(np);
    korvel::test::write_file("diffmin.gr3", node_file(np, [](int g) {
      return g == 29 || g == 41 ? 1.0 : min_value(g);
    }, counts));
  }
  parallel_barrier();
  EXPECT_EQ(korvel::test::abort_message([] { init_turbulence(); }), " diffmin > diffmax: 29");
  parallel_barrier();
}

INSTANTIATE_TEST_SUITE_P(Itur, TurbulenceBounds,
                         ::testing::Values(TurbCase{3, "KE", "KC"}, TurbCase{4, "", ""}),
                         [](const ::testing::TestParamInfo<TurbCase>& i) {
                           return case_name(i.param);
                         });

}  // namespace
