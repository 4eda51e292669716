/*
 * Takes whole-grid text files one record line at a time, or lets the processes parse the records
 * in shares and gather the values. Title, counts and records go through one reader that moves
 * forward, so they must be read in file order. The shared parse leaves the reader in place and
 * names no bad line; when it returns false, next_record meets that line again and stops the run.
 */
#include "runtime/node_files.hpp"

#include <mpi.h>

#include <cassert>
#include <climits>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/line_shares.hpp"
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
    // Still consumed, so that the next read starts at the first record.
    in_.read_line("the line of the element and node counts");
    return;
  }
  std::int64_t ne = 0, np = 0;
  read_counts(ne, np);
  if (!counts_match_grid(ne, np)) parallel_abort(count_message);
}

// `found` counts the reals read before the line ended, -1 when even the item number was absent:
// with n = 3, "7 1.5 2.5" gives 2.
void GridLineFile::short_line(int found, int n) const {
  in_.fail("expected the " + item_ + " number and " + std::to_string(n) + " real value(s) of " +
           item_ + " " + std::to_string(record_) + ", found " +
           (found < 0 ? std::string("an empty line") : std::to_string(found) + " real value(s)"));
}

const double* GridLineFile::next_record(int n) {
  assert(n >= 1 && n <= max_record_values && "GridLineFile::next_record: value count");
  // Counted before the read, so that messages name the record being read.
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

// The early return precedes the collective calls, so count and n must agree on every process. For
// a 32-bit int and n = 3, a count above 715827882 is declined.
bool GridLineFile::read_records_together(std::int64_t count, int n, std::vector<double>& out) {
  assert(n >= 1 && n <= max_record_values && "GridLineFile::read_records_together: value count");
  // Counts of the gather are int.
  if (par.nproc <= 1 || count < par.nproc || count > INT_MAX / n) return false;
  const LineShare s = line_share(count);
  std::vector<double> mine(static_cast<std::size_t>((s.hi - s.lo) * n));
  // Each line as next_record reads it (an end of line always ends the text).
  const bool ok = parse_lines(in_.rest(), s, [&](std::string_view line, std::int64_t l) {
    std::size_t p = 0;
    std::string_view tok;
    std::int64_t number = 0;
    if (!next_token(line, p, tok) || parse_int(tok, number) != ParseStatus::ok) return false;
    // `mine` holds this share only: with n = 3, record s.lo + 2 starts at mine[6].
    double* v = mine.data() + static_cast<std::size_t>((l - s.lo) * n);
    for (int k = 0; k < n; ++k)
      if (!next_token(line, p, tok) || parse_real(tok, v[k]) != ParseStatus::ok) return false;
    return true;
  });
  // A process whose share failed must still get here, since the reduction is collective; the
  // common verdict keeps the others from entering the gather without it.
  if (!every_share_parsed(ok, "read " + name() + ": mpi_allreduce")) return false;
  alloc_or_abort("read " + name() + ": ", "values", [&] {
    out.resize(static_cast<std::size_t>(count * n));
  });
  gather_line_shares(mine, count, n, out.data(), "read " + name() + ": mpi_allgatherv");
  return true;
}

}  // namespace korvel
