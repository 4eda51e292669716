// Fuzzing target of the vertical grid reader: every input is written as "vgrid.in" in the
// working directory and read; a stop through parallel_abort is an expected outcome, anything
// else (a crash, a sanitizer report, an uncaught exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "grid/vgrid.hpp"
#include "runtime/abort.hpp"

#include "fuzz_support.hpp"

namespace {
using korvel::fuzz::Stopped;
using korvel::fuzz::throw_stop;
void seed(const char* name, const std::string& text) {
  korvel::fuzz::write_file(std::string("seeds/") + name, text);
}
}  // namespace

// Writes a few valid files into "seeds/" when the directory exists.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  seed("sz", "2 !ivcor\n6 3 20.0 !nvrt, kz, h_s\nZ levels\n1 -100.0\n2 -50.0\n3 -20.0\n"
             "S levels\n10.0 0.5 2.0 !h_c, theta_b, theta_f\n3 -1.0\n4 -0.6\n5 -0.3\n6 0.0\n");
  seed("sz_kz1", "2\n3 1 8.\nZ\n1 -8.\nS\n5. 1. 0.5\n1 -1.\n2 -0.5\n3 0.\n");
  seed("sigma", "1 !ivcor\n3 !nvrt\n1 1 -1.0 -0.5 0.0\n2 2 -1.0 0.0\n3 3 0.0\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvel::set_abort_handler(&throw_stop);
  std::FILE* f = std::fopen("vgrid.in", "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    korvel::aquire_vgrid();
  } catch (const Stopped&) {
  }
  return 0;
}
