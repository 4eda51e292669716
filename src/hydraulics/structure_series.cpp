/*
 * Replays text time series into the structure table: each file is parsed whole into memory and
 * then walked with a cursor that behaves like a file position. Opening leaves the cursor just
 * before the record in force at the start time; an update moves it on, applies one record and
 * notes when the next is due. Both read one record too far and then step back twice, so the cursor
 * and its end marker must change together. A series must be opened before its first due update.
 */
#include "hydraulics/structure_series.hpp"

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "hydraulics/hydraulic_structures.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/text_reader.hpp"
#include "state/structure_state.hpp"

namespace korvel {

namespace {

// Unit number of an open series: 3000 + the structure index.
constexpr int series_unit_base = 3000;

// The values after time and flag of each type, in file order; true marks an integer (count).
std::vector<bool> record_layout(int type_code) {
  // The order must match the positions apply_record reads: a weir_culvert has ten values, the
  // first five for the weir and the last five for its child.
  switch (type_code) {
    case structure_transfer:
      return {false};
    case structure_weir:
    case structure_culvert:
      return {true, false, false, false, false};
    case structure_orifice:
    case structure_radial:
    case structure_radial_relheight:
      return {true, false, false, false, false, false};
    case structure_weir_culvert:
      return {true, false, false, false, false, true, false, false, false, false};
    default:
      return {};  // an unknown type stops the run when a record is applied
  }
}

// Cuts the next token off the front of `rest`, so successive calls walk along the line; a line
// that runs out stops the run with `what` in the message.
std::string_view next_value(const TextReader& in, std::string_view& rest, const char* what) {
  std::size_t p = 0;
  std::string_view tok;
  if (!next_token(rest, p, tok)) in.fail(std::string("too few values in the record, expected ") + what);
  rest.remove_prefix(p);
  return tok;
}

// Parses in 64 bits first, so a value such as 3000000000 is refused instead of being narrowed to a
// wrong int.
int parse_int32(const TextReader& in, std::string_view tok, const char* what) {
  std::int64_t x = 0;
  if (parse_int(tok, x) != ParseStatus::ok || x < INT_MIN || x > INT_MAX)
    in.fail(std::string("expected ") + what + " (an integer), found " + quote_token(tok));
  return static_cast<int>(x);
}

// Refuses infinities and NaN; a NaN time would pass the order check in parse_series, because
// comparing with it gives false.
double parse_finite(const TextReader& in, std::string_view tok, const char* what) {
  double x = 0.0;
  if (parse_real(tok, x) != ParseStatus::ok || !std::isfinite(x))
    in.fail(std::string("expected ") + what + " (a real number), found " + quote_token(tok));
  return x;
}

// Reads the whole series of structure b: one record per non-blank line.
void parse_series(const htblock_type& b, StructureSeries& s) {
  s = StructureSeries();
  s.file = structure_name(b.name) + ".th";
  TextReader in(s.file);
  const std::vector<bool> layout = record_layout(b.type_code);
  std::string_view line;
  while (in.next_line(line)) {
    std::size_t p = 0;
    std::string_view probe;
    // The probe advances its own offset and leaves `line` whole, so the time is still the first
    // token taken below.
    if (!next_token(line, p, probe)) continue;  // a blank line
    StructureRecord r;
    r.time = parse_finite(in, next_value(in, line, "the time"), "the time");
    r.installed = parse_int32(in, next_value(in, line, "the installed flag"), "the installed flag");
    r.values.reserve(layout.size());
    for (const bool is_int : layout) {
      const std::string_view tok = next_value(in, line, is_int ? "a count" : "a value");
      r.values.push_back(is_int ? parse_int32(in, tok, "a count") : parse_finite(in, tok, "a value"));
    }
    // Equal times pass. The searches read on past times equal to the model time, so the last of
    // several equal records wins.
    if (!s.records.empty() && r.time < s.records.back().time)
      in.fail("times must not decrease: " + ff_item(r.time) + " after " +
              ff_item(s.records.back().time));
    alloc_or_abort("open_structure_time_files: series allocation failure",
                   [&] { s.records.push_back(std::move(r)); });
  }
  // With at least one record, stepping back twice after a search leaves a record to read, which
  // update_structures_from_th relies on.
  if (s.records.empty()) in.fail("the structure time series holds no record");
}

// The file position of a series: a read takes the next record or meets the end; a step back
// from the end returns before the end, otherwise before the previous record (never before the
// first).
const StructureRecord* read_record(StructureSeries& s) {
  if (s.pos >= static_cast<int>(s.records.size())) {
    s.at_end = true;
    return nullptr;
  }
  return &s.records[static_cast<std::size_t>(s.pos++)];
}

void step_back(StructureSeries& s) {
  if (s.at_end) {
    s.at_end = false;
    return;
  }
  if (s.pos > 0) --s.pos;
}

void apply_record(htblock_type& b, const StructureRecord& r) {
  const std::vector<double>& v = r.values;
  switch (b.type_code) {
    case structure_transfer:
      b.flow = v[0];
      break;
    case structure_weir:
    case structure_culvert:
    case structure_orifice:
    case structure_radial:
    case structure_radial_relheight:
    case structure_weir_culvert:
      b.count = static_cast<int>(v[0]);
      b.frac_pos = v[1];
      b.frac_neg = v[2];
      b.elev = v[3];
      b.width = v[4];
      if (b.type_code == structure_weir_culvert) {
        htblock_type& c = b.child ? *b.child : b.child.create();
        c.count = static_cast<int>(v[5]);
        c.frac_pos = v[6];
        c.frac_neg = v[7];
        c.elev = v[8];
        c.width = v[9];
      } else if (v.size() > 5) {
        // Reached by the orifice and the two radial types, which have six values; a weir or
        // culvert keeps the height it already has.
        b.height = v[5];
      }
      break;
    default:
      abort_ff("Structure type code not recognized for hydraulic structure", b.name);
  }
  b.installed = r.installed != 0;
}

}  // namespace

void open_structure_time_files(double t0) {
  StructureTable& h = hyd;
  if (h.nhtblocks < 1) return;
  alloc_or_abort("open_structure_time_files: series allocation failure",
                 [&] { h.th_series.resize(h.nhtblocks); });
  for (int i = 1; i <= h.nhtblocks; ++i) {
    htblock_type& b = h.htblocks(i);
    if (b.th_unit == -1 || !b.on_rank) continue;
    b.th_unit = series_unit_base + i;
    StructureSeries& s = h.th_series(i);
    parse_series(b, s);
    if (t0 >= 0.0) {
      while (const StructureRecord* r = read_record(s))
        if (r->time > t0) break;
    }
    // With times 0, 10, 20 and t0 = 12 the search stops after reading 20 (pos 3); two steps give
    // pos 1, so the next read is the record of time 10. With t0 = 25 the first step just clears
    // at_end and the second gives pos 2, the record of time 20.
    step_back(s);
    step_back(s);
    b.th_next_time = t0;
  }
}

void update_structures_from_th(double t) {
  StructureTable& h = hyd;
  for (int i = 1; i <= h.nhtblocks; ++i) {
    htblock_type& b = h.htblocks(i);
    if (b.th_unit == -1 || !b.on_rank || t < b.th_next_time) continue;
    if (b.th_unit == 0 || h.th_series.empty())
      abort_ff("update_structures_from_th: the series of structure", i, "was never opened");
    StructureSeries& s = h.th_series(i);
    // Stays 0 when t is negative, so the next change waits until model time 0.
    double next = 0.0;
    if (t >= 0.0) {
      for (;;) {
        const StructureRecord* r = read_record(s);
        if (r == nullptr) {
          next = std::numeric_limits<double>::max();
          break;
        }
        next = r->time;
        if (next > t) break;
      }
    }
    step_back(s);
    step_back(s);
    b.th_next_time = next;
    // This read leaves the cursor just behind the applied record, so the next search begins with
    // its successor.
    const StructureRecord* r = read_record(s);
    if (r == nullptr)  // cannot happen: an opened series holds a record behind the cursor
      abort_ff("update_structures_from_th: no record left in", s.file);
    apply_record(b, *r);
  }
}

}  // namespace korvel
