// The WENO stencil diagnostic files of a pre-processing run, against files made by hand; the
// warning of a one-stage WENO run.
// korvel-processors: 2
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/param_gen.hpp"
#include "test_support.hpp"

using korvel::fixtures::case_files;
using korvel::fixtures::ParamFile;
using korvel::test::lines_of;
using korvel::test::run_korvel;

namespace {

korvel::fixtures::GridSpec squares3() {
  korvel::fixtures::GridSpec g;
  g.nx = 3;
  g.ny = 3;
  g.kind = korvel::fixtures::ElemKind::quads;
  return g;
}

ParamFile weno_pre(int ip_weno) {
  return ParamFile().set("ipre", 1).set("itr_met", 4).set("ip_weno", ip_weno);
}

}  // namespace

// Integers in fields of 10, one record to a line.
std::string ints(std::vector<int> v, std::size_t len = 0) {
  v.resize(std::max(len, v.size()), 0);
  std::string s;
  char buf[32];
  for (int x : v) {
    std::snprintf(buf, sizeof buf, "%10d", x);
    s += buf;
  }
  return s + "\n";
}

std::string share(int ie, const char* value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%10d%25s\n", ie, value);
  return buf;
}

// A 3 x 3 mesh of squares, open on the west side (elements 1, 4, 7), land elsewhere: only
// element 5 has no boundary node. Its ring is 4 1 2 3 6 9 8 7; the edge elements (2, 4, 6, 8)
// have rings of five, whose first linear stencil is collinear and whose one quadratic stencil
// lies on two grid lines; the corners have rings of three. The elements beside the open side
// are first order; those beside land alone keep their linear stencils.
TEST(WenoDiagnostics, PreprocessingRunWritesTheHandMadeFiles) {
  auto r = run_korvel(case_files(weno_pre(2), squares3()), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  // Element, code, stencil count and members of the linear stencils (none for code 1).
  const std::vector<std::vector<int>> records = {
      {1, 1},
      {2, 2, 4, 2, 3, 6, 2, 6, 5, 2, 5, 4, 2, 4, 1},
      {3, 2, 3, 3, 2, 6, 3, 6, 5, 3, 5, 2},
      {4, 1},
      {5, 2, 8, 5, 4, 1, 5, 1, 2, 5, 2, 3, 5, 3, 6, 5, 6, 9, 5, 9, 8, 5, 8, 7, 5, 7, 4},
      {6, 2, 4, 6, 5, 2, 6, 2, 3, 6, 9, 8, 6, 8, 5},
      {7, 1},
      {8, 2, 4, 8, 7, 4, 8, 4, 5, 8, 5, 6, 8, 6, 9},
      {9, 2, 3, 9, 8, 5, 9, 5, 6, 9, 6, 8}};
  std::string accuracy, stencil;
  for (const auto& rec : records) {
    accuracy += ints({rec[0], rec[1]});
    stencil += ints(rec, 51);
  }
  EXPECT_EQ(r.file("weno_accuracy_out.prop"), accuracy);
  EXPECT_EQ(r.file("weno_stencil.out"), stencil);

  std::string share1, share2;
  for (int ie = 1; ie <= 9; ++ie) {
    const bool edge = ie % 2 == 0;
    share1 += share(ie, edge ? "0.200000002980" : "0.000000000000");
    if (edge) {
      share2 += share(ie, "1.000000000000");
    } else if (ie == 5) {
      share2 += share(ie, "0.500000000000");
    } else {
      share2 += ints({ie, -999});
    }
  }
  EXPECT_EQ(r.file("removed_stencil1.prop"), share1);
  EXPECT_EQ(r.file("removed_stencil2.prop"), share2);
  EXPECT_EQ(lines_of(share1)[1].size(), 35u);
  EXPECT_EQ(lines_of(share2)[0].size(), 20u);

  EXPECT_EQ(r.file("removed_stencil1.out"),
            ints({2, 1, 2, 1, 3}, 26) + ints({4, 1, 4, 7, 1}, 26) + ints({6, 1, 6, 3, 9}, 26) +
                ints({8, 1, 8, 9, 7}, 26));
  EXPECT_EQ(r.file("removed_stencil2.txt"),
            ints({2, 1, 2, 1, 3, 6, 5, 4}, 50) + ints({4, 1, 4, 1, 2, 5, 8, 7}, 50) +
                ints({5, 4, 5, 4, 1, 2, 3, 6, 5, 2, 3, 6, 9, 8, 5, 6, 9, 8, 7, 4, 5, 8, 7, 4, 1, 2}, 50) +
                ints({6, 1, 6, 5, 2, 3, 9, 8}, 50) + ints({8, 1, 8, 7, 4, 5, 6, 9}, 50));
  EXPECT_NE(r.out.find("Pre-processing completed successfully!"), std::string::npos) << r.out;
}

TEST(WenoDiagnostics, NoFilesWithTwoProcesses) {
  auto r = run_korvel(case_files(weno_pre(2), squares3()), 2);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("ipre/=0 is not enabled for nproc>1"), std::string::npos) << r.out;
  for (const char* f : {"weno_accuracy_out.prop", "weno_stencil.out", "removed_stencil1.prop"})
    EXPECT_FALSE(r.has(f)) << f;
}

// One forward stage per sub-step with a linear or quadratic reconstruction is unstable: the
// run says so in the run log and in every warning file, and runs on. Three stages, or the
// first-order reconstruction of ip_weno 0, draw no warning.
TEST(WenoDiagnostics, OneStageWithStencilsWarns) {
  const std::string line =
      " ntd_weno = 1: one forward stage per WENO sub-step is unstable with ip_weno 1 or 2; use ntd_weno = 3\n";
  struct C {
    int ip_weno, ntd_weno;
    bool warns;
  };
  for (const C c : {C{2, 1, true}, C{1, 1, true}, C{0, 1, false}, C{2, 3, false}}) {
    const ParamFile p = ParamFile().set("itr_met", 4).set("ip_weno", c.ip_weno).set("ntd_weno", c.ntd_weno).steps(2, 100);
    auto files = case_files(p, squares3());
    files["tvd.prop"] = korvel::fixtures::prop_text(korvel::fixtures::make_grid(squares3()), std::vector<double>(9, 1.0));
    auto r = run_korvel(files, 2);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("mirror.out").find(line) != std::string::npos, c.warns) << c.ip_weno << " " << c.ntd_weno;
    for (const char* w : {"outputs/nonfatal_0000", "outputs/nonfatal_0001"})
      EXPECT_EQ(r.file(w).find(line) != std::string::npos, c.warns) << w << " " << c.ip_weno << " " << c.ntd_weno;
  }
}
