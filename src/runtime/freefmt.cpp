#include "runtime/freefmt.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <cstring>

namespace korvel {

namespace {

template <class T>
void append_int(std::string& out, T v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Shortest text that reads back to the same value, with a decimal point so that a real
// never looks like an integer.
template <class T>
void append_real(std::string& out, T v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "Infinity" : "-Infinity";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  const std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
  out += t;
  if (t.find_first_of(".eEn") == std::string_view::npos) out += ".0";
}

// Appends s right-aligned in w columns.
void append_padded(std::string& out, std::string_view s, int w) {
  if (static_cast<int>(s.size()) < w) out.append(static_cast<std::size_t>(w) - s.size(), ' ');
  out += s;
}

// The decimal digits of |v| (v finite, not 0) rounded to d significant digits, halves away
// from zero, into digits[0..d) (d <= 60), and the decimal exponent of the first digit
// (v = 0.ddd * 10^e).
void round_digits(double v, int d, char* digits, int& e) {
  // The expansion to d + 25 digits decides the rounding unless its tail is within a hair of a
  // half; then the exact expansion (at most 767 significant digits) decides. The text is
  // made in a buffer kept between calls.
  static thread_local std::vector<char> buf;
  auto expand = [&](int extra) -> std::string_view {
    const std::size_t need = static_cast<std::size_t>(d + extra) + 32;
    if (buf.size() < need) buf.resize(need);
    std::snprintf(buf.data(), buf.size(), "%.*e", d + extra - 1, std::fabs(v));
    // d.ddd...e+XX: the digits move over the point, the exponent follows.
    char* t = buf.data();
    char* epos = std::strchr(t, 'e');
    e = std::atoi(epos + 1) + 1;
    t[1] = t[0];
    return std::string_view(t + 1, static_cast<std::size_t>(epos - t - 1));
  };
  std::string_view mant = expand(25);
  auto near_half = [&](std::string_view tail) {
    const std::string_view rest = tail.substr(1);
    return (tail[0] == '5' && rest.find_first_not_of('0') == std::string_view::npos) ||
           (tail[0] == '4' && rest.find_first_not_of('9') == std::string_view::npos);
  };
  if (near_half(mant.substr(static_cast<std::size_t>(d)))) mant = expand(800);
  const char first_dropped = mant[static_cast<std::size_t>(d)];
  std::memcpy(digits, mant.data(), static_cast<std::size_t>(d));
  if (first_dropped >= '5') {
    int k = d - 1;
    while (k >= 0 && digits[k] == '9') digits[k--] = '0';
    if (k >= 0) {
      ++digits[k];
    } else {  // 0.999.. became 1.000..: one more place before the point
      std::memmove(digits + 1, digits, static_cast<std::size_t>(d - 1));
      digits[0] = '1';
      ++e;
    }
  }
}

inline bool is_sep(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n'; }

}  // namespace

void ff_append_item(std::string& out, int v) { append_int(out, v); }
void ff_append_item(std::string& out, long v) { append_int(out, v); }
void ff_append_item(std::string& out, long long v) { append_int(out, v); }
void ff_append_item(std::string& out, unsigned v) { append_int(out, v); }
void ff_append_item(std::string& out, unsigned long v) { append_int(out, v); }
void ff_append_item(std::string& out, unsigned long long v) { append_int(out, v); }
void ff_append_item(std::string& out, double v) { append_real(out, v); }
void ff_append_item(std::string& out, float v) { append_real(out, v); }
void ff_append_item(std::string& out, bool v) { out += v ? 'T' : 'F'; }
void ff_append_item(std::string& out, std::string_view v) { out += v; }

std::string ff_item(int v) { std::string s; ff_append_item(s, v); return s; }
std::string ff_item(long v) { std::string s; ff_append_item(s, v); return s; }
std::string ff_item(long long v) { std::string s; ff_append_item(s, v); return s; }
std::string ff_item(unsigned v) { std::string s; ff_append_item(s, v); return s; }
std::string ff_item(unsigned long v) { std::string s; ff_append_item(s, v); return s; }
std::string ff_item(unsigned long long v) { std::string s; ff_append_item(s, v); return s; }
std::string ff_item(double v) { std::string s; ff_append_item(s, v); return s; }
std::string ff_item(float v) { std::string s; ff_append_item(s, v); return s; }
std::string ff_item(bool v) { return v ? "T" : "F"; }
std::string ff_item(std::string_view v) { return std::string(v); }

void fmt_int_append(std::string& out, long long v, int w) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  append_padded(out, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), w);
}

std::string fmt_int(long long v, int w) {
  std::string s;
  fmt_int_append(s, v, w);
  return s;
}

std::string fmt_int(long long v, int w, int m) {
  if (m <= 0) return v == 0 ? std::string(static_cast<std::size_t>(w > 0 ? w : 1), ' ') : fmt_int(v, w);
  std::string digits;
  append_int(digits, v < 0 ? -(v + 1) + 1ull : static_cast<unsigned long long>(v));
  if (static_cast<int>(digits.size()) < m) digits.insert(0, static_cast<std::size_t>(m) - digits.size(), '0');
  if (v < 0) digits.insert(0, 1, '-');
  std::string s;
  append_padded(s, digits, w);
  return s;
}

void fmt_e_append(std::string& out, double v, int w, int d, ExpLetter letter) {
  if (d < 1) d = 1;
  char s[160];  // "-0." and at most 60 digits (more are taken as 60), the exponent
  std::size_t n = 0;
  if (std::isnan(v)) {
    append_padded(out, "NaN", w);
    return;
  }
  if (std::isinf(v)) {
    const bool wide = w >= (v > 0 ? 8 : 9);
    append_padded(out, v > 0 ? (wide ? "Infinity" : "Inf") : (wide ? "-Infinity" : "-Inf"), w);
    return;
  }
  std::string long_digits;
  char short_digits[64];
  char* digits = short_digits;
  if (d > 60) {
    long_digits.assign(static_cast<std::size_t>(d), '0');
    digits = long_digits.data();
  }
  std::memset(digits, '0', static_cast<std::size_t>(d));
  int e = 0;
  if (v != 0.0) round_digits(v, d, digits, e);
  std::string big;
  char* p = s;
  if (d > 60) {
    big.resize(static_cast<std::size_t>(d) + 16);
    p = big.data();
  }
  if (v < 0.0) p[n++] = '-';
  p[n++] = '0';
  p[n++] = '.';
  std::memcpy(p + n, digits, static_cast<std::size_t>(d));
  n += static_cast<std::size_t>(d);
  const int ae = e < 0 ? -e : e;
  if (ae <= 99 || letter == ExpLetter::always)
    n += static_cast<std::size_t>(std::snprintf(p + n, 16, "E%c%02d", e < 0 ? '-' : '+', ae));
  else
    n += static_cast<std::size_t>(std::snprintf(p + n, 16, "%c%03d", e < 0 ? '-' : '+', ae));
  std::string_view t(p, n);
  if (static_cast<int>(n) > w) {
    // The optional zero goes: "-0.d" becomes "-.d", "0.d" becomes ".d".
    if (v < 0.0) p[1] = '-';
    t = std::string_view(p + 1, n - 1);
  }
  append_padded(out, t, w);
}

std::string fmt_e(double v, int w, int d, ExpLetter letter) {
  std::string s;
  fmt_e_append(s, v, w, d, letter);
  return s;
}

std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

bool next_token(std::string_view s, std::size_t& pos, std::string_view& tok) {
  const std::size_t n = s.size();
  // Blanks around one comma make one separator; a second comma would mean a null value,
  // which the model's files never use, so it is simply skipped too.
  while (pos < n && is_sep(s[pos])) ++pos;
  if (pos >= n) return false;
  std::size_t b = pos;
  while (pos < n && !is_sep(s[pos])) ++pos;
  tok = s.substr(b, pos - b);
  return true;
}

ParseStatus parse_int(std::string_view tok, std::int64_t& out) {
  if (tok.empty()) return ParseStatus::bad;
  const char* b = tok.data();
  const char* e = b + tok.size();
  if (*b == '+') ++b;
  if (b == e || (b != tok.data() && *b == '-')) return ParseStatus::bad;  // one sign at most
  auto r = std::from_chars(b, e, out);
  if (r.ec == std::errc::result_out_of_range) return ParseStatus::out_of_range;
  if (r.ec != std::errc() || r.ptr != e) return ParseStatus::bad;
  return ParseStatus::ok;
}

ParseStatus parse_real(std::string_view tok, double& out) {
  if (tok.empty() || tok.size() > 120) return ParseStatus::bad;
  char buf[128];
  std::size_t n = 0;
  std::size_t i = 0;
  if (tok[0] == '+') i = 1;
  if (i == 1 && tok.size() > 1 && tok[1] == '-') return ParseStatus::bad;  // one sign at most
  bool digit = false;
  for (; i < tok.size(); ++i) {
    char c = tok[i];
    if (c == 'd' || c == 'D') c = 'e';
    if (c >= '0' && c <= '9') digit = true;
    // Only plain decimal text: no hexadecimal floats, no "inf" or "nan" words.
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
      return ParseStatus::bad;
    buf[n++] = c;
  }
  if (!digit) return ParseStatus::bad;
  auto r = std::from_chars(buf, buf + n, out, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) return ParseStatus::out_of_range;
  if (r.ec != std::errc() || r.ptr != buf + n) return ParseStatus::bad;
  return ParseStatus::ok;
}

std::string quote_token(std::string_view tok) {
  std::string s = "'";
  s.append(tok.substr(0, 60));
  if (tok.size() > 60) s += "...";
  s += "'";
  return s;
}

}  // namespace korvel
