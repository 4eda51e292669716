/*
 * Reads text inputs in two ways, whole into a string or line by line through a buffer. input_text
 * first looks for a text kept by a live hold; otherwise read_input_file opens the file, checks its
 * type on the descriptor, reads it and checks its line lengths, and input_text turns a refusal
 * into a stop of the run. InputStream buffers for itself and hands statuses back to its caller.
 * Both ways count their opens per name in one table. That table and the table of holds have no
 * lock, so calls must not overlap between threads.
 */
#include "runtime/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <utility>

#include "runtime/abort.hpp"

namespace korvel {

namespace {

// An entry exists while at least one InputHold of the name lives. Its text stays null until
// input_text first loads the file under that hold.
struct Held {
  int holds = 0;
  std::shared_ptr<const std::string> text;
};

std::map<std::string, Held>& held() {
  static std::map<std::string, Held> h;
  return h;
}

std::map<std::string, std::int64_t>& loads() {
  static std::map<std::string, std::int64_t> n;
  return n;
}

// Closes the descriptor on every way out.
struct Fd {
  // A failed open leaves -1 here, which the destructor must not pass to close.
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

InputStatus read_regular(int fd, std::string& text) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return InputStatus::unreadable;
  if (!S_ISREG(st.st_mode)) return InputStatus::not_regular;
  const auto n = static_cast<std::size_t>(st.st_size);
  try {
    text.clear();
    // The extra byte is room for the end of line that read_input_file may append, so that
    // push_back need not reallocate and copy a large text.
    text.reserve(n + 1);
    text.resize(n);
  } catch (const std::bad_alloc&) {
    return InputStatus::unreadable;
  } catch (const std::length_error&) {
    return InputStatus::unreadable;
  }
  // The size is the one fstat gave: a file that grows while it is read is cut there.
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, text.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    // A read of 0 bytes before n means the file shrank after fstat; the loop ends short and the
    // count check below reports it as unreadable.
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  if (got != n) return InputStatus::unreadable;
  return InputStatus::ok;
}

}  // namespace

InputStatus read_input_file(const std::string& path, std::string& text, std::int64_t* bad_line) {
  text.clear();
  // Counted before the open, so an attempt that fails counts too.
  ++loads()[path];
  // Non-blocking, so that opening a FIFO without a writer returns at once; the type is then
  // checked on the open descriptor.
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (f.fd < 0) return InputStatus::missing;
  const InputStatus st = read_regular(f.fd, text);
  if (st != InputStatus::ok) {
    text.clear();
    return st;
  }
  // Dropped before the lengths are checked, so the mark does not count towards the first line.
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.erase(0, 3);
  // From here a text that is not empty ends with an end of line. The scans below rely on it: the
  // last window finds one, and memchr in the count cannot return null. An empty file stays empty
  // and passes.
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  // Line lengths. The text is first passed over in windows of max_input_line + 1 characters
  // from the start of a line: every line that starts in a window and ends by its last end of
  // line is short enough, so the next window starts after that end of line; a window without
  // one starts a line that is too long, whose number the count below finds.
  const char* b = text.data();
  const char* e = b + text.size();
  {
    const char* p = b;
    while (p < e) {
      // The one character more is for the end of line itself. With a limit of 1048576, a line of
      // exactly that length has its end of line as character 1048577, the last of the window, and
      // passes; one character more pushes it out.
      const std::size_t w = std::min(static_cast<std::size_t>(e - p), max_input_line + 1);
      const void* last = memrchr(p, '\n', w);
      if (last == nullptr) break;
      p = static_cast<const char*>(last) + 1;
    }
    if (p >= e) return InputStatus::ok;
  }
  std::int64_t line = 0;
  while (b < e) {
    ++line;
    const char* nl = static_cast<const char*>(std::memchr(b, '\n', static_cast<std::size_t>(e - b)));
    if (static_cast<std::size_t>(nl - b) > max_input_line) {
      if (bad_line) *bad_line = line;
      text.clear();
      return InputStatus::line_too_long;
    }
    b = nl + 1;
  }
  return InputStatus::ok;
}

std::string input_refusal(const std::string& path, InputStatus status, std::int64_t bad_line) {
  switch (status) {
    case InputStatus::not_regular:
      return "input error: file " + path + " is not a regular file";
    case InputStatus::line_too_long:
      return "input error: file " + path + ", line " + std::to_string(bad_line) +
             ": longer than " + std::to_string(max_input_line) + " characters";
    case InputStatus::missing:
      return "input error: cannot open file " + path;
    default:
      return "input error: cannot read file " + path;
  }
}

std::shared_ptr<const std::string> input_text(const std::string& path,
                                              std::string_view open_failure) {
  auto h = held().find(path);
  // The caller shares ownership of the text, so it outlives the hold if need be.
  if (h != held().end() && h->second.text) return h->second.text;
  auto text = std::make_shared<std::string>();
  std::int64_t bad = 0;
  const InputStatus st = read_input_file(path, *text, &bad);
  if (st == InputStatus::missing) parallel_abort(open_failure);
  if (st != InputStatus::ok) parallel_abort(input_refusal(path, st, bad));
  std::shared_ptr<const std::string> out = std::move(text);
  // Without a hold nothing is kept and the next call reads the disk again. The iterator is still
  // good here, as read_input_file changes only the table of loads.
  if (h != held().end()) h->second.text = out;
  return out;
}

// The count goes through path_, because the parameter has already been moved from.
InputHold::InputHold(std::string path) : path_(std::move(path)) { ++held()[path_].holds; }

InputHold::~InputHold() {
  auto h = held().find(path_);
  if (h != held().end() && --h->second.holds <= 0) held().erase(h);
}

std::int64_t input_loads(const std::string& path) {
  auto n = loads().find(path);
  return n == loads().end() ? 0 : n->second;
}

}  // namespace korvel

namespace korvel {

InputStream::~InputStream() { close(); }

// The default member initialisers run first, so fd_ is -1 and the close inside the assignment
// finds nothing to close.
InputStream::InputStream(InputStream&& o) noexcept { *this = std::move(o); }

InputStream& InputStream::operator=(InputStream&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    // The descriptor has one owner; without this the destructor of o would close it under the new
    // one.
    o.fd_ = -1;
    path_ = std::move(o.path_);
    buf_ = std::move(o.buf_);
    pos_ = o.pos_;
    line_buf_ = std::move(o.line_buf_);
    line_ = o.line_;
    eof_ = o.eof_;
    failed_ = o.failed_;
  }
  return *this;
}

void InputStream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buf_.clear();
  pos_ = 0;
  line_ = 0;
  eof_ = failed_ = false;
}

InputStatus InputStream::open(const std::string& path) {
  close();
  path_ = path;
  ++loads()[path];
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return InputStatus::missing;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return InputStatus::unreadable;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return InputStatus::not_regular;
  }
  // Stored only after both checks, which is why each refusal above closes the local descriptor
  // itself.
  fd_ = fd;
  return InputStatus::ok;
}

// Also clears a failure, so a stream stopped by an overlong line can be read again. With line_
// back at 0, the byte-order mark is dropped again.
void InputStream::rewind() {
  if (fd_ < 0) return;
  buf_.clear();
  pos_ = 0;
  line_ = 0;
  eof_ = failed_ = false;
  if (::lseek(fd_, 0, SEEK_SET) != 0) failed_ = true;
}

bool InputStream::fill() {
  if (eof_ || failed_ || fd_ < 0) return false;
  if (pos_ > 0) {
    // Returned bytes go first, so the buffer holds at most one unfinished line and one chunk.
    // next_line counts its scanned bytes from pos_, so the shift does not disturb it.
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  constexpr std::size_t chunk = std::size_t{1} << 16;
  const std::size_t old = buf_.size();
  try {
    buf_.resize(old + chunk);
  } catch (const std::bad_alloc&) {
    failed_ = true;
    buf_.resize(old);
    return false;
  }
  for (;;) {
    const ssize_t r = ::read(fd_, buf_.data() + old, chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) failed_ = true;
    if (r <= 0) {
      buf_.resize(old);
      if (r == 0) eof_ = true;
      return false;
    }
    buf_.resize(old + static_cast<std::size_t>(r));
    return true;
  }
}

InputStatus InputStream::next_line(std::string_view& line) {
  if (fd_ < 0 || failed_) return failed_ ? InputStatus::unreadable : InputStatus::missing;
  std::size_t scanned = 0;  // bytes after pos_ known to hold no end of line
  std::size_t len = 0;
  bool last = false;        // a last line without end of line
  for (;;) {
    // The search resumes behind the bytes already looked at, so a line spread over many chunks is
    // not searched from its start after each fill.
    const std::size_t nl = buf_.find('\n', pos_ + scanned);
    if (nl != std::string::npos) {
      len = nl - pos_;
      break;
    }
    scanned = buf_.size() - pos_;
    // Gives up as soon as the limit is passed, without reading the rest of the line into memory.
    if (scanned > max_input_line) {
      len = scanned;
      break;
    }
    if (!fill()) {
      if (failed_) return InputStatus::unreadable;
      if (pos_ >= buf_.size()) return InputStatus::missing;  // the end of the file
      len = buf_.size() - pos_;
      last = true;
      break;
    }
  }
  ++line_;
  if (len > max_input_line) {
    // Later calls return unreadable until rewind, open or close resets the flag.
    failed_ = true;
    return InputStatus::line_too_long;
  }
  line_buf_.assign(buf_, pos_, len);
  // An unterminated last line has no end of line to step over: for a final "ab", pos_ moves by 2
  // to the end of the buffer and the next call returns missing.
  pos_ += len + (last ? 0 : 1);
  if (line_ == 1 && line_buf_.compare(0, 3, "\xEF\xBB\xBF") == 0) line_buf_.erase(0, 3);
  if (!line_buf_.empty() && line_buf_.back() == '\r') line_buf_.pop_back();
  line = line_buf_;
  return InputStatus::ok;
}

}  // namespace korvel
