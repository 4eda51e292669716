/*
 * Turns dataset records into node values at a model time. A request finds the pair of stored times
 * around it, makes sure both records are in d.held, interpolates between them at the used points,
 * and spreads the result to the nodes with the weights and corner slots. The blend takes that path
 * for one or two sources and combines them node by node. The used points, corner slots and weights
 * must already be built for the dataset and the same nodes; d.held is what carries over from one
 * call to the next.
 */
#include "forcing/sflux_values.hpp"

#include <cmath>
#include <vector>

#include "forcing/sflux_datasets.hpp"
#include "forcing/sflux_records.hpp"
#include "runtime/abort.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

namespace {

std::string padded(const std::string& s) {
  std::string p = s;
  if (p.size() < static_cast<std::size_t>(sflux_name_len)) p.resize(sflux_name_len, ' ');
  return p;
}

// The values at the used points of the record of `variable` at time-list entry k: kept from an
// earlier call or read now.
const std::vector<double>& held_record(sflux_dataset& d, const std::string& variable, int k) {
  // A hit returns without touching the file. A miss leads to a collective read, so all processes
  // must hit or miss together, which needs the same sequence of times and variables on each of
  // them.
  for (const SfluxHeldRecord& h : d.held)
    if (h.entry == k && h.variable == variable) return h.values;
  std::vector<float> buf;
  const std::string file = get_file_name(d.name, d.time_file(k));
  read_field_record_raw(file, variable, d.nx, d.ny, d.time_record(k), buf);
  // Point numbers count from 1 and buf from 0, hence p - 1. The check has to come here, while the
  // whole slab is still at hand: what is kept below has lost the input point numbers.
  for (const int p : d.checked_points)
    if (!std::isfinite(buf[static_cast<std::size_t>(p - 1)]))
      abort_non_finite(file, variable, d.time_record(k), p, d.nx, buf[static_cast<std::size_t>(p - 1)]);
  SfluxHeldRecord h;
  h.variable = variable;
  h.entry = k;
  alloc_or_abort("allocation error in: get_dataset_values; for: record",
                 [&] { h.values.resize(d.used_points.size()); });
  // Slot s of every held record belongs to used_points[s], the order that corner_slot indexes.
  for (std::size_t s = 0; s < d.used_points.size(); ++s)
    h.values[s] = static_cast<double>(buf[static_cast<std::size_t>(d.used_points[s] - 1)]);
  // Growing or erasing d.held can move its records, so a returned reference holds only until the
  // next change to the list.
  d.held.push_back(std::move(h));
  return d.held.back().values;
}

// Drops the held records of `variable` other than entries i and i + 1.
void release_other_records(sflux_dataset& d, const std::string& variable, int i) {
  // Moving from entries 4 and 5 to 5 and 6 drops 4, keeps 5 and leaves only 6 to read. Records of
  // other variables stay.
  std::erase_if(d.held, [&](const SfluxHeldRecord& h) {
    return h.variable == variable && h.entry != i && h.entry != i + 1;
  });
}

[[noreturn]] void no_time(double time_now, const sflux_dataset& d, const TimeBracket& b,
                          bool suitable, double window_hours) {
  const double first = d.num_times >= 1 ? d.times(1) : 0.0;
  const double last = d.num_times >= 1 ? d.times(d.num_times) : 0.0;
  std::string msg = ff("no appropriate time exists for: ", padded(d.name), "time_now = ",
                       time_now, "first time available = ", first, "last time available = ",
                       last, "got_bracket = ", b.got_bracket, "got_suitable_bracket = ",
                       suitable);
  // Without a bracket b.i can be 0, which is no valid index into the times, so the bracket's times
  // are added only when there is one.
  if (b.got_bracket)
    msg += ff(", window_hours = ", window_hours, "max_window_hours = ", d.max_window_hours,
              "time_1 = ", d.times(b.i), "time_2 = ", d.times(b.i + 1));
  if (msg.size() > 2000) msg.resize(2000);
  par.errmsg = msg;
  parallel_abort(par.errmsg);
}

}  // namespace

TimeBracket find_time_bracket(double time_now, const Array1<double>& times, int num_times) {
  TimeBracket b;
  // A time equal to an inner entry belongs to the earlier interval: with times 1, 2, 3 and
  // time_now 2 the result is i = 1, and the fraction is then 1.
  for (int i = 1; i <= num_times - 1; ++i)
    if (times(i) <= time_now && time_now <= times(i + 1)) {
      b.i = i;
      b.got_bracket = true;
      return b;
    }
  b.i = num_times >= 2 ? num_times - 1 : 0;
  return b;
}

double time_fraction(double time_now, double t1, double t2) {
  // Equal times would divide by zero. The result is not clamped; it stays within 0..1 because the
  // caller asks only for times inside a bracket.
  return t2 == t1 ? 0.0 : (time_now - t1) / (t2 - t1);
}

void interp_in_time(const double* fa, const double* fb, double r, double* f, std::size_t n) {
  for (std::size_t p = 0; p < n; ++p) f[p] = fa[p] + (fb[p] - fa[p]) * r;
}

void interp_grid_to_nodes(const Array2<double>& weight, const Array2<int>& corner_slot,
                          const double* f, Array1<double>& values, int n) {
  // The two tables are laid out differently: weight is (node, corner), corner_slot is (corner,
  // node), and its slots count from 0. The brackets fix the order of summation and with it the
  // rounding.
  for (int k = 1; k <= n; ++k)
    values(k) = (weight(k, 1) * f[corner_slot(1, k)] + weight(k, 2) * f[corner_slot(2, k)]) +
                weight(k, 3) * f[corner_slot(3, k)];
}

bool get_dataset_values(double time_now, sflux_dataset& d, const std::string& variable,
                        Array1<double>& values, int n) {
  const TimeBracket b = find_time_bracket(time_now, d.times, d.num_times);
  double window_hours = 0.0;
  // Times are in days, the limit in hours. The comparison is strict: entries 0.25 days apart give
  // 6 hours, which a limit of 6 rejects.
  if (b.got_bracket) window_hours = (d.times(b.i + 1) - d.times(b.i)) * 24.0;
  const bool suitable = b.got_bracket && window_hours < d.max_window_hours;
  // This return comes before any release or read, so a miss leaves both the values and the held
  // records as they were.
  if (!suitable) {
    if (!d.fail_if_missing) return false;
    no_time(time_now, d, b, suitable, window_hours);
  }
  release_other_records(d, variable, b.i);
  held_record(d, variable, b.i);
  held_record(d, variable, b.i + 1);
  const std::vector<double>* fa = nullptr;
  const std::vector<double>* fb = nullptr;
  // The pointers are looked up only after both calls, since the second could move the first
  // record. After the release, the variable's only entries are b.i and b.i + 1, so the other
  // branch is the later one.
  for (const SfluxHeldRecord& h : d.held)
    if (h.variable == variable) (h.entry == b.i ? fa : fb) = &h.values;
  const double r = time_fraction(time_now, d.times(b.i), d.times(b.i + 1));
  std::vector<double> f;
  alloc_or_abort("allocation error in: get_dataset_values; for: interpolant",
                 [&] { f.resize(d.used_points.size()); });
  interp_in_time(fa->data(), fb->data(), r, f.data(), f.size());
  interp_grid_to_nodes(d.weight, d.corner_slot, f.data(), values, n);
  return true;
}

void blend_dataset_values(double time_now, sflux_dataset& d1, sflux_dataset& d2, bool use_1,
                          bool use_2, const std::string& variable, Array1<double>& values, int n) {
  Array1<double> x1(n), x2(n);
  bool got_1 = false, got_2 = false;
  if (use_1) got_1 = get_dataset_values(time_now, d1, variable, x1, n);
  if (use_2) got_2 = get_dataset_values(time_now, d2, variable, x2, n);
  // Source 2 cannot stand in for source 1: without values from source 1 the run stops even if
  // source 2 has some.
  if (!got_1) parallel_abort("missing data_1: " + padded(variable));
  const double w1 = d1.relative_weight;
  for (int k = 1; k <= n; ++k) {
    // A corner weight outside 0..1 means the node lies outside the triangle and source 2 would be
    // extrapolated, so its weight becomes 0. Elsewhere, weights 1 and 10 with values 280 and 291
    // give (280 + 2910) / 11 = 290.
    double w2 = got_2 ? d2.relative_weight : 0.0;
    if (got_2)
      for (int c = 1; c <= 3; ++c)
        if (d2.weight(k, c) < 0.0 || d2.weight(k, c) > 1.0) w2 = 0.0;
    // Where source 2 has no say (no weight, or no weight at all), source 1 holds, whatever
    // source 2 holds there.
    values(k) = (w2 == 0.0 || w1 + w2 == 0.0) ? x1(k) : (x1(k) * w1 + x2(k) * w2) / (w2 + w1);
  }
  for (int k = 1; k <= n; ++k)
    if (!std::isfinite(values(k))) {
      // If source 1 is finite at the node, the bad value came in with source 2.
      const sflux_dataset& bad = std::isfinite(x1(k)) ? d2 : d1;
      const int g = dom.iplg.size() >= k ? dom.iplg(k) : k;
      abort_ff("sflux: the value of", variable, "from dataset", std::string(trim(bad.name)),
               "at time_now =", time_now, "is not finite at node", g, ":", values(k));
    }
}

}  // namespace korvel
