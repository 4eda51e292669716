// Fuzzing target of the text time series (".th" files): the first bytes of an input choose the
// number of values of a record, the model step and the start time; the rest is written as the
// series file, which is positioned at the start time and then read record by record, as the
// start-up and the time step do; a stop through parallel_abort is an expected outcome,
// anything else (a crash, a sanitizer report, an uncaught exception, a hang) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/text_series.hpp"

#include "fuzz_support.hpp"

namespace {
using korvel::fuzz::Stopped;
using korvel::fuzz::throw_stop;
void write(const std::string& name, const std::string& text) { korvel::fuzz::write_file(name, text); }
}  // namespace

// Writes a few valid series into "seeds/" when the directory exists: the three header bytes
// (values per record, step, start) and the series text.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  write("seeds/elev", std::string("\x01\x02\x03", 3) + "0 0.1\n100 0.2\n200 0.3\n300 0.4\n");
  write("seeds/wind", std::string("\x02\x01\x00", 3) + "0 1 2\n60 3 4\n120 5 6\n");
  write("seeds/split", std::string("\x05\x04\x07", 3) +
                           "0 1 2 3\n4 5\n100 1 2 3 4 5\n200, 1, 2, 3, 4, 5 ! comment\n"
                           "300 1D0 2e1 3 4 5\n400 1 2 3 4 5\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvel::set_abort_handler(&throw_stop);
  if (size < 3) return 0;
  const int n = data[0] % 16;                    // values per record
  const double dt = 10.0 * (1 + data[1] % 32);   // model step [s]
  const double start = 50.0 * data[2];           // start time [s]
  write("fuzz.th", std::string(reinterpret_cast<const char*>(data) + 3, size - 3));
  try {
    korvel::TextSeries s("fuzz.th");
    std::vector<double> a(static_cast<std::size_t>(n) + 1), b(a.size());
    const korvel::TextSeriesStart st =
        korvel::position_text_series(s, n, start, dt, "INIT: check fuzz.th", a.data(), b.data());
    double t = st.time2;
    for (int r = 0; r < 64; ++r) s.read_record(t, a.data(), n, "a later record");
  } catch (const Stopped&) {
  }
  return 0;
}
