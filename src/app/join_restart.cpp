// Joins the per-process restart files of one step into the whole-grid restart input that a hot
// start reads. Run in the run directory:
//
//   korvel_join_restart STEP
//
// It reads "outputs/local_to_global_<rank>" of every process of the run (the process count is
// in the first record of rank 0's file) and "outputs/hotstart_<rank>_<STEP>.nc", and writes
// "hotstart.nc": the dimensions "node", "elem", "side", "nVert", "ntracers", then every variable
// of the restart files in their order, in global numbering, each item taken from the lowest
// rank where it is resident; the scalar "it" becomes "iths". Missing or inconsistent files stop
// it with a message naming the file and the value, and a non-zero exit status; nothing is
// written then.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/netcdf_file.hpp"
#include "runtime/units.hpp"

using namespace korvel;

namespace {

// Gathers the pieces in three passes. The numbering files come first, because their headers give
// the process count and their maps give the sizes that each restart file must have. The restart
// files are then opened and compared with those sizes and with the variable list of rank 0, so
// that the gathering pass can index its arrays by global number without further range tests. All
// input files stay open and all joined variables stay in memory until the output is created at the
// end. The file checks made here end in stop, which does not return, so the code after a check may
// rely on it.
[[noreturn]] void stop(const std::string& file, const std::string& what) {
  parallel_abort("korvel_join_restart: " + file + ": " + what);
}

// The numbering of one process: its header record and the global numbers of its resident
// elements, nodes and sides (position i holds the global number of local item i + 1).
struct Numbering {
  // At least six values, in the order used by main: global sides, elements and nodes, levels,
  // process count, tracers. Further values on the line are kept but not used.
  std::vector<std::int64_t> head;
  std::vector<int> elem, node, side;
};

// Reads a file line by line and counts the lines, so that a message can name the one at fault.
class LineReader {
 public:
  explicit LineReader(const std::string& path) : path_(path), in_(path) {
    if (!in_) stop(path, "cannot open the file");
  }
  // Parses the whole next line, not just the integers asked for: extra integers are returned too,
  // but any token that is not an integer stops the program, even behind the needed ones. A blank
  // line gives an empty list and so fails when at_least is 1.
  std::vector<std::int64_t> ints(std::size_t at_least) {
    std::string line;
    // The count goes up only after a successful read, so the missing line is no_ + 1.
    if (!std::getline(in_, line)) stop(path_, "ends early at line " + std::to_string(no_ + 1));
    ++no_;
    std::vector<std::int64_t> v;
    std::size_t pos = 0;
    std::string_view tok;
    while (next_token(line, pos, tok)) {
      std::int64_t x = 0;
      if (parse_int(tok, x) != ParseStatus::ok)
        stop(path_, "line " + std::to_string(no_) + ": not an integer: " + quote_token(tok));
      v.push_back(x);
    }
    if (v.size() < at_least)
      stop(path_, "line " + std::to_string(no_) + ": " + std::to_string(at_least) +
                      " integers expected, found " + std::to_string(v.size()));
    return v;
  }
  std::string text() {
    std::string line;
    if (!std::getline(in_, line)) stop(path_, "ends early at line " + std::to_string(no_ + 1));
    ++no_;
    return line;
  }
  int line_no() const { return no_; }

 private:
  std::string path_;
  std::ifstream in_;
  int no_ = 0;
};

// Expects the header, a title line, then three blocks, each a count followed by that many pairs of
// local and global number.
Numbering read_numbering(const std::string& path) {
  LineReader r(path);
  Numbering n;
  n.head = r.ints(6);
  if (trim(r.text()) != "local to global mapping:")
    stop(path, "line 2 is not \"local to global mapping:\"");
  // The blocks come as elements, nodes, sides while the header starts with the sides, hence the
  // index order 1, 2, 0. The array maps below must keep the same order.
  const std::int64_t global[3] = {n.head[1], n.head[2], n.head[0]};  // elements, nodes, sides
  std::vector<int>* maps[3] = {&n.elem, &n.node, &n.side};
  for (int m = 0; m < 3; ++m) {
    const std::int64_t count = r.ints(1)[0];
    // A count of zero is accepted: a process may hold no item of a kind.
    if (count < 0 || count > global[m])
      stop(path, "line " + std::to_string(r.line_no()) + ": item count " + std::to_string(count) +
                     " outside 0.." + std::to_string(global[m]));
    for (std::int64_t i = 1; i <= count; ++i) {
      const auto v = r.ints(2);
      // Local numbers must run 1, 2, 3 without a gap, because push_back stores only the global
      // number and its position stands for the local one. The range test on the global number is
      // what later keeps the index map[i] - 1 inside the joined arrays.
      if (v[0] != i || v[1] < 1 || v[1] > global[m])
        stop(path, "line " + std::to_string(r.line_no()) + ": entry " + std::to_string(v[0]) +
                       " -> " + std::to_string(v[1]) + " is not local item " +
                       std::to_string(i) + " of a global item 1.." + std::to_string(global[m]));
      maps[m]->push_back(static_cast<int>(v[1]));
    }
  }
  return n;
}

// One variable of the restart files.
struct VarLayout {
  std::string name;
  nc_type type = NC_NAT;
  std::vector<std::string> dims;  // slowest first
};

// Replaces dimension ids by names, so that layouts of different files can be compared even where
// their ids differ.
std::vector<VarLayout> layout_of(const NcFile& f) {
  std::vector<VarLayout> v;
  for (int id = 0; id < f.nvars(); ++id) {
    const NcVarInfo info = f.inq_var(id);
    VarLayout l{info.name, info.type, {}};
    for (int d : info.dims) l.dims.push_back(f.dim_name(d));
    v.push_back(l);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t step = 0;
  // Step 0 is valid. The upper limit is that of a 32-bit integer, as the variable "it" is later
  // read into an int and compared with this number.
  if (argc != 2 || parse_int(argv[1], step) != ParseStatus::ok || step < 0 || step > INT32_MAX) {
    std::fprintf(stderr, "usage: korvel_join_restart STEP (run in the run directory)\n");
    return 2;
  }

  // The numbering of every process.
  const Numbering first = read_numbering("outputs/local_to_global_" + rank_tag(0));
  const std::int64_t nproc = first.head[4];
  const std::int64_t ns_g = first.head[0], ne_g = first.head[1], np_g = first.head[2];
  const std::int64_t nvrt = first.head[3], ntr = first.head[5];
  // Tested before the loop below, which opens one file per process and would otherwise run on a
  // damaged count.
  if (nproc < 1 || nproc > 1000000)
    stop("outputs/local_to_global_" + rank_tag(0), "process count " + std::to_string(nproc));
  std::vector<Numbering> num{first};
  for (int p = 1; p < nproc; ++p) {
    const std::string path = "outputs/local_to_global_" + rank_tag(p);
    num.push_back(read_numbering(path));
    // Equal headers mean that each map was checked against the same global sizes, so arrays sized
    // from rank 0's header fit the maps of all ranks.
    for (int k = 0; k < 6; ++k)
      if (num.back().head[static_cast<std::size_t>(k)] != first.head[static_cast<std::size_t>(k)])
        stop(path, "header value " + std::to_string(k + 1) + " is " +
                       std::to_string(num.back().head[static_cast<std::size_t>(k)]) + ", rank 0 has " +
                       std::to_string(first.head[static_cast<std::size_t>(k)]));
  }

  // The restart files: the same variables everywhere, the sizes of the numbering.
  std::vector<NcFile> files;
  // The layout of rank 0's file, the reference for the other ranks and the order of the output.
  std::vector<VarLayout> vars;
  for (int p = 0; p < nproc; ++p) {
    const std::string path = "outputs/hotstart_" + rank_tag(p) + "_" + std::to_string(step) + ".nc";
    files.push_back(NcFile::open(path, false, "korvel_join_restart"));
    const NcFile& f = files.back();
    const Numbering& n = num[static_cast<std::size_t>(p)];
    // The resident counts differ from rank to rank, the last two sizes do not. The read buffers
    // are later sized from the maps, so a longer dimension in the file would overrun them.
    const std::pair<const char*, std::int64_t> sizes[] = {
        {"nResident_node", static_cast<std::int64_t>(n.node.size())},
        {"nResident_elem", static_cast<std::int64_t>(n.elem.size())},
        {"nResident_side", static_cast<std::int64_t>(n.side.size())},
        {"nVert", nvrt},
        {"ntracers", ntr}};
    for (const auto& [name, want] : sizes) {
      if (!f.find_dim(name)) stop(path, std::string("no dimension ") + name);
      const auto len = static_cast<std::int64_t>(f.dim_len(name));
      if (len != want)
        stop(path, std::string("dimension ") + name + " is " + std::to_string(len) +
                       ", the numbering files give " + std::to_string(want));
    }
    const auto l = layout_of(f);
    if (p == 0) {
      vars = l;
      continue;
    }
    if (l.size() != vars.size())
      stop(path, std::to_string(l.size()) + " variables, rank 0's file has " +
                     std::to_string(vars.size()));
    // Compared position by position: the same variables in another order also stop the program.
    for (std::size_t v = 0; v < l.size(); ++v)
      if (l[v].name != vars[v].name || l[v].type != vars[v].type || l[v].dims != vars[v].dims)
        stop(path, "variable " + std::to_string(v + 1) + " (" + l[v].name +
                       ") differs from rank 0's (" + vars[v].name + ")");
  }

  // Every variable gathered by global number.
  struct Joined {
    // The output layout and the values of one variable. Its type decides which of the two vectors
    // is written.
    VarLayout out;
    std::vector<double> real;
    std::vector<int> integer;
  };
  // From the item dimension of a restart file to its name and length in the whole grid.
  const std::map<std::string, std::pair<std::string, std::int64_t>> item_dims = {
      {"nResident_node", {"node", np_g}}, {"nResident_elem", {"elem", ne_g}},
      {"nResident_side", {"side", ns_g}}};
  std::vector<Joined> joined;
  for (std::size_t v = 0; v < vars.size(); ++v) {
    const VarLayout& l = vars[v];
    const std::string path0 = files[0].path();
    Joined j;
    j.out = l;
    const bool integer = l.type == NC_INT;
    if (!integer && l.type != NC_DOUBLE) stop(path0, "variable " + l.name + " is neither int nor double");
    if (l.dims.empty()) stop(path0, "variable " + l.name + " has no dimension");
    // Values per item, the product of the inner dimensions. With 10 levels and 2 tracers, a
    // variable on (nResident_node, nVert, ntracers) has a block of 20; one with the item dimension
    // alone keeps 1.
    std::size_t block = 1;
    for (std::size_t d = 1; d < l.dims.size(); ++d) {
      if (l.dims[d] != "nVert" && l.dims[d] != "ntracers")
        stop(path0, "variable " + l.name + " has the inner dimension " + l.dims[d]);
      block *= static_cast<std::size_t>(l.dims[d] == "nVert" ? nvrt : ntr);
    }
    if (l.dims[0] == "one") {
      // A scalar of the run: the same on every process.
      if (l.dims.size() != 1) stop(path0, "variable " + l.name + " has levels on \"one\"");
      // Without dimensions the variable is defined as a netCDF scalar.
      j.out.dims.clear();
      if (l.name == "it") j.out.name = "iths";
      for (int p = 0; p < nproc; ++p) {
        double r = 0;
        int i = 0;
        const NcFile& f = files[static_cast<std::size_t>(p)];
        if (integer)
          f.get_var(f.var_id(l.name), &i);
        else
          f.get_var(f.var_id(l.name), &r);
        // Rank 0 sets the reference. The test on reals is written as "not equal to" through !(r ==
        // ...), which also treats a NaN on either side as a difference.
        if (p == 0) {
          j.real.assign(1, r);
          j.integer.assign(1, i);
        } else if ((integer && i != j.integer[0]) || (!integer && !(r == j.real[0]))) {
          stop(f.path(), "variable " + l.name + " is " + (integer ? ff_item(i) : ff_item(r)) +
                             ", rank 0 has " + (integer ? ff_item(j.integer[0]) : ff_item(j.real[0])));
        }
      }
      // Guards against a file whose name carries one step and whose content belongs to another.
      if (l.name == "it" && j.integer[0] != step)
        stop(path0, "variable it is " + std::to_string(j.integer[0]) + ", not the step " +
                        std::to_string(step));
      joined.push_back(std::move(j));
      continue;
    }
    const auto kind = item_dims.find(l.dims[0]);
    if (kind == item_dims.end()) stop(path0, "variable " + l.name + " has the item dimension " + l.dims[0]);
    j.out.dims[0] = kind->second.first;
    const std::size_t n_global = static_cast<std::size_t>(kind->second.second);
    // One flag per global item, needed because an item on a border between processes can be
    // resident on several of them.
    std::vector<char> seen(n_global, 0);
    if (integer)
      j.integer.assign(n_global * block, 0);
    else
      j.real.assign(n_global * block, 0.0);
    for (int p = 0; p < nproc; ++p) {
      const NcFile& f = files[static_cast<std::size_t>(p)];
      const Numbering& n = num[static_cast<std::size_t>(p)];
      const std::vector<int>& map =
          kind->first == "nResident_node" ? n.node : kind->first == "nResident_elem" ? n.elem : n.side;
      std::vector<double> r;
      std::vector<int> iv;
      if (integer) {
        iv.resize(map.size() * block);
        // A process without items of this kind has nothing to read, and the data pointer of an
        // empty vector may be null.
        if (!iv.empty()) f.get_var(f.var_id(l.name), iv.data());
      } else {
        r.resize(map.size() * block);
        if (!r.empty()) f.get_var(f.var_id(l.name), r.data());
      }
      for (std::size_t i = 0; i < map.size(); ++i) {
        // Global numbers start at 1, the arrays at 0. For global item 7 with a block of 3, g is 6
        // and the values go to positions 18 to 20; for local item 2 they come from positions 3 to
        // 5.
        const std::size_t g = static_cast<std::size_t>(map[i] - 1);
        // Ranks are visited in ascending order, so the first copy wins. Later copies are skipped
        // without being compared with it.
        if (seen[g]) continue;
        seen[g] = 1;
        for (std::size_t b = 0; b < block; ++b) {
          if (integer)
            j.integer[g * block + b] = iv[i * block + b];
          else
            j.real[g * block + b] = r[i * block + b];
        }
      }
    }
    // The arrays were filled with zeros, so an item that no process holds would otherwise pass
    // into the output as a real zero. The first such item is reported.
    for (std::size_t g = 0; g < n_global; ++g)
      if (!seen[g])
        stop("outputs/local_to_global_*", kind->second.first + " " + std::to_string(g + 1) +
                                              " is resident on no process");
    joined.push_back(std::move(j));
  }
  if (joined.empty()) stop(files[0].path(), "holds no variable");

  // The whole-grid file.
  NcFile out = NcFile::create("hotstart.nc", NC_NETCDF4, "korvel_join_restart");
  std::map<std::string, int> dim_id;
  // All five dimensions are defined, whether or not a variable uses them. The lookup by at() below
  // finds each name, as item dimensions were renamed to the first three and inner ones were
  // limited to the last two.
  for (const auto& [name, len] : {std::pair<std::string, std::int64_t>{"node", np_g},
                                  {"elem", ne_g}, {"side", ns_g}, {"nVert", nvrt}, {"ntracers", ntr}})
    dim_id[name] = out.def_dim(name, static_cast<std::size_t>(len));
  std::vector<int> ids;
  for (const Joined& j : joined) {
    std::vector<int> d;
    for (const auto& name : j.out.dims) d.push_back(dim_id.at(name));
    ids.push_back(out.def_var(j.out.name, j.out.type, d));
  }
  // Dimensions and variables are all defined before the first value is written; ids[v] belongs to
  // joined[v].
  out.enddef();
  for (std::size_t v = 0; v < joined.size(); ++v) {
    if (joined[v].out.type == NC_INT)
      out.put_var(ids[v], joined[v].integer.data());
    else
      out.put_var(ids[v], joined[v].real.data());
  }
  // Closed before the success message, since netCDF may hold data in buffers until then.
  out.close("korvel_join_restart: nc_close");
  std::printf("korvel_join_restart: hotstart.nc of step %lld from %lld processes\n",
              static_cast<long long>(step), static_cast<long long>(nproc));
  return 0;
}
