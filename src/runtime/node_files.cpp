#include "runtime/node_files.hpp"

#include <mpi.h>

#include <cassert>
#include <climits>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "state/parallel_state.hpp"

namespace korvel {

GridLineFile::GridLineFile(const std::string& path, std::string_view item)
    : in_(path), item_(item) {}

void GridLineFile::skip_title() { in_.read_line("the title line"); }

void GridLineFile::read_counts(std::int64_t& ne, std::int64_t& np) {
  std::string_view line = in_.read_line("the line of the element and node counts");
  std::size_t p = 0;
  std::int64_t* out[2] = {&ne, &np};
  for (std::int64_t* o : out) {
    std::string_view tok;
    if (!next_token(line, p, tok))
      in_.fail("expected the element and node counts, found too few values");
    if (parse_int(tok, *o) != ParseStatus::ok)
      in_.fail("expected an integer count, found " + quote_token(tok));
  }
}

void GridLineFile::read_header(std::string_view count_message) {
  skip_title();
  if (count_message.empty()) {
    in_.read_line("the line of the element and node counts");
    return;
  }
  std::int64_t ne = 0, np = 0;
  read_counts(ne, np);
  if (!counts_match_grid(ne, np)) parallel_abort(count_message);
}

void GridLineFile::short_line(int found, int n) const {
  in_.fail("expected the " + item_ + " number and " + std::to_string(n) + " real value(s) of " +
           item_ + " " + std::to_string(record_) + ", found " +
           (found < 0 ? std::string("an empty line") : std::to_string(found) + " real value(s)"));
}

const double* GridLineFile::next_record(int n) {
  assert(n >= 1 && n <= max_record_values && "GridLineFile::next_record: value count");
  ++record_;
  std::string_view line;
  if (!in_.next_line(line)) {
    in_.read_line("the line of " + item_ + " " + std::to_string(record_));  // stops the run
  }
  std::size_t p = 0;
  std::string_view tok;
  std::int64_t number = 0;
  if (!next_token(line, p, tok)) short_line(-1, n);
  if (parse_int(tok, number) != ParseStatus::ok)
    in_.fail("expected the " + item_ + " number of " + item_ + " " + std::to_string(record_) +
             ", found " + quote_token(tok));
  for (int k = 0; k < n; ++k) {
    if (!next_token(line, p, tok)) short_line(k, n);
    if (parse_real(tok, values_[k]) != ParseStatus::ok)
      in_.fail("expected a real number (value " + std::to_string(k + 1) + " of " + item_ + " " +
               std::to_string(record_) + "), found " + quote_token(tok));
  }
  return values_;
}

bool GridLineFile::read_records_together(std::int64_t count, int n, std::vector<double>& out) {
  assert(n >= 1 && n <= max_record_values && "GridLineFile::read_records_together: value count");
  const int nproc = par.nproc;
  // Counts of the gather are int.
  if (nproc <= 1 || count < nproc || count > INT_MAX / n) return false;
  const std::string_view text = in_.rest();
  const std::int64_t q = count / nproc;
  const std::int64_t lo = par.myrank * q, hi = par.myrank == nproc - 1 ? count : lo + q;
  std::vector<double> mine(static_cast<std::size_t>((hi - lo) * n));
  bool ok = true;
  std::size_t pos = 0;
  for (std::int64_t l = 0; ok && l < lo; ++l) {
    const std::size_t e = text.find('\n', pos);
    ok = e != std::string_view::npos;
    pos = e + 1;
  }
  // Each line as next_record reads it (an end of line always ends the text).
  for (std::int64_t l = lo; ok && l < hi; ++l) {
    const std::size_t e = text.find('\n', pos);
    if (e == std::string_view::npos) {
      ok = false;
      break;
    }
    std::size_t end = e;
    if (end > pos && text[end - 1] == '\r') --end;
    const std::string_view line = text.substr(pos, end - pos);
    pos = e + 1;
    std::size_t p = 0;
    std::string_view tok;
    std::int64_t number = 0;
    ok = next_token(line, p, tok) && parse_int(tok, number) == ParseStatus::ok;
    double* v = mine.data() + static_cast<std::size_t>((l - lo) * n);
    for (int k = 0; ok && k < n; ++k)
      ok = next_token(line, p, tok) && parse_real(tok, v[k]) == ParseStatus::ok;
  }
  int good = ok ? 1 : 0, all_good = 0;
  mpi_check(MPI_Allreduce(&good, &all_good, 1, MPI_INT, MPI_MIN, par.comm),
            "read " + name() + ": mpi_allreduce");
  if (all_good == 0) return false;
  std::vector<int> counts(static_cast<std::size_t>(nproc)), displs(counts.size());
  for (int r = 0; r < nproc; ++r) {
    const std::int64_t a = r * q, b = r == nproc - 1 ? count : a + q;
    counts[static_cast<std::size_t>(r)] = static_cast<int>((b - a) * n);
    displs[static_cast<std::size_t>(r)] = static_cast<int>(a * n);
  }
  alloc_or_abort("read " + name() + ": ", "values", [&] {
    out.resize(static_cast<std::size_t>(count * n));
  });
  mpi_check(MPI_Allgatherv(mine.data(), counts[static_cast<std::size_t>(par.myrank)], MPI_DOUBLE,
                           out.data(), counts.data(), displs.data(), MPI_DOUBLE, par.comm),
            "read " + name() + ": mpi_allgatherv");
  return true;
}

}  // namespace korvel
