#include "runtime/param_reader.hpp"

#include <climits>
#include <cstdio>
#include <string>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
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

}  // namespace

void get_param(std::string_view file, std::string_view key, int itype, int& ivarvalue,
               double& vartvalue, std::string& varsvalue, const int* ndim1, int* iarr1,
               double* arr1) {
  const std::string_view k = trim(key);
  TextReader r;
  if (!r.try_open(std::string(file)))
    parallel_abort("input error: cannot open file " + std::string(file));
  std::string_view raw;
  while (r.next_line(raw)) {
    std::string_view line = raw.substr(0, line_len);
    // Leading blanks do not count.
    std::size_t b = line.find_first_not_of(' ');
    if (b == std::string_view::npos) continue;
    line.remove_prefix(b);
    if (line[0] == '!') continue;
    const std::size_t e = line.find('=');  // positions are 0-based here
    const std::size_t x = line.find('!');
    if (x != std::string_view::npos && e != std::string_view::npos && x <= e + 1)
      parallel_abort("READ_PARAM: comments before =");
    if (e == std::string_view::npos || e == 0) continue;
    std::string_view name = line.substr(0, e);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name != k) continue;
    std::string_view value = x == std::string_view::npos ? line.substr(e + 1) : line.substr(e + 1, x - e - 1);
    std::size_t vb = value.find_first_not_of(' ');
    value = vb == std::string_view::npos ? std::string_view() : value.substr(vb);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r' || value.back() == '\t'))
      value.remove_suffix(1);
    read_value(file, key, value, itype, ivarvalue, vartvalue, varsvalue, ndim1, iarr1, arr1);
    return;
  }
  abort_ff("Failed to find parameter:", key);
}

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
