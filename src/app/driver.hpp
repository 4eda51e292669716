// Program entry and run driver.
#pragma once

namespace korvel {

// The whole program on one process: floating-point mode, version or help request, runtime start,
// initialisation, steps, end of run, runtime stop. Returns the exit status.
int model_driver(int argc, char** argv);
// Initialisation, steps and end of run for a host that starts and stops the processes itself.
void model_run();
// Writes " korvel v5.6.1; svn revision 4752M".
void print_version();
// Writes the usage text (answer to "-h" and "--help").
void print_usage();
// Flush denormal results to zero and treat denormal operands as zero.
void set_fp_mode();

}  // namespace korvel
