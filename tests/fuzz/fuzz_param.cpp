// Fuzzing target of the parameter reader: every input is written as "param.in" in the working
// directory, then a few keys of every type are looked up and the whole parameter phase of the
// initialisation reads it; a stop through parallel_abort is an expected outcome, anything else
// (a crash, a sanitizer report, an uncaught exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "casegen/param_gen.hpp"
#include "init/read_params.hpp"
#include "runtime/abort.hpp"
#include "runtime/input_file.hpp"
#include "runtime/param_reader.hpp"

#include "fuzz_support.hpp"

namespace {
using korvel::fuzz::Stopped;
using korvel::fuzz::throw_stop;
void seed(const char* name, const std::string& text) {
  korvel::fuzz::write_file(std::string("seeds/") + name, text);
}
template <class F>
void stops_or_returns(F&& f) {
  try {
    f();
  } catch (const Stopped&) {
  }
}
}  // namespace

// Writes valid files into "seeds/" when the directory exists.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using korvel::fixtures::ParamFile;
  seed("default", korvel::fixtures::param_in());
  seed("tabs", "\tdt\t= 100. ! step\nihot = 0\nturb_met = KL\niv = 1, 2 3\nrv = 1.5d0 2\n");
  seed("bom", "\xEF\xBB\xBF" "dt = 100.\n! comment\nihot=1\n");
  seed("transport", ParamFile().set("ibc", 0).set("ibtp", 1).set("itr_met", 2).text());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvel::set_abort_handler(&throw_stop);
  std::FILE* f = std::fopen("param.in", "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  int i = 0, n = 3;
  double r = 0;
  std::string s;
  int iv[3] = {};
  double rv[3] = {};
  // One lookup per type, with the file held (parsed once) and without.
  for (int held = 0; held < 2; ++held) {
    const korvel::InputHold hold(held ? "param.in" : "unused");
    stops_or_returns([&] { korvel::get_param("param.in", "dt", korvel::param_real, i, r, s); });
    stops_or_returns([&] { korvel::get_param("param.in", "ihot", korvel::param_int, i, r, s); });
    stops_or_returns([&] { korvel::get_param("param.in", " turb_met ", korvel::param_text, i, r, s); });
    stops_or_returns(
        [&] { korvel::get_param("param.in", "iv", korvel::param_int_array, i, r, s, &n, iv); });
    stops_or_returns([&] {
      korvel::get_param("param.in", "rv", korvel::param_real_array, i, r, s, &n, nullptr, rv);
    });
  }
  stops_or_returns([] { korvel::read_params(); });
  return 0;
}
