// Phases 22 and 23 of the initialisation: the message datatype of a backtracking path, then
// the kriging zones of the resident elements and the inverses of their kriging matrices; and
// the flags of the elements from the node values of "krvel.gr3".
#include "init/kriging_setup.hpp"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "backtrack/init_inter_btrack.hpp"
#include "init/init_phases.hpp"
#include "numerics/frames.hpp"
#include "numerics/kriging_covar.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/momentum_state.hpp"
#include "state/settings.hpp"

namespace korvel {

namespace {

// Index of (i, j), i <= j, in the packed upper triangle, 0-based: i + j(j-1)/2 - 1.
inline std::size_t packed_at(int i, int j) {
  // The upper triangle is stored column by column, as LAPACK expects for 'U'. (2, 3) gives 1 + 3 *
  // 2 / 2 = 4, the place after (1,1), (1,2), (2,2) and (1,3).
  return static_cast<std::size_t>(i - 1) +
         static_cast<std::size_t>(j) * static_cast<std::size_t>(j - 1) / 2;
}

// "MAIN: Failed dsptrf:" with the status, the element and row by row the row number and each
// column's number and value, as one free-format record cut at 2000 characters.
[[noreturn]] void dsptrf_failed(int info, int ie_global, int m, const std::vector<double>& a) {
  std::string listing;
  for (int i = 1; i <= m && listing.size() <= 2000; ++i) {
    listing += ff(i);
    for (int j = 1; j <= m && listing.size() <= 2000; ++j)
      listing += ff(j, a[static_cast<std::size_t>(i - 1 + (j - 1) * m)]);
  }
  abort_ff("MAIN: Failed dsptrf:", info, ie_global, std::string_view(listing).substr(1));
}

}  // namespace

// The element's own nodes come first, in their local order, followed by their neighbours as they
// are met. This order fixes the rows and columns of the zone's matrix. With check set, a neighbour
// index below 1 stops the run; otherwise it is skipped.
void kriging_points(const Subdomain& d, int ie, bool check, std::vector<int>& pts) {
  pts.clear();
  const int nn = d.i34(ie);
  for (int k = 1; k <= nn; ++k) pts.push_back(d.elnode(k, ie));
  for (int k = 1; k <= nn; ++k) {
    const int nd = d.elnode(k, ie);
    for (int m = 1; m <= d.nnp(nd); ++m) {
      const int nb = d.indnd(m, nd);
      if (nb < 1) {
        if (check) abort_ff("MAIN: node outside:", d.ielg(ie), d.iplg(nd));
        continue;
      }
      // Nodes of one element share neighbours and are neighbours of each other. A node listed
      // twice would give the matrix two equal rows and make it singular.
      if (std::find(pts.begin(), pts.end(), nb) == pts.end()) pts.push_back(nb);
    }
  }
}

// Zones are numbered from 1 in the order of the resident elements with flag 1; every other
// element, ghosts included, keeps zone 0. The result is the largest deviation of matrix times
// inverse from the identity over all zones, 0 when there is no zone.
double build_kriging_zones(const Subdomain& d, int ics, int kr_co, const Array1<int>& krig_flag_e,
                           Array1<int>& krig_zone_e, KrigingZones& kz) {
  kz = KrigingZones();
  for (int ie = 1; ie <= d.nea; ++ie) krig_zone_e(ie) = 0;
  for (int ie = 1; ie <= d.ne; ++ie)
    if (krig_flag_e(ie) == 1) krig_zone_e(ie) = ++kz.nzones_kr;

  // Size pass.
  std::vector<int> pts;
  // The floor of 3 keeps the array sizes valid on a process without zones: mk is then 6.
  kz.mnei_kr = 3;
  for (int ie = 1; ie <= d.ne; ++ie) {
    if (krig_zone_e(ie) == 0) continue;
    kriging_points(d, ie, true, pts);
    kz.mnei_kr = std::max(kz.mnei_kr, static_cast<int>(pts.size()));
  }
  warn_line(ff("Max. # of Kriging points = ", kz.mnei_kr));

  const int mk = kz.mnei_kr + 3;
  kz.krig_nodes.resize(Dim(0, kz.mnei_kr), kz.nzones_kr);
  kz.krig_matrix.resize(mk, mk, kz.nzones_kr);
  kz.krig_matrix.fill(krig_fill);
  for (int ie = 1; ie <= d.ne; ++ie) {
    const int z = krig_zone_e(ie);
    if (z == 0) continue;
    // No check is needed here, since the size pass has already stopped on a bad neighbour of these
    // same elements.
    kriging_points(d, ie, false, pts);
    kz.krig_nodes(0, z) = static_cast<int>(pts.size());
    for (std::size_t k = 0; k < pts.size(); ++k)
      kz.krig_nodes(static_cast<int>(k) + 1, z) = pts[k];
  }

  // Scratch of the largest order.
  std::vector<double> a(static_cast<std::size_t>(mk) * mk), packed(packed_at(mk, mk) + 1);
  std::vector<double> xl(static_cast<std::size_t>(kz.mnei_kr)), yl(xl.size());
  std::vector<lapack_int> ipiv(static_cast<std::size_t>(mk));

  double err = 0.0;
  for (int ie = 1; ie <= d.ne; ++ie) {
    const int z = krig_zone_e(ie);
    if (z == 0) continue;
    // The order m differs from zone to zone, and A uses m, not mk, as its column stride, so the
    // front of the scratch array is a dense m by m matrix.
    const int n = kz.krig_nodes(0, z), m = n + 3;
    auto A = [&](int i, int j) -> double& { return a[static_cast<std::size_t>(i - 1 + (j - 1) * m)]; };

    // Point coordinates: plane, or in the element's frame.
    for (int i = 1; i <= n; ++i) {
      const int nd = kz.krig_nodes(i, z);
      if (ics == 2) {
        const double origin[3] = {d.xctr(ie), d.yctr(ie), d.zctr(ie)};
        double zl = 0.0;
        project_pt("g2l", d.x(nd), d.y(nd), d.z(nd), origin, d.eframe.ptr(1, 1, ie),
                   xl[i - 1], yl[i - 1], zl);
      } else {
        xl[i - 1] = d.x(nd);
        yl[i - 1] = d.y(nd);
      }
    }
    for (int i = 1; i <= n; ++i) {
      const int ni = kz.krig_nodes(i, z);
      for (int j = 1; j <= n; ++j) {
        const int nj = kz.krig_nodes(j, z);
        double h;
        // With ics = 2 the distance is taken in the element's plane and the local height zl is
        // dropped; otherwise it includes z.
        if (ics == 2) {
          const double dx = xl[i - 1] - xl[j - 1], dy = yl[i - 1] - yl[j - 1];
          h = std::sqrt(dx * dx + dy * dy);
        } else {
          const double dx = d.x(ni) - d.x(nj), dy = d.y(ni) - d.y(nj), dz = d.z(ni) - d.z(nj);
          h = std::sqrt(dx * dx + dy * dy + dz * dz);
        }
        A(i, j) = covar(kr_co, h);
      }
      // The columns 1, x, y and their mirrored rows add the linear part of the interpolation:
      // weights sum to one and linear fields are reproduced. With the zero corner block the matrix
      // is symmetric but indefinite, hence dsptrf instead of a Cholesky factorisation.
      A(i, n + 1) = 1.0;
      A(i, n + 2) = xl[i - 1];
      A(i, n + 3) = yl[i - 1];
    }
    for (int j = 1; j <= n; ++j) {
      A(n + 1, j) = 1.0;
      A(n + 2, j) = xl[j - 1];
      A(n + 3, j) = yl[j - 1];
    }
    for (int p = n + 1; p <= m; ++p)
      for (int q = n + 1; q <= m; ++q) A(p, q) = 0.0;

    // The untouched matrix is parked in krig_matrix, because the factorisation overwrites packed
    // and the inverse later overwrites A.
    for (int j = 1; j <= m; ++j)
      for (int i = 1; i <= m; ++i) kz.krig_matrix(i, j, z) = A(i, j);
    for (int j = 1; j <= m; ++j)
      for (int i = 1; i <= j; ++i) packed[packed_at(i, j)] = A(i, j);

    lapack_int info = LAPACKE_dsptrf(LAPACK_COL_MAJOR, 'U', m, packed.data(), ipiv.data());
    // Here a still holds the matrix before factorisation, so the listing shows the input that
    // failed.
    if (info != 0) dsptrf_failed(static_cast<int>(info), d.ielg(ie), m, a);
    info = LAPACKE_dsptri(LAPACK_COL_MAJOR, 'U', m, packed.data(), ipiv.data());
    if (info != 0) abort_ff("Failed dsptri:", static_cast<int>(info), d.ielg(ie));

    // dsptri returns only the upper triangle, so each value is mirrored to fill the whole inverse.
    for (int j = 1; j <= m; ++j)
      for (int i = 1; i <= j; ++i) A(i, j) = A(j, i) = packed[packed_at(i, j)];

    // Inversion test against the matrix still held in krig_matrix.
    for (int i = 1; i <= m; ++i) {
      for (int j = 1; j <= m; ++j) {
        double r = 0.0;
        for (int k = 1; k <= m; ++k) r += kz.krig_matrix(i, k, z) * A(k, j);
        if (i == j) r -= 1.0;
        r = std::fabs(r);
        // A NaN loses every comparison and would vanish from a plain maximum; this test takes the
        // first one and then keeps it.
        if (!std::isnan(err) && (std::isnan(r) || r > err)) err = r;
      }
    }
    // The inverse replaces the matrix only after the test. In a zone smaller than the largest,
    // rows and columns beyond m keep krig_fill: with mk = 15 and n = 10, those are 14 and 15.
    for (int j = 1; j <= m; ++j)
      for (int i = 1; i <= m; ++i) kz.krig_matrix(i, j, z) = A(i, j);
  }
  warn_line(ff("Max. error in inverting Kriging maxtrice= ", err));
  return err;
}

void kriging_flags_from_nodes(const Subdomain& d, const Array1<double>& node_value,
                              Array1<int>& krig_flag_e) {
  for (int ie = 1; ie <= d.nea; ++ie) {
    double v = node_value(d.elnode(1, ie));
    for (int k = 2; k <= d.i34(ie); ++k) v = std::min(v, node_value(d.elnode(k, ie)));
    // The cast truncates, so with node values in 0 to 1 an element gets flag 1 only if all its
    // nodes hold exactly 1; nodes 1, 1, 0.9 give 0.
    krig_flag_e(ie) = static_cast<int>(v);
  }
}

void init_backtrack_paths() { init_inter_btrack(); }

// Relies on krig_flag_e being set already by init_kriging_flags.
void init_kriging() {
  build_kriging_zones(dom, param.ics, param.kr_co, mom.krig_flag_e, mom.krig_zone_e, krig);
}

}  // namespace korvel
