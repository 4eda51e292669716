// The process-wide instances of the model-state groups created by init_allocate_state.
#include "state/air_state.hpp"
#include "state/fields_state.hpp"
#include "state/geometry_state.hpp"
#include "state/levels_state.hpp"
#include "state/maxima_state.hpp"
#include "state/mixing_state.hpp"
#include "state/momentum_state.hpp"
#include "state/nudging_state.hpp"
#include "state/obc_state.hpp"
#include "state/request_state.hpp"

namespace korvel {

LevelsState lev;
StartupGeometry geo;
ModelFields fld;
ObcForcing obc;
AirForcing air;
FrictionMixing mix;
MomentumWork mom;
NudgingVegetation nud;
RunningMaxima maxima;
PointRequests preq;

}  // namespace korvel
