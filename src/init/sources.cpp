// Point sources and sinks at start-up: the element lists of "source_sink.in" and the three
// source and sink series, positioned at the start time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "init/init_phases.hpp"
#include "runtime/abort.hpp"
#include "runtime/text_reader.hpp"
#include "runtime/text_series.hpp"
#include "state/grid_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/source_state.hpp"

namespace korvel {

namespace {

constexpr std::int64_t min_element_line = 2;  // a digit and the end of the line

// Reads a count and then that many global element numbers, one per line, into `ieg`.
int read_element_list(TextReader& in, Array1<int>& ieg, const char* what, const char* failure) {
  int n = 0;
  in.read(n);
  if (n < 0) in.fail(std::string("negative number of ") + what + ": " + std::to_string(n));
  // Each element number takes a line of at least two characters: a count the file cannot hold
  // is refused before the list is made for it.
  if (n > static_cast<std::int64_t>(in.size()) / min_element_line)
    in.fail(std::to_string(n) + " " + what + " elements are more than the file holds");
  alloc_or_abort(failure, [&] { ieg.resize(std::max(1, n)); });
  for (int i = 1; i <= n; ++i) {
    int e = 0;
    in.read(e);
    if (e < 1 || e > grd.ne_global)
      in.fail(std::string(what) + " element " + std::to_string(e) + " outside 1.." +
              std::to_string(grd.ne_global));
    ieg(i) = e;
  }
  return n;
}

// Opens one series, checks and positions it and stores its two records at file index `slot`:
// record values run over (1..n, 1..ntr) with the first index fastest.
int position_source_series(const char* name, int n, int ntr, int slot, const char* check) {
  SourceSinks& s = src_sink;
  const std::int64_t count = static_cast<std::int64_t>(n) * ntr;
  const int handle = open_text_series(name);
  std::vector<double> v1, v2;
  alloc_or_abort("INIT: source series buffers", [&] {
    v1.resize(static_cast<std::size_t>(count));
    v2.resize(static_cast<std::size_t>(count));
  });
  const TextSeriesStart st = position_text_series(text_series(handle), count, run.time, param.dt,
                                                  check, v1.data(), v2.data());
  s.ss_dt(slot) = st.interval;
  s.ss_time(1, slot) = st.time1;
  s.ss_time(2, slot) = st.time2;
  for (int t = 1; t <= ntr; ++t)
    for (int j = 1; j <= n; ++j) {
      const std::size_t k = static_cast<std::size_t>(t - 1) * static_cast<std::size_t>(n) +
                            static_cast<std::size_t>(j - 1);
      s.ss_th_value(j, t, 1, slot) = v1[k];
      s.ss_th_value(j, t, 2, slot) = v2[k];
    }
  return handle;
}

}  // namespace

void init_sources() {
  SourceSinks& s = src_sink;
  TextReader in("source_sink.in");
  s.n_source = read_element_list(in, s.ieg_source, "source", "INIT: ieg_source failure");
  in.skip_lines(1, "the separator line");
  s.n_sink = read_element_list(in, s.ieg_sink, "sink", "INIT: ieg_sink failure");
  alloc_or_abort("INIT: ieg_sink failure", [&] {
    s.ss_th_value.resize(std::max({1, s.n_source, s.n_sink}), std::max(1, param.ntracers), 2, 3);
    s.ss_dt.resize(3);
    s.ss_time.resize(2, 3);
  });
}

void init_source_series() {
  SourceSinks& s = src_sink;
  if (s.n_source >= 1) {
    s.vsource_series =
        position_source_series("vsource.th", s.n_source, 1, 1, "INIT: vsource.th start time wrong");
    s.msource_series = position_source_series("msource.th", s.n_source, param.ntracers, 3,
                                              "INIT: msource.th start time wrong");
  }
  if (s.n_sink >= 1)
    s.vsink_series =
        position_source_series("vsink.th", s.n_sink, 1, 2, "INIT: vsink.th start time wrong");
}

}  // namespace korvel
