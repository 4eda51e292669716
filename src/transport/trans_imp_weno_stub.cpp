// Stand-in for the WENO horizontal branch of trans_imp until it is built: itr_met 4 stops
// the run with a clear message. The file holding the branch replaces this one.
#include "runtime/abort.hpp"
#include "transport/trans_imp.hpp"

namespace korvel {

void trans_imp_weno_horizontal(int, int, TransImpWork&) {
  parallel_abort("TRANS_IMP: the WENO horizontal advection (itr_met 4) is not available");
}

}  // namespace korvel
