// korvel-nprocs: 1 2 3 4 5
// The 24 exchange kinds on synthetic decompositions (triangles, quadrilaterals, mixed; pie and
// stripe splits), with neighbour tables written down from the global numbering.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "msgp_check.hpp"
#include "msgp_decomp.hpp"
#include "runtime/exchange.hpp"
#include "runtime/msgp_init.hpp"
#include "state/msgp_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::Cls;
using korvel::test::GridKind;
using korvel::test::Split;
using korvel::test::SynthDecomp;

namespace {

using namespace korvel::test;

class ExchangeTest : public ::testing::TestWithParam<std::tuple<GridKind, Split>> {
 protected:
  void SetUp() override {
    saved_ntracers_ = param.ntracers;
    d_ = korvel::test::make_decomp(std::get<0>(GetParam()), std::get<1>(GetParam()),
                                   par.nproc);
  }
  void TearDown() override {
    msgp_release();
    param.ntracers = saved_ntracers_;
  }
  void build(int ntracers) {
    param.ntracers = ntracers;
    msgp_release();
    if (par.nproc > 1) korvel::test::install_tables(d_, par.myrank);
    msgp_init(kNvrt, ntracers);
  }
  SynthDecomp d_;
  int saved_ntracers_ = 0;
};

TEST_P(ExchangeTest, EveryKindGivesEveryCopyTheOwnersValue) {
  build(2);
  if (par.nproc == 1) {  // nothing is built; every routine returns at once (checked below)
    for (const ExchangeKind* k : msgp.kinds()) EXPECT_FALSE(k->built);
  }
  for (const Overload how : {Overload::array, Overload::pointer})
    for (const KindCase& kc : kCases) check_kind(d_, kc, 2, how);
}

TEST_P(ExchangeTest, WithoutTracersTheTracerKindsReturnAndTheSecondTierKindMovesNothing) {
  build(0);
  if (par.nproc > 1) {
    EXPECT_FALSE(msgp.s3d_tr2.built);
    EXPECT_FALSE(msgp.s3d_tr3.built);
    EXPECT_FALSE(msgp.p3d_tr.built);
    EXPECT_TRUE(msgp.e3d_tr2.built);
    EXPECT_TRUE(msgp.e3d_2t_tr.built);
    EXPECT_EQ(msgp.e3d_2t_tr.block, 0);
  }
  for (const Overload how : {Overload::array, Overload::pointer})
    for (const KindCase& kc : kCases)
      if (kc.a == -2) check_kind(d_, kc, 0, how);
}

// The send list of p for q names the same items, in the same order, as the receive list of q
// for p, and every neighbour relation is mutual: checked with plain messages of the global
// numbers, independent of the datatypes.
TEST_P(ExchangeTest, ListsPairAcrossProcesses) {
  if (par.nproc == 1) GTEST_SKIP();
  build(2);
  check_pairing(d_);
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<GridKind, Split>>& p) {
  const char* g[] = {"tri", "quad", "mixed"};
  const char* s[] = {"pie", "stripes", "cyclic"};
  return std::string(g[int(std::get<0>(p.param))]) + "_" + s[int(std::get<1>(p.param))];
}

INSTANTIATE_TEST_SUITE_P(Grids, ExchangeTest,
                         ::testing::Combine(::testing::Values(GridKind::triangles, GridKind::quads,
                                                              GridKind::mixed),
                                            ::testing::Values(Split::pie, Split::stripes, Split::cyclic)),
                         case_name);

}  // namespace
