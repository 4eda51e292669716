// Point sources and sinks: the elements of "source_sink.in" and the two held records of the
// three source and sink series.
//
//   struct SourceSinks, instance `src_sink`:
//     n_source, n_sink, ieg_source, ieg_sink, ss_th_value, ss_dt, ss_time,
//     vsource_series, vsink_series, msource_series, ss_time_warned
//
// Series file index (last index of ss_th_value, ss_dt, ss_time): 1 "vsource.th",
// 2 "vsink.th", 3 "msource.th". ss_dt and ss_time are also known as ss_th_dt, ss_th_time.
#pragma once

#include <array>

#include "state/array.hpp"

namespace korvel {

struct SourceSinks {
  int n_source = 0, n_sink = 0;
  Array1<int> ieg_source;      // (max(1, n_source)) global element of each source
  Array1<int> ieg_sink;        // (max(1, n_sink)) global element of each sink
  Array<double, 4> ss_th_value;  // (max(1, n_source, n_sink), ntracers, 2, 3) held records
  Array1<double> ss_dt;        // (3) record interval of each series [s]
  Array2<double> ss_time;      // (2, 3) times of the two held records [s]
  int vsource_series = 0, vsink_series = 0, msource_series = 0;  // text-series handles, 0 unopened
  // (3) a record time of the series was found off its expected time (reported once per file)
  std::array<bool, 3> ss_time_warned{};
};

extern SourceSinks src_sink;

}  // namespace korvel
