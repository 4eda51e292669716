// The point sources and sinks of the step. The three series ("vsource.th",
// "vsink.th", "msource.th") advance apart, at most one record a step, and their values
// interpolated to the model time go to the element arrays of the step: the net volume source
// vsource_elem, and for the tracer phase the source concentrations msource_elem with the share
// of the inflow that carries them, msource_share.
//
// The elevation system puts the net source of an element into the rows of its nodes, in equal
// parts, so the water it brings raises the surface over the elements around those nodes. The
// layers of those elements take it where the elevation puts it: each node's part goes to the
// wet elements around the node in proportion to their areas (source_layer_flow, with the
// tracers it carries), so that the vertical velocity and the transport move the volume the
// surface gains and the tracers arrive with their water.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <algorithm>

#include "runtime/abort.hpp"
#include "runtime/exchange.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/text_series.hpp"
#include "runtime/units.hpp"
#include "state/levels_state.hpp"
#include "state/grid_state.hpp"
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
    static std::vector<double> v;  // kept: a record of the same size allocates nothing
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
  // Interpolated as ca + r (cb - ca), which keeps a value held by both records exactly: a
  // -99 of both stays -99 (no value), where (1 - r) ca + r cb may round to just above it and
  // bring the tracer in at -99.
  auto value = [&](int i) {
    const double ca = s.ss_th_value(i, m, 1, f_msource), cb = s.ss_th_value(i, m, 2, f_msource);
    return ca + r * (cb - ca);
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

// The first n entries of elems.
void spread_sources(const std::vector<ElementSources>& elems, std::size_t n, double r) {
  const int ntr = param.ntracers;
  for (std::size_t k = 0; k < n; ++k)
    for (int m = 1; m <= ntr; ++m) {
      const ElementSources& e = elems[k];
      mix_concentration(e, m, r, stp.msource_elem(m, e.ie), stp.msource_share(m, e.ie));
    }
}

void sources() {
  SourceSinks& s = src_sink;
  const int ns = s.n_source;
  advance(f_vsource, s.vsource_series, ns, 1);
  advance(f_msource, s.msource_series, ns, param.ntracers);
  const double r = ratio(f_vsource);
  // Elements of this domain with sources, in the order their first source is listed: the first
  // `used` entries of elems, which are kept between steps with their lists' room.
  static std::vector<ElementSources> elems;
  static std::vector<int> slot;  // slot in elems of each local element, 0 none
  std::size_t used = 0;
  bool slots_cleared = false;
  for (int i = 1; i <= ns; ++i) {
    const double qa = s.ss_th_value(i, 1, 1, f_vsource), qb = s.ss_th_value(i, 1, 2, f_vsource);
    if (qa < 0.0 || qb < 0.0) abort_ff("STEP: wrong sign vsource", run.it, i, qa, qb);
    int ie = 0;
    if (!dom.element_local(s.ieg_source(i), ie)) continue;
    const double q = stp.ramp_ss * ((1.0 - r) * qa + r * qb);
    stp.vsource_elem(ie) += q;
    if (!slots_cleared) {
      slot.assign(static_cast<std::size_t>(dom.nea) + 1, 0);
      slots_cleared = true;
    }
    int& k = slot[static_cast<std::size_t>(ie)];
    if (k == 0) {
      if (used == elems.size()) elems.emplace_back();
      ElementSources& e = elems[used++];
      e.ie = ie;
      e.sources.clear();
      e.inflow.clear();
      k = static_cast<int>(used);
    }
    elems[static_cast<std::size_t>(k - 1)].sources.push_back(i);
    elems[static_cast<std::size_t>(k - 1)].inflow.push_back(q);
  }
  spread_sources(elems, used, ratio(f_msource));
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

// Per node, the node's part of the net sources of its ball divided by the wet area of the ball
// [m s-1], with the valued flow and the tracer flow of that part [m s-1, tracer unit m s-1].
struct NodeLoads {
  Array1<double> flow;
  Array2<double> valued, tracer;
  std::vector<int> ball;  // the ball of one node in ascending global element order
};
NodeLoads g_loads;

// The loads of resident node i from the sources of its ball; false when it has none. Sums run
// in ascending global element order, so they have the same bits on any number of processes.
bool node_loads(int i, NodeLoads& w) {
  const int ntr = param.ntracers;
  w.ball.clear();
  bool loaded = false;
  for (int j = 1; j <= dom.nne(i); ++j) {
    const int e = dom.indel(j, i);
    if (e <= 0) continue;  // a resident node's ball is whole; nothing lies outside the domain
    w.ball.push_back(e);
    if (stp.vsource_elem(e) != 0.0) loaded = true;
  }
  if (!loaded) return false;
  std::sort(w.ball.begin(), w.ball.end(), [](int a, int b) { return dom.ielg(a) < dom.ielg(b); });
  double wet_area = 0.0, flow = 0.0;
  for (const int e : w.ball) {
    if (lev.idry_e(e) == 0) wet_area += dom.area(e);
    const double q = stp.vsource_elem(e);
    if (q == 0.0) continue;
    const double part = q / dom.i34(e);
    flow += part;
    if (q < 0.0) continue;  // a net sink takes the water of the layers
    for (int t = 1; t <= ntr; ++t) {
      const double share = stp.msource_elem(t, e) > -99.0 ? stp.msource_share(t, e) : 0.0;
      if (!(share > 0.0)) continue;
      w.valued(t, i) += part * share;
      w.tracer(t, i) += part * share * stp.msource_elem(t, e);
    }
  }
  // A node whose elements are all dry puts its part into no layer: its water raises the
  // surface of dry elements, whose tracers are not transported.
  if (!(wet_area > 0.0)) {
    for (int t = 1; t <= ntr; ++t) w.valued(t, i) = w.tracer(t, i) = 0.0;
    return false;
  }
  w.flow(i) = flow / wet_area;
  for (int t = 1; t <= ntr; ++t) {
    w.valued(t, i) /= wet_area;
    w.tracer(t, i) /= wet_area;
  }
  return true;
}

}  // namespace

// source_layer_flow of every element (ghosts from their owners), and its valued and tracer
// flows on the resident elements.
void source_layer_flows() {
  const int ntr = param.ntracers;
  NodeLoads& w = g_loads;
  if (w.flow.size() != dom.npa) {
    alloc_or_abort("STEP: allocation failure (2)", [&] {
      w.flow.resize(dom.npa);
      w.valued.resize(ntr, dom.npa);
      w.tracer.resize(ntr, dom.npa);
      w.ball.reserve(static_cast<std::size_t>(grd.mnei));
    });
  }
  w.flow.fill(0.0);
  w.valued.fill(0.0);
  w.tracer.fill(0.0);
  bool any = false;
  for (int i = 1; i <= dom.np; ++i) any = node_loads(i, w) || any;
  stp.source_layer_flow.fill(0.0);
  stp.source_valued_flow.fill(0.0);
  stp.source_tracer_flow.fill(0.0);
  if (any) {
    for (int e = 1; e <= dom.ne; ++e) {
      if (lev.idry_e(e) != 0) continue;
      const double a = dom.area(e);
      double flow = 0.0;
      for (int j = 1; j <= dom.i34(e); ++j) flow += w.flow(dom.elnode(j, e));
      stp.source_layer_flow(e) = a * flow;
      for (int t = 1; t <= ntr; ++t) {
        double v = 0.0, c = 0.0;
        for (int j = 1; j <= dom.i34(e); ++j) {
          v += w.valued(t, dom.elnode(j, e));
          c += w.tracer(t, dom.elnode(j, e));
        }
        stp.source_valued_flow(t, e) = a * v;
        stp.source_tracer_flow(t, e) = a * c;
      }
    }
  }
  exchange_e2d(stp.source_layer_flow);
}

double source_node_flow(int i) { return i <= g_loads.flow.size() ? g_loads.flow(i) : 0.0; }

void step_source_series() {
  stp.vsource_elem.fill(0.0);
  if (param.if_source != 1) return;
  stp.msource_elem.fill(0.0);
  stp.msource_share.fill(0.0);
  if (src_sink.n_source > 0) sources();
  if (src_sink.n_sink > 0) sinks();
  source_layer_flows();
}

}  // namespace korvel
