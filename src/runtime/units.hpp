// Numbered file units: the program's text files are opened under a unit number, so that the
// fatal path can close units 1 to 500 and the end of run units 1 to 2000.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "runtime/freefmt.hpp"

namespace korvel {

// Units with a fixed role.
inline constexpr int unit_fort11 = 11;    // "fort.11", the shared fatal-error log
inline constexpr int unit_nonfatal = 12;  // "outputs/nonfatal_NNNN", this process's warnings
inline constexpr int unit_total = 13;     // "total.dat" (process 0)
inline constexpr int unit_mirror = 16;    // "mirror.out", the run log (process 0)
inline constexpr int unit_fort17 = 17;    // "fort.17", transport sub-step counts (process 0)
inline constexpr int unit_flux = 9;       // "flux.dat" (process 0)
inline constexpr int unit_total_tr = 25;  // "total_TR.dat" (process 0)
inline constexpr int unit_fort29 = 29;    // "fort.29", log of the column-preconditioned solver (process 0)
inline constexpr int unit_fort33 = 33;    // "fort.33", log of the elevation solver (process 0)
// "outputs/staout_k" is unit unit_staout + k, k = 1..9 (process 0)
inline constexpr int unit_staout = 250;
inline constexpr int max_unit = 4000;

enum class OpenStatus {
  replace,  // create or truncate, write
  append,   // open an existing file (create if missing) and write at its end
  old_read,  // open an existing file for reading
  old_write  // open an existing file for writing at its start, without truncating it
};

// Opens `path` as unit u; returns false (and leaves the unit closed) when the open fails.
bool open_unit(int u, const std::string& path, OpenStatus status);
// Opens `path` as unit u or stops the run with a message naming the file.
void open_unit_or_abort(int u, const std::string& path, OpenStatus status);
bool unit_is_open(int u);
std::FILE* unit_file(int u);
const std::string& unit_name(int u);
void close_unit(int u);
void close_units(int lo, int hi);
// Closes unit u and stops the run, naming the file, when what was written did not all reach it.
void close_unit_checked(int u);
void flush_unit(int u);
// Writes `text` and a newline as one write, then flushes; nothing happens when u is closed. A
// line that does not reach the file stops the run with a message naming the file.
void unit_write_line(int u, std::string_view text);

// Run log and warning file.
inline void mirror_line(std::string_view text) { unit_write_line(unit_mirror, text); }
inline void warn_line(std::string_view text) { unit_write_line(unit_nonfatal, text); }

// A buffer for one line, kept between calls: the step's lines cost no allocation.
inline std::string& line_buffer() {
  static thread_local std::string b;
  b.clear();
  return b;
}
// The free-format record of the items (ff) to the run log, built in the line buffer.
template <class... A>
void mirror_ff(const A&... items) {
  std::string& b = line_buffer();
  ff_append(b, items...);
  mirror_line(b);
}

// Process rank as used in per-process file names: at least four digits with leading zeros.
std::string rank_tag(int rank);

}  // namespace korvel
