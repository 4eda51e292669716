#include "init/init_locals.hpp"

namespace korvel {

InitLocals init_local;

}  // namespace korvel
