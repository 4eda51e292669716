/*
 * Cuts a text held in memory into lines, tokens and typed values, and stops the run on input that
 * does not fit. A record read starts in start_record, then each read_one asks next_value for a
 * token, and next_value falls back on next_line when the current line runs out. These steps share
 * the read position, the line count and the rest of the current line, so the line number in a
 * message follows from what has been consumed. read_ints and read_reals parse a caller's text in
 * the same way, but keep no line count.
 */
#include "runtime/text_reader.hpp"

#include <climits>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/input_file.hpp"

namespace korvel {

TextReader::TextReader(const std::string& path, std::string_view open_failure)
    : name_(path),
      text_(input_text(path, open_failure.empty() ? "input error: cannot open file " + path
                                                  : std::string(open_failure))) {}

TextReader TextReader::from_text(std::string name, std::string text) {
  // A text shorter than three bytes just compares unequal, so no length test is needed. The other
  // overload takes its text as it stands, which is why the mark is removed here.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);  // a byte-order mark
  return from_text(std::move(name), std::make_shared<const std::string>(std::move(text)));
}

TextReader TextReader::from_text(std::string name, std::shared_ptr<const std::string> text) {
  TextReader r;
  r.name_ = std::move(name);
  r.text_ = std::move(text);
  return r;
}

void TextReader::fail(std::string_view what) const {
  std::string msg = "input error: file " + name_ + ", line " + std::to_string(line_) + ": ";
  msg.append(what);
  if (msg.size() > 2000) msg.resize(2000);
  parallel_abort(msg);
}

bool TextReader::next_line(std::string_view& line) {
  const std::string& t = *text_;
  // A final newline does not produce an extra empty line: "a\n" gives "a", then pos_ is 2, the
  // size, and the next call returns false.
  if (pos_ >= t.size()) return false;
  std::size_t e = t.find('\n', pos_);
  if (e == std::string::npos) e = t.size();
  std::size_t end = e;
  // Accepts CRLF line ends. The test against pos_ keeps an empty line from looking at a character
  // before its own start.
  if (end > pos_ && t[end - 1] == '\r') --end;
  line = std::string_view(t).substr(pos_, end - pos_);
  pos_ = e + 1;
  ++line_;
  return true;
}

std::string_view TextReader::read_line(std::string_view what) {
  std::string_view line;
  if (!next_line(line)) {
    std::string m = "file ends early, expected ";
    m.append(what);
    ++line_;
    fail(m);
  }
  return line;
}

void TextReader::skip_lines(std::int64_t n, std::string_view what) {
  for (std::int64_t i = 0; i < n; ++i) read_line(what);
}

void TextReader::start_record() {
  in_record_ = true;
  // Drops what the previous record left on its line, so that a new record always takes a fresh
  // one.
  cur_ = std::string_view();
  std::string_view line;
  if (!next_line(line)) {
    ++line_;
    fail("file ends early, expected a record of values");
  }
  cur_ = line;
}

// Leaves cur_ alone, so read_more can go on with the rest of the line after read has returned.
void TextReader::end_record() { in_record_ = false; }

std::string_view TextReader::next_value(std::string_view expected) {
  for (;;) {
    std::size_t p = 0;
    std::string_view tok;
    // A line without a token, blank or used up, leads to the next line, so a record may span lines
    // and contain blank ones.
    if (next_token(cur_, p, tok)) {
      cur_.remove_prefix(p);
      return tok;
    }
    std::string_view line;
    if (!next_line(line)) {
      std::string m = "file ends early, expected ";
      m.append(expected);
      ++line_;
      fail(m);
    }
    cur_ = line;
  }
}

void TextReader::read_one(int& v) {
  std::string_view tok = next_value("an integer");
  std::int64_t x = 0;
  // Parsing in 64 bits first lets the range test see the true value: 3000000000 parses but is
  // refused here instead of wrapping in the cast.
  if (parse_int(tok, x) != ParseStatus::ok || x < INT_MIN || x > INT_MAX)
    fail("expected an integer, found " + quote_token(tok));
  v = static_cast<int>(x);
}

void TextReader::read_one(std::int64_t& v) {
  std::string_view tok = next_value("an integer");
  if (parse_int(tok, v) != ParseStatus::ok) fail("expected an integer, found " + quote_token(tok));
}

void TextReader::read_one(double& v) {
  std::string_view tok = next_value("a real number");
  if (parse_real(tok, v) != ParseStatus::ok) fail("expected a real number, found " + quote_token(tok));
}

void TextReader::read_one(float& v) {
  // Goes through the double overload, so both types accept the same spellings and fail with the
  // same message.
  double d = 0;
  read_one(d);
  v = static_cast<float>(d);
}

void TextReader::read_one(std::string& v) { v = std::string(next_value("a value")); }

void TextReader::read_array(std::vector<double>& out, std::int64_t n) {
  // Grows value by value: a count read from a file cannot demand memory the file does not back.
  out.clear();
  // Runs before the count is looked at, so a read with n = 0 still consumes one line and returns
  // an empty vector.
  start_record();
  for (std::int64_t i = 0; i < n; ++i) {
    double x = 0.0;
    read_one(x);
    out.push_back(x);
  }
  end_record();
}

void TextReader::read_array(std::vector<int>& out, std::int64_t n) {
  // Grows value by value: a count read from a file cannot demand memory the file does not back.
  out.clear();
  start_record();
  for (std::int64_t i = 0; i < n; ++i) {
    int x = 0;
    read_one(x);
    out.push_back(x);
  }
  end_record();
}

// Position p carries over from token to token, and anything after the nth value is ignored. When
// the text runs out, i equals the number of values already stored: "4 5" with n = 3 reports 2
// found.
void read_ints(std::string_view text, int* out, std::int64_t n, std::string_view where) {
  std::size_t p = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    std::string_view tok;
    std::int64_t x = 0;
    if (!next_token(text, p, tok)) {
      std::string m = "input error: ";
      m.append(where);
      m += ": expected " + std::to_string(n) + " integer value(s), found " + std::to_string(i);
      parallel_abort(m);
    }
    if (parse_int(tok, x) != ParseStatus::ok || x < INT_MIN || x > INT_MAX) {
      std::string m = "input error: ";
      m.append(where);
      m += ": expected an integer, found " + quote_token(tok);
      parallel_abort(m);
    }
    out[i] = static_cast<int>(x);
  }
}

void read_reals(std::string_view text, double* out, std::int64_t n, std::string_view where) {
  std::size_t p = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    std::string_view tok;
    if (!next_token(text, p, tok)) {
      std::string m = "input error: ";
      m.append(where);
      m += ": expected " + std::to_string(n) + " real value(s), found " + std::to_string(i);
      parallel_abort(m);
    }
    // Parses straight into the caller's array, so the elements before a bad value have already
    // been overwritten when the run stops.
    if (parse_real(tok, out[i]) != ParseStatus::ok) {
      std::string m = "input error: ";
      m.append(where);
      m += ": expected a real number, found " + quote_token(tok);
      parallel_abort(m);
    }
  }
}

}  // namespace korvel
