// Kriging set-up: the per-element kriging flags (phase 20, first) and, for every resident
// element flagged for kriging, its zone (the element's nodes, then the neighbours of each of
// them in ball order, each once) with the inverse of the zone's kriging matrix of generalized
// covariances and linear drift (phase 23). No messages are exchanged: each process builds the
// zones of its own resident elements.
#pragma once

#include <vector>

#include "state/array.hpp"
#include "state/kriging_state.hpp"
#include "state/subdomain_state.hpp"

namespace korvel {

// Fill value of krig_matrix outside each zone's block: -1e34 in single precision.
inline constexpr double krig_fill = double(-1e34f);

// The points of the zone of element ie, as local node numbers, into pts. With `check` a
// neighbour outside the augmented domain stops the run with "MAIN: node outside:", the
// element's and the node's global numbers.
void kriging_points(const Subdomain& d, int ie, bool check, std::vector<int>& pts);

// Zones of d's resident elements flagged in krig_flag_e: krig_zone_e, then every table of kz.
// Writes "Max. # of Kriging points = " and "Max. error in inverting Kriging maxtrice= " to the
// warning file; returns that error, the largest |A A^-1 - I| over the zones. A factorisation or
// inversion status other than 0 stops the run ("MAIN: Failed dsptrf:" with the status, the
// element and the matrix listing, cut at 2000 characters; "Failed dsptri:").
double build_kriging_zones(const Subdomain& d, int ics, int kr_co, const Array1<int>& krig_flag_e,
                           Array1<int>& krig_zone_e, KrigingZones& kz);

// Flags of the elements 1..nea from the node values of "krvel.gr3" (0..1 each, indexed by
// local node): the minimum over the element's nodes, truncated, so only all-1 elements are
// flagged.
void kriging_flags_from_nodes(const Subdomain& d, const Array1<double>& node_value,
                              Array1<int>& krig_flag_e);

}  // namespace korvel
