// korvel-nprocs: 1 2 3 4 5
// The 24 exchange kinds on synthetic decompositions (triangles, quadrilaterals, mixed; pie and
// stripe splits), with neighbour tables written down from the global numbering.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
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

// The forms that move several arrays in one round give every array what its one-array form
// gives it: each array holds its own values (a distinct offset per array), so a form that
// sends one array's values into another, or leaves one out, fails.
TEST_P(ExchangeTest, SeveralArraysInOneRoundEachGetTheirOwnersValues) {
  build(2);
  const int me = par.myrank;
  struct Field {
    Cls cls;
    bool integer;
    int levels, offset;
  };
  auto fill = [&](const Field& f, auto& x) {
    const Expect ex = expect_of(d_, f.cls, me);
    for (int i = 1; i <= ex.count; ++i)
      for (int k = 0; k < f.levels; ++k) {
        const double v = ex.resident(i)
                             ? (f.integer ? ivalue(ex.global(i), k + f.offset, me)
                                          : value(ex.global(i), k + f.offset, me))
                             : (f.integer ? -1 - i : garbage(i, k));
        x.storage()[size_t(i - 1) * f.levels + k] = static_cast<typename std::decay_t<decltype(x)>::value_type>(v);
      }
  };
  auto check = [&](const Field& f, const auto& x, const char* what) {
    const Expect ex = expect_of(d_, f.cls, me);
    int wrong = 0;
    for (int i = 1; i <= ex.count && wrong < 3; ++i) {
      const int src = par.nproc == 1 ? -1 : ex.source(i);
      if (src < 0) continue;
      for (int k = 0; k < f.levels; ++k) {
        const double want = f.integer ? ivalue(ex.global(i), k + f.offset, src)
                                      : value(ex.global(i), k + f.offset, src);
        const double got = x.storage()[size_t(i - 1) * f.levels + k];
        if (!same_bits(got, want)) {
          ADD_FAILURE() << what << " rank " << me << " local " << i << " level " << k
                        << ": got " << got << " want " << want;
          ++wrong;
          break;
        }
      }
    }
  };
  const int np = expect_of(d_, Cls::node, me).count, ns = expect_of(d_, Cls::side, me).count;
  {
    const Field f[3] = {{Cls::node, false, kNvrt, 0}, {Cls::node, false, kNvrt, 10},
                        {Cls::node, false, kNvrt, 20}};
    Array2<double> a(kNvrt, np), b(kNvrt, np), c(kNvrt, np);
    fill(f[0], a), fill(f[1], b), fill(f[2], c);
    exchange_p3dw(a, b, c);
    check(f[0], a, "p3dw first"), check(f[1], b, "p3dw second"), check(f[2], c, "p3dw third");
  }
  {
    const Field f[2] = {{Cls::side, false, kNvrt, 0}, {Cls::side, false, kNvrt, 10}};
    Array2<double> a(kNvrt, ns), b(kNvrt, ns);
    fill(f[0], a), fill(f[1], b);
    exchange_s3dw(a, b);
    check(f[0], a, "s3dw first"), check(f[1], b, "s3dw second");
  }
  {
    const Field f[2] = {{Cls::node, true, 1, 0}, {Cls::side, true, 1, 10}};
    Array1<int> a(np), b(ns);
    fill(f[0], a), fill(f[1], b);
    exchange_p2di_s2di(a, b);
    check(f[0], a, "p2di"), check(f[1], b, "s2di");
  }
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
