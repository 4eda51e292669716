// Dataset values at a model time: the two stored records that bracket the time, linear
// interpolation between them and onto the model nodes, and the blend of a primary and a
// secondary source.
//
// A record once read is kept at the input points this process's triangles use (the last two
// of each variable), so that moving on by one interval reads and broadcasts only the new
// record. The arithmetic is the same as widening and interpolating the whole grid.
#pragma once

#include <string>

#include "state/forcing_state.hpp"

namespace korvel {

// The interval of the ascending list times(1..n) that holds time_now (both ends inclusive):
// the first i with times(i) <= time_now <= times(i + 1). Without one, i is the last interval
// (n - 1; 0 when n < 2) and got_bracket is false.
struct TimeBracket {
  int i = 0;
  bool got_bracket = false;
};
TimeBracket find_time_bracket(double time_now, const Array1<double>& times, int num_times);

// Fraction of the way from t1 to t2 (0 when the two are equal).
double time_fraction(double time_now, double t1, double t2);
// f(p) = fa(p) + (fb(p) - fa(p)) r for n points.
void interp_in_time(const double* fa, const double* fb, double r, double* f, std::size_t n);
// values(k) = (w(k,1) f(c1) + w(k,2) f(c2)) + w(k,3) f(c3) for k = 1..n, the corners' values
// taken from f at the slots corner_slot(1..3, k).
void interp_grid_to_nodes(const Array2<double>& weight, const Array2<int>& corner_slot,
                          const double* f, Array1<double>& values, int n);

// The values of `variable` of dataset d at time_now [days, Julian day number scale] at nodes
// 1..n. Without a bracket of fewer than max_window_hours, returns false (values untouched) or,
// when the dataset must not miss, stops the run. Collective.
bool get_dataset_values(double time_now, sflux_dataset& d, const std::string& variable,
                        Array1<double>& values, int n);

// Source 1 blended with source 2 where source 2 has values and covers the node, by their
// relative weights. Collective. A value that is not finite stops the run.
void blend_dataset_values(double time_now, sflux_dataset& d1, sflux_dataset& d2, bool use_1,
                          bool use_2, const std::string& variable, Array1<double>& values, int n);

}  // namespace korvel
