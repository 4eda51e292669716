/*
 * Checks the conjugate gradient solver jcg_solve against dense LU solutions, a golden log and
 * hand-made failures. A System holds the matrix; a test fills it, may fix nodes with impose, then
 * calls solve, which captures the log lines and overwrites eta2, both first guess and result. The
 * golden log test instead calls jcg, which finds the neighbour tables in the global dom and writes
 * to fort.33.
 */
#include <gtest/gtest.h>
#include <lapacke.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "casegen/grid_gen.hpp"
#include "fixtures/node_system.hpp"
#include "numerics/jcg.hpp"
#include "runtime/units.hpp"
#include "state/subdomain_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;

namespace {

// A one-process system: node i's neighbours nb[i], coefficients rows[i] (diagonal first).
struct System {
  int np = 0, mnei_p = 1;
  Array1<int> nnp;
  Array2<int> indnd;
  Array2<double> wcont;
  Array1<double> eta2, rhs, eta_bnd;
  Array1<int> flag;
  std::vector<std::string> log;

  System(const std::vector<std::vector<int>>& nb, const std::vector<std::vector<double>>& rows) {
    // Entry 0 of nb and rows is an unused placeholder that keeps node numbers 1-based, hence the
    // minus one.
    np = static_cast<int>(nb.size()) - 1;
    for (int i = 1; i <= np; ++i) mnei_p = std::max(mnei_p, static_cast<int>(nb[i].size()));
    nnp.resize(np);
    indnd.resize(mnei_p, np);
    wcont.resize(Dim(0, mnei_p), np);
    eta2.resize(np);
    rhs.resize(np);
    eta_bnd.resize(np);
    flag.resize(np);
    // A node flagged without a call to impose keeps this fill value, and the solver aborts on it.
    eta_bnd.fill(-9999.0);
    for (int i = 1; i <= np; ++i) {
      nnp(i) = static_cast<int>(nb[i].size());
      for (int j = 1; j <= nnp(i); ++j) indnd(j, i) = nb[i][j - 1];
      for (int j = 0; j <= nnp(i); ++j) wcont(j, i) = rows[i][j];
    }
  }
  void impose(int i, double v) {
    flag(i) = 1;
    eta_bnd(i) = v;
  }
  void solve(int mxitn, double tol, int spool = 1, long long it = 7) {
    SolverLinks l;
    l.nnp = &nnp;
    l.indnd = &indnd;
    l.counted.assign(np, 1);
    l.log = [this](const std::string& s) { log.push_back(s); };
    jcg_solve(l, mnei_p, np, np, it, spool, mxitn, tol, wcont, eta2, rhs, eta_bnd, flag);
  }
};

// The generated-grid system of the fixtures, every `every`-th node imposed.
System grid_system(const fixtures::Grid& g, int every) {
  auto nb = fixtures::grid_neighbours(g);
  std::vector<std::vector<double>> rows(nb.size());
  for (int i = 1; i < static_cast<int>(nb.size()); ++i) rows[i] = fixtures::node_row(i, nb[i]);
  System s(nb, rows);
  for (int i = 1; i <= s.np; ++i) {
    s.rhs(i) = fixtures::node_rhs(i);
    s.eta2(i) = fixtures::node_first_guess(i);
    if (fixtures::node_imposed(i, every)) s.impose(i, fixtures::node_imposed_value(i));
  }
  return s;
}

// Dense solve of the same system: imposed rows are identity rows.
std::vector<double> dense_solution(const System& s) {
  const int n = s.np;
  std::vector<double> a(static_cast<std::size_t>(n) * n, 0.0), b(n);
  for (int i = 1; i <= n; ++i) {
    // Takes a 1-based row and column into column-major storage, the layout passed to LAPACK below.
    auto at = [&](int r, int c) -> double& { return a[(c - 1) * static_cast<std::size_t>(n) + (r - 1)]; };
    if (s.flag(i)) {
      at(i, i) = 1.0;
      b[i - 1] = s.eta_bnd(i);
      continue;
    }
    at(i, i) = s.wcont(0, i);
    // Free rows keep their couplings to imposed nodes while imposed rows have none, so the matrix
    // is generally not symmetric and needs a general LU solve.
    for (int j = 1; j <= s.nnp(i); ++j) at(i, s.indnd(j, i)) += s.wcont(j, i);
    b[i - 1] = s.rhs(i);
  }
  std::vector<lapack_int> piv(n);
  // dgesv overwrites a with its factors and b with the solution. ASSERT_EQ cannot be used in a
  // function that returns a value, so a singular matrix is recorded as a failure and b is still
  // returned.
  EXPECT_EQ(LAPACKE_dgesv(LAPACK_COL_MAJOR, n, 1, a.data(), n, piv.data(), b.data(), n), 0);
  return b;
}

struct GridCase {
  std::string name;
  fixtures::ElemKind kind;
  int every;
};
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class JcgGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(JcgGrid, MatchesDenseSolve) {
  fixtures::GridSpec spec;
  spec.nx = 9;
  spec.ny = 7;
  spec.kind = GetParam().kind;
  System s = grid_system(fixtures::make_grid(spec), GetParam().every);
  const std::vector<double> want = dense_solution(s);
  s.solve(500, 1e-12);
  ASSERT_FALSE(s.log.empty());
  EXPECT_EQ(s.log.back().rfind(" JCG converged in ", 0), 0u) << s.log.back();
  double err = 0.0, norm = 0.0;
  for (int i = 1; i <= s.np; ++i) {
    err = std::max(err, std::abs(s.eta2(i) - want[i - 1]));
    norm = std::max(norm, std::abs(want[i - 1]));
    if (s.flag(i)) {
      // No tolerance here: an imposed value has to come out exactly, while the error over the
      // whole grid may reach 1e-9 of the largest solution value.
      EXPECT_EQ(s.eta2(i), s.eta_bnd(i));
    }
  }
  EXPECT_LT(err, 1e-9 * norm);
}

INSTANTIATE_TEST_SUITE_P(Grids, JcgGrid,
                         ::testing::Values(GridCase{"triangles_imposed", fixtures::ElemKind::triangles, 5},
                                           GridCase{"mixed_imposed", fixtures::ElemKind::mixed, 7},
                                           GridCase{"quads_free", fixtures::ElemKind::quads, 0}),
                         [](const auto& i) { return i.param.name; });

// The chain 1-2-3-4-5 of the tridiagonal (-1, 2, -1) matrix plus 0.5 on the diagonal.
System chain() {
  // The diagonal 2.5 exceeds the summed sizes of the other entries in a row, at most 2, so this
  // symmetric matrix is positive definite.
  std::vector<std::vector<int>> nb{{}, {2}, {1, 3}, {2, 4}, {3, 5}, {4}};
  std::vector<std::vector<double>> rows{{}, {2.5, -1}, {2.5, -1, -1}, {2.5, -1, -1}, {2.5, -1, -1}, {2.5, -1}};
  System s(nb, rows);
  for (int i = 1; i <= 5; ++i) s.rhs(i) = i;
  return s;
}

// Two solves through the process-wide entry point: one converging, one stopped by mxitn.
TEST(JcgLog, GoldenFort33OfAFiveNodeChain) {
  korvel::test::TempDir dir;
  System s = chain();
  // dom is global, so it is swapped for a five-node domain and put back for the tests that follow.
  const Subdomain saved = dom;
  dom = Subdomain();
  dom.np = dom.npa = 5;
  dom.nnp = s.nnp;
  dom.indnd = s.indnd;
  dom.iplg.resize(5);
  for (int i = 1; i <= 5; ++i) dom.iplg(i) = i;
  dom.ipgl.create(5);
  // With a spool of 2, lines appear at iterations 0, 2 and 4, and convergence at 5 gets no
  // iteration line. The first norm is sqrt(1 + 4 + 9 + 16 + 25) = 7.416.
  jcg(s.mnei_p, 5, 5, 3, 2, 50, 1e-10, s.wcont, s.eta2, s.rhs, s.eta_bnd, s.flag);
  // The first call left its solution in eta2; without this reset the second solve would start from
  // it and log other norms.
  s.eta2.fill(0.0);
  s.impose(1, 1.0);
  // Node 1 is fixed at 1, so row 2 starts with residual 2 + 1 = 3 and the first norm is sqrt(9 + 9
  // + 16 + 25) = 7.681. The step number shows that the header field holds eight digits.
  jcg(s.mnei_p, 5, 5, 12345678, 1, 1, 1e-10, s.wcont, s.eta2, s.rhs, s.eta_bnd, s.flag);
  dom = saved;
  close_unit(unit_fort33);
  EXPECT_EQ(dir.read("fort.33"),
            "\n\n********CG Solve at timestep        3\n"
            "Itn, 2Norm, Rnorm:      0  0.741620E+01  0.100000E+01\n"
            "Itn, 2Norm, Rnorm:      2  0.171977E+01  0.231893E+00\n"
            "Itn, 2Norm, Rnorm:      4  0.193564E+00  0.261002E-01\n"
            " JCG converged in  5  iterations\n"
            "\n\n********CG Solve at timestep 12345678\n"
            "Itn, 2Norm, Rnorm:      0  0.768115E+01  0.100000E+01\n"
            "Itn, 2Norm, Rnorm:      1  0.441594E+01  0.574906E+00\n"
            " JCG did not converge in  1  iterations\n");
}

struct EdgeCase {
  std::string name;
  void (*setup)(System&);
  int mxitn;
  double tol;
  std::string msg;                 // abort message, empty: none
  std::vector<std::string> log;    // the whole log when there is no abort
};
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

const std::string kHead = "********CG Solve at timestep        7";
const std::string kIt0 = "Itn, 2Norm, Rnorm:      0  0.741620E+01  0.100000E+01";

// Nodes are checked in turn. In the second case free node 2 meets its neighbour 3 before node 3 is
// tested itself, which gives the (2) message; in the third, node 1 fails on its own value. -9998
// passes as a real value, and with no free node the log stays empty. The infinite coefficient
// needs a guess of 1, since infinity times 0 would give NaN instead.
const EdgeCase kEdges[] = {
    {"fill_value_imposed", [](System& s) { s.impose(1, -9999.0); }, 10, 1e-8, "JCG: wrong b.c.", {}},
    {"fill_value_next_to_free_node", [](System& s) { s.flag(3) = 1; }, 10, 1e-8, "JCG: wrong b.c. (2)", {}},
    {"own_check_before_neighbour", [](System& s) { s.flag(1) = 1; s.flag(2) = 1; }, 10, 1e-8, "JCG: wrong b.c.", {}},
    {"all_imposed_at_minus_9998",
     [](System& s) { for (int i = 1; i <= 5; ++i) s.impose(i, -9998.0); }, 10, 1e-8, "", {}},
    {"zero_diagonal", [](System& s) { s.wcont(0, 4) = -0.0; }, 10, 1e-8, "JCG: zero diagonal", {}},
    {"tolerance_one", [](System&) {}, 10, 1.0, "", {"", "", kHead, kIt0, " JCG converged in  0  iterations"}},
    {"mxitn_zero", [](System&) {}, 0, 1e-8, "", {"", "", kHead, kIt0, " JCG did not converge in  0  iterations"}},
    {"nan_rhs", [](System& s) { s.rhs(2) = std::nan(""); }, 10, 1e-8, "JCG: non-finite initial (r,r) at step 7: NaN", {}},
    {"nan_diagonal",
     [](System& s) { s.wcont(0, 2) = std::numeric_limits<double>::quiet_NaN(); }, 10, 1e-8,
     "JCG: non-finite initial (r,r) at step 7: NaN", {}},
    {"inf_coefficient",
     [](System& s) { s.wcont(1, 2) = std::numeric_limits<double>::infinity(); s.eta2.fill(1.0); }, 10, 1e-8,
     "JCG: non-finite initial (r,r) at step 7: Infinity", {}},
};

class JcgEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(JcgEdges, MessageOrLog) {
  const EdgeCase& c = GetParam();
  System s = chain();
  c.setup(s);
  if (!c.msg.empty()) {
    EXPECT_EQ(abort_message([&] { s.solve(c.mxitn, c.tol); }), c.msg);
    return;
  }
  const Array1<double> guess = s.eta2;
  s.solve(c.mxitn, c.tol);
  EXPECT_EQ(s.log, c.log);
  // The cases that get here finish without an iteration, so free nodes must keep the guess while
  // imposed nodes already carry their value.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(s.eta2(i), s.flag(i) ? s.eta_bnd(i) : guess(i));
}

INSTANTIATE_TEST_SUITE_P(Cases, JcgEdges, ::testing::ValuesIn(kEdges),
                         [](const auto& i) { return i.param.name; });

// Indefinite two-node systems: (p, Ap) = 0 at once, or (r, z) = 0 twice running.
TEST(JcgBreakdown, VanishingDenominators) {
  {
    // Both rows turn p = (1, 1) into 1 - 1 = 0, so (p, Ap) vanishes in the first iteration.
    System s({{}, {2}, {1}}, {{}, {1.0, -1.0}, {1.0, -1.0}});
    s.rhs(1) = s.rhs(2) = 1.0;
    EXPECT_EQ(abort_message([&] { s.solve(10, 1e-8); }), "JCG: division by zero");
  }
  {
    // Dividing r = (1, 1) by the diagonal (1, -1) gives (r, z) = 1 - 1 = 0. The step length is
    // then 0 over (p, Ap) = -1, nothing moves, and the next (r, z) is 0 again.
    System s({{}, {2}, {1}}, {{}, {1.0, 0.5}, {-1.0, 0.5}});
    s.rhs(1) = s.rhs(2) = 1.0;
    EXPECT_EQ(abort_message([&] { s.solve(10, 1e-8); }), "JCG: old_rdotz=0");
  }
}

// Iteration lines every spool iterations; a spool of 0 writes none.
TEST(JcgLog, SpoolInterval) {
  for (int spool : {0, 1, 3}) {
    fixtures::GridSpec spec;
    System s = grid_system(fixtures::make_grid(spec), 4);
    s.solve(100, 1e-12, spool);
    int n = 0;
    ASSERT_EQ(std::sscanf(s.log.back().c_str(), " JCG converged in %d", &n), 1);
    // Five lines are fixed: two blank, the header, iteration 0 and the closing line. Ten
    // iterations at spool 3 would add 10 / 3 = 3 more, at 3, 6 and 9.
    const int lines = static_cast<int>(s.log.size()) - 5;
    EXPECT_EQ(lines, spool == 0 ? 0 : n / spool) << spool;
  }
}

}  // namespace
