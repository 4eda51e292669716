/*
 * Reads the output stations, finds the element that holds each one and opens the station output
 * files. Every process reads the same list and searches its own resident elements, filling
 * sta_elem and the interpolation weights. A reduction then leaves each station with the finder of
 * the lowest global element number, so the search must be complete before it. Process 0 alone
 * reports stations that nobody found and opens the files.
 */
#include "init/stations.hpp"

#include <mpi.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "init/init_phases.hpp"
#include "numerics/frames.hpp"
#include "numerics/quad_shape.hpp"
#include "runtime/abort.hpp"
#include "runtime/freefmt.hpp"
#include "runtime/text_reader.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/parallel_state.hpp"
#include "state/settings.hpp"
#include "state/vgrid_state.hpp"

namespace korvel {

namespace {

constexpr double pi = 3.141592653589793;

// The station file: flags, count, one line per station.
void read_station_file(Stations& s) {
  s = Stations();
  s.nvar_sta = 9;
  alloc_or_abort("Sta. allocation failure (1)", [&] { s.sta_flag.resize(s.nvar_sta); });
  TextReader in("station.in");
  std::vector<int> flags;
  in.read_array(flags, s.nvar_sta);
  for (int k = 1; k <= s.nvar_sta; ++k) s.sta_flag(k) = flags[static_cast<std::size_t>(k - 1)];
  in.read(s.nout_sta);
  if (s.nout_sta < 0) in.fail("the number of stations must not be negative: " + ff_item(s.nout_sta));
  if (s.nout_sta > grd.ne_global) parallel_abort("MAIN: too many stations");

  const int n = s.nout_sta, nv = s.nvar_sta, nvrt = vgrid.nvrt;
  alloc_or_abort("MAIN: sta. allocation failure", [&] {
    s.sta_x.resize(n);
    s.sta_y.resize(n);
    s.sta_z.resize(n);
    s.sta_zloc.resize(n);
    s.sta_elem.resize(n);
    s.sta_found.resize(n);
    s.sta_weight.resize(n, 4);
    s.sta_value.resize(n, nv);
    s.sta_value_gb.resize(n, nv);
    s.sta_prof.resize(nvrt, n, nv);
    s.sta_prof_gb.resize(nvrt, n, nv);
    s.sta_prof_z.resize(nvrt, n, nv);
    s.sta_prof_z_gb.resize(nvrt, n, nv);
  });

  for (int j = 1; j <= n; ++j) {
    // The number in the first column is read and dropped; a station is known by its place in the
    // file.
    int id = 0;
    in.read(id, s.sta_x(j), s.sta_y(j), s.sta_z(j));
    if (param.ics == 2) {
      // Both angles are taken before sta_x and sta_y are overwritten with Cartesian values.
      // Longitude 90 and latitude 0 become about (0, rearth_eq, 0). The third coordinate goes to
      // sta_zloc, so sta_z keeps the value from the file.
      const double lam = s.sta_x(j) * pi / 180.0, phi = s.sta_y(j) * pi / 180.0;
      s.sta_x(j) = std::cos(lam) * std::cos(phi) * param.rearth_eq;
      s.sta_y(j) = std::sin(lam) * std::cos(phi) * param.rearth_eq;
      s.sta_zloc(j) = std::sin(phi) * param.rearth_pole;
    }
  }
}

}  // namespace

// The first matching element in local order takes a station, and later elements skip it. Stations
// not found here end with element 0 and zero weights, and the search stops early once all are
// placed.
void locate_stations(const Subdomain& d, int ics, double rearth, Stations& s) {
  const int n = s.nout_sta;
  int left = 0;
  for (int j = 1; j <= n; ++j) {
    s.sta_elem(j) = 0;
    for (int k = 1; k <= 4; ++k) s.sta_weight(j, k) = 0.0;
    ++left;
  }
  for (int ie = 1; ie <= d.ne && left > 0; ++ie) {
    const double origin[3] = {d.xctr(ie), d.yctr(ie), d.zctr(ie)};
    const double* frame = ics == 2 ? d.eframe.ptr(1, 1, ie) : nullptr;
    for (int j = 1; j <= n; ++j) {
      if (s.sta_elem(j) != 0) continue;
      double xt = s.sta_x(j), yt = s.sta_y(j);
      if (ics == 2) {
        // zt is the offset from the element's centre along the frame's third axis. It is near 0
        // for a station close to the element and about -2 * rearth for one on the opposite side,
        // which is rejected. The negated test also rejects a value that is not a number.
        double zt = 0.0;
        project_pt("g2l", s.sta_x(j), s.sta_y(j), s.sta_zloc(j), origin, frame, xt, yt, zt);
        // The far side of the earth projects onto the element's plane as well.
        if (!(zt > -rearth)) continue;
      }
      double w[4] = {0.0, 0.0, 0.0, 0.0};
      if (d.i34(ie) == 4) {
        int inside = 0;
        quad_shape(d, 0, 0, ie, xt, yt, inside, w);
        if (inside == 0) continue;
      } else {
        area_coord(d, ics, 0, ie, origin, frame, xt, yt, w);
        // The smallest coordinate decides (a coordinate that is not a number rejects).
        if (!(w[0] > station_tolerance && w[1] > station_tolerance && w[2] > station_tolerance))
          continue;
        // A negative coordinate here is a point slightly outside the triangle but within the
        // tolerance; its weights are computed again with the third argument set to 1.
        if (w[0] < 0.0 || w[1] < 0.0 || w[2] < 0.0)
          area_coord(d, ics, 1, ie, origin, frame, xt, yt, w);
      }
      s.sta_elem(j) = ie;
      for (int k = 1; k <= 4; ++k) s.sta_weight(j, k) = w[k - 1];
      --left;
    }
  }
}

// Settles stations found by several processes, such as one on a shared edge. INT_MAX stands for
// not found and never wins the minimum: from 57, 12 and INT_MAX the result is 12, and the process
// with 57 clears its entry. The returned list holds the winning global element, or 0 if there is
// none. It is a collective call.
Array1<int> keep_one_finder(const Subdomain& d, Stations& s) {
  const int n = s.nout_sta;
  Array1<int> mine(n), least(n);
  for (int j = 1; j <= n; ++j) mine(j) = s.sta_elem(j) > 0 ? d.ielg(s.sta_elem(j)) : INT_MAX;
  mpi_check(MPI_Allreduce(mine.data(), least.data(), n, par.itype, MPI_MIN, par.comm),
            "init_stations: allreduce of station elements");
  for (int j = 1; j <= n; ++j) {
    if (least(j) == INT_MAX) least(j) = 0;
    if (s.sta_elem(j) > 0 && mine(j) != least(j)) {
      s.sta_elem(j) = 0;
      for (int k = 1; k <= 4; ++k) s.sta_weight(j, k) = 0.0;
    }
  }
  return least;
}

void init_stations() {
  read_station_file(sta);
  locate_stations(dom, param.ics, param.rearth_pole, sta);
  const Array1<int> held = keep_one_finder(dom, sta);
  // Leaving is possible only after the collective call above, which all processes must reach.
  if (par.myrank != 0) return;
  for (int j = 1; j <= sta.nout_sta; ++j)
    if (held(j) == 0) mirror_line(ff("Station pts outside domain:", j));
  // With ihot = 2 the hot start positions the existing files.
  const OpenStatus st = param.ihot == 2 ? OpenStatus::old_write : OpenStatus::replace;
  // Each output variable gets its own file and unit, numbered from unit_staout + 1.
  for (int k = 1; k <= sta.nvar_sta; ++k)
    open_unit_or_abort(unit_staout + k, "outputs/staout_" + std::to_string(k), st);
  mirror_line(ff("done preparing station outputs"));
}

}  // namespace korvel
