/*
 * Gives tests temporary directories, turns model aborts into C++ exceptions and runs programs as
 * child processes. A run goes through run_binary: the input texts are written to a new directory,
 * a shell command starts the program there, and the status, the output and the files found
 * afterwards come back in a RunResult. The directories are held in g_run_dirs, so that
 * RunResult::dir can still be opened after the call. AbortCatcher and an entered TempDir act on
 * the whole process until they are destroyed.
 */
#include "test_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <mpi.h>

#include "runtime/abort.hpp"
#include "state/parallel_state.hpp"

namespace korvel::test {

namespace fs = std::filesystem;

namespace {
// Throwing keeps control from returning to the code that aborted.
[[noreturn]] void throwing_handler(const std::string& msg, int code) { throw TestAbort(msg, code); }

// A name already taken and a failed creation both lead to another attempt with a new random
// number; after 100 it throws.
fs::path make_temp_dir() {
  fs::path base = fs::temp_directory_path();
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    fs::path p = base / ("korvel-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) return p;
  }
  throw std::runtime_error("cannot create a temporary directory");
}
}  // namespace

// The destructor clears the handler and does not bring back an earlier one, so the lifetimes of
// two catchers should not overlap.
AbortCatcher::AbortCatcher() { set_abort_handler(&throwing_handler); }
AbortCatcher::~AbortCatcher() { set_abort_handler(nullptr); }

TempDir::TempDir(bool enter, bool outputs_dir) : dir_(make_temp_dir()), entered_(enter) {
  if (outputs_dir) fs::create_directories(dir_ / "outputs");
  if (enter) {
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
}

// Collective: each process of par.comm has to construct it, because the others wait for the name
// that rank 0 broadcasts.
TempDir::TempDir(AllProcesses, bool outputs_dir) : entered_(true), shared_(true) {
  std::string name;
  if (par.myrank == 0) {
    name = make_temp_dir().string();
    if (outputs_dir) fs::create_directories(fs::path(name) / "outputs");
  }
  // The length goes first, since the receivers still have an empty name and must size it before
  // the characters arrive.
  int n = static_cast<int>(name.size());
  MPI_Bcast(&n, 1, MPI_INT, 0, par.comm);
  name.resize(static_cast<std::size_t>(n));
  MPI_Bcast(name.data(), n, MPI_CHAR, 0, par.comm);
  dir_ = name;
  old_ = fs::current_path();
  fs::current_path(dir_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // This barrier waits until all processes are done with the files, the one after it until all
  // have left the directory, so that rank 0 does not remove it under another process.
  if (shared_) MPI_Barrier(par.comm);
  if (entered_) fs::current_path(old_, ec);
  if (shared_) MPI_Barrier(par.comm);
  if (shared_ && par.myrank != 0) return;
  // A failed test keeps its directory for a look afterwards.
  const bool failed = ::testing::UnitTest::GetInstance()->current_test_info() != nullptr &&
                      ::testing::Test::HasFailure();
  // The variable counts as soon as it is set, even to an empty text.
  if (std::getenv("KORVEL_KEEP_TEST_DIRS") || failed)
    std::printf("test directory kept: %s\n", dir_.c_str());
  else
    fs::remove_all(dir_, ec);
}

void TempDir::write(const std::string& name, const std::string& text) const {
  write_file(dir_ / name, text);
}
std::string TempDir::read(const std::string& name) const { return read_file(dir_ / name); }
bool TempDir::exists(const std::string& name) const { return fs::exists(dir_ / name); }

// A file that cannot be opened gives an empty text, just like an empty file. Binary mode keeps the
// bytes of NetCDF files as they are.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
}

const std::string& RunResult::file(const std::string& name) const {
  static const std::string none;
  auto it = files.find(name);
  return it == files.end() ? none : it->second;
}

namespace {
// The run directories of a test process, kept until it ends.
std::vector<std::unique_ptr<TempDir>> g_run_dirs;

// The shell expands nothing inside single quotes. A quote in the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// With nproc 0 the program starts directly, otherwise through the MPI launcher. prepare runs after
// the inputs are written, so it can still change them.
RunResult run_binary(const std::string& binary, const std::map<std::string, std::string>& files,
                     int nproc, const std::vector<std::string>& args, bool outputs_dir,
                     const std::function<void(const fs::path&)>& prepare = {},
                     int time_limit = 280) {
  RunResult r;
  g_run_dirs.push_back(std::make_unique<TempDir>(false, outputs_dir));
  r.dir = g_run_dirs.back()->path();
  for (const auto& [name, text] : files) write_file(r.dir / name, text);
  if (prepare) prepare(r.dir);

  // A run that hangs (a deadlock, a launcher that never returns) is ended here with its whole
  // process group, so that it neither blocks the test until ctest's limit nor leaves processes
  // behind that slow down the tests that follow. Such a run has the status 124.
  std::string cmd = "cd " + shell_quote(r.dir.string()) + " && timeout -k 10 " +
                    std::to_string(time_limit) + " ";
  if (nproc > 0)
    cmd += shell_quote(KORVEL_RUN_MPI) + " " + shell_quote(KORVEL_MPIEXEC) + " " +
           std::to_string(nproc) + " ";
  cmd += shell_quote(binary);
  for (const auto& a : args) cmd += " " + shell_quote(a);
  cmd += " > .korvel_stdout 2>&1";
  const int st = std::system(cmd.c_str());
  // system returns a wait status, not an exit code: exit code 3 gives 3, an end by signal 9 gives
  // 128 + 9 = 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = read_file(r.dir / ".korvel_stdout");
  // The inputs are collected too, as they stand after the run, so the map can serve whole as the
  // input of a next program, as in joined_restart.
  for (const auto& e : fs::recursive_directory_iterator(r.dir)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), r.dir).generic_string();
    if (rel == ".korvel_stdout") continue;
    r.files[rel] = read_file(e.path());
  }
  return r;
}
}  // namespace

RunResult run_korvel(const std::map<std::string, std::string>& files, int nproc,
                     const std::vector<std::string>& args, bool outputs_dir,
                     const std::function<void(const fs::path&)>& prepare, int time_limit) {
  return run_binary(KORVEL_BINARY, files, nproc, args, outputs_dir, prepare, time_limit);
}

RunResult run_program(const std::string& program, const std::map<std::string, std::string>& files,
                      int nproc, const std::vector<std::string>& args, bool outputs_dir) {
  return run_binary(std::string(KORVEL_BIN_DIR) + "/" + program, files, nproc, args, outputs_dir);
}

fs::path example_case_dir() { return fs::path(KORVEL_EXAMPLE_DIR); }
fs::path source_dir() { return example_case_dir().parent_path().parent_path(); }
fs::path bin_dir() { return fs::path(KORVEL_BIN_DIR); }

// The command goes in unquoted, so pipes work, and the parentheses send the output of all its
// parts to the log. There is no time limit here.
int run_shell(const fs::path& dir, const std::string& command, std::string& out) {
  const fs::path log = dir / ".shell_output";
  const std::string cmd = "cd " + shell_quote(dir.string()) + " && (" + command + ") > " +
                          shell_quote(log.string()) + " 2>&1";
  const int st = std::system(cmd.c_str());
  out = read_file(log);
  fs::remove(log);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::map<std::string, std::string> example_case(const std::map<std::string, std::string>& keys) {
  const RunResult made = run_program("korvel_make_case", {}, 0, {"."}, false);
  EXPECT_EQ(made.status, 0) << made.out;
  std::map<std::string, std::string> files = made.files;
  std::string param = read_file(example_case_dir() / "param.in");
  for (const auto& [key, value] : keys) {
    // The line break in front ties the match to the start of a line, so the key dt does not hit a
    // line "xdt = 5".
    const auto at = param.find("\n" + key + " = ");
    if (at == std::string::npos) {
      ADD_FAILURE() << "the example's param.in has no key " << key;
      continue;
    }
    const auto end = param.find('\n', at + 1);
    // The whole rest of the line goes, a trailing remark included. In "\ndt = 100\n", at is 0 and
    // end is 9, so 8 characters are replaced.
    param.replace(at + 1, end - at - 1, key + " = " + value);
  }
  files["param.in"] = param;
  return files;
}

// A final line break adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) v.push_back(l);
  return v;
}

// Returns the lines between the two markers, without the markers. If the first is absent the
// result is empty; if the second is, it runs to the end of the log.
std::vector<std::string> stepping_lines(const std::string& log) {
  std::vector<std::string> out;
  bool in = false;
  for (const auto& l : lines_of(log)) {
    if (l.rfind(" time stepping begins...", 0) == 0) {
      in = true;
      continue;
    }
    if (in && l.rfind("Run completed successfully at ", 0) == 0) break;
    if (in) out.push_back(l);
  }
  return out;
}

}  // namespace korvel::test
