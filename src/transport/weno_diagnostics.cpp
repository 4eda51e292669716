// The stencil diagnostic files of a one-process pre-processing run: the order of
// reconstruction of every element, its stencils, and the share and list of the candidate
// stencils that were removed as badly shaped.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/freefmt.hpp"
#include "runtime/text_writer.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"
#include "state/weno_state.hpp"
#include "transport/weno_stencils.hpp"

namespace korvel {

namespace {

constexpr int unit_weno = 40;
constexpr std::size_t ints_per_line = 500;

// Integers in fields of 10, at most 500 to a line.
void write_record(TextWriter& out, const std::vector<int>& v) {
  std::string line;
  for (std::size_t i = 0; i < v.size(); ++i) {
    line += fmt_int(v[i], 10);
    if ((i + 1) % ints_per_line == 0 || i + 1 == v.size()) {
      out.line(line);
      line.clear();
    }
  }
}

// "removed_stencil<order>.prop": the share of removed candidates (single precision, F25.12),
// or -999 for an element without candidates.
void write_removed_share(const char* path, const Array1<int>& nremove, const Array1<int>& newno) {
  TextWriter out(unit_weno, "write_weno_diagnostics", path);
  for (int ie = 1; ie <= dom.ne; ++ie) {
    const int r = nremove(ie), n = newno(ie);
    if (r + n >= 1) {
      const float share = static_cast<float>(r) / static_cast<float>(r + n);
      char buf[64];
      std::snprintf(buf, sizeof buf, "%25.12f", static_cast<double>(share));
      out.line(fmt_int(ie, 10) + buf);
    } else {
      out.line(fmt_int(ie, 10) + fmt_int(-999, 10));
    }
  }
  out.close();
}

// The removed stencils of every element that lost one: ie, the count, the whole column.
void write_removed_list(const char* path, const Array1<int>& nremove, const Array2<int>& iremove) {
  TextWriter out(unit_weno, "write_weno_diagnostics", path);
  const int len = static_cast<int>(iremove.extent(1));
  for (int ie = 1; ie <= dom.ne; ++ie) {
    if (len == 0 || iremove(1, ie) <= 0) continue;
    std::vector<int> rec{ie, nremove(ie)};
    for (int i = 1; i <= len; ++i) rec.push_back(iremove(i, ie));
    write_record(out, rec);
  }
  out.close();
}

}  // namespace

void write_weno_diagnostics() {
  const int ne = dom.ne;
  {
    TextWriter out(unit_weno, "write_weno_diagnostics", "weno_accuracy_out.prop");
    for (int ie = 1; ie <= ne; ++ie) out.line(fmt_int(ie, 10) + fmt_int(weno_order_code(ie), 10));
    out.close();
  }
  {
    TextWriter out(unit_weno, "write_weno_diagnostics", "weno_stencil.out");
    const int w = std::max(6 * weno.mnweno2, 3 * weno.mnweno1);
    for (int ie = 1; ie <= ne; ++ie) {
      const int code = weno_order_code(ie);
      std::vector<int> rec{ie, code};
      if (code == 3) {
        rec.push_back(weno.newno2(ie));
        for (int j = 1; j <= weno.mnweno2; ++j)
          for (int m = 1; m <= 6; ++m) rec.push_back(weno.isten2(m, j, ie));
      } else if (code == 2) {
        rec.push_back(weno.newno1(ie));
        for (int j = 1; j <= weno.mnweno1; ++j)
          for (int m = 1; m <= 3; ++m) rec.push_back(weno.isten1(m, j, ie));
      }
      rec.resize(static_cast<std::size_t>(3 + w), 0);
      write_record(out, rec);
    }
    out.close();
  }
  write_removed_share("removed_stencil1.prop", weno.nremove1, weno.newno1);
  write_removed_list("removed_stencil1.out", weno.nremove1, weno.iremove1);
  weno.iremove1.clear();
  weno.nremove1.clear();
  if (param.ip_weno == 2) {
    write_removed_share("removed_stencil2.prop", weno.nremove2, weno.newno2);
    write_removed_list("removed_stencil2.txt", weno.nremove2, weno.iremove2);
  }
  weno.iremove2.clear();
  weno.nremove2.clear();
}

}  // namespace korvel
