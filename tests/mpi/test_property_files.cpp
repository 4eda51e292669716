// korvel-nprocs: 1 2 3
// Property files, flux regions, nudging factors, vegetation and TVD flags on 1, 2 and 3
// processes: every held node and element (ghosts included) carries the file's value of its
// global number, so the fields gathered by global number are the same on any process count;
// max_flux_region agrees; a bad value on a node held by one process only stops every process
// with the same message.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/subdomain_builder.hpp"
#include "grid/hgrid.hpp"
#include "init/init_locals.hpp"
#include "init/init_phases.hpp"
#include "runtime/parallel.hpp"
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/mixing_state.hpp"
#include "state/momentum_state.hpp"
#include "state/nudging_state.hpp"
#include "state_reset.hpp"
#include "state_table.hpp"
#include "test_support.hpp"

using namespace korvel;
namespace fx = korvel::fixtures;

namespace {

// Node value of global node i in file f (exact in binary: multiples of 1/8 or 1/16).
double node_val(int f, int i) { return f * 0.125 + (i % 8) * 0.0625; }

class PropertyFilesMpi : public ::testing::Test {
 protected:
  void SetUp() override {
    fx::GridSpec spec;
    spec.nx = 9;
    spec.ny = 6;
    spec.kind = fx::ElemKind::mixed;
    grid_ = fx::make_grid(spec);
    dir_.emplace(korvel::test::all_processes);
    if (par.myrank == 0) korvel::test::write_file("hgrid.gr3", fx::hgrid_text(grid_));
    parallel_barrier();
    saved_ = param;
    saved_local_ = init_local;
    param.ics = 1;
    param.ntracers = 2;
    param.prmsl_ref = 101325.0;
    vgrid.nvrt = 3;
    dom.release();
    dom.iegrpv = korvel::test::stripe_map(korvel::test::to_simple_mesh(grid_), par.nproc);
    aquire_hgrid(true);
    init_allocate_state();
  }
  void TearDown() override {
    korvel::test::reset_model_state(saved_);
    init_local = saved_local_;
    dir_.reset();
  }
  // Rank 0 writes a node file with value fn(i) at node i, then every process waits.
  template <class F>
  void node_file(const std::string& name, F&& fn) {
    if (par.myrank == 0) {
      std::vector<double> v(static_cast<std::size_t>(grid_.np()));
      for (int i = 1; i <= grid_.np(); ++i) v[static_cast<std::size_t>(i - 1)] = fn(i);
      korvel::test::write_file(name, fx::gr3_text(grid_, v));
    }
    parallel_barrier();
  }
  template <class F>
  void element_file(const std::string& name, F&& fn) {
    if (par.myrank == 0) {
      std::string s;
      for (int i = 1; i <= grid_.ne(); ++i) s += std::to_string(i) + " " + std::to_string(fn(i)) + "\n";
      korvel::test::write_file(name, s);
    }
    parallel_barrier();
  }
  fx::Grid grid_;
  Settings saved_;
  InitLocals saved_local_;
  std::optional<korvel::test::TempDir> dir_;
};

TEST_F(PropertyFilesMpi, EveryHeldItemCarriesItsFileValue) {
  param.imm = 1;
  param.ihdif = 1;
  init_local.nadv = 0;
  param.bfric = 0;
  param.nws = 1;
  param.iwindoff = 1;
  param.ihconsv = 1;
  param.consv_check = 1;
  param.itr_met = 2;
  param.isav = 1;
  param.sav_cd = 0.5;
  param.inu_elev = 1;
  param.dt = 1.0;
  node_file("bdef.gr3", [](int i) { return node_val(1, i); });
  node_file("hdif.gr3", [](int i) { return node_val(2, i); });
  node_file("adv.gr3", [](int i) { return i % 3 + 0.5; });
  node_file("drag.gr3", [](int i) { return node_val(3, i); });
  node_file("windfactor.gr3", [](int i) { return node_val(4, i); });
  node_file("albedo.gr3", [](int i) { return (i % 8) * 0.125; });
  node_file("watertype.gr3", [](int i) { return 1 + i % 7 + 0.75; });
  node_file("elev_nudge.gr3", [](int i) { return (i % 8) * 0.0625; });
  node_file("sav_D.gr3", [](int i) { return node_val(5, i); });
  node_file("sav_N.gr3", [](int i) { return node_val(6, i); });
  node_file("sav_h.gr3", [](int i) { return node_val(7, i); });
  element_file("fluxflag.prop", [](int i) { return i % 5 - 1; });
  element_file("tvd.prop", [](int i) { return i % 2; });
  init_flux_regions();
  init_property_files();
  init_nudging_and_flags();
  for (int l = 1; l <= dom.npa; ++l) {
    const int i = dom.iplg(l);
    SCOPED_TRACE("global node " + std::to_string(i));
    EXPECT_EQ(fld.bed_deform(l), node_val(1, i));
    for (int k = 1; k <= vgrid.nvrt; ++k) EXPECT_EQ(mix.hdif(k, l), node_val(2, i));
    EXPECT_EQ(mom.iadv(l), i % 3);
    EXPECT_EQ(mix.bottom_drag_coef(l), node_val(3, i));
    EXPECT_EQ(air.windfactor(l), node_val(4, i));
    EXPECT_EQ(air.albedo(l), (i % 8) * 0.125);
    EXPECT_EQ(air.water_type(l), 1 + i % 7);
    EXPECT_EQ(nud.elev_nudge(l), (i % 8) * 0.0625);
    EXPECT_EQ(nud.sav_drag_factor(l), node_val(5, i) * 0.5 * node_val(6, i) * 0.5);
    EXPECT_EQ(nud.sav_height(l), node_val(7, i));
  }
  for (int j = 1; j <= dom.nsa; ++j) {
    const int p = dom.iplg(dom.isidenode(1, j)), q = dom.iplg(dom.isidenode(2, j));
    EXPECT_EQ(mix.bottom_drag_coef_side(j), (node_val(3, p) + node_val(3, q)) / 2);
  }
  for (int l = 1; l <= dom.nea; ++l) {
    const int i = dom.ielg(l);
    EXPECT_EQ(fld.iflux_e(l), i % 5 - 1);
    EXPECT_EQ(fld.itvd_e(l), i % 2);
  }
  EXPECT_EQ(fld.max_flux_region, 3);
}

TEST_F(PropertyFilesMpi, BadValueHeldByOneProcessStopsEveryProcess) {
  // The highest-numbered node sits in the last stripe, held by the last process only when
  // there are several.
  const int bad = grid_.np();
  init_local.nadv = 0;
  node_file("adv.gr3", [&](int i) { return i == bad ? 7.0 : 1.0; });
  const std::string got = korvel::test::abort_message([] { init_property_files(); });
  EXPECT_EQ(got, " Unknown iadv " + std::to_string(bad));
  int held = 0, l = 0;
  held = dom.node_local(bad, l) ? 1 : 0;
  int holders = 0;
  MPI_Allreduce(&held, &holders, 1, MPI_INT, MPI_SUM, par.comm);
  if (par.nproc > 1) {
    EXPECT_EQ(holders, 1);
  }
}

}  // namespace

// The processes parse shares of a node file's lines together; a line that does not parse, in
// any share, makes every process read the whole file, so the first fault in file order stops
// every process with the message of one process.
TEST_F(PropertyFilesMpi, FirstFaultInFileOrderStopsEveryProcess) {
  const int np = grid_.np();
  struct Case {
    int value_at, malformed_at;  // node with the bad value 7, node whose value does not parse
    std::string message;
  };
  const std::string unparsable = "input error: file adv.gr3, line " + std::to_string(np + 1) +
                                 ": expected a real number (value 3 of node " +
                                 std::to_string(np - 1) + "), found '0.5x'";
  const Case cases[] = {
      {0, np - 1, unparsable},
      {2, np - 1, " Unknown iadv 2"},
      {np, 2,
       "input error: file adv.gr3, line 4: expected a real number (value 3 of node 2), found "
       "'0.5x'"},
  };
  init_local.nadv = 0;
  for (const Case& c : cases) {
    if (par.myrank == 0) {
      std::vector<double> v(static_cast<std::size_t>(np), 1.0);
      if (c.value_at > 0) v[static_cast<std::size_t>(c.value_at - 1)] = 7.0;
      std::string text = fx::gr3_text(grid_, v);
      // The value of the malformed node's line (its last field) gets a trailing letter.
      std::size_t line = 0;
      for (int k = 0; k < c.malformed_at + 1; ++k) line = text.find('\n', line) + 1;
      const std::size_t end = text.find('\n', line);
      const std::size_t last = text.rfind(' ', end) + 1;
      text.replace(last, end - last, "0.5x");
      korvel::test::write_file("adv.gr3", text);
    }
    parallel_barrier();
    const std::string got = korvel::test::abort_message([] { init_property_files(); });
    EXPECT_EQ(got, c.message);
  }
}
