/*
 * Streams time records from a file and keeps the open series in a process-wide list addressed by
 * handle. Each form of record read ends in read_values, which takes tokens from next_value, which
 * in turn fetches lines through whole_line. The record and column counters and the context text
 * are set along the way only so that a failure can say where it happened. position_text_series
 * builds on these reads: it measures the interval from the first two records, rewinds, and stops
 * after the pair it holds.
 */
#include "runtime/text_series.hpp"

#include <cmath>
#include <memory>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"

namespace korvel {

namespace {

// Holds pointers rather than objects, so a reference obtained from text_series stays valid when a
// later open makes the vector grow.
std::vector<std::unique_ptr<TextSeries>>& kept() {
  static std::vector<std::unique_ptr<TextSeries>> k;
  return k;
}

}  // namespace

TextSeries::TextSeries(const std::string& path, std::string_view open_failure) {
  const InputStatus st = in_.open(path);
  if (st == InputStatus::missing)
    parallel_abort(open_failure.empty() ? "input error: cannot open file " + path
                                        : std::string(open_failure));
  if (st != InputStatus::ok) parallel_abort(input_refusal(path, st, 0));
}

void TextSeries::fail(std::string_view what) const {
  std::string msg = "input error: file " + name() + ", line " + std::to_string(in_.line_number());
  // Outside a record column_ is 0 and the message gives the line alone.
  if (column_ > 0)
    msg += " (record " + std::to_string(record_) + ", column " + std::to_string(column_) + ")";
  msg += ": ";
  msg.append(what);
  if (!context_.empty()) msg += " (" + context_ + ")";
  if (msg.size() > 2000) msg.resize(2000);
  parallel_abort(msg);
}

std::string_view TextSeries::whole_line(std::string_view expected) {
  std::string_view line;
  const InputStatus st = in_.next_line(line);
  if (st == InputStatus::missing) {
    std::string msg = "input error: file " + name() + ", line " +
                      std::to_string(in_.line_number() + 1) + ": file ends early";
    // The caller's text brings its own leading comma, so an empty one leaves the plain "file ends
    // early".
    msg.append(expected);
    if (!context_.empty()) msg += " (" + context_ + ")";
    parallel_abort(msg);
  }
  if (st != InputStatus::ok) parallel_abort(input_refusal(name(), st, in_.line_number()));
  return line;
}

std::string_view TextSeries::next_value(bool one_line) {
  for (;;) {
    std::size_t p = 0;
    std::string_view tok;
    if (next_token(cur_, p, tok)) {
      cur_.remove_prefix(p);
      return tok;
    }
    // Must come before the fetch below, or a short line in a line-based file would silently take
    // values from the next record.
    if (one_line) fail("the line ends early, expected more values");
    cur_ = whole_line(", expected a record of values");
  }
}

void TextSeries::read_values(double& time, double* values, std::int64_t n, bool one_line) {
  ++record_;
  // Index -1 stands for the time, so the column is i + 2: the time is column 1 and values[0] is
  // column 2. With n = 0 only the time is read.
  for (std::int64_t i = -1; i < n; ++i) {
    column_ = i + 2;
    const std::string_view tok = next_value(one_line);
    double v = 0.0;
    if (parse_real(tok, v) != ParseStatus::ok)
      fail("expected a real number, found " + quote_token(tok));
    // With a null array the values are still parsed, so a malformed number stops the run even in a
    // record that is being skipped.
    if (i < 0)
      time = v;
    else if (values)
      values[i] = v;
  }
  column_ = 0;
  cur_ = std::string_view();  // the rest of the last line is not read
}

void TextSeries::read_record(double& time, double* values, std::int64_t n) {
  cur_ = std::string_view();
  read_values(time, values, n, false);
}

void TextSeries::read_record(double& time, double* values, std::int64_t n,
                             std::string_view context) {
  context_ = context;
  read_record(time, values, n);
  // Cleared so that failures in later reads do not carry this record's context. A failing read
  // never gets here, since it stops the run.
  context_.clear();
}

void TextSeries::skip_lines(std::int64_t n) {
  cur_ = std::string_view();
  for (std::int64_t i = 0; i < n; ++i) whole_line("");
  record_ += n;  // one record to a line
}

void TextSeries::read_line_record(double& time, double* values, std::int64_t n) {
  // Fetches the line before read_values advances the record count, so an early end is reported by
  // line only.
  cur_ = whole_line("");
  read_values(time, values, n, true);
}

void TextSeries::skip_record(std::int64_t n, double& time) { read_record(time, nullptr, n); }

void TextSeries::rewind() {
  in_.rewind();
  cur_ = std::string_view();
  // The counters restart with the stream, which keeps record numbers in messages counted from the
  // top of the file.
  record_ = column_ = 0;
}

// The range test is written as a negation so that a NaN quotient, as from 0 / 0, fails it too and
// never reaches the cast. A start of 9000 with an interval of 3600 gives 2.5 and returns 2.
std::int64_t records_before(double start_time, double interval, std::string_view what) {
  const double q = start_time / interval;
  // int() truncates toward zero: any quotient above -1 and below 2^31 converts.
  if (!(q > -1.0 && q < 2147483648.0))
    abort_ff(std::string(what) + ": start time / record interval out of range:", start_time,
             interval);
  return static_cast<std::int64_t>(q);
}

TextSeriesStart position_text_series(TextSeries& s, std::int64_t n, double start_time, double dt,
                                     std::string_view check_message, double* first,
                                     double* second) {
  TextSeriesStart r;
  // Records 1 and 2 are read whole, so that a record continued over lines is never taken for
  // the next one.
  double t1 = 0.0;
  s.skip_record(n, t1);
  s.skip_record(n, r.interval);
  // The negated comparison also refuses an interval that is NaN. Passing this test means the
  // division in records_before has a positive divisor.
  if (std::fabs(t1) > 1e-6 || dt > r.interval || !(r.interval > 0.0))
    parallel_abort(check_message);

  s.rewind();
  const std::int64_t nskip = records_before(start_time, r.interval, "INIT: " + s.name());
  // Here time1 is only scratch space, and the read after the loop sets its final value. With an
  // interval of 3600 and a start of 9000, records 0 and 3600 are skipped, and 7200 and 10800 are
  // held.
  for (std::int64_t i = 0; i < nskip; ++i) s.skip_record(n, r.time1);
  s.read_record(r.time1, first, n);
  s.read_record(r.time2, second, n);
  return r;
}

int open_text_series(const std::string& path, std::string_view open_failure) {
  auto& k = kept();
  for (std::size_t i = 0; i < k.size(); ++i)
    if (k[i] && k[i]->name() == path) return static_cast<int>(i) + 1;
  // The constructor stops the run if the file cannot be opened, so a failed open never takes a
  // slot. The handle is the index plus one, which leaves 0 free to be rejected as invalid.
  auto s = std::make_unique<TextSeries>(path, open_failure);
  k.push_back(std::move(s));
  return static_cast<int>(k.size());
}

TextSeries& text_series(int handle) {
  auto& k = kept();
  if (handle < 1 || handle > static_cast<int>(k.size()) || !k[handle - 1])
    abort_ff("text_series: no open series with handle", handle);
  return *k[handle - 1];
}

// Destroys the series, so references from text_series dangle afterwards, and handle numbers start
// again from 1.
void close_text_series() { kept().clear(); }

}  // namespace korvel
