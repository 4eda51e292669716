// The timing report on 1, 2 and 4 processes: the summary of averages, minima and maxima with
// their ranks, and the per-process tables in rank order.
#include <gtest/gtest.h>
#include <mpi.h>

#include <string>

#include "output/run_reports.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/parallel.hpp"
#include "state/parallel_state.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::lines_of;

TEST(TimerReport, SummaryAndTablesInRankOrder) {
  namespace fs = std::filesystem;
  const korvel::test::TempDir dir(korvel::test::all_processes);
  const int r = par.myrank, n = par.nproc;
  // Section k takes 10 + k + r seconds, 0.25 k (r + 1) of them in communication.
  for (int k = 0; k <= 20; ++k) {
    timer.t(k, 1) = 10.0 + k + r;
    timer.t(k, 2) = 0.25 * k * (r + 1);
  }
  write_timer_report();
  parallel_barrier();
  if (r == 0) {
    const auto lines = lines_of(korvel::test::read_file("timer.out"));
    ASSERT_EQ(lines.size(), 32u + 2 * (4u + n));
    EXPECT_EQ(lines[0], "# ********** Timer Index Mapping **********");
    EXPECT_EQ(lines[1], "# 00 -- Total");
    EXPECT_EQ(lines[14], "# 13 -- Hotstart Section");
    EXPECT_EQ(lines[15], "");
    EXPECT_EQ(lines[16], "# ********** Average, Min & Max Times in secs **********");
    EXPECT_EQ(lines[17],
              "ID        CompT     MinCompT RankMinCompT     MaxCompT RankMaxCompT        CommT"
              "     MinCommT RankMinCommT     MaxCommT RankMaxCommT");
    // Communication of rank q: entry 2 sums entries 2..13 (0.25 (q + 1) (2 + .. + 13) = 22.5 (q + 1)),
    // entry 0 is entry 1 + entry 2; computation is the rest.
    auto comm = [](int k, int q) { return k == 2 ? 22.5 * (q + 1) : k == 0 ? 22.75 * (q + 1) : 0.25 * k * (q + 1); };
    auto comp = [&](int k, int q) { return 10.0 + k + q - comm(k, q); };
    for (int k = 0; k < 14; ++k) {
      double ac = 0, am = 0;
      for (int q = 0; q < n; ++q) ac += comp(k, q), am += comm(k, q);
      // Computation falls with the rank when communication grows faster than the section.
      const bool falls = comp(k, n - 1) < comp(k, 0);
      const int cmin = falls ? n - 1 : 0, cmax = falls ? 0 : n - 1;
      const std::string want = fmt_int(k, 2, 2) + fmt_e(ac / n, 13, 6) + fmt_e(comp(k, cmin), 13, 6) +
                               fmt_int(n == 1 ? 0 : cmin, 13) + fmt_e(comp(k, cmax), 13, 6) +
                               fmt_int(n == 1 ? 0 : cmax, 13) + fmt_e(am / n, 13, 6) +
                               fmt_e(comm(k, 0), 13, 6) + fmt_int(0, 13) +
                               fmt_e(comm(k, n - 1), 13, 6) + fmt_int(n - 1, 13);
      if (n > 1 && comp(k, 0) == comp(k, n - 1)) continue;  // a tie: not this test's case
      EXPECT_EQ(lines[18 + k], want) << k;
    }
    std::size_t at = 32;
    for (const char* title : {"# ********** Computation Times (sec) For Each MPI Task **********",
                              "# ********** Communication Times For Each MPI Task **********"}) {
      EXPECT_EQ(lines[at], "");
      EXPECT_EQ(lines[at + 1], title);
      EXPECT_EQ(lines[at + 3].substr(0, 6 + 13), "# Rank            0");
      EXPECT_EQ(lines[at + 3].size(), 6u + 14 * 13);
      for (int q = 0; q < n; ++q) {
        const std::string row = lines[at + 4 + q];
        EXPECT_EQ(row.substr(0, 6), "# " + fmt_int(q, 4, 4));
        const bool comm_table = at != 32;
        EXPECT_EQ(row.substr(6 + 13 * 3, 13), fmt_e(comm_table ? comm(3, q) : comp(3, q), 13, 6));
      }
      at += 4 + n;
    }
  }
}
