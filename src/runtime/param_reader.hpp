// Reader of named settings in "param.in"-style files ("name = value ! comment"). A tab counts
// as a blank and a leading byte-order mark is skipped. Every call searches the file from its
// first line; while an InputHold (runtime/input_file.hpp) keeps the file, it is opened and
// parsed once and the later calls search the parsed lines, with the same results and messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// Type codes of get_param.
inline constexpr int param_text = 0;        // first two characters of the value
inline constexpr int param_int = 1;         // int32
inline constexpr int param_real = 2;        // 8-byte real
inline constexpr int param_int_array = 3;   // ndim1 int32 values
inline constexpr int param_real_array = 4;  // ndim1 8-byte reals

// Looks up `key` in `file` and writes the result of type `itype`; stops the run when the key
// is missing or its value cannot be read. Array types need ndim1 and the matching array
// (nullptr means "not passed"); ndim1 is only looked at when `has_ndim1` is true.
void get_param(std::string_view file, std::string_view key, int itype, int& ivarvalue,
               double& vartvalue, std::string& varsvalue, const int* ndim1 = nullptr,
               int* iarr1 = nullptr, double* arr1 = nullptr);

// Conveniences for the common scalar look-ups.
int get_param_int(std::string_view file, std::string_view key);
double get_param_real(std::string_view file, std::string_view key);
std::string get_param_text(std::string_view file, std::string_view key);

// A "name = value" line of a file.
struct ParamName {
  std::string name;
  int line = 0;  // line number, from 1
};
// The lines of `file` whose name no get_param call has looked up since the last
// reset_param_lookups (in file order; a name given twice is listed at its first line only).
std::vector<ParamName> param_names_not_looked_up(std::string_view file);
// Forgets the keys looked up so far.
void reset_param_lookups();

}  // namespace korvel
