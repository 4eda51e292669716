// Phase 1 of the horizontal-grid set-up: "hgrid.gr3" into the whole-grid tables (element
// nodes, balls, neighbours across sides, side numbers, boundary marks), the kept counts and the
// global open and land boundary lists, with every check on the way.
//
// The file's text is loaded once (and kept for the later passes while the initialisation holds
// it); its boundary block is swept twice per kind (count, then fill) from remembered positions,
// which reads the same values as rewinding and skipping would. The balls
// are built in a compact per-node list and copied into inegb at the end.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grid/hgrid.hpp"
#include "grid/ownership.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/input_file.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"
#include "state/positions.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

constexpr const char* hgrid_file = "hgrid.gr3";

// Free-format reading of integers from the file's text: each read starts on a new line, may
// continue onto the following lines and ignores the rest of its last line. The text always
// ends with an end of line (the input-file helper adds one when the file lacks it), which ends
// every scan without a bounds test.
class Scan {
 public:
  struct Mark {
    const char* pos = nullptr;
    std::int64_t line = 0;
  };

  Scan() = default;
  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;

  // The file's text, from the one input-file helper.
  void load(std::shared_ptr<const std::string> text) {
    text_ = std::move(text);
    begin_ = text_->data();
    end_ = begin_ + text_->size();
    pos_ = begin_;
  }

  std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }
  std::int64_t line() const { return line_; }
  Mark mark() const { return {pos_, line_}; }
  void seek(const Mark& m) { pos_ = m.pos, line_ = m.line; }

  [[noreturn]] void fail(std::string_view what) const {
    std::string m = "input error: file ";
    m += hgrid_file;
    m += ", line " + std::to_string(line_) + ": ";
    m.append(what);
    if (m.size() > 2000) m.resize(2000);
    parallel_abort(m);
  }

  void skip_lines(std::int64_t n, std::string_view what) {
    for (std::int64_t i = 0; i < n; ++i) {
      if (pos_ >= end_) early(what);
      pos_ = static_cast<const char*>(std::memchr(pos_, '\n', static_cast<std::size_t>(end_ - pos_))) + 1;
      ++line_;
    }
  }

  // Starts a record on the next line.
  void begin(std::string_view what) {
    if (pos_ >= end_) early(what);
    ++line_;
  }
  // The next integer of the record (which may go on onto the next lines).
  inline __attribute__((always_inline)) int next_int(std::string_view what) {
    const char* p = pos_;
    while (sep(*p)) ++p;
    unsigned d = static_cast<unsigned>(*p) - '0';
    if (d >= 10u) return next_int_slow(p, what);  // a sign, another line, or no number
    // Plain digits: at most nine of them cannot leave the int range.
    const char* digits = p;
    std::uint32_t v = 0;
    do {
      v = v * 10 + d;
      d = static_cast<unsigned>(*++p) - '0';
    } while (d < 10u && p - digits < 9);
    if (d < 10u || !ends_token(*p)) return next_int_slow(digits, what);
    pos_ = p;
    return static_cast<int>(v);
  }
  // Ends a record: the rest of its last line is ignored.
  void end() {
    if (*pos_ == '\n') {
      ++pos_;
      return;
    }
    pos_ = static_cast<const char*>(std::memchr(pos_, '\n', static_cast<std::size_t>(end_ - pos_))) + 1;
  }
  // A record of one integer.
  int read_int(std::string_view what) {
    begin(what);
    const int v = next_int(what);
    end();
    return v;
  }
  // The first integer of the next line, which must hold one (the record does not go on onto
  // the following lines): the lines of a boundary node list, which the count sweep skips one
  // line per node.
  int line_int(std::string_view what) {
    begin(what);
    const char* p = pos_;
    while (sep(*p)) ++p;
    if (*p == '\n') {
      std::string m = "expected ";
      m.append(what);
      m += ", found a blank line";
      fail(m);
    }
    const int v = next_int(what);
    end();
    return v;
  }

 private:
  struct CharClass {
    bool sep[256] = {};
    CharClass() {
      for (unsigned char c : {' ', '\t', ',', '\r'}) sep[c] = true;
    }
  };
  static inline const CharClass cls_{};
  static bool sep(char c) { return cls_.sep[static_cast<unsigned char>(c)]; }
  static bool ends_token(char c) { return sep(c) || c == '\n'; }

  // next_int from p on: crossing to the next lines, signs, long numbers and faults.
  __attribute__((noinline)) int next_int_slow(const char* p, std::string_view what) {
    for (;;) {
      while (sep(*p)) ++p;
      if (*p != '\n') break;
      if (++p >= end_) {
        pos_ = p;
        early(what);
      }
      ++line_;
    }
    const char* b = p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    const char* digits = p;
    std::int64_t v = 0;
    while (static_cast<unsigned>(*p - '0') < 10u) {
      if (v <= INT32_MAX) v = v * 10 + (*p - '0');  // stays far below the int64 limit
      ++p;
    }
    if (p == digits || !ends_token(*p) || (neg ? -v < INT32_MIN : v > INT32_MAX)) {
      while (!ends_token(*p)) ++p;
      bad_value(what, std::string_view(b, static_cast<std::size_t>(p - b)));
    }
    pos_ = p;
    return static_cast<int>(neg ? -v : v);
  }

  [[noreturn]] void early(std::string_view what) {
    ++line_;
    std::string m = "file ends early, expected ";
    m.append(what);
    fail(m);
  }

  [[noreturn]] void bad_value(std::string_view what, std::string_view tok) const {
    std::string m = "expected ";
    m.append(what);
    m += " (an integer), found '";
    m.append(tok.substr(0, 60));
    if (tok.size() > 60) m += "...";
    m += "'";
    fail(m);
  }

  std::shared_ptr<const std::string> text_;
  const char* begin_ = nullptr;
  const char* end_ = nullptr;
  const char* pos_ = nullptr;  // next unread character: between records the start of a line
  std::int64_t line_ = 0;      // number of the line the last read ended on
};

// A fault in the file's contents, reported with the line it was found on.
[[noreturn]] void bad_line(std::int64_t line, const std::string& what) {
  std::string m = "AQUIRE_HGRID: ";
  m += hgrid_file;
  m += ", line " + std::to_string(line) + ": " + what;
  if (m.size() > 2000) m.resize(2000);
  parallel_abort(m);
}

std::string s(std::int64_t v) { return std::to_string(v); }

// The biggest table of boundary nodes or balls accepted without question (entries); beyond
// it a table may hold at most `table_slack` times the entries it will really use.
constexpr std::int64_t table_floor = std::int64_t{1} << 26;
constexpr std::int64_t table_slack = 64;

bool table_too_big(std::int64_t rows, std::int64_t cols, std::int64_t used) {
  const std::int64_t n = rows * cols;
  return n > table_floor && n > table_slack * used;
}

// One boundary block (open or land): the count sweep, from just after the two count lines.
struct BlockCount {
  std::int64_t total = 0;
  int maxc = 0;
};

BlockCount count_block(Scan& f, int nseg, bool open) {
  BlockCount b;
  const char* kind = open ? "open" : "land";
  for (int k = 1; k <= nseg; ++k) {
    const std::string what = std::string("the node count of ") + kind + " segment " + s(k);
    const int c = f.read_int(what);
    if (c < 0 || (open && c == 0))
      bad_line(f.line(), std::string(kind) + " boundary segment " + s(k) + " has " + s(c) +
                             " nodes");
    b.maxc = std::max(b.maxc, c);
    b.total += c;
    f.skip_lines(c, std::string("a node line of ") + kind + " segment " + s(k));
  }
  return b;
}

// The whole-grid state (counts, boundary lists, tables) a partial pass built, kept for the
// full pass over the same text of the file: the text the last pass read, and what was kept.
struct KeptGlobal {
  std::weak_ptr<const std::string> text;
  GridState grid;
};
std::weak_ptr<const std::string> g_last_text;
KeptGlobal g_kept;

// The report of the full pass, which it also makes when it takes the kept state.
void report_grid_size() {
  if (par.myrank == 0) {
    mirror_line("");
    mirror_line("Global Grid Size (ne,np,ns,nvrt): " + fmt_int(grd.ne_global, 10) +
                fmt_int(grd.np_global, 10) + fmt_int(grd.ns_global, 10) +
                fmt_int(vgrid.nvrt, 10));
  }
  parallel_barrier();
}

}  // namespace

void hgrid_keep_global() {
  KeptGlobal& k = g_kept;
  k = KeptGlobal();
  WholeGridTables tables = std::move(grd.gb);
  grd.gb.release();
  k.text = g_last_text;
  k.grid = grd;
  k.grid.gb = std::move(tables);
}

void hgrid_read_global(bool full) {
  GridState& g = grd;
  WholeGridTables& gb = g.gb;
  gb.release();
  if (pos.cycle_next.empty()) fill_cycle_next(pos);
  const Array3<int>& cyc = pos.cycle_next;

  // The file's text (a missing file stops the run with "AQUIRE_HGRID: open(14) failure", a
  // special file or an overlong line with a message naming the file).
  std::shared_ptr<const std::string> text =
      input_text(hgrid_file, "AQUIRE_HGRID: open(14) failure");
  g_last_text = text;
  // The full pass over the text a partial pass has read takes what that pass built: the same
  // values, every check already passed, and the same lines in the run log.
  if (full && g_kept.text.lock() == text) {
    g = std::move(g_kept.grid);
    g_kept = KeptGlobal();
    if (par.myrank == 0) mirror_line(ff("lhas_quad=", g.lhas_quad));
    report_grid_size();
    return;
  }
  g_kept = KeptGlobal();

  // Open, skip the title, read the counts.
  Scan f;
  f.load(std::move(text));
  f.skip_lines(1, "the title line");
  f.begin("ne_global and np_global");
  const int ne = f.next_int("ne_global");
  const int np = f.next_int("np_global");
  f.end();
  // A grid without elements goes on to the hanging-node check, which lists its nodes.
  if (ne < 0 || np < 1)
    bad_line(f.line(), "ne_global = " + s(ne) + " and np_global = " + s(np) +
                           ": ne_global must not be negative and np_global must be positive");
  // Each node line takes at least one character and each element line at least ten ("1 3 1 2
  // 3" and its end of line): counts beyond that cannot be in the file.
  if (static_cast<std::int64_t>(np) + 10 * static_cast<std::int64_t>(ne) >
      static_cast<std::int64_t>(f.size()))
    bad_line(f.line(), "ne_global = " + s(ne) + " elements and np_global = " + s(np) +
                           " nodes cannot fit in a file of " + s(static_cast<std::int64_t>(f.size())) +
                           " bytes");
  g.ne_global = ne;
  g.np_global = np;

  // Element lines (the node lines are skipped here), counting the elements around each node
  // on the way.
  hgrid_alloc("i34gb", [&] { gb.i34gb.resize(ne); });
  hgrid_alloc("nmgb", [&] { gb.nmgb.resize(4, ne); });
  hgrid_alloc("nnegb", [&] { gb.nnegb.resize(np); });
  Array1<int>& nne = gb.nnegb;
  f.skip_lines(np, "a node line");
  Array1<int>& i34 = gb.i34gb;
  Array2<int>& nm = gb.nmgb;
  for (int l = 1; l <= ne; ++l) {
    f.begin("an element line");
    const int ie = f.next_int("an element number");
    if (ie < 1 || ie > ne) bad_line(f.line(), "element number " + s(ie) + " outside 1.." + s(ne));
    const int n = f.next_int("the node count of an element");
    if (n != 3 && n != 4) abort_ff("AQUIRE_HGRID: Unknown type of element", ie, n);
    if (i34(ie) != 0) bad_line(f.line(), "element " + s(ie) + " is listed twice");
    i34(ie) = n;
    if (n == 4) g.lhas_quad = true;
    for (int p = 1; p <= n; ++p) {
      const int ip = f.next_int("a node number of an element");
      if (ip < 1 || ip > np)
        bad_line(f.line(), "node " + s(ip) + " of element " + s(ie) + " outside 1.." + s(np));
      for (int q = 1; q < p; ++q)
        if (nm(q, ie) == ip) bad_line(f.line(), "element " + s(ie) + " lists node " + s(ip) + " twice");
      nm(p, ie) = ip;
      ++nne(ip);
    }
    f.end();
  }
  // Every line held a distinct element number of 1..ne, so every element was read once.
  const Scan::Mark after_elements = f.mark();

  // Whether the grid has quadrilaterals.
  if (par.myrank == 0) mirror_line(ff("lhas_quad=", g.lhas_quad));

  // Hanging nodes (process 0 only).
  if (par.myrank == 0) {
    bool any = false;
    for (int ip = 1; ip <= np; ++ip)
      if (nne(ip) == 0) {
        unit_write_line(unit_fort11, ff("Hanging node:", ip));
        any = true;
      }
    if (any) parallel_abort("AQUIRE_HGRID: check fort.11 for hanging nodes");
  }

  // Balls in ascending element order, first in a compact list per node.
  std::int64_t nincid = 0;
  int mnei = 0;
  for (int ip = 1; ip <= np; ++ip) {
    mnei = std::max(mnei, nne(ip));
    nincid += nne(ip);
  }
  g.mnei = mnei;
  if (table_too_big(np, mnei, nincid)) {
    int ip = 1;
    while (nne(ip) != mnei) ++ip;
    parallel_abort("AQUIRE_HGRID: node " + s(ip) + " lies in " + s(mnei) +
                   " elements: the ball table of np_global x mnei = " +
                   s(static_cast<std::int64_t>(np) * mnei) + " entries is too large");
  }
  // The elements around node ip are ball(off(ip - 1)) .. ball(off(ip) - 1).
  Array1<std::int64_t> off;
  Array1<int> ball;
  hgrid_alloc("inegb", [&] {
    off.resize(Dim(0, np));
    ball.resize(Dim(0, nincid - 1));
  });
  for (int ip = 1; ip <= np; ++ip) off(ip) = off(ip - 1) + nne(ip);
  // off(ip - 1) serves as the fill position of node ip and ends as the start of node ip + 1.
  for (int ie = 1; ie <= ne; ++ie)
    for (int p = 1; p <= i34(ie); ++p) ball(off(nm(p, ie) - 1)++) = ie;
  for (int ip = np; ip > 0; --ip) off(ip) = off(ip - 1);
  off(0) = 0;
  // The ball of node ip as a list (none for a node without elements).
  auto ball_of = [&](int ip) { return nne(ip) > 0 ? ball.ptr(off(ip - 1)) : nullptr; };

  // Positions of the nodes of side j of an n-node element (0-based): first and second.
  int s1[5][5] = {}, s2[5][5] = {}, out_side[5][5] = {}, in_side[5][5] = {};
  for (int n = 3; n <= 4; ++n)
    for (int j = 1; j <= n; ++j) {
      s1[n][j] = cyc(1, j, n) - 1;
      s2[n][j] = cyc(2, j, n) - 1;
      out_side[n][j] = cyc(n - 1, j, n);  // side from the node at position j to its successor
      in_side[n][j] = cyc(n - 2, j, n);   // side from its predecessor to the node
    }

  // Neighbours across sides. The scans run node by node: every side is handled at the node
  // it starts from (its first node a), with the node lists of the elements around a copied
  // close at hand; the scan over them in ascending order keeps the last (largest) other element
  // that holds the side's second node b. When exactly one other element holds both nodes, the
  // scan from that element's side through the two nodes can only find this element, so its
  // answer is stored at once. Orientation faults are reported afterwards, in ascending order
  // of element and side. Until the numbering below, jsgb holds for each side minus the side
  // of the neighbour through the same two nodes (0: none), or `opposite`. The same sweep
  // gives mnei_p, 1 + the largest sum of (node count - 2) over the elements around a node.
  constexpr int opposite = INT32_MIN;
  hgrid_alloc("ic3gb", [&] { gb.ic3gb.resize(4, ne); });
  hgrid_alloc("jsgb", [&] { gb.jsgb.resize(4, ne); });
  Array2<int>& ic3 = gb.ic3gb;
  Array2<int>& js = gb.jsgb;
  int mnei_p = 0;
  {
    // The node lists of the elements around node a, element t of the ball in row t.
    Array2<int> rows;
    hgrid_alloc("ic3gb", [&] { rows.resize(4, Dim(0, mnei - 1)); });
    for (int a = 1; a <= np; ++a) {
      const int* list = ball_of(a);
      const int m = nne(a);
      int sum = 1;
      for (int t = 0; t < m; ++t) {
        std::memcpy(rows.ptr(1, t), nm.ptr(1, list[t]), 4 * sizeof(int));
        sum += i34(list[t]) - 2;
      }
      mnei_p = std::max(mnei_p, sum);
      for (int t = 0; t < m; ++t) {
        const int ie = list[t];
        const int n = i34(ie);
        const int* e = rows.ptr(1, t);
        int p = 0;
        while (e[p] != a) ++p;
        const int j = out_side[n][p + 1];  // the side from a to its successor b
        int& c = ic3(j, ie);
        if (c != 0) continue;  // answered from the other side
        const int b = e[s2[n][j]];
        int tnb = -1, holders = 0;
        for (int t2 = 0; t2 < m; ++t2) {
          // Position 4 of a triangle holds 0, never a node number.
          const int* e2 = rows.ptr(1, t2);
          const bool has = ((e2[0] == b) | (e2[1] == b) | (e2[2] == b) | (e2[3] == b)) & (t2 != t);
          tnb = has ? t2 : tnb;
          holders += has;
        }
        if (tnb < 0) continue;
        const int nb = list[tnb];
        c = nb;
        const int* e2 = rows.ptr(1, tnb);
        const int n2 = i34(nb);
        int back = 0;
        bool same = false;
        for (int k = 1; k <= n2; ++k) {
          const int u = e2[s1[n2][k]], v = e2[s2[n2][k]];
          same |= u == a && v == b;
          if (u == b && v == a) back = k;
        }
        js(j, ie) = same ? opposite : -back;
        if (holders == 1 && back != 0 && !same && b > a) {
          ic3(back, nb) = ie;
          js(back, nb) = -j;
        }
      }
    }
  }
  g.mnei_p = mnei_p;
  if (!full && par.myrank == 0) mirror_line(ff("mnei, mnei_p = ", mnei, mnei_p));
  for (int ie = 1; ie <= ne; ++ie)
    for (int j = 1; j <= i34(ie); ++j)
      if (js(j, ie) == opposite) abort_ff("Elem ", ie, " and ", ic3(j, ie), " have opposite orientation");

  // Global side numbers, in ascending order of the smaller element of each side.
  int ns = 0;
  for (int ie = 1; ie <= ne; ++ie) {
    const int n = i34(ie);
    for (int j = 1; j <= n; ++j) {
      const int nb = ic3(j, ie);
      if (nb != 0 && ie > nb) continue;
      int& here = js(j, ie);
      const int back = -here;  // nb's side through the same two nodes (see the neighbour scans)
      here = ++ns;
      if (nb == 0) continue;
      // That side must point back at ie.
      const int found = back != 0 && ic3(back, nb) == ie ? back : 0;
      if (found == 0)
        parallel_abort("AQUIRE_HGRID: Wrong ball info" + fmt_int(ie, 6) + fmt_int(j, 6) +
                       fmt_int(ns, 6));
      js(found, nb) = ns;
    }
  }
  // A side whose neighbour holds both its nodes without a side through them (a diagonal of
  // a quadrilateral) was numbered by neither element (it still holds its mark of the neighbour scans);
  // such a grid is refused too.
  for (int ie = 1; ie <= ne; ++ie)
    for (int j = 1; j <= i34(ie); ++j)
      if (js(j, ie) <= 0)
        parallel_abort("AQUIRE_HGRID: Wrong ball info" + fmt_int(ie, 6) + fmt_int(j, 6) +
                       fmt_int(ns, 6));
  g.ns_global = ns;

  // Too few sides for the elements and nodes.
  if (ns < ne || ns < np)
    abort_ff("AQUIRE_HGRID: weird grid with ns_global < ne_global or ns_global < np_global", np,
             ne, ns);

  // Grid size line (full pass).
  if (full) report_grid_size();

  // Open boundary block, count sweep.
  hgrid_alloc("isbnd_global", [&] { gb.isbnd_global.resize(np); });
  Array1<int>& isbnd = gb.isbnd_global;
  f.seek(after_elements);
  const int nope = f.read_int("nope_global");
  if (nope < 0) bad_line(f.line(), "nope_global = " + s(nope) + " is negative");
  const int neta = f.read_int("neta_global");
  const Scan::Mark open_start = f.mark();
  const BlockCount oc = count_block(f, nope, true);
  if (oc.total != neta) abort_ff("neta_global /= total # of open bnd nodes", neta, oc.total);
  g.nope_global = nope;
  g.neta_global = neta;
  g.mnond_global = oc.maxc;
  if (table_too_big(nope, oc.maxc, oc.total))
    bad_line(f.line(), "the open boundary table of nope_global x mnond_global = " + s(nope) +
                           " x " + s(oc.maxc) + " entries is too large");

  // Open boundary block, fill sweep.
  hgrid_alloc("nond_global", [&] { g.nond_global.resize(nope); });
  hgrid_alloc("iond_global", [&] { g.iond_global.resize(nope, oc.maxc); });
  f.seek(open_start);
  for (int k = 1; k <= nope; ++k) {
    const int c = f.read_int("the node count of an open segment");
    for (int i = 0; i < c; ++i) {
      const int ip = f.line_int("a node number of open segment " + s(k));
      if (ip < 1 || ip > np)
        bad_line(f.line(), "node " + s(ip) + " of open segment " + s(k) + " outside 1.." + s(np));
      if (g.nond_global(k) >= oc.maxc)
        bad_line(f.line(), "open segment " + s(k) + " holds more than " + s(oc.maxc) + " nodes");
      const int m = ++g.nond_global(k);
      g.iond_global(k, m) = ip;
      isbnd(ip) = k;
    }
    if (g.iond_global(k, 1) == g.iond_global(k, g.nond_global(k))) abort_ff("Looped open bnd:", k);
  }

  // Land boundary block, count sweep.
  const int nland = f.read_int("nland_global");
  if (nland < 0) bad_line(f.line(), "nland_global = " + s(nland) + " is negative");
  const int nvel = f.read_int("nvel_global");
  const Scan::Mark land_start = f.mark();
  const BlockCount lc = count_block(f, nland, false);
  if (lc.total != nvel)
    abort_ff("AQUIRE_HGRID: nvel_global /= total # of land bnd nodes", nvel, lc.total);
  g.nland_global = nland;
  g.nvel_global = nvel;
  g.mnlnd_global = lc.maxc;
  if (table_too_big(nland, lc.maxc, lc.total))
    bad_line(f.line(), "the land boundary table of nland_global x mnlnd_global = " + s(nland) +
                           " x " + s(lc.maxc) + " entries is too large");

  // Land boundary block, fill sweep.
  hgrid_alloc("nlnd_global", [&] { g.nlnd_global.resize(nland); });
  hgrid_alloc("ilnd_global", [&] { g.ilnd_global.resize(nland, lc.maxc); });
  f.seek(land_start);
  for (int k = 1; k <= nland; ++k) {
    const int c = f.read_int("the node count of a land segment");
    for (int i = 0; i < c; ++i) {
      const int ip = f.line_int("a node number of land segment " + s(k));
      if (ip < 1 || ip > np)
        bad_line(f.line(), "node " + s(ip) + " of land segment " + s(k) + " outside 1.." + s(np));
      if (g.nlnd_global(k) >= lc.maxc)
        bad_line(f.line(), "land segment " + s(k) + " holds more than " + s(lc.maxc) + " nodes");
      const int m = ++g.nlnd_global(k);
      g.ilnd_global(k, m) = ip;
      if (isbnd(ip) == 0) isbnd(ip) = -1;
    }
  }

  // Ball order: counter-clockwise, from the boundary element at a boundary node.
  auto position = [&](int e, int ip) {
    for (int p = 1; p <= i34(e); ++p)
      if (nm(p, e) == ip) return p;
    return 0;
  };
  for (int ip = 1; ip <= np; ++ip) {
    int* list = ball_of(ip);
    const int cnt = nne(ip);
    if (isbnd(ip) != 0) {
      int first = 0, found = 0;
      for (int k = 0; k < cnt; ++k) {
        const int e = list[k];
        const int p = position(e, ip);
        if (p == 0) parallel_abort("AQUIRE_HGRID: bomb (1)");
        if (ic3(out_side[i34(e)][p], e) == 0) first = e, ++found;
      }
      if (found != 1) abort_ff("Illegal bnd node", ip, isbnd(ip));
      list[0] = first;
    }
    for (int k = 1; k < cnt; ++k) {
      const int e = list[k - 1];
      const int p = position(e, ip);
      if (p == 0) parallel_abort("AQUIRE_HGRID: bomb (2)");
      const int next = ic3(in_side[i34(e)][p], e);
      if (next == 0) abort_ff("Incomplete ball", ip);
      list[k] = next;
    }
  }
  // Consecutive nodes of a boundary segment must be joined by a side of one element (a side of
  // the boundary): the open sides are found from these pairs later, one process at a time,
  // where a pair without such a side would silently leave a land side, and a land list out of
  // order describes no boundary at all.
  auto check_segment_order = [&](const char* kind, int k, int count, auto node_at) {
    for (int j = 1; j < count; ++j) {
      const int a = node_at(j), b = node_at(j + 1);
      const int* list = ball_of(a);
      int elements = 0;  // elements that hold the side a-b
      for (int t = 0; t < nne(a); ++t) {
        const int e = list[t], n = i34(e);
        const int* v = nm.ptr(1, e);
        const int p = position(e, a);
        if (v[s2[n][out_side[n][p]]] == b || v[s1[n][in_side[n][p]]] == b) ++elements;
      }
      if (elements != 1)
        parallel_abort("AQUIRE_HGRID: hgrid.gr3: " + std::string(kind) + " segment " + s(k) +
                       ": its nodes " + s(a) + " and " + s(b) + " (positions " + s(j) + " and " +
                       s(j + 1) + ") are not joined by a side of one element");
    }
  };
  for (int k = 1; k <= nope; ++k)
    check_segment_order("open", k, g.nond_global(k), [&](int j) { return g.iond_global(k, j); });
  for (int k = 1; k <= nland; ++k)
    check_segment_order("land", k, g.nlnd_global(k), [&](int j) { return g.ilnd_global(k, j); });

  hgrid_alloc("inegb", [&] { gb.inegb.resize(np, mnei); });
  for (int ip = 1; ip <= np; ++ip)
    for (int k = 1; k <= nne(ip); ++k) gb.inegb(ip, k) = ball(off(ip - 1) + k - 1);
  // The file is released with the reader.
}

}  // namespace korvel
