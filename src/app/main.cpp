#include "app/driver.hpp"

#ifdef KORVEL_CHECKED
// The checked build runs under the address sanitizer; the MPI library keeps allocations until
// the process ends, which its leak check would report as a failed run.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

int main(int argc, char** argv) { return korvel::model_driver(argc, argv); }
