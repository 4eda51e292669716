/*
 * Writes the timing report and the raw per-process field files. The report reduces the shared
 * timer table over the processes, lets process 0 write the statistics, and then has each process
 * append its own rows to the same file. The field writer builds a record in memory, writes it in
 * one piece, and moves from file to file as the steps advance; it expects to be called in every
 * step, because the opening and changing of files depend on the step number.
 */
#include "output/run_reports.hpp"

#include <mpi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/parallel.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"
#include "state/fields_state.hpp"
#include "state/parallel_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

TimerTable timer;

namespace {

constexpr int unit_timer = 35;
// The reductions cover all 21 entries of a column, but only these are printed.
constexpr int n_reported = 14;  // entries 0..13
const char* const timer_names[n_reported] = {
    "00 -- Total",
    "01 -- Init Section",
    "02 -- Timestepping Section",
    "03 -- Forcings & Prep Section",
    "04 -- Backtracking Section",
    "05 -- Turbulence Closure Section",
    "06 -- Matrix Preparation Section",
    "07 -- Wave-Cont. Solver Section",
    "08 -- Momentum Eqs. Solve Section",
    "09 -- Transport Section",
    "10 -- Recomputing Levels Section",
    "11 -- Conservation Check Section",
    "12 -- Global Output Section",
    "13 -- Hotstart Section",
};

// Matches the double and int pair of MPI_DOUBLE_INT, so arrays of it go straight into the
// reductions; the order and types of the members must stay.
struct ValueRank {
  double v;
  int rank;
};

// Average, minimum and maximum (with their ranks) of the 21 entries of one column.
struct ColumnStats {
  std::vector<double> avg = std::vector<double>(21);
  std::vector<ValueRank> min = std::vector<ValueRank>(21), max = std::vector<ValueRank>(21);
};

// Collective when there are several processes, so each must call it for the same column in the
// same order. Times of 2, 5, 5 and 1 on ranks 0..3 give average 3.25, minimum 1 on rank 3 and
// maximum 5 on rank 1, as MPI takes the lowest rank on a tie.
ColumnStats column_stats(int col) {
  ColumnStats s;
  std::vector<double> local(21);
  std::vector<ValueRank> pairs(21);
  for (int k = 0; k <= 20; ++k) {
    local[k] = timer.t(k, col);
    pairs[k] = {local[k], par.myrank};
  }
  // A single process is its own average, minimum and maximum, so no MPI call is needed.
  if (par.nproc == 1) {
    s.avg = local;
    s.min = s.max = pairs;
    return s;
  }
  mpi_check(MPI_Allreduce(local.data(), s.avg.data(), 21, MPI_DOUBLE, MPI_SUM, par.comm),
            "write_timer_report: allreduce of the sums");
  for (double& a : s.avg) a /= par.nproc;
  mpi_check(MPI_Allreduce(pairs.data(), s.min.data(), 21, MPI_DOUBLE_INT, MPI_MINLOC, par.comm),
            "write_timer_report: allreduce of the minima");
  mpi_check(MPI_Allreduce(pairs.data(), s.max.data(), 21, MPI_DOUBLE_INT, MPI_MAXLOC, par.comm),
            "write_timer_report: allreduce of the maxima");
  return s;
}

// Right-aligns the text in w characters; a longer text is returned whole and would shift the
// columns after it.
std::string fmt_text(const std::string& s, int w) {
  return s.size() < static_cast<std::size_t>(w) ? std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s : s;
}

// The order average, minimum, its rank, maximum, its rank has to match the headings built in
// write_timer_report.
std::string stats_fields(const ColumnStats& s, int k) {
  return fmt_e(s.avg[k], 13, 6) + fmt_e(s.min[k].v, 13, 6) + fmt_int(s.min[k].rank, 13) +
         fmt_e(s.max[k].v, 13, 6) + fmt_int(s.max[k].rank, 13);
}

// One per-process table: process 0 writes the headings, every process its row, in rank order.
void process_table(int col, const char* title, const char* subtitle) {
  // Opened for appending, because the statistics and the rows of lower ranks are already in the
  // file.
  TextWriter out(unit_timer, "write_timer_report", "timer.out", OpenStatus::append);
  if (par.myrank == 0) {
    out.line("");
    out.line(title);
    out.line(subtitle);
    std::string head = "# Rank";
    for (int k = 0; k < n_reported; ++k) head += fmt_int(k, 13);
    out.line(head);
  }
  std::string row = "# " + fmt_int(par.myrank, 4, 4);
  for (int k = 0; k < n_reported; ++k) row += fmt_e(timer.t(k, col), 13, 6);
  out.line(row);
  out.close();
}

}  // namespace

// Changes the timer table in place: a second call on the same values would add the sum of the
// sections to itself and subtract the communication time again.
void write_timer_report() {
  Array2<double>& t = timer.t;
  double comm_sum = 0.0;
  // Starts at entry 2 itself, so communication recorded directly under time stepping is counted
  // along with that of entries 3..13.
  for (int k = 2; k <= 13; ++k) comm_sum += t(k, 2);
  t(2, 2) = comm_sum;
  // Needs the new entry 2. With 1 s in entry 1 and 10 s in entry 2 the total is 11 s, and a total
  // time of 100 s then leaves 89 s of computation.
  t(0, 2) = t(1, 2) + t(2, 2);
  for (int k = 0; k <= 20; ++k) t(k, 1) -= t(k, 2);

  const ColumnStats comp = column_stats(1);
  const ColumnStats comm = column_stats(2);

  // Process 0 finishes and closes the file before the tables, since each process then opens it
  // itself.
  if (par.myrank == 0) {
    TextWriter out(unit_timer, "write_timer_report", "timer.out");
    out.line("# ********** Timer Index Mapping **********");
    for (const char* name : timer_names) out.line(std::string("# ") + name);
    out.line("");
    out.line("# ********** Average, Min & Max Times in secs **********");
    std::string head = "ID";
    // Gives ten headings, from CompT, MinCompT and RankMinCompT to RankMaxCommT; the longest have
    // 12 characters and fit the width of 13.
    for (const char* c : {"CompT", "CommT"})
      for (const char* f : {"", "Min", "RankMin", "Max", "RankMax"}) head += fmt_text(std::string(f) + c, 13);
    out.line(head);
    for (int k = 0; k < n_reported; ++k)
      out.line(fmt_int(k, 2, 2) + stats_fields(comp, k) + stats_fields(comm, k));
    out.close();
  }

  // The rank order of the rows rests on these calls around the two tables; without them several
  // processes could append at the same time.
  parallel_rrsync(1);
  process_table(1, "# ********** Computation Times (sec) For Each MPI Task **********",
                "# ********** Rows = Ranks; Columns = Timers      **********");
  parallel_rrsync(2);
  process_table(2, "# ********** Communication Times For Each MPI Task **********",
                "# ********** Rows = Ranks; Columns = Timers        **********");
  parallel_rrsync(-2);
}

// ---- custom field files ----

std::string custom_file_name(int file_number, int rank, std::string_view name, int type) {
  // File 2, rank 3, name "ab" and type 10 give "outputs/2_0003_ab.71".
  return "outputs/" + ff_item(file_number) + "_" + rank_tag(rank) + "_" + std::string(name) + "." +
         ff_item(61 + type);
}

namespace {

int custom_items(int type) {
  switch (type) {
    case 5: case 8: case 9: return dom.ne;
    case 10: case 11: case 12: return dom.np;
    default: return dom.ns;  // 4, 6, 7
  }
}

void open_custom(int unit, int file_number, std::string_view name, int type) {
  const std::string path = custom_file_name(file_number, par.myrank, name, type);
  // An existing file of the same name is replaced, not continued.
  open_unit_or_abort(unit, path, OpenStatus::replace);
}

template <class T>
void put(std::vector<unsigned char>& rec, T v) {
  // Appends the bytes of v as they lie in memory, in the machine's byte order. The size follows
  // the type, so callers cast to a 4-byte type first.
  const auto* p = reinterpret_cast<const unsigned char*>(&v);
  rec.insert(rec.end(), p, p + sizeof v);
}

}  // namespace

void korvel_output_custom(int& written, int type, int ivs, int unit, std::string_view name_in,
                          int levels, int unused, const Array2<double>& data,
                          const Array2<double>* data2) {
  if (ivs == 2 && data2 == nullptr) parallel_abort("korvel_output_custom: vector needs more info");
  if (type < 4 || type > 12) parallel_abort("korvel_output_custom: unknown name");
  // Only the first four characters go into the file name, so names that agree in these share a
  // file name for the same type.
  const std::string name(trim(name_in.substr(0, 4)));
  const int n = custom_items(type);
  if (levels < 0 || data.extent(1) < levels || data.extent(2) < n ||
      (ivs == 2 && (data2->extent(1) < levels || data2->extent(2) < n)))
    abort_ff("korvel_output_custom: the data of", name, "are smaller than the field; levels =",
             levels);
  const int it = run.it;
  // The step before is divided so that the last step of a period stays in its file: with ihfskip =
  // 100, step 100 belongs to file 1 and step 101 to file 2.
  if (it == run.iths + 1) open_custom(unit, (it - 1) / param.ihfskip + 1, name, type);
  // No early return here, because the change of file below must also happen in steps without
  // output.
  if (it % param.nspool != 0) {
    written = 0;
  } else {
    if (!unit_is_open(unit))
      abort_ff("korvel_output_custom: no file is open for", name, "on unit", unit);
    std::vector<unsigned char> rec;
    alloc_or_abort("korvel_output_custom: buffer allocation failure", [&] {
      // Three leading values take 12 bytes. With np = n = 100, 10 levels and two components the
      // record has 12 + 4 * (100 + 2000) = 8412 bytes. Reserving all of it here keeps the later
      // appends from allocating outside this check.
      rec.reserve(12 + 4 * (static_cast<std::size_t>(dom.np) +
                            static_cast<std::size_t>(n) * static_cast<std::size_t>(levels) * ivs));
    });
    put(rec, static_cast<float>(it * param.dt));
    put(rec, static_cast<std::int32_t>(it));
    put(rec, static_cast<std::int32_t>(ivs));
    for (int i = 1; i <= dom.np; ++i) put(rec, static_cast<float>(fld.eta2(i)));
    // Levels run fastest within an item, and the two components of a level lie side by side. No
    // counts are stored, so a reader has to know np, n and the levels.
    for (int i = 1; i <= n; ++i)
      for (int k = 1; k <= levels; ++k) {
        put(rec, static_cast<float>(data(k, i)));
        if (ivs == 2) put(rec, static_cast<float>((*data2)(k, i)));
      }
    std::FILE* f = unit_file(unit);
    // The flush makes a failed write show up in this step and not at a later close.
    if (std::fwrite(rec.data(), 1, rec.size(), f) != rec.size() || std::fflush(f) != 0)
      parallel_abort("korvel_output_custom: write failure on " + unit_name(unit));
    written = 1;
  }
  // Comes after the write, so that the record of step 100 still lands in file 1 before file 100 /
  // 100 + 1 = 2 is opened.
  if (it % param.ihfskip == 0) {
    close_unit(unit);
    open_custom(unit, it / param.ihfskip + 1, name, type);
  }
}

}  // namespace korvel
