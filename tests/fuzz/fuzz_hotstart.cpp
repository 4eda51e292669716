// Fuzzing target of the hot start ("hotstart.nc"). The netCDF file itself is written by the
// netCDF library from the input, so that the findings are the reader's and not those of the
// library's own decoder (a damaged file that the library opens and then crashes on is the
// library's fault). The input describes the file: a mode byte (ihot, stored precision, a
// variable left out or given one dimension fewer, a wrong level count, a missing tracer
// dimension), the stored time, step and file number, and then patches, each of which puts a
// value (any double, NaN and infinities included, or any integer for the wet/dry flags) at an
// entry of a variable. The state is that of a cold start of the default generated case, made
// once; every input is read over it. A stop through parallel_abort is an expected outcome,
// anything else (a crash, a sanitizer report, an uncaught exception) is a finding.
#include <sys/stat.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "casegen/case_files.hpp"
#include "fixtures/hotstart_file.hpp"
#include "init/init_phases.hpp"
#include "init/init_scratch.hpp"
#include "init/model_init.hpp"
#include "runtime/abort.hpp"
#include "runtime/parallel.hpp"
#include "state/grid_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"

#include "fuzz_support.hpp"

namespace {

using korvel::fuzz::Stopped;
using korvel::fuzz::throw_stop;

void write(const std::string& name, const std::string& text) { korvel::fuzz::write_file(name, text); }

// Reads the input front to back; past its end every value is 0.
class Bytes {
 public:
  Bytes(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  bool done() const { return p_ >= n_; }
  template <class T>
  T get() {
    T v{};
    unsigned char b[sizeof(T)] = {};
    for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = p_ < n_ ? d_[p_++] : 0;
    std::memcpy(&v, b, sizeof(T));
    return v;
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t p_ = 0;
};

korvel::test::HotstartData g_base;  // the file of the cold-start state: sizes, zero fields
const korvel::fixtures::Grid* g_grid = nullptr;

std::string record(std::uint8_t mode, double time, int iths, int ifile,
                   const std::string& patches) {
  std::string s(1, static_cast<char>(mode));
  s.append(reinterpret_cast<const char*>(&time), sizeof time);
  s.append(reinterpret_cast<const char*>(&iths), sizeof iths);
  s.append(reinterpret_cast<const char*>(&ifile), sizeof ifile);
  return s + patches;
}
std::string patch(std::uint8_t var, std::uint32_t entry, double v) {
  std::string s(1, static_cast<char>(var));
  s.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  s.append(reinterpret_cast<const char*>(&v), sizeof v);
  return s;
}

}  // namespace

// Makes the cold-start state of the default case in the working directory once, and writes a
// few inputs into "seeds/" when that directory exists.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  using namespace korvel;
  parallel_init(argc, argv);
  ::mkdir("outputs", 0755);
  for (const auto& [name, text] : fixtures::case_files()) write(name, text);
  set_abort_handler(&throw_stop);
  int iths = 0, last_step = 0;
  try {
    model_init(iths, last_step);
  } catch (const Stopped&) {
    std::fprintf(stderr, "fuzz_hotstart: the initialisation of the default case stopped\n");
    std::exit(1);
  }
  static const fixtures::Grid grid = fixtures::make_grid(fixtures::GridSpec());
  g_grid = &grid;
  g_base = test::hotstart_from(grid, 10, param.ntracers);

  const double nan = std::nan(""), inf = HUGE_VAL;
  write("seeds/plain", record(1, 0.0, 0, 1, ""));
  write("seeds/continued", record(2, 200.0, 2, 1, patch(12, 3, 0.25)));
  write("seeds/values", record(1, 0.0, 0, 1,
                               patch(5, 7, nan) + patch(7, 2, 1e30) + patch(13, 1, -inf) +
                                   patch(3, 4, 5.0) + patch(11, 2, -1.0)));
  write("seeds/floats", record(1 | 4, 0.0, 0, 1, patch(9, 0, 17.5)));
  write("seeds/omitted", record(1 | (3 << 3), 0.0, 0, 1, ""));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel;
  Bytes in(data, size);
  const auto mode = in.get<std::uint8_t>();
  test::HotstartData d = g_base;
  d.time = in.get<double>();
  d.iths = in.get<std::int32_t>();
  d.ifile = in.get<std::int32_t>();
  const auto& layout = test::hotstart_layout();
  for (int k = 0; k < 256 && !in.done(); ++k) {
    const auto& name = layout[in.get<std::uint8_t>() % layout.size()].first;
    const auto entry = in.get<std::uint32_t>();
    const double v = in.get<double>();
    if (auto i = d.ints.find(name); i != d.ints.end()) {
      if (!i->second.empty()) i->second[entry % i->second.size()] = static_cast<int>(entry >> 8) - 8;
    } else if (auto r = d.real.find(name); r != d.real.end() && !r->second.empty()) {
      r->second[entry % r->second.size()] = v;
    }
  }
  test::HotstartFaults faults;
  faults.floats = (mode & 4) != 0;
  const int fault = (mode >> 3) % 8;
  const std::string chosen = layout[(mode >> 6) * 5 % layout.size()].first;
  if (fault == 3) faults.omit = chosen;
  if (fault == 4 && chosen != "time" && chosen != "iths" && chosen != "ifile")
    faults.reshape = chosen;
  if (fault == 5) faults.nvert_len = 9;
  if (fault == 6) faults.no_ntracers_dim = true;
  try {
    test::write_hotstart("hotstart.nc", d, faults);
  } catch (const std::runtime_error&) {
    return 0;  // a layout the library does not write
  }
  param.ihot = (mode & 3) == 2 ? 2 : 1;
  // The start-up's work vectors, released when the initialisation ended.
  if (init_scratch.iwork_s_global.empty()) {
    init_scratch.iwork_e.resize(dom.nea + 23);
    init_scratch.iwork_s_global.resize(grd.ns_global);
  }
  int iths = 0;
  try {
    init_hot_start(iths);
  } catch (const Stopped&) {
  }
  return 0;
}
