#include "app/driver.hpp"

#include <cstdio>
#include <cstring>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "hydraulics/hydraulic_structures.hpp"
#include "init/model_init.hpp"
#include "output/model_finalize.hpp"
#include "runtime/parallel.hpp"
#include "runtime/version.hpp"
#include "state/settings.hpp"
#include "step/model_step.hpp"

namespace korvel {

namespace {
const std::string version_text(korvel_version());
const std::string revision_text = "4752M";
}  // namespace

void set_fp_mode() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_setcsr(_mm_getcsr() | 0x8040u);  // FZ (bit 15) and DAZ (bit 6)
#elif defined(__aarch64__)
  unsigned long fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  fpcr |= (1ul << 24);  // FZ: flush denormals to zero, inputs and results
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

void print_version() {
  std::printf(" korvel %s; svn revision %s\n", version_text.c_str(), revision_text.c_str());
  std::fflush(stdout);
}

void print_usage() {
  std::fputs(
      "Usage: mpiexec -n N korvel   run the case of the working directory on N processes\n"
      "       korvel -v             print the version line and stop\n"
      "       korvel -h | --help    print this text and stop\n"
      "\n"
      "A run reads its case from the working directory: \"param.in\" (the settings),\n"
      "\"hgrid.gr3\" (the horizontal grid and its boundaries), \"vgrid.in\" (the levels),\n"
      "\"bctides.in\" (the open boundaries) and the property files, initial conditions and\n"
      "time series that its settings ask for. The directory \"outputs/\" must exist.\n"
      "\n"
      "The run log is \"mirror.out\"; a fatal error is written to standard output and to\n"
      "\"fort.11\", warnings to \"outputs/nonfatal_NNNN\" (NNNN: the process rank). The\n"
      "results go under \"outputs/\": one netCDF file \"kvlout_NNNN_F.nc\" per process and\n"
      "output period F, with the numbering files \"local_to_global_NNNN\" that map the\n"
      "local numbers of each process to the whole grid.\n",
      stdout);
  std::fflush(stdout);
}

void model_run() {
  int iths = 0, last_step = 0;
  model_init(iths, last_step);
  // A 64-bit counter, so that a last step of 2^31 - 1 ends the loop instead of overflowing.
  for (long long step = static_cast<long long>(iths) + 1; step <= last_step; ++step) {
    const int it = static_cast<int>(step);
    model_step(it);
  }
  // The structures go first: the end of run below them (output) does not call upwards.
  if (param.ihydraulics != 0) release_structures();
  model_finalize();
}

int model_driver(int argc, char** argv) {
  set_fp_mode();
  // The first argument, as an 8-character field; only its first two characters count.
  std::string arg1 = argc > 1 && argv[1] ? std::string(argv[1]).substr(0, 8) : std::string();
  if (arg1.size() >= 2 && arg1[0] == '-' && arg1[1] == 'v') {
    std::printf(" \n");
    print_version();
    return 0;
  }
  // A help request, answered like the version request: before any process communication.
  if (argc > 1 && argv[1] &&
      (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    print_usage();
    return 0;
  }
  parallel_init(&argc, &argv);
  model_run();
  parallel_finalize();
  return 0;
}

}  // namespace korvel
