// Two reports of the output subsystem that no phase calls: the timing report "timer.out" and
// the raw per-process field files.
#pragma once

#include <string>
#include <string_view>

#include "state/array.hpp"

namespace korvel {

// Wall-clock times of the code sections, entries 0..20: column 1 the time spent in a section,
// column 2 the part of it spent in communication [s]. Zero at start; no phase records into it.
struct TimerTable {
  Array2<double> t = Array2<double>(Dim(0, 20), 2);
};

extern TimerTable timer;

// Collective: averages, minima and maxima (with the ranks that hold them) over the processes,
// written by process 0 to "timer.out", then each process's row of computation and of
// communication times, in rank order. Turns column 1 into computation time on the way.
void write_timer_report();

// Appends one record of a field to "outputs/<file>_<rank>_<name><ext>" on `unit` in output
// steps (written = 1, else 0): the model time, `it`, ivs, `eta2` of the resident nodes, then the
// L levels of every item (two interleaved components when ivs = 2), all 4-byte values. The
// first step of the run opens the first file; a step that is a multiple of ihfskip moves on to
// the next. `type` 4..12 chooses the items and the extension (".65" .. ".73").
void korvel_output_custom(int& written, int type, int ivs, int unit, std::string_view name,
                          int levels, int unused, const Array2<double>& data,
                          const Array2<double>* data2 = nullptr);

// The name of a custom field file.
std::string custom_file_name(int file_number, int rank, std::string_view name, int type);

}  // namespace korvel
