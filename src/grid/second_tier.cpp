/*
 * Extends the element numbering of a process by the elements lying across a side from its first
 * ghost layer, then reports the resulting subdomain sizes. The search collects global numbers in
 * order of discovery, and these take the local numbers directly after nea in ielg2 and iegl2. The
 * size row, the report header and the gather to process 0 depend on the same order of 15 values.
 * Side connectivity and the first-tier numbering must be in place beforehand.
 */
#include "grid/second_tier.hpp"

#include <cstdint>
#include <new>

#include "grid/hgrid.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/parallel.hpp"
#include "runtime/units.hpp"
#include "state/parallel_state.hpp"

namespace korvel {

namespace {


}  // namespace

void build_second_tier(Subdomain& d, const GridState& g) {
  std::vector<int> ieg2;
  // No nodes or sides are added for the second tier below, so npg2 and nsg2 stay zero, and npa2
  // and nsa2 equal npa and nsa.
  d.neg2 = d.npg2 = d.nsg2 = 0;
  if (d.nproc >= 2) {
    const std::int64_t cap = static_cast<std::int64_t>(d.npg) * g.mnei;
    std::vector<char> seen;
    alloc_or_abort("AQUIRE_HGRID: ieg2 allocation failure(2)", [&] {
      ieg2.reserve(static_cast<std::size_t>(cap));
      seen.assign(static_cast<std::size_t>(g.ne_global) + 1, 0);
    });
    for (int ie = d.ne + 1; ie <= d.nea; ++ie) {
      const int n = d.i34(ie);
      bool touches = false;  // a side of this ghost is resident
      for (int j = 1; j <= n; ++j) touches = touches || d.elside(j, ie) <= d.ns;
      if (!touches) continue;
      for (int j = 1; j <= n; ++j) {
        // A negative ic3 holds the negated global number of a neighbour outside the augmented
        // domain: -57 stands for element 57.
        if (d.ic3(j, ie) >= 0) continue;
        const int ge = -d.ic3(j, ie);
        if (seen[static_cast<std::size_t>(ge)]) continue;
        if (static_cast<std::int64_t>(ieg2.size()) >= cap)
          parallel_abort("AQUIRE_HGRID: overflow (9.2)");
        // Several ghosts can border the same outside element; the mark keeps it from getting two
        // local numbers.
        seen[static_cast<std::size_t>(ge)] = 1;
        ieg2.push_back(ge);
      }
    }
    d.neg2 = static_cast<int>(ieg2.size());
    if (d.neg2 > 0 && !g.lhas_quad) {
      std::string msg = ff("Pure tri should not have 2-tier:", d.neg2);
      for (int ge : ieg2) {
        if (msg.size() > 2000) break;
        msg += ' ' + ff_item(ge);
      }
      par.errmsg = msg.substr(0, 2000);
      parallel_abort(par.errmsg);
    }
  }

  d.nea2 = d.nea + d.neg2;
  d.npa2 = d.npa + d.npg2;
  d.nsa2 = d.nsa + d.nsg2;
  alloc_or_abort("AQUIRE_HGRID: ielg2 allocation failure", [&] { d.ielg2.resize(d.nea2); });
  for (int ie = 1; ie <= d.nea; ++ie) d.ielg2(ie) = d.ielg(ie);
  if (d.iegl2.extent(1) != 2 || d.iegl2.extent(2) != g.ne_global)
    alloc_or_abort("AQUIRE_HGRID: iegl2 allocation failure",
                   [&] { d.iegl2.resize(2, g.ne_global); });
  for (int ie = 1; ie <= g.ne_global; ++ie) {
    d.iegl2(1, ie) = d.iegl(ie).rank;
    d.iegl2(2, ie) = d.iegl(ie).id;
  }
  // Must follow the copy from iegl, which would otherwise overwrite these entries. With nea = 120
  // and neg2 = 3, the new elements get local numbers 121 to 123.
  for (int k = 1; k <= d.neg2; ++k) {
    const int ge = ieg2[static_cast<std::size_t>(k - 1)];
    d.ielg2(d.nea + k) = ge;
    d.iegl2(1, ge) = d.myrank;
    d.iegl2(2, ge) = d.nea + k;
  }
}

std::vector<int> subdomain_size_row(const Subdomain& d) {
  return {d.nea,  d.ne,   d.neg, d.nea2, d.neg2, d.npa,  d.np,  d.npg,
          d.npa2, d.npg2, d.nsa, d.ns,   d.nsg,  d.nsa2, d.nsg2};
}

std::vector<std::string> subdomain_size_report(const std::vector<int>& rows, int nproc) {
  std::vector<std::string> out;
  out.emplace_back("");
  out.emplace_back("**********Augmented Subdomain Sizes**********");
  out.emplace_back(
      " rank     nea      ne     neg     nea2     neg2     npa      np     npg     npa2     npg2"
      "     nsa      ns     nsg     nsa2     nsg2");
  for (int r = 0; r < nproc; ++r) {
    // Fields widen for values that do not fit rather than turning into asterisks.
    std::string line = fmt_int(r, 5);
    for (int k = 0; k < 15; ++k) line += fmt_int(rows[static_cast<std::size_t>(r) * 15 + k], 8);
    out.push_back(std::move(line));
  }
  return out;
}

void hgrid_build_second_tier() {
  build_second_tier(dom, grd);

  std::vector<int> row = subdomain_size_row(dom);
  std::vector<int> rows = row;
  if (par.nproc > 1) {
    alloc_or_abort("AQUIRE_HGRID: subdomain size buffer allocation failure", [&] {
      // MPI_Gather uses the receive buffer only on the root, so the other processes hold a single
      // unused value.
      rows.assign(par.myrank == 0 ? 15 * static_cast<std::size_t>(par.nproc) : 1, 0);
    });
    mpi_check(MPI_Gather(row.data(), 15, par.itype, rows.data(), 15, par.itype, 0, par.comm),
              "AQUIRE_HGRID: gather subdomain size");
  }
  if (par.myrank == 0)
    for (const std::string& line : subdomain_size_report(rows, par.nproc)) mirror_line(line);
  parallel_barrier();
}

}  // namespace korvel
