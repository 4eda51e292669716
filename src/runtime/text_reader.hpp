// Free-format reading of text input files.
//
// Each read begins on a new line, continues onto the following lines until it has all its
// values and ignores the rest of its last line, so a description may follow the values.
// Values are separated by blanks or commas; a real may carry an E or D exponent. Anything
// that cannot be read (a missing file, an early end, a value of the wrong type) stops the run
// through parallel_abort with a message naming the file, the line and what was expected.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

class TextReader {
 public:
  TextReader() = default;
  // Loads the whole file through input_text; a missing file stops the run with
  // "input error: cannot open file <path>", or with `open_failure` when one is given.
  explicit TextReader(const std::string& path, std::string_view open_failure = {});
  // Reads a text held in memory, reported under the given name.
  static TextReader from_text(std::string name, std::string text);
  static TextReader from_text(std::string name, std::shared_ptr<const std::string> text);

  const std::string& name() const { return name_; }
  // Number of the line the last read ended on (1-based; 0 before the first read).
  std::int64_t line_number() const { return line_; }
  // Size of the text in bytes.
  std::size_t size() const { return text_->size(); }
  bool at_end() const { return pos_ >= text_->size(); }
  // The text from the start of the next unread line to the end.
  std::string_view rest() const { return std::string_view(*text_).substr(pos_); }
  void rewind() { pos_ = 0; line_ = 0; }

  // The next line, whole (without its newline). An end of file stops the run with `what`.
  std::string_view read_line(std::string_view what = "a line");
  // The next line, or false at the end of the file.
  bool next_line(std::string_view& line);
  void skip_lines(std::int64_t n, std::string_view what = "a line");

  // Reads the given values in free format as one record.
  template <class... T>
  void read(T&... v) {
    start_record();
    (read_one(v), ...);
    end_record();
  }
  // Reads n values into out (one record).
  void read_array(std::vector<double>& out, std::int64_t n);
  void read_array(std::vector<int>& out, std::int64_t n);
  // Reads further values of the record the last read began (the rest of its line, then the
  // following lines), for records whose length depends on their first values.
  template <class... T>
  void read_more(T&... v) {
    (read_one(v), ...);
  }
  void read_more_array(double* out, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) read_one(out[i]);
  }

  // Reports a fault at the current line and stops the run.
  [[noreturn]] void fail(std::string_view what) const;

 private:
  void start_record();
  void end_record();
  std::string_view next_value(std::string_view expected);
  void read_one(int& v);
  void read_one(std::int64_t& v);
  void read_one(double& v);
  void read_one(float& v);
  void read_one(std::string& v);

  std::string name_;
  std::shared_ptr<const std::string> text_ = std::make_shared<const std::string>();
  std::size_t pos_ = 0;       // start of the next unread line
  std::int64_t line_ = 0;     // number of the current line
  std::string_view cur_;      // rest of the current line within a record
  bool in_record_ = false;
};

// Free-format values read from one text (a "param.in" value, for instance). `where` names the
// source in messages.
void read_ints(std::string_view text, int* out, std::int64_t n, std::string_view where);
void read_reals(std::string_view text, double* out, std::int64_t n, std::string_view where);

}  // namespace korvel
