#include "runtime/units.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include "runtime/abort.hpp"

namespace korvel {

namespace {
struct Unit {
  std::FILE* fp = nullptr;
  std::string name;
};
std::array<Unit, max_unit + 1> g_units;

bool valid(int u) { return u >= 1 && u <= max_unit; }
}  // namespace

bool open_unit(int u, const std::string& path, OpenStatus status) {
  if (!valid(u)) return false;
  close_unit(u);
  const char* mode = status == OpenStatus::replace  ? "w"
                     : status == OpenStatus::append ? "a"
                     : status == OpenStatus::old_write ? "r+"
                                                       : "r";
  std::FILE* fp = std::fopen(path.c_str(), mode);
  if (!fp) return false;
  g_units[u].fp = fp;
  g_units[u].name = path;
  return true;
}

void open_unit_or_abort(int u, const std::string& path, OpenStatus status) {
  if (open_unit(u, path, status)) return;
  const int e = errno;
  std::string msg = "cannot open file " + path + " (" + std::strerror(e) + ")";
  parallel_abort(msg);
}

bool unit_is_open(int u) { return valid(u) && g_units[u].fp != nullptr; }
std::FILE* unit_file(int u) { return valid(u) ? g_units[u].fp : nullptr; }

const std::string& unit_name(int u) {
  static const std::string none;
  return valid(u) ? g_units[u].name : none;
}

void close_unit(int u) {
  if (!unit_is_open(u)) return;
  std::fclose(g_units[u].fp);
  g_units[u].fp = nullptr;
  g_units[u].name.clear();
}

void close_units(int lo, int hi) {
  for (int u = lo; u <= hi; ++u) close_unit(u);
}

void close_unit_checked(int u) {
  if (!unit_is_open(u)) return;
  const std::string name = g_units[u].name;
  errno = 0;
  const bool bad = std::ferror(g_units[u].fp) != 0;
  const bool failed = std::fclose(g_units[u].fp) != 0 || bad;
  const int e = errno;
  g_units[u].fp = nullptr;
  g_units[u].name.clear();
  if (failed)
    parallel_abort("CLOSE_UNIT: cannot write file " + name + " (" +
                   (e != 0 ? std::strerror(e) : "write error") + ")");
}

void flush_unit(int u) {
  if (unit_is_open(u)) std::fflush(g_units[u].fp);
}

void unit_write_line(int u, std::string_view text) {
  if (!unit_is_open(u)) return;
  static thread_local std::string line;  // kept between calls: a line costs no allocation
  line.assign(text);
  line += '\n';
  std::FILE* fp = g_units[u].fp;
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), fp) == line.size() && std::fflush(fp) == 0) return;
  // A line that did not reach the file (a full disk, a link to /dev/full): the run stops,
  // naming the file. The unit is closed first, so that the fatal path does not write to it
  // again; when it is "fort.11" itself, the line on standard output still reports the stop.
  const int e = errno;
  const std::string name = g_units[u].name;
  std::fclose(fp);
  g_units[u].fp = nullptr;
  g_units[u].name.clear();
  parallel_abort("UNIT_WRITE_LINE: cannot write file " + name + " (" +
                 (e != 0 ? std::strerror(e) : "write error") + ")");
}

std::string rank_tag(int rank) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d", rank);
  return buf;
}

}  // namespace korvel
