// The state reports of korvel_state_probe, merged over the processes of one run: one entry per
// field and global item ("eta2 17" -> its values as text, hexadecimal floats for reals), and
// one per scalar line ("run", "air", "wind_next", "sflux_next"). Every process that holds an
// item must report the same values; a disagreement fails the test that reads the report.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace korvel::test {

using ProbeDump = std::map<std::string, std::string>;

inline ProbeDump probe_dump(const RunResult& r, int nproc) {
  ProbeDump d;
  for (int p = 0; p < nproc; ++p) {
    char name[40];
    std::snprintf(name, sizeof name, "probe_state_%04d.txt", p);
    if (!r.has(name)) {
      ADD_FAILURE() << "no " << name << "\n" << r.out;
      continue;
    }
    for (const std::string& line : lines_of(r.file(name))) {
      std::istringstream in(line);
      std::string field, item;
      in >> field;
      const bool scalar = field == "run" || field == "air" || field == "wind_next" ||
                          field == "sflux_next";
      std::string key = field;
      if (!scalar) {
        in >> item;
        key += " " + item;
      }
      std::string rest;
      std::getline(in, rest);
      auto [it, fresh] = d.emplace(key, rest);
      if (!fresh && it->second != rest)
        ADD_FAILURE() << key << " differs between holders: " << it->second << " /" << rest;
    }
  }
  return d;
}

// The values of an entry as numbers (hexadecimal floats read back exactly).
inline std::vector<double> probe_values(const ProbeDump& d, const std::string& key) {
  std::vector<double> v;
  auto it = d.find(key);
  if (it == d.end()) {
    ADD_FAILURE() << "no entry " << key;
    return v;
  }
  std::istringstream in(it->second);
  std::string tok;
  while (in >> tok) v.push_back(std::strtod(tok.c_str(), nullptr));
  return v;
}

// Entries of `a` and `b` that differ (at most `most` of them, for a readable failure).
inline std::string probe_differences(const ProbeDump& a, const ProbeDump& b, int most = 5) {
  std::string s;
  int n = 0;
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end() || it->second != v) {
      if (n++ < most) s += k + ":" + v + " /" + (it == b.end() ? " (absent)" : it->second) + "\n";
    }
  }
  for (const auto& [k, v] : b)
    if (!a.count(k) && n++ < most) s += k + ": (absent) /" + v + "\n";
  return s;
}

}  // namespace korvel::test
