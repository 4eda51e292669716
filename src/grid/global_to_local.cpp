/*
 * Writes text files describing the partitioned grid. The element-to-process map is formatted in
 * contiguous shares of the global elements, which process 0 gathers in rank order, so the joined
 * text is already sorted by element number. The side and element centres come from the local
 * tables of one process and involve no MPI call.
 */
#include "grid/global_to_local.hpp"

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "grid/hgrid.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/text_writer.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

namespace {
// One unit serves all three files, so each writer is closed before the next one opens.
constexpr int unit_geom = 32;
}  // namespace

std::string exp_field(double v, int w, int d) { return fmt_e(v, w, d, ExpLetter::two_digits); }

void write_global_to_local() {
  // The processes format shares of the lines; process 0 gathers and writes them.
  const int ne = grd.ne_global, nproc = par.nproc;
  const int q = ne / std::max(nproc, 1);
  // Gather counts and offsets are ints. A usual line takes 14 characters, and 16 per element
  // leaves room for widened fields while keeping the total below INT_MAX. Otherwise process 0
  // formats every line alone.
  const bool shared = nproc > 1 && q > 0 && static_cast<std::int64_t>(ne) * 16 < INT_MAX;
  const int lo = shared ? par.myrank * q : 0;
  // The last rank also takes the remainder: 10 elements on 4 processes give shares of 2, 2, 2 and
  // 4.
  const int hi = !shared || par.myrank == nproc - 1 ? ne : lo + q;
  std::string text;
  if (shared || par.myrank == 0) {
    text.reserve(static_cast<std::size_t>(hi - lo) * 14);
    for (int ie = lo + 1; ie <= hi; ++ie) {
      fmt_int_append(text, ie, 8);
      text += ' ';
      fmt_int_append(text, dom.iegrpv(ie), 4);
      text += '\n';
    }
  }
  if (shared) {
    const int mine = static_cast<int>(text.size());
    // Only the root's counts and offsets matter to MPI, so they stay empty elsewhere.
    std::vector<int> counts(par.myrank == 0 ? nproc : 0), displs(counts.size());
    mpi_check(MPI_Gather(&mine, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, par.comm),
              "write_global_to_local: mpi_gather");
    std::string all;
    if (par.myrank == 0) {
      for (int r = 1; r < nproc; ++r) displs[r] = displs[r - 1] + counts[r - 1];
      all.resize(static_cast<std::size_t>(displs[nproc - 1] + counts[nproc - 1]));
    }
    mpi_check(MPI_Gatherv(text.data(), mine, MPI_CHAR, all.data(), counts.data(), displs.data(),
                          MPI_CHAR, 0, par.comm),
              "write_global_to_local: mpi_gatherv");
    // Leaves text empty on the other ranks, which return below.
    text.swap(all);
  }
  if (par.myrank != 0) return;
  TextWriter out(unit_geom, "write_global_to_local", "outputs/global_to_local.prop");
  if (!text.empty()) {
    text.pop_back();  // the writer ends the block with its own end of line
    out.line(text);
  }
  out.close();
}

void write_centers_bp() {
  const Subdomain& d = dom;
  const bool plane = param.ics == 1;
  {
    TextWriter out(unit_geom, "write_centers_bp", "sidecenters.bp");
    out.line(ff("Sidegrid"));
    out.line(ff(d.ns));
    for (int j = 1; j <= d.ns; ++j) {
      double x, y;
      if (plane) {
        x = d.xcj(j);
        y = d.ycj(j);
      } else {
        const int p = d.isidenode(1, j), q = d.isidenode(2, j);
        // The coordinates xcj and ycj are used only for ics = 1; here the midpoint is taken in
        // longitude and latitude, in radians.
        x = (d.xlon(p) + d.xlon(q)) * 0.5;
        y = (d.ylat(p) + d.ylat(q)) * 0.5;
      }
      out.line(ff(j, static_cast<float>(x), static_cast<float>(y), static_cast<float>(d.dps(j))));
    }
    out.close();
  }
  {
    TextWriter out(unit_geom, "write_centers_bp", "centers.bp");
    out.line(ff("centers pts"));
    out.line(ff(d.ne));
    for (int i = 1; i <= d.ne; ++i) {
      if (plane) {
        // No blank is needed before the depth: its 12-character field holds at most 11, sign
        // included.
        out.line(fmt_int(i, 12) + " " + exp_field(d.xctr(i), 22, 14) + " " +
                 exp_field(d.yctr(i), 22, 14) + exp_field(d.dpe(i), 12, 4));
      } else {
        // For ics = 2 xctr and yctr are Cartesian, so the nodes' angles are averaged instead.
        const int n = d.i34(i);
        double lon = 0.0, lat = 0.0;
        for (int j = 1; j <= n; ++j) {
          lon += d.xlon(d.elnode(j, i));
          lat += d.ylat(d.elnode(j, i));
        }
        out.line(ff(i, static_cast<float>(lon / n), static_cast<float>(lat / n),
                    static_cast<float>(d.dpe(i))));
      }
    }
    out.close();
  }
}

void hgrid_write_preprocessing_files() { write_centers_bp(); }

}  // namespace korvel
