// Buffered writer of one text file opened as a unit: lines are collected and written in large
// blocks, and a failed open, write or close stops the run with a message naming the file.
#pragma once

#include <string>
#include <string_view>

#include "runtime/units.hpp"

namespace korvel {

class TextWriter {
 public:
  // `who` names the writing routine in the messages.
  TextWriter(int unit, std::string who, std::string path, OpenStatus status = OpenStatus::replace);
  ~TextWriter();  // closes the unit (unchecked) when close() was not reached
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  void line(std::string_view text);
  // Writes what is buffered, closes the unit and checks that every byte reached the file.
  void close();

 private:
  void flush();
  int unit_;
  std::string who_;
  std::string path_;
  std::string buf_;
  bool open_ = false;
};

}  // namespace korvel
