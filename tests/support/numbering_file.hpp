// The per-process numbering files "outputs/local_to_global_<rank>" read back by the tests, so
// that per-process outputs can be merged by global number.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace korvel::test {

inline std::vector<std::string> tokens(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> t;
  std::string w;
  while (in >> w) t.push_back(w);
  return t;
}

inline float as_float(const std::string& s) {
  float v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  EXPECT_TRUE(r.ec == std::errc() && r.ptr == s.data() + s.size()) << s;
  return v;
}

// One numbering file, read back.
struct Numbering {
  std::vector<int> head;                   // record 1
  std::vector<int> ielg, iplg, islg;       // local to global, 1-based positions in [1..]
  std::vector<std::vector<std::string>> nodes;     // x y depth bottom
  std::vector<std::vector<int>> elements;          // i34 and local nodes
};

inline Numbering read_numbering(const std::string& text) {
  Numbering n;
  const auto lines = lines_of(text);
  std::size_t at = 0;
  auto next = [&] { return at < lines.size() ? tokens(lines[at++]) : std::vector<std::string>{}; };
  for (const auto& t : next()) n.head.push_back(std::stoi(t));
  EXPECT_EQ(lines.at(at++), " local to global mapping:");
  for (auto* map : {&n.ielg, &n.iplg, &n.islg}) {
    const int count = std::stoi(next().at(0));
    for (int i = 1; i <= count; ++i) {
      const auto t = next();
      EXPECT_EQ(std::stoi(t.at(0)), i);
      map->push_back(std::stoi(t.at(1)));
    }
  }
  EXPECT_EQ(lines.at(at++), " Header:");
  at += 3;  // start date, output keys, vertical grid
  const auto sizes = next();
  EXPECT_EQ(std::stoi(sizes.at(0)), static_cast<int>(n.iplg.size()));
  EXPECT_EQ(std::stoi(sizes.at(1)), static_cast<int>(n.ielg.size()));
  for (std::size_t i = 0; i < n.iplg.size(); ++i) n.nodes.push_back(next());
  for (std::size_t i = 0; i < n.ielg.size(); ++i) {
    std::vector<int> e;
    for (const auto& t : next()) e.push_back(std::stoi(t));
    n.elements.push_back(e);
  }
  EXPECT_EQ(at, lines.size());
  return n;
}


}  // namespace korvel::test
