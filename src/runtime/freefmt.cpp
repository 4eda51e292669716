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
std::string int_text(T v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Shortest text that reads back to the same value, with a decimal point so that a real
// never looks like an integer.
template <class T>
std::string real_text(T v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string pad_left(std::string s, int w) {
  if (static_cast<int>(s.size()) < w) s.insert(0, static_cast<std::size_t>(w) - s.size(), ' ');
  return s;
}

// The decimal digits of |v| (v finite, not 0) rounded to d significant digits, halves away
// from zero, and the decimal exponent of the first digit (v = 0.ddd * 10^e).
void round_digits(double v, int d, std::string& digits, int& e) {
  // The expansion to d + 25 digits decides the rounding unless its tail is within a hair of a
  // half; then the exact expansion (at most 767 significant digits) decides.
  auto expand = [&](int extra, std::string& mant, int& ex) {
    std::vector<char> buf(static_cast<std::size_t>(d + extra) + 32);
    std::snprintf(buf.data(), buf.size(), "%.*e", d + extra - 1, std::fabs(v));
    const std::string t(buf.data());
    const std::size_t epos = t.find('e');
    mant = t.substr(0, 1) + t.substr(2, epos - 2);
    ex = std::atoi(t.c_str() + epos + 1) + 1;
  };
  std::string mant;
  expand(25, mant, e);
  std::string tail = mant.substr(static_cast<std::size_t>(d));
  const bool near_half = (tail[0] == '5' && tail.find_first_not_of('0', 1) == std::string::npos) ||
                         (tail[0] == '4' && tail.find_first_not_of('9', 1) == std::string::npos);
  if (near_half) {
    expand(800, mant, e);
    tail = mant.substr(static_cast<std::size_t>(d));
  }
  digits = mant.substr(0, static_cast<std::size_t>(d));
  if (tail[0] >= '5') {
    int k = d - 1;
    while (k >= 0 && digits[static_cast<std::size_t>(k)] == '9')
      digits[static_cast<std::size_t>(k--)] = '0';
    if (k >= 0) {
      ++digits[static_cast<std::size_t>(k)];
    } else {  // 0.999.. became 1.000..: one more place before the point
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++e;
    }
  }
}

inline bool is_sep(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n'; }

}  // namespace

std::string ff_item(int v) { return int_text(v); }
std::string ff_item(long v) { return int_text(v); }
std::string ff_item(long long v) { return int_text(v); }
std::string ff_item(unsigned v) { return int_text(v); }
std::string ff_item(unsigned long v) { return int_text(v); }
std::string ff_item(unsigned long long v) { return int_text(v); }
std::string ff_item(double v) { return real_text(v); }
std::string ff_item(float v) { return real_text(v); }
std::string ff_item(bool v) { return v ? "T" : "F"; }
std::string ff_item(std::string_view v) { return std::string(v); }

std::string fmt_int(long long v, int w) { return pad_left(int_text(v), w); }

std::string fmt_int(long long v, int w, int m) {
  if (m <= 0) return v == 0 ? std::string(static_cast<std::size_t>(w > 0 ? w : 1), ' ') : fmt_int(v, w);
  std::string digits = int_text(v < 0 ? -(v + 1) + 1ull : static_cast<unsigned long long>(v));
  if (static_cast<int>(digits.size()) < m) digits.insert(0, static_cast<std::size_t>(m) - digits.size(), '0');
  if (v < 0) digits.insert(0, 1, '-');
  return pad_left(std::move(digits), w);
}

std::string fmt_e(double v, int w, int d, ExpLetter letter) {
  if (d < 1) d = 1;
  std::string s;
  if (std::isnan(v)) {
    s = "NaN";
  } else if (std::isinf(v)) {
    const bool wide = w >= (v > 0 ? 8 : 9);
    s = v > 0 ? (wide ? "Infinity" : "Inf") : (wide ? "-Infinity" : "-Inf");
  } else {
    std::string digits(static_cast<std::size_t>(d), '0');
    int e = 0;
    if (v != 0.0) round_digits(v, d, digits, e);
    s = (v < 0.0 ? "-0." : "0.") + digits;
    const int ae = e < 0 ? -e : e;
    char ex[16];
    if (ae <= 99 || letter == ExpLetter::always)
      std::snprintf(ex, sizeof ex, "E%c%02d", e < 0 ? '-' : '+', ae);
    else
      std::snprintf(ex, sizeof ex, "%c%03d", e < 0 ? '-' : '+', ae);
    s += ex;
    if (static_cast<int>(s.size()) > w) s.erase(v < 0.0 ? 1 : 0, 1);  // the optional zero
  }
  return pad_left(std::move(s), w);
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
