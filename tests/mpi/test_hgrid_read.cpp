// Phase 1 of the horizontal grid on several processes: every process builds the same
// whole-grid tables, process 0 alone writes the run-log lines of both passes, and the
// hanging-node check is made (and written to "fort.11") by process 0 only.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "grid/hgrid.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/input_file.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/vgrid_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using namespace korvel::fixtures;

namespace {

// A directory of this run holding the grid, with the logs open the way the initialisation
// opens them.
class Dir {
 public:
  explicit Dir(const std::string& hgrid) {
    if (par.myrank == 0) korvel::test::write_file("hgrid.gr3", hgrid);
    parallel_barrier();
    if (pos.cycle_next.empty()) fill_cycle_next(pos);
    if (par.myrank == 0) {
      open_unit_or_abort(unit_fort11, "fort.11", OpenStatus::replace);
      open_unit_or_abort(unit_mirror, "mirror.out", OpenStatus::replace);
    }
    parallel_barrier();
    if (par.myrank != 0) open_unit_or_abort(unit_fort11, "fort.11", OpenStatus::append);
  }
  ~Dir() {
    close_unit(unit_fort11);
    close_unit(unit_mirror);
  }

 private:
  korvel::test::TempDir tmp_{korvel::test::all_processes};
};

// The same value on every process.
bool same_everywhere(std::int64_t v) {
  std::int64_t lo = 0, hi = 0;
  MPI_Allreduce(&v, &lo, 1, MPI_INT64_T, MPI_MIN, par.comm);
  MPI_Allreduce(&v, &hi, 1, MPI_INT64_T, MPI_MAX, par.comm);
  return lo == hi;
}

template <class V>
std::int64_t checksum(const V& v) {
  std::uint64_t s = 0;
  for (std::size_t i = 0; i < v.size(); ++i)
    s = s * 1000003u + static_cast<std::uint64_t>(static_cast<std::uint32_t>(v[i])) + i;
  return static_cast<std::int64_t>(s >> 1);
}

TEST(HgridReadMpi, BothPassesAndTheirLines) {
  GridSpec s;
  s.nx = 12, s.ny = 9, s.kind = ElemKind::mixed, s.island = true, s.open_sides = west | east;
  const Grid g = make_grid(s);
  Dir dir(hgrid_text(g));
  vgrid.nvrt = 11;
  grd.lhas_quad = false;
  hgrid_read_global(false);
  hgrid_read_global(true);
  const WholeGridTables& gb = grd.gb;
  EXPECT_TRUE(same_everywhere(grd.ns_global));
  EXPECT_TRUE(same_everywhere(checksum(gb.inegb.storage())));
  EXPECT_TRUE(same_everywhere(checksum(gb.jsgb.storage())));
  EXPECT_TRUE(same_everywhere(checksum(gb.ic3gb.storage())));
  EXPECT_TRUE(same_everywhere(checksum(gb.isbnd_global.storage())));
  flush_unit(unit_mirror);
  parallel_barrier();
  if (par.myrank == 0) {
    EXPECT_EQ(korvel::test::lines_of(korvel::test::read_file("mirror.out")),
              std::vector<std::string>({ff("lhas_quad=", true), ff("mnei, mnei_p = ", grd.mnei, grd.mnei_p),
                                        ff("lhas_quad=", true), "",
                                        "Global Grid Size (ne,np,ns,nvrt): " + fmt_int(g.ne(), 10) +
                                            fmt_int(g.np(), 10) + fmt_int(grd.ns_global, 10) +
                                            fmt_int(11, 10)}));
  }
}

// Only process 0 checks for nodes that no element uses (partial pass: no barrier to wait at).
TEST(HgridReadMpi, HangingNodesOnProcessZeroOnly) {
  Grid g = make_grid();
  g.x.push_back(-1), g.y.push_back(-1), g.dp.push_back(1);
  Dir dir(hgrid_text(g));
  if (par.myrank == 0) {
    EXPECT_EQ(korvel::test::abort_message([] { hgrid_read_global(false); }),
              "AQUIRE_HGRID: check fort.11 for hanging nodes");
  } else {
    hgrid_read_global(false);
    EXPECT_EQ(grd.np_global, g.np());
  }
  flush_unit(unit_fort11);
  parallel_barrier();
  if (par.myrank == 0) {
    EXPECT_EQ(korvel::test::lines_of(korvel::test::read_file("fort.11")),
              std::vector<std::string>({ff("Hanging node:", g.np())}));
  }
}

}  // namespace

// The full pass takes the tables a partial pass kept only for the same held text: then the
// file is loaded once, the tables and the run-log lines are those of two reads, and a grid
// written between the passes without a hold is read afresh.
TEST(HgridReadMpi, FullPassTakesTheKeptTablesOfTheHeldTextOnly) {
  GridSpec s;
  s.nx = 12, s.ny = 9, s.kind = ElemKind::mixed, s.island = true, s.open_sides = west | east;
  const Grid g = make_grid(s);
  Dir dir(hgrid_text(g));
  vgrid.nvrt = 11;
  grd.lhas_quad = false;
  hgrid_read_global(true);
  const std::int64_t balls = checksum(grd.gb.inegb.storage());
  const std::int64_t sides = checksum(grd.gb.jsgb.storage());
  const std::int64_t loads = input_loads("hgrid.gr3");
  {
    const InputHold hold("hgrid.gr3");
    hgrid_read_global(false);
    hgrid_keep_global();
    EXPECT_TRUE(grd.gb.nmgb.empty());
    hgrid_read_global(true);
  }
  EXPECT_EQ(input_loads("hgrid.gr3"), loads + 1);
  EXPECT_EQ(checksum(grd.gb.inegb.storage()), balls);
  EXPECT_EQ(checksum(grd.gb.jsgb.storage()), sides);
  EXPECT_EQ(grd.ne_global, g.ne());
  flush_unit(unit_mirror);
  parallel_barrier();
  if (par.myrank == 0) {
    const std::string size = "Global Grid Size (ne,np,ns,nvrt): " + fmt_int(g.ne(), 10) +
                             fmt_int(g.np(), 10) + fmt_int(grd.ns_global, 10) + fmt_int(11, 10);
    EXPECT_EQ(korvel::test::lines_of(korvel::test::read_file("mirror.out")),
              std::vector<std::string>({ff("lhas_quad=", true), "", size, ff("lhas_quad=", true),
                                        ff("mnei, mnei_p = ", grd.mnei, grd.mnei_p),
                                        ff("lhas_quad=", true), "", size}));
  }

  // Without a hold the text of the partial pass is gone: a grid written in between is read.
  hgrid_read_global(false);
  hgrid_keep_global();
  s.nx = 7;
  const Grid other = make_grid(s);
  if (par.myrank == 0) korvel::test::write_file("hgrid.gr3", hgrid_text(other));
  parallel_barrier();
  hgrid_read_global(true);
  EXPECT_EQ(grd.ne_global, other.ne());
  EXPECT_EQ(grd.gb.i34gb.size(), other.ne());
}
