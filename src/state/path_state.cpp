// The process-wide instances of the backtracking, kriging and station state.
#include "state/backtrack_state.hpp"
#include "state/kriging_state.hpp"
#include "state/station_state.hpp"

namespace korvel {

BacktrackSetup btk;
KrigingZones krig;
Stations sta;

}  // namespace korvel
