// Fuzzing target of the sources and sinks set-up: every input is written as "source_sink.in"
// in the working directory and read for a grid of 50 elements, then, when the lists were
// read, the three source and sink series are positioned from small valid files; a stop through
// parallel_abort is an expected outcome, anything else (a crash, a sanitizer report, an
// uncaught exception, an allocation for a count the file cannot hold) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "init/init_phases.hpp"
#include "runtime/abort.hpp"
#include "runtime/text_series.hpp"
#include "state/grid_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/source_state.hpp"

#include "fuzz_support.hpp"

namespace {
using korvel::fuzz::Stopped;
using korvel::fuzz::throw_stop;
void write(const std::string& name, const std::string& text) { korvel::fuzz::write_file(name, text); }
// A series of `values` values per record, records 100 s apart.
std::string series(int values) {
  std::string s;
  for (int r = 0; r < 4; ++r) {
    s += std::to_string(100 * r);
    for (int v = 0; v < values; ++v) s += " 0.5";
    s += "\n";
  }
  return s;
}
}  // namespace

// Writes a few valid lists into "seeds/" when the directory exists.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  write("seeds/none", "0 ! sources\n\n0 ! sinks\n");
  write("seeds/three_five", "3\n4\n1\n10\n\n5\n2\n3 x\n5\n6\n7\n");
  write("seeds/comments", "2 ! sources\n12 ! element\n13\n separator\n1 ! sinks\n50\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel;
  set_abort_handler(&throw_stop);
  grd.ne_global = 50;
  param.ntracers = 2;
  param.dt = 100.0;
  run.time = 0.0;
  src_sink = SourceSinks();
  write("source_sink.in", std::string(reinterpret_cast<const char*>(data), size));
  try {
    init_sources();
    // The series only for lists small enough to write the files here.
    const SourceSinks& s = src_sink;
    if (s.n_source <= 20 && s.n_sink <= 20) {
      write("vsource.th", series(s.n_source));
      write("msource.th", series(s.n_source * param.ntracers));
      write("vsink.th", series(s.n_sink));
      init_source_series();
    }
  } catch (const Stopped&) {
  }
  close_text_series();
  return 0;
}
