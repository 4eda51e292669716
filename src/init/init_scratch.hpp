// Work arrays of the initialisation: created with the model state (init_allocate_state),
// shared by the start-up phases and released when the initialisation ends
// (init_release_scratch). Their contents carry nothing from one phase to the next.
//
//   struct InitScratch, instance `init_scratch`:
//     iwork_e, iwork_s_global, rwork, profile_k, profile_k3, rwork_p_global, wind_table
#pragma once

#include "state/array.hpp"

namespace korvel {

struct InitScratch {
  // (nea + 23) open-boundary set-up, side neighbours, kriging, hot start
  Array1<int> iwork_e;
  // (ns_global) stations, hot start
  Array1<int> iwork_s_global;
  // (nsa + nvrt + ntracers + 12) vertical grid, geometry, property files, levels, cold start
  Array1<double> rwork;
  // (12, nvrt) cold-start tracer profiles
  Array2<double> profile_k;
  // (12, max(3, nvrt)) geometry checks, cold-start tracer profiles
  Array2<double> profile_k3;
  // (np_global) one level of one tracer of a nudging series, single precision
  Array1<float> rwork_p_global;
  // (np_global, 3) one record of "wind.th" with nws = 4: x wind, y wind, air pressure of every
  // global node; created after the wind factors
  Array2<double> wind_table;

  void release() { *this = InitScratch(); }
};

extern InitScratch init_scratch;

}  // namespace korvel
