// Stations (phase 21): "station.in", the element search with the interpolation weights, the
// report of stations outside the grid and the nine station files.
//
// Each station is kept by one process only, so that station values do not depend on the
// process count: every process finds its first accepting resident element (local order, which
// is ascending global order), and one all-reduce keeps the station where that element's global
// number is the smallest, which is the element a one-process run takes.
#pragma once

#include "state/station_state.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

// Smallest area coordinate of a triangle that still accepts a station: the double next to
// -1e-4 on the side of 0.
inline constexpr double station_tolerance = -9.999999999999999e-05;

// For every station j (coordinates in s, sta_elem(j) = 0 on entry) the first resident element
// ie = 1..ne of d that accepts it, into sta_elem(j), with its weights in sta_weight(j, 1..4):
// quadrilaterals by quad_shape mode 0; triangles when the smallest area coordinate exceeds
// station_tolerance, coordinates below 0 then repaired by area_coord. With ics = 2 the station
// is carried into each element's frame first, and an element accepts only stations of its own
// hemisphere (local height above -rearth). Stations without an element get weights 0.
void locate_stations(const Subdomain& d, int ics, double rearth, Stations& s);

// Collective: keeps each station on the process whose sta_elem has the smallest global number
// (sta_elem 0 and weights 0 elsewhere). Returns, on every process, for each station that
// smallest global number, or 0 when no process holds the station.
Array1<int> keep_one_finder(const Subdomain& d, Stations& s);

}  // namespace korvel
