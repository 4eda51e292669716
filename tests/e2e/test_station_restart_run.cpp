// Station outputs and restart files in whole runs: the station lines on their steps with their
// markers, the same files on 1, 2 and 3 processes; the restart files of every process on their
// steps, their values by global number on any process count; a failed write stops the run;
// the joiner gathers the restart files into one whole-grid restart input.
// korvel-processors: 3
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "numbering_file.hpp"
#include "run_outputs.hpp"
#include "runtime/netcdf_file.hpp"
#include "test_support.hpp"

using korvel::NcFile;
using korvel::fixtures::case_files;
using korvel::fixtures::ElemKind;
using korvel::fixtures::GridSpec;
using korvel::fixtures::ParamFile;
using korvel::test::lines_of;
using korvel::test::gather_restart;
using korvel::test::Gathered;
using korvel::test::Numbering;
using korvel::test::read_numbering;
using korvel::test::run_korvel;
using korvel::test::run_program;
using korvel::test::RunResult;

namespace {

// A mixed grid of 4 by 3 cells (400 m by 300 m) whose east strip is land above the water, so
// that its elements stay dry.
GridSpec shoal_grid() {
  GridSpec g;
  g.kind = ElemKind::mixed;
  g.depth = [](double x, double) { return x > 340.0 ? -3.0 : 10.0 + 0.02 * x; };
  return g;
}

std::map<std::string, std::string> station_case(const ParamFile& p) {
  auto files = case_files(p, shoal_grid());
  // Inside, outside, in a dry element, below the bottom, above the surface.
  files["station.in"] =
      "1 1 1 1 1 1 1 1 1 ! flags\n5 ! stations\n1 150.0 120.0 -1.0\n2 -500.0 50.0 -1.0\n"
      "3 390.0 150.0 -1.0\n4 150.0 120.0 -1000.0\n5 150.0 120.0 50.0\n";
  return files;
}

int count_lines(const std::string& log, const std::string& line) {
  int n = 0;
  for (const auto& l : lines_of(log)) n += l == line;
  return n;
}

}  // namespace

// nspool_sta 4, 12 steps of 90 s: lines at 360, 720 and 1080 s, "done station outputs..." in
// every step; markers for a station outside the grid (-9999) and, for the profile variables,
// in a dry element (-999); the nine files the same bytes on 1, 2 and 3 processes.
TEST(StationRestartRun, StationFilesOnOneTwoThreeProcesses) {
  ParamFile p = ParamFile().steps(12, 90).set("iout_sta", 1).set("nspool_sta", 4);
  std::map<std::string, std::string> first;
  for (int nproc : {1, 2, 3}) {
    SCOPED_TRACE("nproc " + std::to_string(nproc));
    auto r = run_korvel(station_case(p), nproc);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_lines(r.file("mirror.out"), " done station outputs..."), 12);
    for (int k = 1; k <= 9; ++k) {
      const std::string name = "outputs/staout_" + std::to_string(k);
      const auto lines = lines_of(r.file(name));
      ASSERT_EQ(lines.size(), 3u) << name;
      for (std::size_t l = 0; l < 3; ++l) {
        SCOPED_TRACE(name + " line " + std::to_string(l + 1));
        ASSERT_EQ(lines[l].size(), 14u + 5u * 15u);
        EXPECT_EQ(lines[l].substr(0, 14), l == 0 ? "  0.360000E+03" : l == 1 ? "  0.720000E+03" : "  0.108000E+04");
        EXPECT_EQ(lines[l].substr(14 + 15, 15), "  -0.999900E+04");
        if (k >= 5) {
          EXPECT_EQ(lines[l].substr(14 + 30, 15), "  -0.999000E+03");
        } else {
          EXPECT_NE(lines[l].substr(14 + 30, 15), "  -0.999000E+03");
        }
      }
      if (nproc == 1)
        first[name] = r.file(name);
      else
        EXPECT_EQ(r.file(name), first[name]) << name;
    }
  }
}

// Restart files every 6 steps (outputs every 2, 6 per file), 12 steps: every process writes
// its file at steps 6 and 12, "hot start written" comes before the closing line with the
// stored ifile already advanced, and the values gathered by global number are the same bytes
// on 1 and 3 processes.
TEST(StationRestartRun, RestartFilesOnTheirSteps) {
  ParamFile p = ParamFile().steps(12, 90).set("nspool", 2).set("ihfskip", 6).set("hotout", 1)
                    .set("hotout_write", 6);
  std::map<int, Gathered> first;
  for (int nproc : {1, 3}) {
    SCOPED_TRACE("nproc " + std::to_string(nproc));
    auto r = run_korvel(case_files(p, shoal_grid()), nproc);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto log = lines_of(r.file("mirror.out"));
    std::vector<std::string> hot;
    for (std::size_t i = 0; i < log.size(); ++i)
      if (log[i].rfind(" hot start written", 0) == 0) {
        hot.push_back(log[i]);
        ASSERT_LT(i + 1, log.size());
        EXPECT_EQ(log[i + 1].rfind("TIME STEP= ", 0), 0u) << log[i + 1];
      }
    ASSERT_EQ(hot.size(), 2u);
    EXPECT_NE(hot[0].find(" 6 "), std::string::npos) << hot[0];
    EXPECT_NE(hot[1].find(" 12 "), std::string::npos) << hot[1];
    for (int q = 0; q < nproc; ++q)
      for (int it = 1; it <= 12; ++it)
        EXPECT_EQ(r.has("outputs/hotstart_" + korvel::test::rank_text(q) + "_" + std::to_string(it) + ".nc"), it % 6 == 0)
            << it;
    for (int it : {6, 12}) {
      const Gathered g = gather_restart(r, nproc, it);
      int ifile = 0, step = 0;
      std::memcpy(&ifile, g.at("ifile").at(0).data(), sizeof ifile);
      std::memcpy(&step, g.at("it").at(0).data(), sizeof step);
      EXPECT_EQ(ifile, it / 6 + 1);
      EXPECT_EQ(step, it);
      EXPECT_EQ(g.size(), 20u);
      if (nproc == 1)
        first[it] = g;
      else
        EXPECT_TRUE(g == first[it]) << "step " << it;
    }
  }
}

// A directory where rank 1's restart file goes stops the run naming the file, and no
// "hot start written" appears.
TEST(StationRestartRun, RestartFileThatCannotBeWrittenStops) {
  ParamFile p = ParamFile().steps(6, 90).set("nspool", 2).set("ihfskip", 6).set("hotout", 1)
                    .set("hotout_write", 6);
  auto r = run_korvel(case_files(p), 2, {}, true, [](const std::filesystem::path& d) {
    std::filesystem::create_directories(d / "outputs/hotstart_0001_6.nc");
  });
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.file("fort.11").find("outputs/hotstart_0001_6.nc"), std::string::npos)
      << r.file("fort.11") << r.out;
  EXPECT_EQ(r.file("mirror.out").find("hot start written"), std::string::npos);
}

// The joiner on a 3-process run: "hotstart.nc" has the whole-grid dimensions and every
// restart variable by global number ("it" as "iths"); a missing restart file stops it naming
// the file, without writing "hotstart.nc".
TEST(StationRestartRun, JoinerGathersTheRestartFiles) {
  ParamFile p = ParamFile().steps(6, 90).set("nspool", 2).set("ihfskip", 6).set("hotout", 1)
                    .set("hotout_write", 6);
  auto r = run_korvel(case_files(p, shoal_grid()), 3);
  ASSERT_EQ(r.status, 0) << r.out;
  const Gathered g = gather_restart(r, 3, 6);
  const Numbering n0 = read_numbering(r.file("outputs/local_to_global_0000"));
  // The joiner runs in a copy of the run directory.
  auto j = run_program("korvel_join_restart", r.files, 0, {"6"});
  ASSERT_EQ(j.status, 0) << j.out;
  NcFile f = NcFile::open((j.dir / "hotstart.nc").string());
  const std::vector<std::pair<std::string, std::size_t>> dims = {
      {"node", static_cast<std::size_t>(n0.head[2])}, {"elem", static_cast<std::size_t>(n0.head[1])},
      {"side", static_cast<std::size_t>(n0.head[0])}, {"nVert", static_cast<std::size_t>(n0.head[3])},
      {"ntracers", 2}};
  ASSERT_EQ(f.ndims(), 5);
  for (int d = 0; d < 5; ++d) {
    EXPECT_EQ(f.dim_name(d), dims[d].first);
    EXPECT_EQ(f.dim_len(d), dims[d].second);
  }
  ASSERT_EQ(f.nvars(), static_cast<int>(g.size()));
  for (int v = 0; v < f.nvars(); ++v) {
    const auto info = f.inq_var(v);
    const std::string name = info.name == "iths" ? "it" : info.name;
    ASSERT_TRUE(g.count(name)) << info.name;
    const auto& items = g.at(name);
    const auto shape = f.var_shape(v);
    std::size_t total = 1;
    for (auto s : shape) total *= s;
    const std::size_t size = info.type == NC_INT ? sizeof(int) : sizeof(double);
    std::vector<char> all(total * size);
    if (info.type == NC_INT)
      f.get_var(v, reinterpret_cast<int*>(all.data()));
    else
      f.get_var(v, reinterpret_cast<double*>(all.data()));
    if (shape.empty()) {
      EXPECT_EQ(std::string(all.data(), size), items.at(0)) << info.name;
      continue;
    }
    ASSERT_EQ(shape[0], items.size()) << info.name;
    const std::size_t per = total / shape[0] * size;
    for (const auto& [gi, bytes] : items)
      EXPECT_EQ(std::string(all.data() + (gi - 1) * per, per), bytes) << info.name << " " << gi;
  }

  auto files = r.files;
  files.erase("outputs/hotstart_0002_6.nc");
  auto missing = run_program("korvel_join_restart", files, 0, {"6"});
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.out.find("outputs/hotstart_0002_6.nc"), std::string::npos) << missing.out;
  EXPECT_FALSE(missing.has("hotstart.nc"));
}
