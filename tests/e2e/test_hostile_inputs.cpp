// Hostile inputs to the grid and parameter readers, fed to the binary as a user would: each
// faulty file stops the run with a non-zero status and an ABORT line naming the file, the same
// on one and on three processes, without a signal, a sanitizer report or a hang; each valid
// variant runs to its end.
// korvel-processors: 3
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "casegen/case_files.hpp"
#include "casegen/grid_gen.hpp"
#include "casegen/param_gen.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using korvel::fixtures::case_files;
using korvel::fixtures::GridSpec;
using korvel::fixtures::ParamFile;
using korvel::test::lines_of;
using korvel::test::run_korvel;

namespace {

using Files = std::map<std::string, std::string>;

std::string joined(const std::vector<std::string>& lines) {
  std::string t;
  for (const auto& l : lines) t += l + "\n";
  return t;
}

// Index of the first line that contains `what`.
std::size_t line_with(const std::vector<std::string>& lines, const std::string& what) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(what) != std::string::npos) return i;
  ADD_FAILURE() << "no line with " << what;
  return 0;
}

Files plain() { return case_files(); }

// A blank (or blanks-only) line after the first node of the first open or land segment.
Files blank_after_first_node(const std::string& segment, const std::string& blank) {
  Files f = plain();
  auto l = lines_of(f["hgrid.gr3"]);
  l.insert(l.begin() + static_cast<long>(line_with(l, "nodes for " + segment + " boundary 1") + 2),
           blank);
  f["hgrid.gr3"] = joined(l);
  return f;
}
Files blank_in_open() { return blank_after_first_node("open", ""); }
Files blank_in_land() { return blank_after_first_node("land", "   "); }
// The second and third nodes of the open segment swapped: the list leaves the boundary.
Files swapped_open_nodes() {
  Files f = plain();
  auto l = lines_of(f["hgrid.gr3"]);
  const std::size_t i = line_with(l, "nodes for open boundary 1");
  std::swap(l[i + 2], l[i + 3]);
  f["hgrid.gr3"] = joined(l);
  return f;
}
// Coordinates of about 1e160: finite numbers whose products are not.
Files huge_coordinates() {
  Files f = plain();
  GridSpec g;
  g.dx = g.dy = 1e158;
  f["hgrid.gr3"] = korvel::fixtures::hgrid_text(korvel::fixtures::make_grid(g));
  return f;
}
Files theta_f_708() {
  Files f = plain();
  korvel::fixtures::VgridSz v;
  v.theta_f = 708.0;
  f["vgrid.in"] = korvel::fixtures::vgrid_sz_text(v);
  return f;
}
Files lonlat(const ParamFile& p) {
  GridSpec g;
  g.lonlat = true;
  return case_files(ParamFile(p).set("ics", 2).set("ncor", 1), g);
}
Files negative_earth_radius() { return lonlat(ParamFile().set("rearth_eq", -6378137.0)); }
Files latitude_1000() {
  Files f = lonlat(ParamFile());
  auto l = lines_of(f["hgrid.gr3"]);
  l[2] = "1 -75.0 1000.0 10.0";  // the first node line
  f["hgrid.gr3"] = joined(l);
  return f;
}
Files rho0_zero() { return case_files(ParamFile().set("rho0", 0)); }

// Valid variants.
Files tab_keys() {
  Files f = plain();
  std::string t;
  for (const auto& line : lines_of(f["param.in"])) {
    const auto eq = line.find(" = ");
    t += eq == std::string::npos || line[0] == '!'
             ? line + "\n"
             : "\t" + line.substr(0, eq) + "\t=\t" + line.substr(eq + 3) + "\n";
  }
  f["param.in"] = t;
  return f;
}
Files byte_order_mark() {
  Files f = plain();
  f["param.in"] = "\xEF\xBB\xBF" + f["param.in"];
  return f;
}
Files two_line_counts() {
  Files f = plain();
  auto l = lines_of(f["hgrid.gr3"]);
  const auto b = l[1].find(' ');
  l.insert(l.begin() + 2, l[1].substr(b + 1));
  l[1] = l[1].substr(0, b);
  f["hgrid.gr3"] = joined(l);
  return f;
}

enum class Special { none, fifo, dev_zero };

struct Hostile {
  const char* name;
  const char* file;  // the file at fault, which the ABORT line names
  Files (*files)();
  Special special;
  bool valid;
};

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

const Hostile cases[] = {
    {"blank_line_in_open_list", "hgrid.gr3", blank_in_open, Special::none, false},
    {"blank_line_in_land_list", "hgrid.gr3", blank_in_land, Special::none, false},
    {"huge_coordinates", "hgrid.gr3", huge_coordinates, Special::none, false},
    {"swapped_open_nodes", "hgrid.gr3", swapped_open_nodes, Special::none, false},
    {"theta_f_708", "vgrid.in", theta_f_708, Special::none, false},
    {"negative_earth_radius", "param.in", negative_earth_radius, Special::none, false},
    {"latitude_1000", "hgrid.gr3", latitude_1000, Special::none, false},
    {"rho0_zero", "param.in", rho0_zero, Special::none, false},
    {"fifo_param", "param.in", plain, Special::fifo, false},
    {"fifo_vgrid", "vgrid.in", plain, Special::fifo, false},
    {"fifo_hgrid", "hgrid.gr3", plain, Special::fifo, false},
    {"dev_zero_param", "param.in", plain, Special::dev_zero, false},
    {"dev_zero_vgrid", "vgrid.in", plain, Special::dev_zero, false},
    {"dev_zero_hgrid", "hgrid.gr3", plain, Special::dev_zero, false},
    {"tab_indented_keys", "param.in", tab_keys, Special::none, true},
    {"byte_order_mark", "param.in", byte_order_mark, Special::none, true},
    {"two_line_counts", "hgrid.gr3", two_line_counts, Special::none, true},
};

// The text after "ABORT: " of the first ABORT line of a run's output ("" when there is none).
std::string first_abort(const std::string& out) {
  for (const auto& l : lines_of(out)) {
    const auto p = l.find(": ABORT: ");
    if (p != std::string::npos) return l.substr(p + 9);
  }
  return "";
}

class HostileInput : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileInput, StopsCleanlyOrRuns) {
  const Hostile& h = GetParam();
  const Files files = h.files();
  auto prepare = [&](const fs::path& dir) {
    if (h.special == Special::none) return;
    fs::remove(dir / h.file);
    if (h.special == Special::fifo) {
      ASSERT_EQ(mkfifo((dir / h.file).c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", dir / h.file);
    }
  };
  std::string stop_one;
  for (int nproc : {1, 3}) {
    SCOPED_TRACE("nproc " + std::to_string(nproc));
    const auto t0 = std::chrono::steady_clock::now();
    // A hang (a FIFO waited on, a device read for ever) ends at the limit with status 124.
    const auto r = run_korvel(files, nproc, {}, true, prepare, 120);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("runtime error"), std::string::npos) << r.out;
    EXPECT_NE(r.status, 124) << "still running after " << secs << " s";
    const std::string stop = first_abort(r.out);
    if (h.valid) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(stop, "") << r.out;
      continue;
    }
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_LT(r.status, 128) << "ended by a signal: " << r.out;
    EXPECT_NE(stop.find(h.file), std::string::npos) << r.out;
    if (nproc == 1)
      stop_one = stop;
    else
      EXPECT_EQ(stop, stop_one);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, ::testing::ValuesIn(cases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
