// Text time series (".th" files): one record per time, the time in seconds followed by a
// fixed number of values, read free-format (blank- or comma-separated; a record may continue
// over several lines, and the rest of its last line is ignored). The file is streamed, never
// held whole, so a long run's series costs one line of memory on every process.
//
// Start-up (every series the same way):
//
//   int h = open_text_series("elev.th");            // missing file: the input layer's error
//   std::vector<double> v1(n), v2(n);
//   TextSeriesStart s = position_text_series(text_series(h), n, start_time, dt,
//                                            "INIT: check elev.th", v1.data(), v2.data());
//   // s.interval, s.time1, s.time2; v1, v2 the values of the two held records
//
// and later, when the model time passes s.time2, the next record:
//
//   double t; text_series(h).read_record(t, values, n);
//
// Open series are kept by handle (a small integer, >= 1) for the whole run, so that the model
// state can name them; a name opened a second time gets its first handle back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/input_file.hpp"

namespace korvel {

class TextSeries {
 public:
  // Opens `path` as an existing regular file; a missing file stops the run with
  // "input error: cannot open file <path>" (or `open_failure` when given), any other refusal
  // with the input layer's message.
  explicit TextSeries(const std::string& path, std::string_view open_failure = {});

  const std::string& name() const { return in_.path(); }
  // Number of the line the last record ended on.
  std::int64_t line_number() const { return in_.line_number(); }

  // Reads one record: its time and `n` values (n >= 0; `values` may be null to pass over
  // them). A file that ends first, or a value
  // that is not a real number, stops the run naming the file and the line.
  void read_record(double& time, double* values, std::int64_t n);
  // The same; a failure also names `context` (which record, at which step).
  void read_record(double& time, double* values, std::int64_t n, std::string_view context);
  // Reads one record and keeps only its time.
  void skip_record(std::int64_t n, double& time);
  // Line-based files: passes over n whole lines; reads the time and n values from the next
  // line alone (the rest of the line is ignored). An early end or a short line stops the run.
  void skip_lines(std::int64_t n);
  void read_line_record(double& time, double* values, std::int64_t n);
  void rewind();

  // Stops the run with a message naming the file and the current line (and, within a record,
  // the record and the column of the value: the time is column 1).
  [[noreturn]] void fail(std::string_view what) const;

 private:
  // The next value of the record, from the following lines unless `one_line`.
  std::string_view next_value(bool one_line);
  // The next line; an early end stops the run ("file ends early" and `expected`).
  std::string_view whole_line(std::string_view expected);
  void read_values(double& time, double* values, std::int64_t n, bool one_line);

  InputStream in_;
  std::string_view cur_;  // the rest of the current line within a record
  std::string context_;   // added to the failure messages of the record being read
  std::int64_t record_ = 0;  // number of the record being read (from 1; 0 before the first)
  std::int64_t column_ = 0;  // its value being read (1 the time; 0 outside a record)
};

// The two records held after positioning.
struct TextSeriesStart {
  double interval = 0.0;  // time of record 2, the record interval [s]
  double time1 = 0.0;     // time of the first held record [s]
  double time2 = 0.0;     // time of the second held record [s]
};

// Positions a series at `start_time`: reads records 1 and 2 whole; stops with
// `check_message` when record 1 is not at time 0 (within 1e-6) or the interval is below
// `dt`; then from the start of the file skips int(start_time / interval) records, holds the
// next one in `first` and the one after it in `second` (n values each). The file is left
// after the second held record.
TextSeriesStart position_text_series(TextSeries& s, std::int64_t n, double start_time, double dt,
                                     std::string_view check_message, double* first,
                                     double* second);

// Number of whole intervals before `start_time`, int(start_time / interval) truncated; a
// quotient outside the 32-bit range (or not a number) stops the run naming `what`.
std::int64_t records_before(double start_time, double interval, std::string_view what);

// Kept series, by handle.
int open_text_series(const std::string& path, std::string_view open_failure = {});
TextSeries& text_series(int handle);
// Closes every kept series (handles become invalid; tests start afresh with it).
void close_text_series();

}  // namespace korvel
