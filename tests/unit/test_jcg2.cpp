/*
 * Checks jcg2_solve, a conjugate gradient solver for unknowns stacked in columns over nodes,
 * against dense LU solutions, its log and its abort messages. ColSys builds the columns; a test
 * alters its fields in place and calls solve, then error sets up the same system densely and
 * compares. Unknowns run from kbot to kNvrt - 1 at nodes neither dry nor flagged, and sol must be
 * exactly 0 elsewhere. Layer thickness against node distance decides whether a column is
 * preconditioned by its inverse or by the diagonal.
 */
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "numerics/jcg.hpp"
#include "runtime/freefmt.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;

namespace {

constexpr int kNvrt = 6;

// Columns of kNvrt levels at nodes on a line 100 m apart, each coupled to its two neighbours:
// a vertical (-1, 2, -1) / dz^2 operator plus 0.5, and a horizontal coupling c at each level
// (0.1 c to the levels above and below).
struct ColSys {
  int np;
  Array1<int> nnp, kbot, idry, flag;
  Array2<int> indnd;
  Array1<double> x, y, z;
  Array2<double> zcor, sol, rhs;
  // Indexed (level, offset, slot, node): offsets 1, 2 and 3 mean the level below, the same level
  // and the level above; slot 0 is the node itself, slot j its neighbour indnd(j, i).
  Array<double, 4> coef;
  std::vector<std::string> log, mirror;
  int ics = 1;

  ColSys(int n, double dz, double c, const std::vector<int>& bottoms) : np(n) {
    nnp.resize(np);
    kbot.resize(np);
    idry.resize(np);
    flag.resize(np);
    indnd.resize(2, np);
    x.resize(np);
    y.resize(np);
    z.resize(np);
    zcor.resize(kNvrt, np);
    sol.resize(kNvrt, np);
    rhs.resize(kNvrt, np);
    coef.resize(kNvrt, 3, Dim(0, 2), np);
    for (int i = 1; i <= np; ++i) {
      x(i) = 100.0 * i;
      kbot(i) = bottoms[(i - 1) % bottoms.size()];
      for (int k = 1; k <= kNvrt; ++k) zcor(k, i) = -10.0 + dz * k;
      if (i > 1) indnd(++nnp(i), i) = i - 1;
      if (i < np) indnd(++nnp(i), i) = i + 1;
      for (int k = kbot(i); k < kNvrt; ++k) {
        const double v = 1.0 / (dz * dz);
        // No vertical coupling reaches below the bottom or up to level kNvrt, which is not an
        // unknown.
        coef(k, 1, 0, i) = k > kbot(i) ? -v : 0.0;
        coef(k, 3, 0, i) = k < kNvrt - 1 ? -v : 0.0;
        coef(k, 2, 0, i) = 2 * v + 0.5;
        for (int j = 1; j <= nnp(i); ++j) {
          coef(k, 2, j, i) = -c;
          coef(k, 1, j, i) = coef(k, 3, j, i) = -0.1 * c;
          // The three couplings to this neighbour add up to c + 0.1 c + 0.1 c = 1.2 c in size, so
          // the diagonal stays at least 0.5 larger than the rest of its row.
          coef(k, 2, 0, i) += 1.2 * c;
        }
        // Varies between 1 and 2: node 1 gets 1 + 0.25 * 4 = 2 at level 1 and 1 at level 2.
        rhs(k, i) = 1.0 + 0.25 * ((3 * i + k) % 5);
      }
    }
  }
  bool out(int i) const { return idry(i) == 1 || flag(i) == 1; }
  void solve(int mxitn, double tol, long long it = 4) {
    SolverLinks l;
    l.nnp = &nnp;
    l.indnd = &indnd;
    l.counted.assign(np, 1);
    l.log = [this](const std::string& s) { log.push_back(s); };
    ColumnState cs;
    cs.nvrt = kNvrt;
    cs.ics = ics;
    cs.idry = &idry;
    cs.node_bottom_res = &kbot;
    cs.node_bottom = &kbot;
    cs.zcor = &zcor;
    cs.x = &x;
    cs.y = &y;
    cs.z = &z;
    cs.mirror = [this](const std::string& s) { mirror.push_back(s); };
    jcg2_solve(l, cs, it, 1, mxitn, tol, kNvrt, 1, np, np, flag, coef, sol, rhs);
  }
  // Dense solve over the unknowns with the same coupling rule.
  std::map<std::pair<int, int>, double> dense() const {
    std::map<std::pair<int, int>, int> id;
    // Rows are numbered from 0: an assignment evaluates its right side first, so the size is read
    // before the new key is inserted.
    for (int i = 1; i <= np; ++i)
      if (!out(i))
        for (int k = kbot(i); k < kNvrt; ++k) id[{k, i}] = static_cast<int>(id.size());
    const int n = static_cast<int>(id.size());
    std::vector<double> a(static_cast<std::size_t>(n) * n, 0.0), b(n);
    for (auto [ki, row] : id) {
      const auto [k, i] = ki;
      b[row] = rhs(k, i);
      for (int j = 0; j <= nnp(i); ++j) {
        const int nd = j == 0 ? i : indnd(j, i);
        for (int o = 1; o <= 3; ++o) {
          const int kk = k + o - 2;
          // A dry or flagged neighbour, or a level outside its column, has no number in id, so the
          // coupling to it drops out of the row.
          auto it = id.find({kk, nd});
          if (kk < kbot(i) || kk >= kNvrt || it == id.end()) continue;
          a[static_cast<std::size_t>(it->second) * n + row] += coef(k, o, j, i);
        }
      }
    }
    std::vector<lapack_int> piv(n);
    EXPECT_EQ(LAPACKE_dgesv(LAPACK_COL_MAJOR, n, 1, a.data(), n, piv.data(), b.data(), n), 0);
    std::map<std::pair<int, int>, double> x;
    for (auto [ki, row] : id) x[ki] = b[row];
    return x;
  }
  // Largest difference from the dense solution; every other value must be exactly 0.
  double error() const {
    const auto want = dense();
    double err = 0.0;
    for (int i = 1; i <= np; ++i)
      for (int k = 1; k <= kNvrt; ++k) {
        auto it = want.find({k, i});
        if (it == want.end()) {
          EXPECT_EQ(sol(k, i), 0.0) << k << "," << i;
        } else {
          // The division needs a nonzero solution. It is positive here, because rhs is positive,
          // no off-diagonal entry is above 0 and the diagonal dominates.
          err = std::max(err, std::abs(sol(k, i) - it->second) / std::abs(it->second));
        }
      }
    return err;
  }
};

// Thin layers and no horizontal coupling: the column inverse is the exact inverse.
TEST(Jcg2, ThinUncoupledColumnsConvergeInOneIteration) {
  ColSys s(5, 0.5, 0.0, {1, 2, 3});
  s.solve(10, 1e-12);
  ASSERT_FALSE(s.log.empty());
  EXPECT_EQ(s.log.back(), " JCG2 converged in  1  iterations");
  EXPECT_LT(s.error(), 1e-12);
  ASSERT_EQ(s.mirror.size(), 1u);
  // Layers of 0.5 m against nodes 100 m apart give the ratio 0.005.
  EXPECT_EQ(s.mirror[0], " Max. vertical/horizontal ratio and threshold= 0.005 0.4");
}

struct CoupledCase {
  std::string name;
  double dz;          // layer thickness: 0.5 thin (column inverse), 50 thick (diagonal)
  int dry, flagged;   // a dry and a flagged node (0: none)
};
void PrintTo(const CoupledCase& c, std::ostream* os) { *os << c.name; }

class Jcg2Coupled : public ::testing::TestWithParam<CoupledCase> {};

TEST_P(Jcg2Coupled, MatchesDenseSolveAndExcludedNodesStayZero) {
  const CoupledCase& c = GetParam();
  ColSys s(7, c.dz, 3.0, {1, 3, 2, 1});
  for (int k = 1; k <= kNvrt; ++k)
    for (int i = 1; i <= s.np; ++i) s.sol(k, i) = 9.0;  // set to zero on entry
  if (c.dry) s.idry(c.dry) = 1;
  if (c.flagged) s.flag(c.flagged) = 1;
  s.solve(500, 1e-13);
  EXPECT_EQ(s.log.back().rfind(" JCG2 converged in ", 0), 0u) << s.log.back();
  EXPECT_LT(s.error(), 1e-9);
}

// Layers of 50 m give 50 / 100 = 0.5, above the threshold of 0.4, so the middle case uses the
// diagonal. Its excluded nodes 3 and 6 also cut the chain into 1-2, 4-5 and 7.
INSTANTIATE_TEST_SUITE_P(Cases, Jcg2Coupled,
                         ::testing::Values(CoupledCase{"thin_columns", 0.5, 0, 0},
                                           CoupledCase{"thick_columns_dry_and_flagged", 50.0, 3, 6},
                                           CoupledCase{"thin_columns_dry", 0.5, 4, 0}),
                         [](const auto& i) { return i.param.name; });

TEST(Jcg2, ZeroRightHandSideWritesTheHeaderOnly) {
  ColSys s(4, 0.5, 1.0, {1});
  for (int i = 1; i <= s.np; ++i)
    for (int k = 1; k <= kNvrt; ++k) s.rhs(k, i) = 0.0, s.sol(k, i) = 1.0;
  // With a zero right-hand side the solver returns before it iterates, so neither an iteration
  // line nor a closing line follows, yet sol has to be cleared from 1 to 0.
  s.solve(10, 1e-8);
  EXPECT_EQ(s.log, (std::vector<std::string>{"", "", "********CG2 Solve at timestep        4", " done pre-conditioner"}));
  for (int i = 1; i <= s.np; ++i)
    for (int k = 1; k <= kNvrt; ++k) EXPECT_EQ(s.sol(k, i), 0.0);
}

TEST(Jcg2, LogLinesCarrySquaredNorms) {
  ColSys s(4, 50.0, 1.0, {1});
  s.solve(2, 1e-12);
  ASSERT_EQ(s.log.size(), 8u);
  EXPECT_EQ(s.log[4].rfind("Itn, 2Norm, Rnorm, tol2:      0", 0), 0u);
  // The label and count take 31 characters and each number 14, so position 45 skips the first
  // norm. The tolerance is squared too: 1e-12 becomes 1e-24, printed as 0.100000E-23.
  EXPECT_EQ(s.log[4].substr(45), "  0.100000E+01  0.100000E-23");
  EXPECT_EQ(s.log[6].rfind("Itn, 2Norm, Rnorm, tol2:      2", 0), 0u);
  EXPECT_EQ(s.log[7], " JCG2 did not converge in  2  iterations");
  double rho0 = 0.0;
  for (int i = 1; i <= 4; ++i)
    for (int k = 1; k < kNvrt; ++k) rho0 += s.rhs(k, i) * s.rhs(k, i);
  // The solve starts from 0, so the first residual is rhs itself and the logged norm is its sum of
  // squares, without a root.
  EXPECT_EQ(s.log[4].substr(31, 14), fmt_e(rho0, 14, 6));
}

struct ErrCase {
  std::string name;
  void (*setup)(ColSys&);
  std::string msg;  // the message, or its start when it ends with a blank
};
void PrintTo(const ErrCase& c, std::ostream* os) { *os << c.name; }

// In the mirror cases nodes 2 and 3 share x and y and have z at 5e5 and -5e5: with ics 1 the
// distance ignores z and is 0, with ics 2 it is 1e6 and the solve goes through. The doubled entry
// is -8 against -4 in its counterpart one level down. Levels 40 m apart give 40 / 100 = 0.4, which
// has to count as thick for the diagonal message to appear.
const ErrCase kErrors[] = {
    {"coincident_neighbours", [](ColSys& s) { s.x(3) = s.x(2); }, "CG2: dx_min2<=0"},
    {"equator_mirror_plane", [](ColSys& s) { s.z(3) = -(s.z(2) = 5e5); s.x(3) = s.x(2); }, "CG2: dx_min2<=0"},
    {"equator_mirror_earth", [](ColSys& s) { s.ics = 2; s.z(3) = -(s.z(2) = 5e5); s.x(3) = s.x(2); }, ""},
    {"not_symmetric", [](ColSys& s) { s.coef(3, 1, 0, 2) *= 2.0; }, "Not symmetric: 2 "},
    {"zero_diagonal_of_a_thick_column",
     [](ColSys& s) { for (int k = 1; k <= kNvrt; ++k) s.zcor(k, 2) = 40.0 * k; s.coef(2, 2, 0, 2) = 0.0; },
     "JCG2: zero diagonal"},
    {"zero_first_pivot_of_a_thin_column", [](ColSys& s) { s.coef(1, 2, 0, 2) = -0.0; }, "TRIDAG:  b(1)=0"},
    {"bottom_out_of_range", [](ColSys& s) { s.kbot(3) = 0; }, "JCG2: bad column at node 3 levels 0 0 neighbours 2"},
    {"nan_rhs", [](ColSys& s) { s.rhs(4, 3) = std::nan(""); }, "JCG2: non-finite initial (r,r) at step 4: NaN"},
};

class Jcg2Errors : public ::testing::TestWithParam<ErrCase> {};

TEST_P(Jcg2Errors, Message) {
  const ErrCase& c = GetParam();
  ColSys s(5, 0.5, 1.0, {1});
  c.setup(s);
  // An empty message means that no abort is expected. It has to be handled first, since back()
  // below is undefined on an empty string.
  if (c.msg.empty()) {
    korvel::test::AbortCatcher catcher;
    EXPECT_NO_THROW(s.solve(50, 1e-10));
    return;
  }
  const std::string got = abort_message([&] { s.solve(50, 1e-10); });
  if (c.msg.back() == ' ') {
    EXPECT_EQ(got.rfind(c.msg, 0), 0u) << got;
  } else {
    EXPECT_EQ(got, c.msg);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Jcg2Errors, ::testing::ValuesIn(kErrors),
                         [](const auto& i) { return i.param.name; });

}  // namespace
