// The point sources and sinks of the step. The three series ("vsource.th",
// "vsink.th", "msource.th") advance apart, at most one record a step, and their values
// interpolated to the model time go to the element arrays of the step: the net volume source
// vsource_elem, and for the tracer phase the source concentrations msource_elem with the share
// of the inflow that carries them, msource_share.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/text_series.hpp"
#include "runtime/units.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/source_state.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "step/step_phases.hpp"

namespace korvel {

namespace {

// File index of each series in the held records.
constexpr int f_vsource = 1, f_vsink = 2, f_msource = 3;
const char* const series_name[] = {"", "vsource.th", "vsink.th", "msource.th"};

// Advances series f when the model time has passed its later record (n values of each of ntr
// tracers a record).
void advance(int f, int handle, int n, int ntr) {
  SourceSinks& s = src_sink;
  const double t = run.time;
  if (t > s.ss_time(2, f)) {
    for (int m = 1; m <= ntr; ++m)
      for (int j = 1; j <= n; ++j) s.ss_th_value(j, m, 1, f) = s.ss_th_value(j, m, 2, f);
    const double expected = s.ss_time(2, f) + s.ss_dt(f);
    const long long rec = std::llround(expected / s.ss_dt(f)) + 1;
    TextSeries& in = text_series(handle);
    double rec_time = 0.0;
    std::vector<double> v;
    alloc_or_abort("STEP: source series buffer",
                   [&] { v.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(ntr)); });
    in.read_record(rec_time, v.data(), static_cast<std::int64_t>(v.size()),
                   "record " + ff_item(rec) + " (time " + ff_item(expected) + ") at step " +
                       ff_item(run.it));
    for (int m = 1; m <= ntr; ++m)
      for (int j = 1; j <= n; ++j)
        s.ss_th_value(j, m, 2, f) =
            v[static_cast<std::size_t>(m - 1) * static_cast<std::size_t>(n) +
              static_cast<std::size_t>(j - 1)];
    s.ss_time(1, f) = s.ss_time(2, f);
    s.ss_time(2, f) = expected;
    // The records are taken one interval apart; a file whose times say otherwise is reported
    // once.
    if (std::abs(rec_time - expected) > 1e-6 * s.ss_dt(f) && !s.ss_time_warned[f - 1]) {
      s.ss_time_warned[f - 1] = true;
      warn_line(ff("STEP: record time", rec_time, "of", in.name(), "differs from the expected",
                   expected));
    }
  }
}

// The interpolation ratio of series f, checked against its bounds.
double ratio(int f) {
  const SourceSinks& s = src_sink;
  const double t = run.time;
  const double r = (t - s.ss_time(1, f)) / s.ss_dt(f);
  if (r < -1e-6 || r > 1.000001)
    abort_ff(std::string("STEP: rat out in ") + series_name[f] + ":", r, t, s.ss_time(1, f),
             s.ss_time(2, f));
  return r;
}

// The sources of one element, in the order of "source_sink.in".
struct ElementSources {
  int ie = 0;
  std::vector<int> sources;
  std::vector<double> inflow;  // ramped inflow of each [m3 s-1]
};

// Concentration and valued share of tracer m among the sources of one element. A lone source
// gives its own value; several give the inflow-weighted mean of those above -99 (equal
// weights when the element has no inflow at all, so that the values stay defined).
void mix_concentration(const ElementSources& e, int m, double r, double& conc, double& share) {
  const SourceSinks& s = src_sink;
  auto value = [&](int i) {
    return (1.0 - r) * s.ss_th_value(i, m, 1, f_msource) + r * s.ss_th_value(i, m, 2, f_msource);
  };
  if (e.sources.size() == 1) {
    conc = value(e.sources[0]);
    share = conc > -99.0 ? 1.0 : 0.0;
    return;
  }
  double total = 0.0;
  for (double q : e.inflow) total += q;
  const bool by_inflow = total > 0.0;
  double w_all = 0.0, w_valued = 0.0, sum = 0.0, last = -99.0;
  for (std::size_t k = 0; k < e.sources.size(); ++k) {
    const double w = by_inflow ? e.inflow[k] : 1.0;
    const double c = value(e.sources[k]);
    w_all += w;
    if (c > -99.0) {
      w_valued += w;
      sum += w * c;
    } else {
      last = c;
    }
  }
  if (w_valued > 0.0) {
    conc = sum / w_valued;
    share = w_valued / w_all;
  } else {
    conc = last;
    share = 0.0;
  }
}

void spread_sources(const std::vector<ElementSources>& elems, double r) {
  const int ntr = param.ntracers;
  for (const ElementSources& e : elems)
    for (int m = 1; m <= ntr; ++m) mix_concentration(e, m, r, stp.msource_elem(m, e.ie),
                                                      stp.msource_share(m, e.ie));
}

void sources() {
  SourceSinks& s = src_sink;
  const int ns = s.n_source;
  advance(f_vsource, s.vsource_series, ns, 1);
  advance(f_msource, s.msource_series, ns, param.ntracers);
  const double r = ratio(f_vsource);
  // Elements of this domain with sources, in the order their first source is listed.
  std::vector<ElementSources> elems;
  std::vector<int> slot;  // slot in elems of each local element, 0 none
  for (int i = 1; i <= ns; ++i) {
    const double qa = s.ss_th_value(i, 1, 1, f_vsource), qb = s.ss_th_value(i, 1, 2, f_vsource);
    if (qa < 0.0 || qb < 0.0) abort_ff("STEP: wrong sign vsource", run.it, i, qa, qb);
    int ie = 0;
    if (!dom.element_local(s.ieg_source(i), ie)) continue;
    const double q = stp.ramp_ss * ((1.0 - r) * qa + r * qb);
    stp.vsource_elem(ie) += q;
    if (slot.empty()) slot.assign(static_cast<std::size_t>(dom.nea) + 1, 0);
    int& k = slot[static_cast<std::size_t>(ie)];
    if (k == 0) {
      elems.push_back(ElementSources{ie, {}, {}});
      k = static_cast<int>(elems.size());
    }
    elems[static_cast<std::size_t>(k - 1)].sources.push_back(i);
    elems[static_cast<std::size_t>(k - 1)].inflow.push_back(q);
  }
  spread_sources(elems, ratio(f_msource));
}

void sinks() {
  SourceSinks& s = src_sink;
  advance(f_vsink, s.vsink_series, s.n_sink, 1);
  const double r = ratio(f_vsink);
  for (int i = 1; i <= s.n_sink; ++i) {
    const double qa = s.ss_th_value(i, 1, 1, f_vsink), qb = s.ss_th_value(i, 1, 2, f_vsink);
    if (qa > 0.0 || qb > 0.0) abort_ff("STEP: wrong sign vsink", run.it, i, qa, qb);
    int ie = 0;
    if (!dom.element_local(s.ieg_sink(i), ie)) continue;
    stp.vsource_elem(ie) += stp.ramp_ss * ((1.0 - r) * qa + r * qb);
  }
}

}  // namespace

void step_source_series() {
  stp.vsource_elem.fill(0.0);
  if (param.if_source != 1) return;
  stp.msource_elem.fill(0.0);
  stp.msource_share.fill(0.0);
  if (src_sink.n_source > 0) sources();
  if (src_sink.n_sink > 0) sinks();
}

}  // namespace korvel
