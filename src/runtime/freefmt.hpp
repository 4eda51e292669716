// Free-format (list-directed) text: the one place that decides how values are written to
// log lines and messages, and how whitespace- or comma-separated values are read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace korvel {

// One value written in free format.
std::string ff_item(int v);
std::string ff_item(long v);
std::string ff_item(long long v);
std::string ff_item(unsigned v);
std::string ff_item(unsigned long v);
std::string ff_item(unsigned long long v);
std::string ff_item(double v);
std::string ff_item(float v);
std::string ff_item(bool v);
std::string ff_item(std::string_view v);
inline std::string ff_item(const char* v) { return ff_item(std::string_view(v)); }
inline std::string ff_item(const std::string& v) { return ff_item(std::string_view(v)); }

// One value appended to `out` in free format (the text of ff_item); nothing is allocated once
// `out` has the room.
void ff_append_item(std::string& out, int v);
void ff_append_item(std::string& out, long v);
void ff_append_item(std::string& out, long long v);
void ff_append_item(std::string& out, unsigned v);
void ff_append_item(std::string& out, unsigned long v);
void ff_append_item(std::string& out, unsigned long long v);
void ff_append_item(std::string& out, double v);
void ff_append_item(std::string& out, float v);
void ff_append_item(std::string& out, bool v);
void ff_append_item(std::string& out, std::string_view v);
inline void ff_append_item(std::string& out, const char* v) { ff_append_item(out, std::string_view(v)); }
inline void ff_append_item(std::string& out, const std::string& v) {
  ff_append_item(out, std::string_view(v));
}

// A free-format record: one leading blank, then the items separated by one blank.
template <class... A>
std::string ff(const A&... items) {
  std::string s;
  ((s += ' ', ff_append_item(s, items)), ...);
  return s;
}
// The same record appended to `out`.
template <class... A>
void ff_append(std::string& out, const A&... items) {
  ((out += ' ', ff_append_item(out, items)), ...);
}

// Fixed-layout fields of formatted records. A value that does not fit widens its field rather
// than turning into asterisks, so no written value is lost.
// Iw: an integer right-aligned in a field of at least w characters.
std::string fmt_int(long long v, int w);
// Iw.m: the same with at least m digits (leading zeros); with m = 0 a zero is all blanks.
std::string fmt_int(long long v, int w, int m);
// Ew.d: "0." and d digits (the exact value rounded, halves away from zero), "E", the
// exponent's sign and two digits, right-aligned in w: fmt_e(1.234567, 12, 6) = "0.123457E+01".
// A three-digit exponent keeps the "E" (ExpLetter::always) or takes its place
// (ExpLetter::two_digits, "0.1000-100"). The leading zero is dropped when only that makes the
// value fit. Non-finite values are "NaN", "Infinity" and "-Infinity" right-aligned (or "Inf"
// and "-Inf" in narrow fields).
enum class ExpLetter { always, two_digits };
std::string fmt_e(double v, int w, int d, ExpLetter letter = ExpLetter::always);
// fmt_int(v, w) and fmt_e appended to `out` (no allocation once out has the room, for d up
// to 60).
void fmt_int_append(std::string& out, long long v, int w);
void fmt_e_append(std::string& out, double v, int w, int d, ExpLetter letter = ExpLetter::always);

// A token as input-error messages show it: in single quotes, cut after 60 characters ("...").
std::string quote_token(std::string_view tok);

// Trims blanks (and tabs, carriage returns) from both ends.
std::string_view trim(std::string_view s);

// Results of parsing one free-format value.
enum class ParseStatus { ok, bad, out_of_range };

// Parses one integer token (optional sign, digits only).
ParseStatus parse_int(std::string_view tok, std::int64_t& out);
// Parses one real token; the exponent may be introduced by E or D in either case.
ParseStatus parse_real(std::string_view tok, double& out);

// Splits the next free-format value off `s` (blank, tab or comma separated). Returns false when
// only separators remain. `pos` advances past the value.
bool next_token(std::string_view s, std::size_t& pos, std::string_view& tok);

}  // namespace korvel
