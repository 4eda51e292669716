// File helpers of the benchmarks.
#pragma once

#include <cstdio>
#include <memory>

namespace korvel::bench {

// Reads the whole file into memory, the reference for the readers' parse rates; returns the
// byte count (0 when the file cannot be opened).
inline std::size_t plain_read(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  std::unique_ptr<char[]> buf(new char[static_cast<std::size_t>(n) + 1]);
  const std::size_t got = std::fread(buf.get(), 1, static_cast<std::size_t>(n), f);
  std::fclose(f);
  volatile char sink = got ? buf[got - 1] : 0;
  (void)sink;
  return got;
}

}  // namespace korvel::bench
