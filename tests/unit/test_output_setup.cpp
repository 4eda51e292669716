// The output set-up of one process: the number of the first output file and the numbering
// file, line by line, on a longitude/latitude grid with per-node sigma levels.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "init/init_phases.hpp"
#include "output/output_file.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::TempDir;

namespace {
// The members copy the process-wide state before the constructor body runs, so the values set for
// one case do not reach the next. By then dir exists too, and the relative path "outputs" lands
// inside it.
struct SetupCase {
  Subdomain d = dom;
  GridState g = grd;
  Settings s = param;
  RunState r = run;
  VgridState v = vgrid;
  LevelsState l = lev;
  int rank = par.myrank, nproc = par.nproc;
  TempDir dir;
  SetupCase() { std::filesystem::create_directory("outputs"); }
  ~SetupCase() {
    // The destructor body runs before dir is destroyed, so an output file still open is closed
    // while its directory exists.
    outfile.file.close();
    dom = d, grd = g, param = s, run = r, vgrid = v, lev = l, par.myrank = rank, par.nproc = nproc;
  }
};
}  // namespace

TEST(OutputSetup, NumberingFileAndFirstFile) {
  struct C { int ihot, stored_ifile, first_file; };
  // Only ihot = 2 carries on from the stored number: 3 stays 3, while ihot = 1 with the same 3
  // stored starts again at 1.
  for (const C k : {C{2, 3, 3}, C{1, 3, 1}, C{0, 5, 1}}) {
    SetupCase c;
    par.myrank = 12, par.nproc = 13;
    // The three totals differ, so a swapped column shows: the first line of the numbering file
    // gives sides, elements, nodes, then nvrt and nproc.
    grd.ns_global = 300, grd.ne_global = 200, grd.np_global = 100;
    dom.np = 2, dom.ne = 1, dom.ns = 3;
    dom.ielg.resize(2), dom.iplg.resize(3), dom.islg.resize(4);
    dom.ielg(1) = 17, dom.iplg(1) = 5, dom.iplg(2) = 9;
    dom.islg(1) = 40, dom.islg(2) = 41, dom.islg(3) = 44;
    dom.xlon.resize(3), dom.ylat.resize(3), dom.i34.resize(2), dom.elnode.resize(4, 2);
    // Radians go in and the file holds degrees: 0.5 becomes 28.64789 and -0.25 becomes -14.323945.
    dom.xlon(1) = 0.5, dom.ylat(1) = -0.25, dom.xlon(2) = 0.0, dom.ylat(2) = 1.0;
    // Local node 3 lies beyond np = 2. The element line still names it, "3 2 1 3", though it has
    // no node line of its own.
    dom.i34(1) = 3, dom.elnode(1, 1) = 2, dom.elnode(2, 1) = 1, dom.elnode(3, 1) = 3;
    lev.dp_initial.resize(3), lev.node_bottom_init.resize(3);
    lev.dp_initial(1) = 12.5, lev.dp_initial(2) = 0.1, lev.node_bottom_init(1) = 1, lev.node_bottom_init(2) = 2;
    vgrid.nvrt = 3, vgrid.kz = 1, vgrid.sigma.resize(3);
    vgrid.sigma(1) = -1.0, vgrid.sigma(2) = -0.3, vgrid.sigma(3) = 0.0;
    // The second number of the time-step line is nspool * dt, here 6 * 0.1 = 0.6.
    param.ics = 2, param.ihot = k.ihot, param.ntracers = 2, param.nspool = 6, param.dt = 0.1;
    param.ntr_module.fill(0);
    param.ntr_module(1) = 1, param.ntr_module(2) = 1;
    param.start_year = 2000, param.start_month = 1, param.start_day = 2, param.start_hour = 3.5, param.utc_start = -8;
    param.h0 = 0.01;
    run.records_per_file = 6;
    run.ifile = k.stored_ifile;
    dom.npa = 3, dom.nea = 2, dom.nsa = 4;
    init_outputs();
    EXPECT_EQ(run.ifile, k.first_file);
    EXPECT_TRUE(c.dir.exists("outputs/kvlout_0012_" + std::to_string(k.first_file) + ".nc"));
    const std::string want =
        "        300        200        100          3         13          2          1          1"
        "          0          0          0          0          0          0          0          0"
        "          0\n"
        " local to global mapping:\n 1\n 1 17\n 2\n 1 5\n 2 9\n 3\n 1 40\n 2 41\n 3 44\n Header:\n"
        " 2000 1 2 3.5 -8.0\n"
        " 6 0.6 6 3 1 0.01 0.0 0.0 0.0 0.0 2\n"
        " -1.0 -0.3 0.0\n"
        " 2 1\n"
        " 28.64789 -14.323945 12.5 1\n"
        " 0.0 57.29578 0.1 2\n"
        " 3 2 1 3\n";
    EXPECT_EQ(c.dir.read("outputs/local_to_global_0012"), want);
  }
}
