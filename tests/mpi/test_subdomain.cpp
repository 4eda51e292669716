// korvel-nprocs: 1 2 3 4
// The ownership, numbering, coordinate and geometry phases run on real processes: the local
// indices each process stores for the other holders of an item are those processes' own, the
// tables equal the in-process build of the same rank, and the resident areas add up to the
// domain's on any number of processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/subdomain_builder.hpp"
#include "grid/geometry.hpp"
#include "grid/hgrid.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "mpi_gather.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// Every process's resident local-to-global map, gathered on every process.
std::vector<std::vector<int>> gather_maps(const Array1<int>& lg, int n) {
  std::vector<int> counts;
  const std::vector<int> all = gather_all(n > 0 ? std::vector<int>(lg.data(), lg.data() + n) : std::vector<int>(), &counts);
  std::vector<std::vector<int>> out(counts.size());
  auto at = all.begin();
  for (std::size_t r = 0; r < counts.size(); at += counts[r], ++r) out[r].assign(at, at + counts[r]);
  return out;
}

// Each entry behind a head names a process that holds the item under that local index.
int check_chains(const OwnershipChains& l, const std::vector<std::vector<int>>& res, int nres) {
  int bad = 0;
  for (int g = 1; g <= l.size(); ++g) {
    const llist_type& h = l(g);
    const bool own_ghost = h.rank == par.myrank && h.id > nres;
    for (const llist_type* e = own_ghost ? l.next(h) : &h; e != nullptr; e = l.next(*e)) {
      const auto& m = res[static_cast<std::size_t>(e->rank)];
      if (e->id < 1 || e->id > static_cast<int>(m.size()) || m[e->id - 1] != g) ++bad;
    }
  }
  return bad;
}

// Every process's node, side and element chains against the resident maps of all processes.
void check_all_chains() {
  EXPECT_EQ(check_chains(dom.ipgl, gather_maps(dom.iplg, dom.np), dom.np), 0);
  EXPECT_EQ(check_chains(dom.isgl, gather_maps(dom.islg, dom.ns), dom.ns), 0);
  EXPECT_EQ(check_chains(dom.iegl, gather_maps(dom.ielg, dom.ne), dom.ne), 0);
}

struct PhaseCase {
  MeshKind kind;
  int map;  // 0 blocks, 1 stripes, 2 random
  int ics;
};

class Phases : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(Phases, TablesAgreeAcrossProcesses) {
  const PhaseCase s = GetParam();
  const SimpleMesh m = s.ics == 2 ? rectangle_mesh(9, 6, s.kind, 0.02, 0.03, 120.0, -35.0)
                                  : rectangle_mesh(9, 6, s.kind, 2.0, 1.5);
  const int ne = static_cast<int>(m.elems.size());
  const Array1<int> map = s.map == 0   ? block_map(ne, par.nproc)
                          : s.map == 1 ? stripe_map(m, par.nproc)
                                       : random_map(ne, par.nproc, 2024);
  const std::string file = "subdomain_np" + std::to_string(par.nproc) + "_" +
                           std::to_string(static_cast<int>(s.kind)) + std::to_string(s.map) +
                           std::to_string(s.ics) + ".gr3";
  if (par.myrank == 0) write_file(file, gr3_text(m));
  parallel_barrier();

  fill_whole_grid(grd, m);
  const Settings saved = param;
  param.ics = s.ics;
  param.rearth_eq = 6378206.4;
  param.rearth_pole = 6356583.8;
  dom.release();
  dom.iegrpv = map;
  hgrid_build_ownership();
  hgrid_build_numbering();
  const Subdomain mine = build_rank(grd, map, par.myrank, par.nproc);
  read_node_coordinates(dom, grd.np_global, param.ics, param.rearth_eq, param.rearth_pole, file);
  const std::string log = file + ".mirror";
  if (par.myrank == 0) { EXPECT_TRUE(open_unit(unit_mirror, log, OpenStatus::replace)); }
  hgrid_build_geometry();
  if (par.myrank == 0) {
    close_unit(unit_mirror);
    const auto lines = lines_of(read_file(log));
    if (s.ics == 2) {
      EXPECT_EQ(lines.size(), 1u);
      if (!lines.empty()) {
        EXPECT_EQ(lines[0].rfind(" Max. dot product of 3 axes= ", 0), 0u) << lines[0];
      }
    } else {
      EXPECT_TRUE(lines.empty());
    }
    std::filesystem::remove(log);
  }

  EXPECT_EQ(dom.myrank, par.myrank);
  // No early return before the collective steps below: a failure must not leave the other
  // processes waiting.
  EXPECT_EQ(dom.npa, mine.npa);
  EXPECT_EQ(dom.nea, mine.nea);
  int diff = 0;
  for (int k = 1; k <= std::min(dom.npa, mine.npa); ++k) diff += dom.iplg(k) != mine.iplg(k);
  for (int k = 1; k <= std::min(dom.nea, mine.nea); ++k) diff += dom.ielg(k) != mine.ielg(k);
  EXPECT_EQ(diff, 0);

  check_all_chains();

  int counts[2] = {dom.ne, 0}, totals[2] = {0, 0};
  std::vector<char> covered(static_cast<std::size_t>(grd.np_global) + 1, 0), all(covered.size());
  for (int k = 1; k <= dom.np; ++k) covered[static_cast<std::size_t>(dom.iplg(k))] = 1;
  MPI_Allreduce(covered.data(), all.data(), static_cast<int>(covered.size()), MPI_CHAR, MPI_MAX,
                par.comm);
  for (int g = 1; g <= grd.np_global; ++g) counts[1] += all[static_cast<std::size_t>(g)];
  MPI_Allreduce(counts, totals, 1, MPI_INT, MPI_SUM, par.comm);
  EXPECT_EQ(totals[0], grd.ne_global);
  EXPECT_EQ(counts[1], grd.np_global);

  double local = 0, total = 0;
  for (int ie = 1; ie <= dom.ne; ++ie) local += dom.area(ie);
  MPI_Allreduce(&local, &total, 1, MPI_DOUBLE, MPI_SUM, par.comm);
  if (s.ics == 1) {
    EXPECT_NEAR(total, 9 * 2.0 * 6 * 1.5, 1e-12 * total);
  } else {
    // The same sum as one process holding the whole grid.
    Subdomain whole = build_rank(grd, map, 0, 1);
    read_node_coordinates(whole, grd.np_global, 2, param.rearth_eq, param.rearth_pole, file);
    build_element_geometry(whole, 2);
    double ref = 0;
    for (int ie = 1; ie <= whole.ne; ++ie) ref += whole.area(ie);
    EXPECT_NEAR(total, ref, 1e-12 * ref);
  }

  param = saved;
  grd = GridState();
  dom.release();
  parallel_barrier();
  if (par.myrank == 0) std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(Maps, Phases,
                         ::testing::Values(PhaseCase{MeshKind::triangles, 0, 1},
                                           PhaseCase{MeshKind::quads, 1, 1},
                                           PhaseCase{MeshKind::mixed, 2, 1},
                                           PhaseCase{MeshKind::mixed, 2, 2}));

// The whole grid set-up of a full pass from a grid file with an island and shuffled lines,
// on a map of stripes.
TEST(FullPass, FromGridFile) {
  namespace fx = korvel::fixtures;
  fx::GridSpec spec;
  spec.nx = 12;
  spec.ny = 8;
  spec.kind = fx::ElemKind::mixed;
  spec.island = true;
  spec.open_sides = fx::west | fx::east;
  spec.jitter = 0.1;
  const fx::Grid grid = fx::make_grid(spec);
  fx::HgridTextOptions opt;
  opt.shuffle_nodes = opt.shuffle_elements = true;
  const korvel::test::TempDir dir(korvel::test::all_processes);
  if (par.myrank == 0) write_file("hgrid.gr3", fx::hgrid_text(grid, opt));
  parallel_barrier();

  const SimpleMesh mesh = to_simple_mesh(grid);
  const Settings saved = param;
  param.ics = 1;
  dom.release();
  dom.iegrpv = stripe_map(mesh, par.nproc);
  aquire_hgrid(true);

  check_all_chains();
  int bad = 0;
  for (int ip = 1; ip <= dom.npa; ++ip)
    bad += dom.x(ip) != grid.x[static_cast<std::size_t>(dom.iplg(ip) - 1)];
  EXPECT_EQ(bad, 0);

  double local = 0, total = 0, want = 0;
  for (int ie = 1; ie <= dom.ne; ++ie) local += dom.area(ie);
  MPI_Allreduce(&local, &total, 1, MPI_DOUBLE, MPI_SUM, par.comm);
  for (const auto& el : mesh.elems)
    for (std::size_t k = 0; k < el.size(); ++k) {
      const auto& p = mesh.nodes[static_cast<std::size_t>(el[k] - 1)];
      const auto& q = mesh.nodes[static_cast<std::size_t>(el[(k + 1) % el.size()] - 1)];
      want += 0.5 * (p[0] * q[1] - q[0] * p[1]);
    }
  EXPECT_NEAR(total, want, 1e-9 * want);

  param = saved;
  grd = GridState();
  dom.release();
}

}  // namespace
