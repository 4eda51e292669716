// Step counter, model time and run bookkeeping.
#pragma once

namespace korvel {

struct RunState {
  int it = 0;          // current step
  double time = 0.0;   // model time (s)
  int ifile = 0;       // number of the current output file
  int iths = 0;        // the step the run starts after
  int last_step = 0;   // the last step
  int records_per_file = 0;     // min(last_step, ihfskip) / nspool
  double max_diff_number = 0.0; // running maximum of the explicit horizontal diffusion number
};

extern RunState run;

}  // namespace korvel
