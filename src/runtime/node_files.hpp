// Whole-grid text inputs in global numbering: node files in the layout of "hgrid.gr3" (".gr3"
// property files, "hgrid.ll", ".ic" initial conditions, "hvd.mom", ...) and element files
// (".prop").
//
// Node file: line 1 a title (passed over); line 2 the element and the node count; then one
// line per global node, the i-th for global node i whatever number it carries: the node number,
// then x, y and the values. Only the first 2 + np_global lines are read; element lines after
// them are ignored. Element file: ne_global lines without header, line i for global element i:
// the element number, then the values.
//
// Every process sees the whole file: with several processes each parses a share of the lines
// and the values are gathered on all of them (a file with any line that does not parse is
// read whole by every process, which reports the fault). A line's values are kept where the
// head of the item's ownership chain (`dom.node_local`, `dom.element_local`) names this
// process, so ghosts get their values from the file like resident items and no exchange
// follows.
//
// Reads are line-bound: a record is one line holding an item number (an integer, not used)
// and at least the number of reals the caller asks for; fields after them are ignored. A short
// or malformed line, or a file that ends early, stops the run naming the file, the line and what
// was expected. The caller's check sees every line, held or not, so a bad value stops every
// process with the same message.
//
// Single files go through read_node_file / read_element_file; files read together line by line
// (vegetation, "diffmin.gr3" with "diffmax.gr3", "hvd.mom" with "hvd.tran") open one
// GridLineFile each and interleave their reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/text_reader.hpp"
#include "state/grid_state.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

// Most reals a record line may be asked for.
inline constexpr int max_record_values = 16;

// One whole-grid text file read record by record.
class GridLineFile {
 public:
  // Opens the file as an existing file (a missing file stops the run through the input layer).
  // `item` names what a record line describes in messages ("node", "element").
  explicit GridLineFile(const std::string& path, std::string_view item = "node");

  const std::string& name() const { return in_.name(); }
  // Number of the line read last (1-based).
  std::int64_t line_number() const { return in_.line_number(); }

  // Node files: passes over the title line.
  void skip_title();
  // Node files: line 2, its element and node counts.
  void read_counts(std::int64_t& ne, std::int64_t& np);
  // Node files: title passed over and line 2 read; when `count_message` is not empty, counts
  // that differ from ne_global and np_global stop the run with it. With an empty message line 2
  // is passed over unread.
  void read_header(std::string_view count_message);

  // The next record line: an item number, then n reals (1 <= n <= max_record_values). Returns
  // the reals, valid until the next read. Records are counted from 1 for the messages.
  const double* next_record(int n);

  // The next `count` record lines (an item number and n reals each, as next_record reads
  // them), parsed by the processes together: each parses a share of the lines and the values
  // are then gathered on every process. True, with value k of record r (both from 0) in
  // out[r * n + k], when every line parses; false on every process when any line does not or
  // there is one process: the caller then reads the records one by one with next_record, which
  // reports the fault as always. The file's position does not move. Collective over the model
  // communicator when there are several processes.
  bool read_records_together(std::int64_t count, int n, std::vector<double>& out);

  // Stops the run naming the file and the line read last.
  [[noreturn]] void fail(std::string_view what) const { in_.fail(what); }

 private:
  [[noreturn]] void short_line(int found, int n) const;

  TextReader in_;
  std::string item_;
  std::int64_t record_ = 0;  // records read so far
  double values_[max_record_values] = {};
};

// True when the counts on line 2 match the grid.
inline bool counts_match_grid(std::int64_t ne, std::int64_t np) {
  return ne == grd.ne_global && np == grd.np_global;
}

// Reads a node file: header as in read_header, then node lines i = 1..np_global with `n`
// reals each (x, y and the values: n = 3 for a one-value ".gr3" file). For every line
// check(i, v) runs first; then store(local, v) where global node i is held by this process.
template <class Check, class Store>
void read_node_file(const std::string& path, std::string_view count_message, int n,
                    Check&& check, Store&& store) {
  GridLineFile f(path);
  f.read_header(count_message);
  std::vector<double> all;
  const bool together = f.read_records_together(grd.np_global, n, all);
  for (int i = 1; i <= grd.np_global; ++i) {
    const double* v =
        together ? all.data() + static_cast<std::size_t>(i - 1) * n : f.next_record(n);
    check(i, v);
    int local = 0;
    if (dom.node_local(i, local)) store(local, v);
  }
}

// Reads a node file that lists only the first np_file global nodes (np_file from line 2, at
// most np_global): node lines i = 1..np_file with `n` reals each; store(local, v) where global
// node i is held by this process. A count below 0 or above np_global stops the run naming the
// file and both counts.
template <class Store>
void read_listed_node_file(const std::string& path, int n, Store&& store) {
  GridLineFile f(path);
  f.skip_title();
  std::int64_t ne = 0, np_file = 0;
  f.read_counts(ne, np_file);
  if (np_file < 0 || np_file > grd.np_global)
    f.fail("the node count " + std::to_string(np_file) + " is outside 0.." +
           std::to_string(grd.np_global) + " (the grid's node count)");
  for (int i = 1; i <= static_cast<int>(np_file); ++i) {
    const double* v = f.next_record(n);
    int local = 0;
    if (dom.node_local(i, local)) store(local, v);
  }
}

// Reads an element file: lines i = 1..ne_global with `n` reals each after the element number.
// check(i, v) runs on every line, store(local, v) where global element i is held here.
template <class Check, class Store>
void read_element_file(const std::string& path, int n, Check&& check, Store&& store) {
  GridLineFile f(path, "element");
  std::vector<double> all;
  const bool together = f.read_records_together(grd.ne_global, n, all);
  for (int i = 1; i <= grd.ne_global; ++i) {
    const double* v =
        together ? all.data() + static_cast<std::size_t>(i - 1) * n : f.next_record(n);
    check(i, v);
    int local = 0;
    if (dom.element_local(i, local)) store(local, v);
  }
}

// A check that accepts every line.
inline constexpr auto accept_any = [](int, const double*) {};

}  // namespace korvel
