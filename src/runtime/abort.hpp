// The single fatal-error path.
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "runtime/freefmt.hpp"
#include "state/parallel_state.hpp"

namespace korvel {

// Writes "<rank>: ABORT: <msg>" (and "<rank>: MPI ERROR: <text>" for a non-zero MPI code) to
// standard output and, when open, to "fort.11", closes units 1 to 500 and the netCDF files
// open for writing, and aborts the job:
// with the MPI code when one is given, else with status 1.
[[noreturn]] void parallel_abort(std::string_view msg, int mpi_error = 0);
// The same without a message: only the MPI error line (if the code is non-zero).
[[noreturn]] void parallel_abort_mpi(int mpi_error);

// Builds the message in `errmsg` as one free-format record (cut at 2000 characters) and aborts.
template <class... A>
[[noreturn]] void abort_ff(const A&... items) {
  par.errmsg = ff(items...);
  if (par.errmsg.size() > 2000) par.errmsg.resize(2000);
  parallel_abort(par.errmsg);
}
template <class... A>
[[noreturn]] void abort_ff_mpi(int mpi_error, const A&... items) {
  par.errmsg = ff(items...);
  if (par.errmsg.size() > 2000) par.errmsg.resize(2000);
  parallel_abort(par.errmsg, mpi_error);
}

// Runs an allocation; running out of memory (or asking for more than a container can hold)
// stops the run with `msg` instead of ending the process with an exception.
template <class F>
void alloc_or_abort(std::string_view msg, F&& f) {
  try {
    f();
  } catch (const std::bad_alloc&) {
    parallel_abort(msg);
  } catch (const std::length_error&) {
    parallel_abort(msg);
  }
}
// The same with the usual message "<prefix><name> allocation failure".
template <class F>
void alloc_or_abort(std::string_view prefix, std::string_view name, F&& f) {
  try {
    f();
  } catch (const std::bad_alloc&) {
    parallel_abort(std::string(prefix) + std::string(name) + " allocation failure");
  } catch (const std::length_error&) {
    parallel_abort(std::string(prefix) + std::string(name) + " allocation failure");
  }
}

// Checks the result of an MPI call: a non-zero code stops the run with the message and code.
inline void mpi_check(int code, std::string_view what) {
  par.ierr = code;
  if (code != 0) parallel_abort(what, code);
}

// Test hook: when set, parallel_abort calls it (with the message, empty when none, and the MPI
// code) instead of writing and aborting. The handler must not return (tests throw from it).
using AbortHandler = void (*)(const std::string& msg, int mpi_error);
void set_abort_handler(AbortHandler h);

// The abort lines as parallel_abort writes them (exposed for tests).
std::string abort_line(int rank, std::string_view msg);
std::string mpi_error_line(int rank, int mpi_error);

}  // namespace korvel
