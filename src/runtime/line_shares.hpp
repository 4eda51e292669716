// Parsing the lines of a whole-grid text by the processes together: each process parses its
// share of `count` lines (the last process takes the remainder), the processes agree whether
// every share parsed, and the values are gathered on all of them. A reader that finds a share
// that did not parse goes back to reading every line itself, so that the first fault in file
// order is reported by every process with one message.
#pragma once

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "runtime/abort.hpp"
#include "state/parallel_state.hpp"

namespace korvel {

// The lines [lo, hi) of `count` that this process parses.
struct LineShare {
  std::int64_t lo = 0, hi = 0;
};

inline LineShare line_share(std::int64_t count) {
  const std::int64_t q = count / par.nproc;
  const std::int64_t lo = par.myrank * q;
  return {lo, par.myrank == par.nproc - 1 ? count : lo + q};
}

// Calls parse(line, l) for the lines l = lo .. hi - 1 of `text` (line 0 is its first line),
// each without its end of line (and a carriage return before it), in order. False at the first
// line that is missing (a line needs its end of line) or that parse refuses.
template <class Parse>
bool parse_lines(std::string_view text, const LineShare& s, Parse&& parse) {
  std::size_t pos = 0;
  for (std::int64_t l = 0; l < s.lo; ++l) {
    const std::size_t e = text.find('\n', pos);
    if (e == std::string_view::npos) return false;
    pos = e + 1;
  }
  for (std::int64_t l = s.lo; l < s.hi; ++l) {
    const std::size_t e = text.find('\n', pos);
    if (e == std::string_view::npos) return false;
    std::size_t end = e;
    if (end > pos && text[end - 1] == '\r') --end;
    const std::string_view line = text.substr(pos, end - pos);
    pos = e + 1;
    if (!parse(line, l)) return false;
  }
  return true;
}

// True on every process when `ok` holds on every process. Collective.
inline bool every_share_parsed(bool ok, std::string_view what) {
  int good = ok ? 1 : 0, all_good = 0;
  mpi_check(MPI_Allreduce(&good, &all_good, 1, MPI_INT, MPI_MIN, par.comm), what);
  return all_good != 0;
}

// Gathers the shares of `count` lines of `per` values each (this process's in `mine`) into
// out[0 .. count * per - 1] on every process. The counts of the gather are int: the caller
// keeps count * per within INT_MAX. Collective.
template <class T>
void gather_line_shares(const std::vector<T>& mine, std::int64_t count, int per, T* out,
                        std::string_view what) {
  static_assert(std::is_same_v<T, double> || std::is_same_v<T, int>);
  const MPI_Datatype type = std::is_same_v<T, double> ? MPI_DOUBLE : MPI_INT;
  const int nproc = par.nproc;
  const std::int64_t q = count / nproc;
  std::vector<int> counts(static_cast<std::size_t>(nproc)), displs(counts.size());
  for (int r = 0; r < nproc; ++r) {
    const std::int64_t a = r * q, b = r == nproc - 1 ? count : a + q;
    counts[static_cast<std::size_t>(r)] = static_cast<int>((b - a) * per);
    displs[static_cast<std::size_t>(r)] = static_cast<int>(a * per);
  }
  mpi_check(MPI_Allgatherv(mine.data(), counts[static_cast<std::size_t>(par.myrank)], type, out,
                           counts.data(), displs.data(), type, par.comm),
            what);
}

}  // namespace korvel
