// A closed basin fed by point sources, shared by the end-to-end and the validation runs: 10 km
// by 8 km of 1 km cells, 10 m deep, 10 sigma layers, temperature 15 and salinity 30 at rest,
// transport on without density effects (barotropic) unless the case asks for them, sources of
// fresh water (salinity 0) at the temperature of the basin or at -99; the budget files of every
// step.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "test_support.hpp"

namespace korvel::test::source_basin {

using korvel::fixtures::ElemKind;

constexpr double depth = 10.0, salinity = 30.0, temperature = 15.0;

struct Source {
  int elem;     // global element
  double flow;  // [m3 s-1]: inflow positive, a sink negative
  double temp;  // temperature of an inflow (-99: the element's own)
};

struct SourceCase {
  const char* name;
  ElemKind kind;
  std::vector<Source> sources;  // sources (flow > 0) and sinks (flow < 0), in any order
  int ibcc = 1;                 // 0: the density moves the water (a buoyant river)
  int itr_met = 1;              // transport scheme
  double jitter = 0.0;          // inner nodes moved by up to this part of a cell
};
inline void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

// The net inflow of the sources and sinks [m3 s-1] and of the sources alone.
inline double net_flow(const SourceCase& c) {
  double q = 0.0;
  for (const Source& s : c.sources) q += s.flow;
  return q;
}
inline double inflow(const SourceCase& c) {
  double q = 0.0;
  for (const Source& s : c.sources) q += s.flow > 0.0 ? s.flow : 0.0;
  return q;
}

inline korvel::fixtures::GridSpec grid_spec(ElemKind kind, double jitter = 0.0) {
  korvel::fixtures::GridSpec s;
  s.nx = 10, s.ny = 8;
  s.dx = s.dy = 1000.0;
  s.kind = kind;
  s.open_sides = 0;
  s.jitter = jitter;
  s.depth = [](double, double) { return depth; };
  return s;
}

// The inputs of `steps` steps of dt seconds, with the conservation check and a restart at the
// end.
inline std::map<std::string, std::string> files(const SourceCase& c, int steps, double dt) {
  const korvel::fixtures::GridSpec spec = grid_spec(c.kind, c.jitter);
  const korvel::fixtures::Grid g = korvel::fixtures::make_grid(spec);
  auto p = korvel::fixtures::ParamFile().steps(steps, dt);
  p.set("ibcc", c.ibcc).set("itransport", 1).set("itr_met", c.itr_met).set("nramp", 0);
  p.set("if_source", 1).set("nramp_ss", 0).set("consv_check", 1);
  p.set("ic_TEM", 1).set("ic_SAL", 1).set("ihfskip", steps).set("nspool", steps);
  p.set("hotout", 1).set("hotout_write", steps);
  auto f = korvel::fixtures::case_files(p, spec);
  korvel::fixtures::VgridSigma v;
  v.nvrt = 11;
  f["vgrid.in"] = korvel::fixtures::vgrid_sigma_text(g, v);
  const auto n = static_cast<std::size_t>(g.np());
  f["temp.ic"] = korvel::fixtures::gr3_text(g, std::vector<double>(n, temperature), "t", false);
  f["salt.ic"] = korvel::fixtures::gr3_text(g, std::vector<double>(n, salinity), "s", false);
  f["fluxflag.prop"] = korvel::fixtures::prop_text(g, std::vector<double>(static_cast<std::size_t>(g.ne()), 1.0));
  if (c.itr_met >= 2) f["tvd.prop"] = f["fluxflag.prop"];
  std::ostringstream ss, vs, ms, ks;
  std::vector<const Source*> in, out;
  for (const Source& s : c.sources) (s.flow > 0.0 ? in : out).push_back(&s);
  ss << in.size() << "\n";
  for (const Source* s : in) ss << s->elem << "\n";
  ss << "\n" << out.size() << "\n";
  for (const Source* s : out) ss << s->elem << "\n";
  f["source_sink.in"] = ss.str();
  const double end = steps * dt + 86400.0;
  for (const double t : {0.0, end}) {
    vs << t;
    ms << t;
    ks << t;
    for (const Source* s : in) vs << " " << s->flow;
    for (const Source* s : in) ms << " " << s->temp;
    for (std::size_t i = 0; i < in.size(); ++i) ms << " 0";
    for (const Source* s : out) ks << " " << s->flow;
    vs << "\n";
    ms << "\n";
    ks << "\n";
  }
  f["vsource.th"] = vs.str();
  f["msource.th"] = ms.str();
  if (!out.empty()) f["vsink.th"] = ks.str();
  return f;
}

// The records of one budget file: the numbers of each line after the header.
inline std::vector<std::vector<double>> records(const std::string& text) {
  std::vector<std::vector<double>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::vector<double> v;
    for (double x = 0.0; w >> x;) v.push_back(x);
    if (!v.empty() && w.eof()) out.push_back(v);
  }
  return out;
}

// Per step: the water volume ("total.dat") and the temperature and salt totals
// ("total_TR.dat").
struct Budget {
  std::vector<double> volume, heat, salt;
};
inline Budget budget(const RunResult& r) {
  Budget b;
  for (const auto& v : records(r.file("total.dat"))) b.volume.push_back(v.at(1));
  for (const auto& v : records(r.file("total_TR.dat"))) {
    b.heat.push_back(v.at(1));
    b.salt.push_back(v.at(2));
  }
  return b;
}

}  // namespace korvel::test::source_basin
