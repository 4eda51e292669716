// The one way into an input file: every reader of the model's text inputs gets the file's text
// from here.
//
// Only a regular file is read (a FIFO, a device such as /dev/zero, a directory or a socket is
// refused before anything is read from it, so such a file can neither hang the run nor fill
// its memory); its lines may hold at most `max_input_line` characters. A leading UTF-8
// byte-order mark is dropped and a missing end of line after the last line is added, so every
// reader sees plain lines that all end with '\n'.
//
// While an `InputHold` for a file name lives, every load of that name after the first returns
// the text of the first load: a file that several start-up passes read is opened once per
// process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvel {

// Longest line (characters, without its end of line) an input file may hold.
inline constexpr std::size_t max_input_line = std::size_t{1} << 20;

enum class InputStatus { ok, missing, not_regular, unreadable, line_too_long };

// Reads the file `path` as described above. On line_too_long, `bad_line` (when given) receives
// the number of the first overlong line.
InputStatus read_input_file(const std::string& path, std::string& text,
                            std::int64_t* bad_line = nullptr);

// The text of `path`, read by read_input_file (or kept by a hold). A file that does not exist
// or cannot be opened stops the run with `open_failure` (the reader's own message); any other
// refusal stops it with a message that names the file.
std::shared_ptr<const std::string> input_text(const std::string& path,
                                              std::string_view open_failure);

// The message of a refusal other than `missing`.
std::string input_refusal(const std::string& path, InputStatus status, std::int64_t bad_line);

// Keeps the text of a file from its first load while the hold lives; holds of one name nest.
class InputHold {
 public:
  explicit InputHold(std::string path);
  ~InputHold();
  InputHold(const InputHold&) = delete;
  InputHold& operator=(const InputHold&) = delete;

 private:
  std::string path_;
};

// Number of times input_text has read each file from disk in this process (tests count opens
// with it).
std::int64_t input_loads(const std::string& path);

// An input file read line by line from disk, for inputs too large to hold whole (the time
// series that a run reads as it goes). The same rules as read_input_file: regular files only,
// lines of at most `max_input_line` characters, a leading byte-order mark dropped, a carriage
// return before an end of line dropped. Movable, not copyable; the file stays open while the
// object lives.
class InputStream {
 public:
  InputStream() = default;
  ~InputStream();
  InputStream(InputStream&& o) noexcept;
  InputStream& operator=(InputStream&& o) noexcept;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // Opens `path`; anything but ok leaves the stream closed.
  InputStatus open(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // Number of the line returned last (1-based; 0 before the first line).
  std::int64_t line_number() const { return line_; }

  // The next line (valid until the next call) and ok; `missing` at the end of the file;
  // line_too_long or unreadable on a fault (the stream then stays at the end).
  InputStatus next_line(std::string_view& line);
  // Back to the first line.
  void rewind();
  void close();

 private:
  bool fill();  // reads more bytes; false at the end of the file or on a read error

  int fd_ = -1;
  std::string path_;
  std::string buf_;       // bytes read and not yet returned start at pos_
  std::size_t pos_ = 0;
  std::string line_buf_;  // the line returned last
  std::int64_t line_ = 0;
  bool eof_ = false;
  bool failed_ = false;
};

}  // namespace korvel
