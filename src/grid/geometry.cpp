#include "grid/geometry.hpp"

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grid/hgrid.hpp"
#include "grid/ownership.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/input_file.hpp"
#include "runtime/line_shares.hpp"
#include "runtime/text_reader.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"

namespace korvel {

void compute_ll(double x, double y, double z, double& lon, double& lat) {
  const double rad = std::sqrt(x * x + y * y + z * z);
  if (rad == 0.0 || std::abs(z) > rad) abort_ff("COMPUTE_LL: rad=0:", x, y, z, rad);
  lon = std::atan2(y, x);
  lat = std::asin(z / rad);
}

namespace {

// The values of every node line of a grid file, by node number (the last line of a number
// wins), with every check made on the way; `seen` marks the numbers that have a line.
struct NodeLines {
  std::vector<double> abc;  // (3, 0:np_global): the three values of node i at 3 * i
  std::vector<char> seen;   // (0:np_global)
};

// The checks of one node line; empty when it passes.
std::string node_line_fault(int i, int np_global, double a, double b, double c, int ics,
                            double rearth_pole) {
  if (i < 1 || i > np_global)
    return "node number " + std::to_string(i) + " outside 1.." + std::to_string(np_global);
  // Every process checks every line, so a faulty file stops all of them at the same line.
  // Beyond max_coordinate the areas, lengths and volumes made from these values overflow.
  for (const double v : {a, b, c})
    if (std::abs(v) > max_coordinate)
      return "node " + std::to_string(i) + " has the value " + ff_item(v) + ", beyond " +
             ff_item(max_coordinate) + " in size";
  if (ics == 2 && !(b >= -90.0 && b <= 90.0))
    return "node " + std::to_string(i) + " has the latitude " + ff_item(b) +
           ", outside -90..90 degrees";
  // The partition projects the nodes stereographically from the south pole, where a node
  // cannot lie. Checked here for every node line on every process, so that one process (which
  // does not partition) and several stop alike, naming the node and its line.
  if (ics == 2 && rearth_pole + rearth_pole * std::sin(b * deg2rad) <= 0.0)
    return "node " + std::to_string(i) + " lies at the south pole (latitude " + ff_item(b) +
           "): remove south pole";
  return {};
}

// The node lines parsed by the processes together, each a share of them, when every line is
// a whole record that passes its checks and line k holds node k (the usual file): true, with
// the values gathered on every process. False on every process otherwise, and the lines are
// then read one by one as a record may run onto the next line. `text` starts at the first node
// line. Collective over the model communicator.
bool parse_node_lines_together(std::string_view text, int np_global, int ics,
                               double rearth_pole, NodeLines& nl) {
  if (par.nproc <= 1 || np_global < par.nproc || np_global > INT_MAX / 3) return false;
  const LineShare s = line_share(np_global);
  std::vector<double> mine(3 * static_cast<std::size_t>(s.hi - s.lo));
  const bool ok = parse_lines(text, s, [&](std::string_view line, std::int64_t l) {
    std::size_t p = 0;
    std::string_view tok;
    std::int64_t i = 0;
    if (!next_token(line, p, tok) || parse_int(tok, i) != ParseStatus::ok || i != l + 1)
      return false;
    double* v = mine.data() + 3 * static_cast<std::size_t>(l - s.lo);
    for (int k = 0; k < 3; ++k)
      if (!next_token(line, p, tok) || parse_real(tok, v[k]) != ParseStatus::ok) return false;
    const int node = static_cast<int>(l + 1);
    return node_line_fault(node, np_global, v[0], v[1], v[2], ics, rearth_pole).empty();
  });
  if (!every_share_parsed(ok, "AQUIRE_HGRID: allreduce of the node lines")) return false;
  // Node i's values are at abc[3 i ..]: the gather fills from node 1 on.
  gather_line_shares(mine, np_global, 3, nl.abc.data() + 3,
                     "AQUIRE_HGRID: allgatherv of the node lines");
  std::fill(nl.seen.begin() + 1, nl.seen.end(), 1);
  return true;
}

NodeLines parse_node_lines(TextReader& r, int np_global, int ics, double rearth_pole,
                           bool together) {
  NodeLines nl;
  const std::size_t n1 = static_cast<std::size_t>(np_global) + 1;
  hgrid_alloc("node lines", [&] {
    nl.abc.assign(3 * n1, 0.0);
    nl.seen.assign(n1, 0);
  });
  r.skip_lines(1, "the title line");
  // The count record, read by the rule of the element reader (it may run onto further lines).
  int ne_file = 0, np_file = 0;
  r.read(ne_file, np_file);
  if (together && parse_node_lines_together(r.rest(), np_global, ics, rearth_pole, nl)) return nl;
  for (int n = 1; n <= np_global; ++n) {
    int i = 0;
    double a = 0, b = 0, c = 0;  // the reader gives finite values only
    r.read(i, a, b, c);
    const std::string fault = node_line_fault(i, np_global, a, b, c, ics, rearth_pole);
    if (!fault.empty()) r.fail(fault);
    const std::size_t k = static_cast<std::size_t>(i);
    nl.abc[3 * k] = a;
    nl.abc[3 * k + 1] = b;
    nl.abc[3 * k + 2] = c;
    nl.seen[k] = 1;
  }
  return nl;
}

// The node lines a pass read with `keep` set, for the next pass over the same text with the
// same settings (the checks depend on them).
struct KeptNodeLines {
  std::weak_ptr<const std::string> text;
  std::string path;
  int np_global = 0, ics = 0;
  double rearth_pole = 0.0;
  NodeLines lines;
};
KeptNodeLines g_kept_nodes;

}  // namespace

void read_node_coordinates(Subdomain& d, int np_global, int ics, double rearth_eq,
                           double rearth_pole, const std::string& path, bool keep,
                           bool together) {
  const int npa = d.npa;
  hgrid_alloc("x", [&] { d.x.resize(npa); });
  hgrid_alloc("y", [&] { d.y.resize(npa); });
  hgrid_alloc("z", [&] { d.z.resize(npa); });
  hgrid_alloc("dp", [&] { d.dp.resize(npa); });
  hgrid_alloc("xlon", [&] { d.xlon.resize(npa); });
  hgrid_alloc("ylat", [&] { d.ylat.resize(npa); });

  const std::shared_ptr<const std::string> text =
      input_text(path, "AQUIRE_HGRID: open(14) failure");
  KeptNodeLines& k = g_kept_nodes;
  NodeLines nl;
  int kept = !k.text.expired() && k.text.lock() == text && k.path == path &&
             k.np_global == np_global && k.ics == ics && k.rearth_pole == rearth_pole;
  // Processes that read together take the kept lines only when all of them can.
  if (together && par.nproc > 1) {
    int all = 0;
    mpi_check(MPI_Allreduce(&kept, &all, 1, MPI_INT, MPI_MIN, par.comm),
              "AQUIRE_HGRID: allreduce of the kept node lines");
    kept = all;
  }
  if (kept) {
    nl = std::move(k.lines);
  } else {
    k = KeptNodeLines();
    TextReader r = TextReader::from_text(path, text);
    nl = parse_node_lines(r, np_global, ics, rearth_pole, together);
  }
  k = KeptNodeLines();

  std::vector<char> got(static_cast<std::size_t>(npa) + 1, 0);
  for (int i = 1; i <= np_global; ++i) {
    const llist_type& h = d.ipgl(i);
    const std::size_t n = static_cast<std::size_t>(i);
    if (h.rank != d.myrank || h.id == 0 || !nl.seen[n]) continue;
    const int ip = h.id;
    got[static_cast<std::size_t>(ip)] = 1;
    const double a = nl.abc[3 * n], b = nl.abc[3 * n + 1];
    d.dp(ip) = nl.abc[3 * n + 2];
    if (ics == 2) {
      d.xlon(ip) = a * deg2rad;
      d.ylat(ip) = b * deg2rad;
      const double lam = d.xlon(ip), phi = d.ylat(ip);
      d.x(ip) = rearth_eq * std::cos(phi) * std::cos(lam);
      d.y(ip) = rearth_eq * std::cos(phi) * std::sin(lam);
      d.z(ip) = rearth_pole * std::sin(phi);
    } else {
      d.x(ip) = a;
      d.y(ip) = b;
      d.z(ip) = 0.0;
    }
  }
  for (int ip = 1; ip <= npa; ++ip)
    if (!got[static_cast<std::size_t>(ip)])
      abort_ff("AQUIRE_HGRID: no node line in " + path + " for node", d.iplg(ip));

  if (keep) {
    k.text = text;
    k.path = path;
    k.np_global = np_global;
    k.ics = ics;
    k.rearth_pole = rearth_pole;
    k.lines = std::move(nl);
  }
}

double build_element_geometry(Subdomain& d, int ics) {
  const int nea = d.nea;
  hgrid_alloc("xctr", [&] { d.xctr.resize(nea); });
  hgrid_alloc("yctr", [&] { d.yctr.resize(nea); });
  hgrid_alloc("zctr", [&] { d.zctr.resize(nea); });
  hgrid_alloc("area", [&] { d.area.resize(nea); });
  hgrid_alloc("dpe", [&] { d.dpe.resize(nea); });
  hgrid_alloc("eframe", [&] { d.eframe.resize(3, 3, nea); });
  hgrid_alloc("xel", [&] { d.xel.resize(4, nea); });
  hgrid_alloc("yel", [&] { d.yel.resize(4, nea); });

  double m = -1.0e10;
  bool failed = false;
  for (int ie = 1; ie <= nea; ++ie) {
    const int n = d.i34(ie);
    double dmin = 1.0e10, xc = 0, yc = 0, zc = 0;
    for (int j = 1; j <= n; ++j) {
      const int p = d.elnode(j, ie);
      dmin = std::min(dmin, d.dp(p));
      xc += d.x(p) / n;
      yc += d.y(p) / n;
      if (ics == 2) zc += d.z(p) / n;
    }
    d.dpe(ie) = dmin;
    d.xctr(ie) = xc;
    d.yctr(ie) = yc;
    d.zctr(ie) = zc;

    if (ics == 2) {
      double lam = 0, phi = 0;
      compute_ll(xc, yc, zc, lam, phi);
      const double a1[3] = {-std::sin(lam), std::cos(lam), 0.0};
      const double a2[3] = {-std::cos(lam) * std::sin(phi), -std::sin(lam) * std::sin(phi),
                            std::cos(phi)};
      double a3[3];
      cross_product(a1[0], a1[1], a1[2], a2[0], a2[1], a2[2], a3[0], a3[1], a3[2]);
      for (int i = 0; i < 3; ++i) {
        d.eframe(i + 1, 1, ie) = a1[i];
        d.eframe(i + 1, 2, ie) = a2[i];
        d.eframe(i + 1, 3, ie) = a3[i];
      }
      auto dot = [](const double* u, const double* v) {
        return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
      };
      m = std::max({m, std::abs(dot(a1, a2)), std::abs(dot(a1, a3)), std::abs(dot(a2, a3))});
      for (int j = 1; j <= n; ++j) {
        const int p = d.elnode(j, ie);
        const double dv[3] = {d.x(p) - xc, d.y(p) - yc, d.z(p) - zc};
        d.xel(j, ie) = dot(dv, a1);
        d.yel(j, ie) = dot(dv, a2);
      }
    } else {
      for (int j = 1; j <= n; ++j) {
        const int p = d.elnode(j, ie);
        d.xel(j, ie) = d.x(p);
        d.yel(j, ie) = d.y(p);
      }
    }

    auto sa = [&](int i1, int i2, int i3) {
      return signed_area(d.xel(i1, ie), d.xel(i2, ie), d.xel(i3, ie), d.yel(i1, ie),
                         d.yel(i2, ie), d.yel(i3, ie));
    };
    d.area(ie) = sa(1, 2, 3);
    // Coordinates too large for their products give an infinite or undefined area.
    auto finite_area = [&](double a) {
      if (!std::isfinite(a))
        abort_ff("AQUIRE_HGRID: hgrid.gr3: element", d.ielg(ie), "has the area", a,
                 "(coordinates too large)");
    };
    finite_area(d.area(ie));
    if (d.area(ie) <= 0.0) {
      warn_line("AQUIRE_HGRID: negative area at" + fmt_int(d.ielg(ie), 8));
      failed = true;
    }
    if (n == 4) {
      const double a134 = sa(1, 3, 4), a124 = sa(1, 2, 4), a234 = sa(2, 3, 4);
      d.area(ie) += a134;
      finite_area(d.area(ie));
      finite_area(a124);
      finite_area(a234);
      if (std::min({a134, a124, a234}) <= 0.0) {
        warn_line(ff("AQUIRE_HGRID: concave quad at ", d.ielg(ie)));
        failed = true;
      }
    }
  }
  if (failed) parallel_abort("Negative elem. areas; check nonfatal_*");
  return m;
}

void hgrid_read_coordinates(bool keep) {
  read_node_coordinates(dom, grd.np_global, param.ics, param.rearth_eq, param.rearth_pole,
                        "hgrid.gr3", keep, true);
}

void hgrid_build_geometry() {
  const double m = build_element_geometry(dom, param.ics);
  if (param.ics != 2) return;
  double mmax = m;
  if (par.nproc > 1)
    mpi_check(MPI_Reduce(&m, &mmax, 1, par.rtype, MPI_MAX, 0, par.comm),
              "AQUIRE_HGRID: reduce of the largest dot product of the element axes");
  if (par.myrank == 0) mirror_line(ff("Max. dot product of 3 axes=", static_cast<float>(mmax)));
}

}  // namespace korvel
