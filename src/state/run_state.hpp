// Step counter, model time and run bookkeeping.
#pragma once

namespace korvel {

struct RunState {
  int it = 0;          // current step
  double time = 0.0;   // model time (s)
  int ifile = 0;       // number of the current output file
  int iths = 0;        // the step the run starts after
  int last_step = 0;   // the last step
};

extern RunState run;

}  // namespace korvel
