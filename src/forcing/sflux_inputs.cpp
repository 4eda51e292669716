/*
 * Turns the settings text into an SfluxInputs and hands each consumer its share. Lexer cuts the
 * text into tokens, read_sflux_inputs takes them as key, "=" and value and stores each value
 * through the table from keys_of, and sflux_inputs_file does this once per run, guarded by
 * sflux.inputs_done. configure_sflux_consumer triggers that read, copies the settings into the
 * consumer's two records, logs them on process 0 and only then calls get_dataset_info, which
 * depends on the copied name, flag and weight. Errors in the text stop the run, mostly with file
 * name and line number.
 */
#include "forcing/sflux_inputs.hpp"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <variant>
#include <vector>

#include "forcing/sflux_datasets.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/input_file.hpp"
#include "runtime/units.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"

namespace korvel {

namespace {

const std::string inputs_path = "sflux/sflux_inputs.txt";
// Kept in lower case because find_group compares it with the lowered name from the file; the key
// names in keys_of follow the same rule.
const std::string group_name = "sflux_inputs";

std::string lower(std::string_view s) {
  std::string r(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold.
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Where a key's value goes; `weight` marks the relative weights (not negative).
struct Key {
  const char* name;
  // The pointer type held here decides what the parser accepts: a quoted text for a string, a
  // finite number for a double, a logical for a bool.
  std::variant<std::string*, double*, bool*> target;
  bool weight = false;
};

// The table points into `in`, so it must not outlive that object. A new setting needs a line here,
// or its key is refused as unknown.
std::vector<Key> keys_of(SfluxInputs& in) {
  return {{"air_1_file", &in.air_1_file},
          {"air_2_file", &in.air_2_file},
          {"air_1_relative_weight", &in.air_1_relative_weight, true},
          {"air_2_relative_weight", &in.air_2_relative_weight, true},
          {"air_1_max_window_hours", &in.air_1_max_window_hours},
          {"air_2_max_window_hours", &in.air_2_max_window_hours},
          {"air_1_fail_if_missing", &in.air_1_fail_if_missing},
          {"air_2_fail_if_missing", &in.air_2_fail_if_missing},
          {"uwind_name", &in.uwind_name},
          {"vwind_name", &in.vwind_name},
          {"prmsl_name", &in.prmsl_name},
          {"stmp_name", &in.stmp_name},
          {"spfh_name", &in.spfh_name},
          {"rad_1_file", &in.rad_1_file},
          {"rad_2_file", &in.rad_2_file},
          {"rad_1_relative_weight", &in.rad_1_relative_weight, true},
          {"rad_2_relative_weight", &in.rad_2_relative_weight, true},
          {"rad_1_max_window_hours", &in.rad_1_max_window_hours},
          {"rad_2_max_window_hours", &in.rad_2_max_window_hours},
          {"rad_1_fail_if_missing", &in.rad_1_fail_if_missing},
          {"rad_2_fail_if_missing", &in.rad_2_fail_if_missing},
          {"dlwrf_name", &in.dlwrf_name},
          {"dswrf_name", &in.dswrf_name},
          {"prc_1_file", &in.prc_1_file},
          {"prc_2_file", &in.prc_2_file},
          {"prc_1_relative_weight", &in.prc_1_relative_weight, true},
          {"prc_2_relative_weight", &in.prc_2_relative_weight, true},
          {"prc_1_max_window_hours", &in.prc_1_max_window_hours},
          {"prc_2_max_window_hours", &in.prc_2_max_window_hours},
          {"prc_1_fail_if_missing", &in.prc_1_fail_if_missing},
          {"prc_2_fail_if_missing", &in.prc_2_fail_if_missing},
          {"prate_name", &in.prate_name}};
}

// One token of the group: a name or plain value, a quoted text, "=", or the closing "/".
struct Token {
  enum Kind { word, text, equals, slash, end } kind = end;
  // For a text this is the content without its outer quotes, so only `kind` tells 'T' from a bare
  // T.
  std::string value;
  int line = 0;
};

// Splits a settings text into tokens, comments and separators dropped.
class Lexer {
 public:
  // Both arguments are held by reference and must outlive the lexer.
  Lexer(const std::string& file, const std::string& text) : file_(file), t_(text) {}

  [[noreturn]] void fail(int line, const std::string& what) const {
    abort_ff(file_ + ", line " + std::to_string(line) + ":", what);
  }

  // Moves to the line after "&" + group name; false when there is none.
  bool find_group() {
    while (pos_ < t_.size()) {
      std::size_t eol = t_.find('\n', pos_);
      if (eol == std::string::npos) eol = t_.size();
      // Leading blanks before "&" are allowed. A commented-out group is passed over, since its
      // line then starts with "!".
      const std::string_view l = trim(std::string_view(t_).substr(pos_, eol - pos_));
      if (!l.empty() && l[0] == '&') {
        std::size_t k = 1;
        while (k < l.size() && (std::isalnum(static_cast<unsigned char>(l[k])) || l[k] == '_')) ++k;
        // The whole name is compared, so a group whose name merely begins with sflux_inputs does
        // not match.
        if (lower(l.substr(1, k - 1)) == group_name) {
          // The position moves past the trimmed blanks and the name: for two blanks and
          // "&SFLUX_INPUTS" that is 2 + 13 = 15 characters. The rest of the line stays to be read,
          // so keys may follow on it. The subtraction works because the trimmed view still points
          // into t_.
          pos_ += (l.data() - (t_.data() + pos_)) + k;
          return true;
        }
      }
      pos_ = eol + 1;
      ++line_;
    }
    return false;
  }

  // Commas and line ends are plain separators, so they may be left out, doubled or trailing. Once
  // the text is used up, each further call gives `end` again.
  Token next() {
    for (;;) {
      if (pos_ >= t_.size()) return {Token::end, "", line_};
      const char c = t_[pos_];
      if (c == '\n') {
        // Each line end passed between tokens is counted here; a comment stops before its newline
        // so that this branch sees it.
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
        ++pos_;
      } else if (c == '!') {
        while (pos_ < t_.size() && t_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
    const char c = t_[pos_];
    if (c == '=') return ++pos_, Token{Token::equals, "=", line_};
    if (c == '/') return ++pos_, Token{Token::slash, "/", line_};
    if (c == '\'' || c == '"') {
      // A quote inside is written twice.
      const int start_line = line_;
      std::string s;
      ++pos_;
      for (;;) {
        // A text may not run over a line end, so a forgotten quote is reported on its own line
        // instead of swallowing the keys that follow.
        if (pos_ >= t_.size() || t_[pos_] == '\n') fail(start_line, "a text without its closing quote");
        if (t_[pos_] == c) {
          // 'a''b' yields a'b: the pair adds one quote and the text goes on. The other kind of
          // quote is an ordinary character here.
          if (pos_ + 1 < t_.size() && t_[pos_ + 1] == c) {
            s += c;
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        s += t_[pos_++];
      }
      return {Token::text, s, start_line};
    }
    // The branches above have dealt with each character that ends a word, so a word has at least
    // one character and the lexer moves on. An unquoted value stops at "/", which then closes the
    // group; a path therefore needs quotes.
    const std::size_t b = pos_;
    while (pos_ < t_.size() && std::string_view(" \t,\r\n=/!'\"").find(t_[pos_]) == std::string_view::npos)
      ++pos_;
    return {Token::word, t_.substr(b, pos_ - b), line_};
  }

 private:
  const std::string& file_;
  const std::string& t_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

bool parse_logical(std::string_view v, bool& out) {
  std::string s = lower(v);
  // One dot is dropped at each end, independently of the other, so ".TRUE.", "T" and ".t" are all
  // accepted. `out` is written only when the value is recognised.
  if (!s.empty() && s.front() == '.') s.erase(0, 1);
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "t" || s == "true") return out = true, true;
  if (s == "f" || s == "false") return out = false, true;
  return false;
}

// One settings line of a block: the name in a field of 23, "= " and the value.
std::string setting_line(const char* name, const std::string& value) {
  std::string s = "  ";
  s += name;
  // Two blanks and the 23-character field make 25. A name such as air_1_max_window_hours has 22
  // characters and gets one blank before "="; a longer name would be kept whole.
  if (s.size() < 25) s.resize(25, ' ');
  return s + "= " + value;
}

}  // namespace

void read_sflux_inputs(const std::string& file, const std::string& text, SfluxInputs& in) {
  Lexer lx(file, text);
  if (!lx.find_group()) abort_ff(file + ": no group &SFLUX_INPUTS");
  std::vector<Key> keys = keys_of(in);
  for (;;) {
    // Each turn takes one key, its "=" and one value. A key given twice is not an error: the later
    // value replaces the earlier one.
    Token k = lx.next();
    if (k.kind == Token::slash) return;
    if (k.kind == Token::end) abort_ff(file + ": the group &SFLUX_INPUTS has no closing /");
    if (k.kind != Token::word) lx.fail(k.line, "a key was expected, found " + quote_token(k.value));
    const std::string name = lower(k.value);
    Key* key = nullptr;
    for (Key& c : keys)
      if (name == c.name) key = &c;
    if (key == nullptr) lx.fail(k.line, "unknown key " + quote_token(k.value));
    if (lx.next().kind != Token::equals) lx.fail(k.line, "no = after the key " + quote_token(k.value));
    const Token v = lx.next();
    const std::string what = "the value " + quote_token(v.value) + " of " + k.value;
    if (v.kind != Token::word && v.kind != Token::text) lx.fail(v.line, "no value for the key " + k.value);
    if (auto* s = std::get_if<std::string*>(&key->target)) {
      if (v.kind != Token::text) lx.fail(v.line, what + " is not a quoted text");
      const std::string_view t = trim(v.value);
      // The length is measured after trimming, so blanks around the name do not count; a text of
      // blanks alone is refused as empty.
      if (t.size() > static_cast<std::size_t>(sflux_name_len))
        lx.fail(v.line, "the value of " + k.value + " has " + std::to_string(t.size()) +
                            " characters; at most " + std::to_string(sflux_name_len) + " are allowed");
      if (t.empty()) lx.fail(v.line, "the value of " + k.value + " is empty");
      **s = std::string(t);
    } else if (auto* b = std::get_if<bool*>(&key->target)) {
      // The kind is tested first, so a quoted 'T' is refused.
      if (v.kind != Token::word || !parse_logical(v.value, **b))
        lx.fail(v.line, what + " is not a logical (T or F)");
    } else {
      double x = 0.0;
      double* d = std::get<double*>(key->target);
      // The number goes into a local first and reaches the settings only after the tests for form,
      // finiteness and sign.
      if (v.kind != Token::word || parse_real(v.value, x) != ParseStatus::ok || !std::isfinite(x))
        lx.fail(v.line, what + " is not a real number");
      if (key->weight && x < 0.0) lx.fail(v.line, what + " is negative");
      *d = x;
    }
  }
}

double sflux_start_frac_jdate() {
  const std::pair<const char*, double> start[] = {
      {"start_year", param.start_year},   {"start_month", param.start_month},
      {"start_day", param.start_day},     {"start_hour", param.start_hour},
      {"utc_start", param.utc_start}};
  for (const auto& [name, value] : start)
    if (value < -9000.0)
      parallel_abort(std::string("sflux_inputs_file: you must supply a value for ") + name);
  const int jdn = julian_day_number(param.start_year, param.start_month, param.start_day);
  // The day number stands for 0 h of its date, as it does for base_date in get_file_times, so
  // model and file times can be compared directly. For 2000-01-01 with start_hour 12 and utc_start
  // 0 the result is 2451545.5.
  return jdn + (param.utc_start + param.start_hour) / 24.0;
}

void sflux_inputs_file() {
  if (sflux.inputs_done) return;
  std::error_code ec;
  if (!std::filesystem::exists(inputs_path, ec))
    parallel_abort("you must have sflux_inputs_file!");
  const auto text = input_text(inputs_path, "you must have sflux_inputs_file!");
  read_sflux_inputs(inputs_path, *text, sflux.inputs);
  sflux.start_frac_jdate = sflux_start_frac_jdate();
  // Set last, after both the settings and the start day are in place, since later callers rely on
  // them without checking.
  sflux.inputs_done = true;
}

void configure_sflux_consumer(SfluxConsumer c) {
  sflux_inputs_file();
  const SfluxInputs& in = sflux.inputs;
  struct Source {
    const std::string* file;
    double window, weight;
    bool fail;
  };
  // The air records are the starting choice; the rad and prc cases replace both pointers.
  sflux_dataset* d[2] = {&sflux.air_1, &sflux.air_2};
  Source src[2] = {};
  const char* header = nullptr;
  const char* prefix = nullptr;
  // The variable names are gathered for the log block only; they are not copied into the records.
  std::vector<std::pair<const char*, const std::string*>> names;
  switch (c) {
    case SfluxConsumer::air:
      src[0] = {&in.air_1_file, in.air_1_max_window_hours, in.air_1_relative_weight, in.air_1_fail_if_missing};
      src[1] = {&in.air_2_file, in.air_2_max_window_hours, in.air_2_relative_weight, in.air_2_fail_if_missing};
      header = "get_wind: sflux_inputs";
      prefix = "air";
      names = {{"uwind_name", &in.uwind_name}, {"vwind_name", &in.vwind_name},
               {"prmsl_name", &in.prmsl_name}, {"stmp_name", &in.stmp_name},
               {"spfh_name", &in.spfh_name}};
      break;
    case SfluxConsumer::rad:
      d[0] = &sflux.rad_1, d[1] = &sflux.rad_2;
      src[0] = {&in.rad_1_file, in.rad_1_max_window_hours, in.rad_1_relative_weight, in.rad_1_fail_if_missing};
      src[1] = {&in.rad_2_file, in.rad_2_max_window_hours, in.rad_2_relative_weight, in.rad_2_fail_if_missing};
      header = "get_rad:  sflux_inputs";
      prefix = "rad";
      names = {{"dlwrf_name", &in.dlwrf_name}, {"dswrf_name", &in.dswrf_name}};
      break;
    case SfluxConsumer::prc:
      d[0] = &sflux.prc_1, d[1] = &sflux.prc_2;
      src[0] = {&in.prc_1_file, in.prc_1_max_window_hours, in.prc_1_relative_weight, in.prc_1_fail_if_missing};
      src[1] = {&in.prc_2_file, in.prc_2_max_window_hours, in.prc_2_relative_weight, in.prc_2_fail_if_missing};
      header = "get_precip_flux:  sflux_inputs";
      prefix = "prc";
      names = {{"prate_name", &in.prate_name}};
      break;
  }
  // This must come before get_dataset_info, which builds the file names from `name`, stops on
  // fail_if_missing and uses relative_weight to pick the points in use.
  for (int k = 0; k < 2; ++k) {
    d[k]->name = *src[k].file;
    d[k]->max_window_hours = src[k].window;
    d[k]->fail_if_missing = src[k].fail;
    d[k]->relative_weight = src[k].weight;
  }
  if (par.myrank == 0) {
    mirror_line("");
    mirror_line(header);
    mirror_line(setting_line("start_year", ff_item(param.start_year)));
    mirror_line(setting_line("start_month", ff_item(param.start_month)));
    mirror_line(setting_line("start_day", ff_item(param.start_day)));
    mirror_line(setting_line("start_hour", ff_item(param.start_hour)));
    mirror_line(setting_line("utc_start", ff_item(param.utc_start)));
    mirror_line(setting_line("start_frac_jdate", ff_item(sflux.start_frac_jdate)));
    for (int k = 0; k < 2; ++k) {
      const std::string p = std::string(prefix) + "_" + std::to_string(k + 1);
      mirror_line(setting_line((p + "_file").c_str(), *src[k].file));
      mirror_line(setting_line((p + "_max_window_hours").c_str(), ff_item(src[k].window)));
      mirror_line(setting_line((p + "_fail_if_missing").c_str(), ff_item(src[k].fail)));
      mirror_line(setting_line((p + "_relative_weight").c_str(), ff_item(src[k].weight)));
    }
    for (const auto& [name, value] : names) mirror_line(setting_line(name, *value));
  }
  // These calls stand outside the process 0 block because they contain collective steps; all
  // processes must reach them in the same order. The flag on the second call limits its checked
  // points to where it can contribute to the blend.
  get_dataset_info(*d[0]);
  get_dataset_info(*d[1], true);
}

}  // namespace korvel
