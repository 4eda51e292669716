#include "runtime/param_reader.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/input_file.hpp"
#include "runtime/text_reader.hpp"

namespace korvel {

namespace {

constexpr std::size_t line_len = 300;
constexpr int max_ndim1 = 10000;

void read_value(std::string_view file, std::string_view key, std::string_view value, int itype,
                int& ivarvalue, double& vartvalue, std::string& varsvalue, const int* ndim1,
                int* iarr1, double* arr1) {
  const std::string where = std::string(file) + ", key " + std::string(trim(key));
  switch (itype) {
    case param_text: {
      std::string s(value.substr(0, 2));
      s.resize(2, ' ');
      varsvalue = s;
      return;
    }
    case param_int:
      read_ints(value, &ivarvalue, 1, where);
      return;
    case param_real:
      read_reals(value, &vartvalue, 1, where);
      return;
    default:
      break;
  }
  if (!ndim1) parallel_abort("get_param: ndim1 not found");
  if (*ndim1 > max_ndim1) parallel_abort("get_param: ndim1>10000");
  if (itype == param_int_array) {
    if (!iarr1) parallel_abort("get_param: iarr1 not found");
    if (*ndim1 > 0) read_ints(value, iarr1, *ndim1, where);
    return;
  }
  if (itype == param_real_array) {
    if (!arr1) parallel_abort("get_param: arr1 not found");
    if (*ndim1 > 0) read_reals(value, arr1, *ndim1, where);
    return;
  }
  abort_ff("get_param: unknown type:", itype);
}

// One line of the file that a search looks at (blank and comment lines are left out), in file
// order: its name and value, or the fault that stops any search that reaches it.
struct ParamLine {
  bool comment_before_equals = false;
  std::string name;
  std::string value;
  int line = 0;  // from 1
};

// The keys that get_param was asked for since the last reset_param_lookups.
std::set<std::string, std::less<>>& looked_up() {
  static std::set<std::string, std::less<>> keys;
  return keys;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The lines of a file, parsed once. A tab counts as a blank; the first 300 characters of a
// line are used.
std::vector<ParamLine> parse_param_text(std::string_view text) {
  std::vector<ParamLine> out;
  std::size_t pos = 0;
  std::string line;
  int number = 0;
  while (pos < text.size()) {
    ++number;
    std::size_t e = text.find('\n', pos);
    if (e == std::string_view::npos) e = text.size();
    std::string_view raw = text.substr(pos, e - pos);
    pos = e + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    line.assign(raw.substr(0, line_len));
    for (char& c : line)
      if (c == '\t') c = ' ';
    // Leading blanks do not count.
    const std::size_t b = line.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    std::string_view l = std::string_view(line).substr(b);
    if (l[0] == '!') continue;
    const std::size_t eq = l.find('=');  // positions are 0-based here
    const std::size_t x = l.find('!');
    ParamLine p;
    p.line = number;
    if (x != std::string_view::npos && eq != std::string_view::npos && x <= eq + 1) {
      p.comment_before_equals = true;
      out.push_back(std::move(p));
      continue;
    }
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view name = l.substr(0, eq);
    while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
    std::string_view value =
        x == std::string_view::npos ? l.substr(eq + 1) : l.substr(eq + 1, x - eq - 1);
    const std::size_t vb = value.find_first_not_of(' ');
    value = vb == std::string_view::npos ? std::string_view() : value.substr(vb);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    p.name = name;
    p.value = value;
    out.push_back(std::move(p));
  }
  return out;
}

// The parsed lines of the text last looked at: a text that an InputHold keeps is parsed once.
struct ParsedParams {
  std::shared_ptr<const std::string> text;
  std::vector<ParamLine> lines;
};

const std::vector<ParamLine>& param_lines(std::string_view file) {
  static ParsedParams last;
  const std::string path(file);
  std::shared_ptr<const std::string> text =
      input_text(path, "input error: cannot open file " + path);
  if (text != last.text) {
    last.lines = parse_param_text(*text);
    last.text = std::move(text);
  }
  return last.lines;
}

}  // namespace

void get_param(std::string_view file, std::string_view key, int itype, int& ivarvalue,
               double& vartvalue, std::string& varsvalue, const int* ndim1, int* iarr1,
               double* arr1) {
  const std::string_view k = trim(key);
  if (looked_up().find(k) == looked_up().end()) looked_up().emplace(k);
  // The first line that names the key wins; a faulty line before it stops the search.
  for (const ParamLine& p : param_lines(file)) {
    if (p.comment_before_equals) parallel_abort("READ_PARAM: comments before =");
    if (p.name != k) continue;
    read_value(file, key, p.value, itype, ivarvalue, vartvalue, varsvalue, ndim1, iarr1, arr1);
    return;
  }
  abort_ff("Failed to find parameter:", key);
}

std::vector<ParamName> param_names_not_looked_up(std::string_view file) {
  std::vector<ParamName> out;
  std::set<std::string, std::less<>> seen;
  for (const ParamLine& p : param_lines(file)) {
    if (p.name.empty() || !seen.insert(p.name).second) continue;
    if (looked_up().find(p.name) == looked_up().end()) out.push_back({p.name, p.line});
  }
  return out;
}

void reset_param_lookups() { looked_up().clear(); }

int get_param_int(std::string_view file, std::string_view key) {
  int i = 0;
  double r = 0;
  std::string s;
  get_param(file, key, param_int, i, r, s);
  return i;
}

double get_param_real(std::string_view file, std::string_view key) {
  int i = 0;
  double r = 0;
  std::string s;
  get_param(file, key, param_real, i, r, s);
  return r;
}

std::string get_param_text(std::string_view file, std::string_view key) {
  int i = 0;
  double r = 0;
  std::string s;
  get_param(file, key, param_text, i, r, s);
  return s;
}

}  // namespace korvel
