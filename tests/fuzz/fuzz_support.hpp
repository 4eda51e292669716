// What the fuzzing targets share: the stop that replaces the abort path (a stop through it is an
// expected outcome, so the target throws and catches it) and writing an input or seed file.
#pragma once

#include <cstdio>
#include <string>

namespace korvel::fuzz {

struct Stopped {};
[[noreturn]] inline void throw_stop(const std::string&, int) { throw Stopped{}; }

// Writes `text` to the file `name`; a file that cannot be opened is left out.
inline void write_file(const std::string& name, const std::string& text) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace korvel::fuzz
