// Helpers shared by the unit, MPI and end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvel::test {

// Thrown by the test abort handler in place of a real abort.
struct TestAbort : std::runtime_error {
  TestAbort(std::string m, int c) : std::runtime_error(m), msg(std::move(m)), code(c) {}
  std::string msg;
  int code;
};

// While alive, parallel_abort throws TestAbort instead of ending the process.
class AbortCatcher {
 public:
  AbortCatcher();
  ~AbortCatcher();
  AbortCatcher(const AbortCatcher&) = delete;
  AbortCatcher& operator=(const AbortCatcher&) = delete;
};

// Runs f and returns the abort message it raised; fails the test when f returns normally.
template <class F>
std::string abort_message(F&& f) {
  AbortCatcher catcher;
  try {
    f();
  } catch (const TestAbort& e) {
    return e.msg;
  }
  ADD_FAILURE() << "expected an abort, but the call returned";
  return {};
}

// Selects the TempDir that every process of the model communicator shares.
struct AllProcesses {};
inline constexpr AllProcesses all_processes{};

// A fresh temporary directory, removed when the object ends (kept when the test failed or
// KORVEL_KEEP_TEST_DIRS is set).
//   TempDir dir;                 this process works in it while the object lives
//   TempDir dir(false);          made, but not entered
//   TempDir dir(all_processes);  one directory for every process of the model communicator:
//                                process 0 makes it, every process enters it, and it is
//                                removed after all of them have left it (a collective call,
//                                at both ends)
// `outputs_dir` also makes its "outputs/".
class TempDir {
 public:
  explicit TempDir(bool enter = true, bool outputs_dir = false);
  explicit TempDir(AllProcesses, bool outputs_dir = false);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return dir_; }
  void write(const std::string& name, const std::string& text) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path old_;
  bool entered_;
  bool shared_ = false;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);

// Result of one run of the korvel binary.
struct RunResult {
  int status = -1;                            // exit status of the launcher (or binary)
  std::string out;                            // standard output and error
  std::map<std::string, std::string> files;   // every file in the run directory afterwards
  std::filesystem::path dir;                  // where it ran (kept until the test ends)
  bool has(const std::string& name) const { return files.count(name) != 0; }
  const std::string& file(const std::string& name) const;
};

// Runs korvel in a fresh directory holding `files` (name -> contents; names may contain
// "outputs/"). nproc 0 runs the binary without a launcher. `outputs_dir` creates "outputs/".
// `prepare`, when given, runs on the directory after the files are written (to make special
// files there); a run still going after `time_limit` seconds is ended with status 124.
RunResult run_korvel(const std::map<std::string, std::string>& files, int nproc,
                     const std::vector<std::string>& args = {}, bool outputs_dir = true,
                     const std::function<void(const std::filesystem::path&)>& prepare = {},
                     int time_limit = 280);

// The same for another program of the build's bin directory (a test probe).
RunResult run_program(const std::string& program, const std::map<std::string, std::string>& files,
                      int nproc, const std::vector<std::string>& args = {},
                      bool outputs_dir = true);

// The source tree's example case directory ("examples/case").
std::filesystem::path example_case_dir();
// The top of the source tree, and the build's directory of the programs (korvel, ...).
std::filesystem::path source_dir();
std::filesystem::path bin_dir();
// Runs `command` with /bin/sh in `dir`; returns its exit status, with its standard output and
// error in `out`.
int run_shell(const std::filesystem::path& dir, const std::string& command, std::string& out);

// The inputs of the example case: the files of korvel_make_case and the example's "param.in"
// with the values of the keys in `keys` replaced (a key the file lacks fails the test).
std::map<std::string, std::string> example_case(const std::map<std::string, std::string>& keys = {});

// Lines of a text.
std::vector<std::string> lines_of(const std::string& text);

// The lines of a run log ("mirror.out") between "time stepping begins..." and the end of the
// stepping, in order.
std::vector<std::string> stepping_lines(const std::string& log);

}  // namespace korvel::test
