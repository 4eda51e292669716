// korvel-nprocs: 1 2 3
// The boundary set-up on several processes: every copy of a node, resident or ghost, holds the
// values of its global node (longitude, latitude, tidal factors from "hgrid.ll", Flather mean
// elevations), so the state gathered by global number is the same, bit for bit, on 1, 2 and 3
// processes; the whole-run tables are the same on every process.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/subdomain_builder.hpp"
#include "grid/hgrid.hpp"
#include "init/init_phases.hpp"
#include "init/tracer_modules.hpp"
#include "runtime/parallel.hpp"
#include "runtime/text_series.hpp"
#include "runtime/units.hpp"
#include "state/momentum_state.hpp"
#include "state/obc_state.hpp"
#include "state/positions.hpp"
#include "state_table.hpp"
#include "test_support.hpp"

using namespace korvel;
namespace fx = korvel::fixtures;

namespace {

constexpr double pi = 3.141592653589793;

// Seventeen significant digits carry a double through text and back unchanged, which the exact
// comparisons of the test rely on.
std::string num(double v) {
  std::ostringstream o;
  o.precision(17);
  o << v;
  return o.str();
}
// Longitude and latitude differ from node to node, so a copy that took another node's values is
// noticed: node 10 lies at -74.87, -43.
double lon_of(int i) { return -75.0 + 0.013 * i; }
double lat_of(int i) { return -60.0 + 1.7 * i; }
double eta_of(int k, int j) { return 0.25 * k + 0.001 * j; }

TEST(OpenBoundariesOnProcesses, EveryCopyHoldsItsGlobalNodesValues) {
  fx::GridSpec spec;
  spec.nx = 9;
  spec.ny = 5;
  spec.kind = fx::ElemKind::mixed;
  spec.open_sides = fx::west | fx::east | fx::north;
  const fx::Grid grid = fx::make_grid(spec);
  const auto old = std::filesystem::current_path();
  // The process count is part of the name, so runs on 1, 2 and 3 processes keep separate
  // directories.
  const auto dir = std::filesystem::absolute("open_boundaries_np" + std::to_string(par.nproc));
  const int nope = static_cast<int>(grid.open_bnd.size());
  if (par.myrank == 0) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "outputs");
    korvel::test::write_file(dir / "hgrid.gr3", fx::hgrid_text(grid));
    std::ostringstream ll;
    ll << "ll\n" << grid.ne() << " " << grid.np() << "\n";
    for (int i = 1; i <= grid.np(); ++i) ll << i << " " << num(lon_of(i)) << " " << num(lat_of(i)) << "\n";
    korvel::test::write_file(dir / "hgrid.ll", ll.str());
    // Segment 1 Flather, 2 elevation series with tracer constants, 3 tidal harmonics.
    std::ostringstream b;
    // Two tidal potential constituents, then one boundary frequency, M2, which segment 3 names
    // again for its harmonics, then the segment count.
    b << "t\n2 10\nK1\n1 0.1 7.3e-5 1 30\nM2\n2 0.2 1.4e-4 1 60\n1\nM2\n1.4e-4 1 90\n" << nope << "\n";
    for (int k = 1; k <= nope; ++k) {
      const int nd = static_cast<int>(grid.open_bnd[static_cast<std::size_t>(k - 1)].nodes.size());
      if (k == 1) {
        b << nd << " 0 -1 0 0\nmean\n";
        for (int j = 1; j <= nd; ++j) b << num(eta_of(k, j)) << "\n";
        b << "u\n";
        for (int j = 1; j <= nd; ++j) b << "0.1 0.2 0.3 0.4\n";
      } else if (k == 2) {
        b << nd << " 1 0 2 2\n15\n0.5\n30\n0.25\n";
      } else {
        b << nd << " 3 0 0 0\nM2\n";
        // Amplitude and phase in degrees grow with the position j, so node 2 gets 0.02 and 2, the
        // values expected near the end.
        for (int j = 1; j <= nd; ++j) b << 0.01 * j << " " << j << "\n";
      }
    }
    korvel::test::write_file(dir / "bctides.in", b.str());
  }
  // Only process 0 creates the directory; without this wait another process could try to enter it
  // too early.
  parallel_barrier();
  std::filesystem::current_path(dir);
  const Settings saved = param;
  param.ics = 1;
  param.rearth_eq = param.rearth_pole = 6378206.4;
  setup_tracer_modules();  // TEM and SAL, one tracer each
  vgrid.nvrt = 4;
  vgrid.ivcor = 2;
  fill_cycle_next(pos);
  // The map is set after the release and before the grid is acquired. Its fixed seed gives every
  // process the same assignment of elements.
  dom.release();
  dom.iegrpv = korvel::test::random_map(grid.ne(), par.nproc, 11);
  aquire_hgrid(true);
  init_allocate_state();
  init_fill_state();
  init_open_boundaries();

  // Every augmented node against its global node.
  std::vector<int> flather(static_cast<std::size_t>(grid.np() + 1), 0);
  // Inverts the node list of segment 1: global node to its position j there, with 0 for every node
  // off the segment.
  for (int j = 1; j <= grd.nond_global(1); ++j) flather[static_cast<std::size_t>(grd.iond_global(1, j))] = j;
  for (int ip = 1; ip <= dom.npa; ++ip) {
    const int g = dom.iplg(ip);
    const double phi = lat_of(g) * pi / 180.0;
    // Equality is exact, so the order of the operations matters: multiplying by pi / 180.0 instead
    // could round differently.
    ASSERT_EQ(dom.xlon(ip), lon_of(g) * pi / 180.0) << g;
    ASSERT_EQ(dom.ylat(ip), phi) << g;
    // The factors belong to the long-period, diurnal and semidiurnal species in turn; on the
    // equator they are -1, 0 and 1.
    ASSERT_EQ(mom.tpot_lat_factor(1, ip), 3.0 * std::sin(phi) * std::sin(phi) - 1.0) << g;
    ASSERT_EQ(mom.tpot_lat_factor(2, ip), std::sin(2.0 * phi)) << g;
    ASSERT_EQ(mom.tpot_lat_factor(3, ip), std::cos(phi) * std::cos(phi)) << g;
    const int j = flather[static_cast<std::size_t>(g)];
    // Only segment 1 has mean elevations; nodes elsewhere, those of the other open segments
    // included, must hold the marker -99.
    ASSERT_EQ(obc.flather_eta_mean(ip), j ? eta_of(1, j) : -99.0) << g;
  }
  // The whole-run tables agree with process 0's.
  std::vector<double> mine = {static_cast<double>(obc.n_elev_th_bnd), obc.tr_bc_value(1, 1, 1, 2),
                              obc.tr_bc_value(2, 1, 1, 2), obc.tr_obc_nudge(2, 2),
                              obc.elev_bc_amp(3, 2, 1), obc.elev_bc_phase(3, 2, 1), obc.tpot_phase(2),
                              obc.u_bc_node(4, 2, 1), static_cast<double>(obc.any_flow_bnd)};
  // The broadcast overwrites this copy with process 0's values on the other processes, while mine
  // keeps the local ones.
  std::vector<double> root = mine;
  MPI_Bcast(root.data(), static_cast<int>(root.size()), MPI_DOUBLE, 0, par.comm);
  EXPECT_EQ(mine, root);
  // Only segment 2 takes its elevation from a series, hence a count of 1.
  EXPECT_EQ(mine[0], 1.0);
  EXPECT_EQ(mine[1], 15.0);
  EXPECT_EQ(mine[4], 0.02);
  EXPECT_EQ(mine[5], 2 * pi / 180.0);

  close_text_series();
  korvel::test::release_model_state();
  param = saved;
  vgrid = VgridState();
  grd = GridState();
  dom.release();
  std::filesystem::current_path(old);
  // Every process has left the directory once this returns, so process 0 can delete it; after a
  // failure seen by process 0 the files stay for inspection.
  parallel_barrier();
  if (par.myrank == 0 && !::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
