#include "runtime/abort.hpp"

#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/netcdf_file.hpp"
#include "runtime/units.hpp"

namespace korvel {

namespace {
AbortHandler g_handler = nullptr;

void write_both(const std::string& line, bool fort11_open) {
  std::string out = line;
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (fort11_open) {
    // One write per line: several processes append to the same file.
    std::FILE* fp = unit_file(unit_fort11);
    std::fwrite(out.data(), 1, out.size(), fp);
    std::fflush(fp);
  }
}

[[noreturn]] void do_abort(const std::string_view* msg, int mpi_error) {
  if (g_handler) {
    g_handler(msg ? std::string(*msg) : std::string(), mpi_error);
    std::abort();  // a handler that returns is a test bug
  }
  const bool fort11_open = unit_is_open(unit_fort11);
  if (msg) write_both(abort_line(par.myrank, *msg), fort11_open);
  if (mpi_error != 0) write_both(mpi_error_line(par.myrank, mpi_error), fort11_open);
  close_units(1, 500);
  close_netcdf_writers();
  std::fflush(nullptr);
  // A fatal stop never ends with status 0, also not when the code is a multiple of 256
  // (the exit status keeps only the low eight bits).
  int code = mpi_error != 0 ? mpi_error : 1;
  if ((code & 0xff) == 0) code = 1;
  int initialized = 0, finalized = 0;
  MPI_Initialized(&initialized);
  MPI_Finalized(&finalized);
  if (initialized && !finalized) {
    MPI_Comm c = par.comm != MPI_COMM_NULL ? par.comm : MPI_COMM_WORLD;
    MPI_Abort(c, code);
  }
  std::_Exit(code);
}
}  // namespace

std::string abort_line(int rank, std::string_view msg) {
  std::string s = fmt_int(rank, 4);
  s += ": ABORT: ";
  s += msg;
  return s;
}

std::string mpi_error_line(int rank, int mpi_error) {
  char text[MPI_MAX_ERROR_STRING + 1] = {0};
  int len = 0;
  int initialized = 0, finalized = 0;
  MPI_Initialized(&initialized);
  MPI_Finalized(&finalized);
  if (!initialized || finalized || MPI_Error_string(mpi_error, text, &len) != MPI_SUCCESS) {
    std::snprintf(text, sizeof text, "unknown MPI error %d", mpi_error);
    len = static_cast<int>(std::strlen(text));
  }
  std::string t(text, static_cast<std::size_t>(len < 0 ? 0 : len));
  t.resize(80, ' ');
  std::string s = fmt_int(rank, 4);
  s += ": MPI ERROR: ";
  s += t;
  return s;
}

void parallel_abort(std::string_view msg, int mpi_error) { do_abort(&msg, mpi_error); }
void parallel_abort_mpi(int mpi_error) { do_abort(nullptr, mpi_error); }
void set_abort_handler(AbortHandler h) { g_handler = h; }

}  // namespace korvel
