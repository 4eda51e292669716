// korvel-nprocs: 1 2 3 4
// The start-up opens each of "param.in", "hgrid.gr3" and "vgrid.in" once per process, for all
// the keys and all the passes over the grids (the partition's count record, the partial and
// the full pass, the coordinates of both passes).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "init/grid_setup.hpp"
#include "init/read_params.hpp"
#include "runtime/input_file.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"

using namespace korvel;

TEST(StartUp, EachInputFileIsOpenedOncePerProcess) {
  const auto dir = std::filesystem::absolute("inputs_once_np" + std::to_string(par.nproc));
  const auto back = std::filesystem::current_path();
  fixtures::GridSpec g;
  g.nx = 12;
  g.ny = 8;
  g.kind = fixtures::ElemKind::mixed;
  g.island = true;
  if (par.myrank == 0) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "outputs");
    for (const auto& [name, text] : fixtures::case_files(fixtures::ParamFile(), g))
      fixtures::write_text((dir / name).string(), text);
  }
  parallel_barrier();
  std::filesystem::current_path(dir);
  const char* files[] = {"param.in", "hgrid.gr3", "vgrid.in"};
  std::int64_t before[3];
  for (int i = 0; i < 3; ++i) before[i] = input_loads(files[i]);
  // The parameter phase and the grid set-up, as the initialisation runs them.
  if (par.myrank == 0) open_unit_or_abort(unit_mirror, "mirror.out", OpenStatus::replace);
  open_unit_or_abort(unit_nonfatal, "outputs/nonfatal_" + rank_tag(par.myrank),
                     OpenStatus::replace);
  read_params();
  fill_nx(pos);
  fill_cycle_next(pos);
  setup_grid_and_comm();
  EXPECT_EQ(grd.ne_global, fixtures::make_grid(g).ne());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(input_loads(files[i]) - before[i], 1) << files[i];
  close_units(1, max_unit);
  parallel_barrier();
  std::filesystem::current_path(back);
  if (par.myrank == 0 && !::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
}
