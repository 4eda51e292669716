// The outputs of whole runs: the per-process numbering files rebuild the grid, every process
// writes its output file and maxima files, and records survive a stop by another process.
// korvel-processors: 4
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "runtime/netcdf_file.hpp"
#include "numbering_file.hpp"
#include "run_outputs.hpp"
#include "test_support.hpp"

using korvel::NcFile;
using korvel::fixtures::case_files;
using korvel::fixtures::ElemKind;
using korvel::fixtures::Grid;
using korvel::fixtures::GridSpec;
using korvel::fixtures::make_grid;
using korvel::fixtures::ParamFile;
using korvel::test::lines_of;
using korvel::test::merge_outputs;
using korvel::test::Merged;
using korvel::test::Numbering;
using korvel::test::read_numbering;
using korvel::test::as_float;
using korvel::test::run_korvel;
using korvel::test::run_program;

// The numbering files of 1 to 4 processes together rebuild "hgrid.gr3": every element on
// exactly one process, every node and side on at least one, the same connectivity, and x, y
// and depth as float of the grid's values. Each process also has its output file, with the
// sizes of its numbering file, and its maxima files headed by its np and the process count.
TEST(Outputs, NumberingFilesRebuildTheGrid) {
  GridSpec spec;
  spec.nx = 7, spec.ny = 5, spec.kind = ElemKind::mixed, spec.island = true, spec.jitter = 0.2;
  const Grid g = make_grid(spec);
  for (int nproc : {1, 2, 3, 4}) {
    SCOPED_TRACE("nproc " + std::to_string(nproc));
    auto r = run_korvel(case_files(ParamFile().steps(2, 100), spec), nproc);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<int> elem_seen(g.ne() + 1, 0), node_seen(g.np() + 1, 0);
    std::set<int> sides;
    int ns_global = 0;
    for (int p = 0; p < nproc; ++p) {
      const std::string tag = "000" + std::to_string(p);
      ASSERT_TRUE(r.has("outputs/local_to_global_" + tag));
      const Numbering n = read_numbering(r.file("outputs/local_to_global_" + tag));
      ASSERT_EQ(n.head.size(), 17u);
      ns_global = n.head[0];
      EXPECT_EQ(n.head[1], g.ne());
      EXPECT_EQ(n.head[2], g.np());
      EXPECT_EQ(n.head[3], 10);
      EXPECT_EQ(n.head[4], nproc);
      EXPECT_EQ(n.head[5], 2);
      for (std::size_t i = 0; i < n.nodes.size(); ++i) {
        const int ip = n.iplg[i];
        ++node_seen.at(ip);
        ASSERT_EQ(n.nodes[i].size(), 4u);
        EXPECT_EQ(as_float(n.nodes[i][0]), static_cast<float>(g.x[ip - 1]));
        EXPECT_EQ(as_float(n.nodes[i][1]), static_cast<float>(g.y[ip - 1]));
        EXPECT_EQ(as_float(n.nodes[i][2]), static_cast<float>(g.dp[ip - 1])) << ip;
      }
      for (std::size_t i = 0; i < n.elements.size(); ++i) {
        const int ie = n.ielg[i];
        ++elem_seen.at(ie);
        const auto& e = n.elements[i];
        ASSERT_EQ(e.at(0), g.i34[ie - 1]);
        for (int j = 1; j <= e[0]; ++j) EXPECT_EQ(n.iplg.at(e.at(j) - 1), g.node(ie, j)) << ie;
      }
      sides.insert(n.islg.begin(), n.islg.end());

      // The first output file and the maxima files of this process.
      const std::string nc = (r.dir / ("outputs/kvlout_" + tag + "_1.nc")).string();
      NcFile f = NcFile::open(nc);
      EXPECT_EQ(f.dim_len("nKORVEL_hgrid_node"), n.iplg.size());
      EXPECT_EQ(f.dim_len("nKORVEL_hgrid_face"), n.ielg.size());
      EXPECT_EQ(f.dim_len("nKORVEL_hgrid_edge"), n.islg.size());
      for (const char* m : {"outputs/maxelev_", "outputs/maxdahv_"}) {
        const auto lines = lines_of(r.file(m + tag));
        ASSERT_EQ(lines.size(), n.iplg.size() + 1) << m;
        EXPECT_EQ(lines[0], " " + std::to_string(n.iplg.size()) + " " + std::to_string(nproc));
      }
    }
    for (int ie = 1; ie <= g.ne(); ++ie) EXPECT_EQ(elem_seen[ie], 1) << ie;
    for (int ip = 1; ip <= g.np(); ++ip) EXPECT_GE(node_seen[ip], 1) << ip;
    EXPECT_EQ(static_cast<int>(sides.size()), ns_global);
    EXPECT_EQ(*sides.begin(), 1);
    EXPECT_EQ(*sides.rbegin(), ns_global);
  }
}

// Two processes write three output steps; rank 1 stops the job in the fourth after writing
// its records. Rank 0's synced records survive its being killed; the fatal path closes rank 1's
// file with its fourth record.
TEST(Outputs, RecordsSurviveAStopByAnotherProcess) {
  auto r = run_program("korvel_output_probe", {}, 2);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("   1: ABORT: probe: stop in step 4"), std::string::npos) << r.out;
  for (int p : {0, 1}) {
    SCOPED_TRACE("rank " + std::to_string(p));
    NcFile f = NcFile::open((r.dir / ("outputs/kvlout_000" + std::to_string(p) + "_1.nc")).string());
    const std::size_t nrec = f.dim_len("time");
    EXPECT_EQ(nrec, p == 0 ? 3u : 4u);
    std::vector<float> z(nrec * 3 * 2), t(nrec);
    f.get_var(f.var_id("zcor"), z.data());
    f.get_var(f.var_id("time"), t.data());
    for (std::size_t k = 0; k < nrec; ++k) {
      EXPECT_EQ(t[k], float(k + 1));
      for (int v = 0; v < 6; ++v) EXPECT_EQ(z[k * 6 + v], float(k + 1));
    }
  }
}

// Every variable of an output file says what it holds: "long_name" and "units", the
// components of a vector; "time" its reference date; the file the program and version.
void expect_self_describing(const NcFile& f, const std::string& time_units) {
  for (int v = 0; v < f.nvars(); ++v) {
    const std::string name = f.inq_var(v).name;
    for (const char* att : {"long_name", "units"}) {
      ASSERT_TRUE(f.has_att(v, att)) << name << " has no " << att;
      EXPECT_FALSE(f.get_att_text(v, att).empty()) << name << " " << att;
    }
    if (name == "time" || f.get_att_int(v, "ivs") != 2) continue;
    ASSERT_TRUE(f.has_att(v, "components")) << name;
    EXPECT_EQ(f.get_att_text(v, "components"), "two = 1: x component, two = 2: y component")
        << name;
  }
  EXPECT_EQ(f.get_att_text(f.var_id("time"), "units"), time_units);
  EXPECT_EQ(f.get_att_text(NC_GLOBAL, "source"), "korvel v5.6.1");
}

// nspool 2, ihfskip 6, 10 steps with every output switched on: file 1 holds steps 2, 4, 6 and
// file 2 steps 8, 10; the records merged by global number are the same bits on 1, 2 and 3
// processes, and every process has the same variables in the same order, each with the
// attributes that describe it.
TEST(Outputs, MergedRecordsAgreeOnOneTwoThreeProcesses) {
  GridSpec spec;
  spec.nx = 6, spec.ny = 4, spec.kind = ElemKind::mixed, spec.jitter = 0.2;
  ParamFile p = ParamFile().steps(10, 90).set("nspool", 2).set("ihfskip", 6);
  p.set("start_year", 1999).set("start_month", 12).set("start_day", 31).set("start_hour", 20.0);
  p.set("utc_start", 5.5);
  for (const char* k : {"elev", "pres", "airt", "shum", "srad", "flsu", "fllu", "radu", "radd",
                        "flux", "evap", "prcp", "bdrc", "wind", "wist", "dahv", "vert", "temp",
                        "salt", "conc", "tdff", "vdff", "kine", "mixl", "hvel", "hvel_side",
                        "vert_elem", "temp_elem", "salt_elem"})
    p.set(k, 1);
  Merged first;
  for (int nproc : {1, 2, 3}) {
    SCOPED_TRACE("nproc " + std::to_string(nproc));
    auto r = run_korvel(case_files(p, spec), nproc);
    ASSERT_EQ(r.status, 0) << r.out;
    for (int q = 0; q < nproc; ++q) {
      const std::string tag = "000" + std::to_string(q);
      for (int file : {1, 2}) {
        NcFile f = NcFile::open(
            (r.dir / ("outputs/kvlout_" + tag + "_" + std::to_string(file) + ".nc")).string());
        ASSERT_EQ(f.nvars(), 32);
        expect_self_describing(f, "seconds since 2000-01-01 01:30:00");
        std::vector<float> t(f.dim_len("time"));
        f.get_var(f.var_id("time"), t.data());
        const std::vector<float> want =
            file == 1 ? std::vector<float>{180, 360, 540} : std::vector<float>{720, 900};
        EXPECT_EQ(t, want);
      }
      EXPECT_FALSE(r.has("outputs/kvlout_" + tag + "_3.nc"));
    }
    const Merged m = merge_outputs(r, nproc, 2);
    EXPECT_EQ(m.size(), 31u);
    if (nproc == 1) {
      first = m;
      continue;
    }
    for (const auto& [name, files] : first) {
      ASSERT_TRUE(m.count(name)) << name;
      EXPECT_TRUE(m.at(name) == files) << name << " differs from the one-process run";
    }
  }
}
