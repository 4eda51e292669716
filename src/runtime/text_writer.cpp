/*
 * Gathers lines in memory and hands them to the unit's stdio stream in blocks of about 1 MiB.
 * Callers must finish with close(), because the destructor closes the unit without flushing buf_.
 */
#include "runtime/text_writer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "runtime/abort.hpp"

namespace korvel {

namespace {
constexpr std::size_t block_size = std::size_t(1) << 20;
}

TextWriter::TextWriter(int unit, std::string who, std::string path, OpenStatus status)
    : unit_(unit), who_(std::move(who)), path_(std::move(path)) {
  if (!open_unit(unit_, path_, status))
    parallel_abort(who_ + ": cannot open " + path_ + " (" + std::strerror(errno) + ")");
  open_ = true;
  buf_.reserve(block_size);
}

TextWriter::~TextWriter() {
  if (open_) close_unit(unit_);
}

void TextWriter::line(std::string_view text) {
  buf_ += text;
  buf_ += '\n';
  // The block may overshoot: 1048570 bytes buffered plus a 9-character line and its newline give
  // 1048580, written whole.
  if (buf_.size() >= block_size) flush();
}

void TextWriter::flush() {
  if (buf_.empty()) return;
  std::FILE* f = unit_file(unit_);
  if (std::fwrite(buf_.data(), 1, buf_.size(), f) != buf_.size()) {
    open_ = false;
    close_unit(unit_);
    parallel_abort(who_ + ": write failure on " + path_);
  }
  buf_.clear();
}

void TextWriter::close() {
  if (!open_) return;
  flush();
  std::FILE* f = unit_file(unit_);
  // Tested before close_unit, which discards the result of fclose.
  const bool bad = std::fflush(f) != 0 || std::ferror(f) != 0;
  open_ = false;
  close_unit(unit_);
  if (bad) parallel_abort(who_ + ": write failure on " + path_);
}

}  // namespace korvel
