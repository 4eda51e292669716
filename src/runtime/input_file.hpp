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

}  // namespace korvel
