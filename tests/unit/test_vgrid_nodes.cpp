// The vertical grid of every node at start-up: per-node levels of "vgrid.in" for resident and
// ghost nodes, the refused bottom levels, and the first Z level against the node depths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/subdomain_builder.hpp"
#include "grid/vgrid.hpp"
#include "init/init_phases.hpp"
#include "runtime/freefmt.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/subdomain_state.hpp"
#include "state/vgrid_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::TempDir;

namespace {

constexpr double sentinel = 7.25;
constexpr int nvrt = 6;

int kb_of(int ip) { return 1 + ip % (nvrt - 1); }
// Sigma of level k of a node with bottom level kb in the files written here.
double sigma_of(int ip, int k) { return -1.0 + (k - kb_of(ip)) * 0.125 + 0.001 * ip; }

// "vgrid.in" of per-node levels whose node numbers are all 999 (they must be ignored);
// `bad_node` gets bottom level `bad_kb`.
std::string sigma_file(int np, int bad_node = 0, int bad_kb = 0) {
  std::string t = "1 !ivcor\n" + std::to_string(nvrt) + "\n";
  for (int ip = 1; ip <= np; ++ip) {
    const int kb = ip == bad_node ? bad_kb : kb_of(ip);
    t += "999 " + std::to_string(kb);
    for (int k = kb; k <= nvrt; ++k) t += ff(sigma_of(ip, k));
    t += "\n";
  }
  return t;
}

// dom: rank `rank` of a 6 x 4 triangle grid split into `nproc` blocks; the level tables sized
// and filled with the sentinel.
void make_domain(int rank, int nproc) {
  const test::SimpleMesh m = test::rectangle_mesh(6, 4, test::MeshKind::triangles);
  GridState g;
  test::fill_whole_grid(g, m);
  dom = test::build_rank(g, test::block_map(g.ne_global, nproc), rank, nproc);
  grd.np_global = g.np_global;
  grd.ne_global = g.ne_global;
  dom.dp.resize(dom.npa);
  for (int ip = 1; ip <= dom.npa; ++ip) dom.dp(ip) = m.nodes[static_cast<std::size_t>(dom.iplg(ip) - 1)][2];
  lev.node_bottom.resize(dom.npa);
  lev.sigma_node.resize(vgrid.nvrt, dom.npa);
  lev.sigma_node.fill(sentinel);
}

TEST(VgridNodes, PerNodeLevelsOfResidentAndGhostNodes) {
  TempDir dir;
  dir.write("vgrid.in", sigma_file(35));
  aquire_vgrid();
  make_domain(1, 2);
  ASSERT_GT(dom.npa, dom.np);  // the split leaves ghost nodes
  init_vgrid_nodes();
  for (int ip = 1; ip <= dom.npa; ++ip) {
    const int g = dom.iplg(ip);
    ASSERT_EQ(lev.node_bottom(ip), kb_of(g)) << "node " << g;
    for (int k = 1; k <= nvrt; ++k)
      EXPECT_EQ(lev.sigma_node(k, ip), k < kb_of(g) ? sentinel : sigma_of(g, k)) << g << " " << k;
  }
}

struct BadKb {
  const char* name;
  int kb;
};
void PrintTo(const BadKb& c, std::ostream* os) { *os << c.name; }
class VgridNodesBadKb : public ::testing::TestWithParam<BadKb> {};

TEST_P(VgridNodesBadKb, StopsNamingFileLineAndValue) {
  const int kb = GetParam().kb;
  TempDir dir;
  dir.write("vgrid.in", sigma_file(35, 4, kb));
  aquire_vgrid();
  make_domain(0, 1);
  // Node 4 is on line 6.
  EXPECT_EQ(abort_message([] { init_vgrid_nodes(); }),
            "input error: file vgrid.in, line 6: bottom level index " + std::to_string(kb) +
                " of node 4 outside 1.." + std::to_string(nvrt - 1));
}
INSTANTIATE_TEST_SUITE_P(Cases, VgridNodesBadKb,
                         ::testing::Values(BadKb{"zero", 0}, BadKb{"nvrt", nvrt},
                                           BadKb{"above_nvrt", nvrt + 1}, BadKb{"negative", -2}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(VgridNodes, ShortNodeLineStops) {
  TempDir dir;
  std::string t = sigma_file(35);
  t = t.substr(0, t.rfind(' '));  // the last node loses its surface sigma
  dir.write("vgrid.in", t);
  aquire_vgrid();
  make_domain(0, 1);
  const std::string msg = abort_message([] { init_vgrid_nodes(); });
  EXPECT_EQ(msg.rfind("input error: file vgrid.in, line 38: file ends early", 0), 0u) << msg;
}

TEST(VgridNodes, FirstZLevelBelowEveryNode) {
  // Node depths of the mesh are 1 + i + 2 j: 15 at node 35, 14 at node 34, at most 13 elsewhere.
  TempDir dir;
  fixtures::VgridSz v;
  v.h_s = 6.0, v.h_c = 5.0, v.kz = 3;
  v.ztot = {-15.0, -10.0};
  dir.write("vgrid.in", fixtures::vgrid_sz_text(v));
  aquire_vgrid();
  make_domain(0, 1);
  init_vgrid_nodes();  // the deepest node sits on the first Z level: accepted
  v.ztot = {-13.5, -10.0};
  dir.write("vgrid.in", fixtures::vgrid_sz_text(v));
  aquire_vgrid();
  EXPECT_EQ(abort_message([] { init_vgrid_nodes(); }),
            ff("1st z-level must be below max. depth:", -13.5, 14.0, 34));
}

}  // namespace
