// Text files that describe the partitioned grid for outside tools: the element-to-process map
// "outputs/global_to_local.prop", and in a pre-processing run the side and element centres
// "sidecenters.bp" and "centers.bp".
#pragma once

#include <string>

namespace korvel {

// Process 0 writes one line per global element: the element number right-aligned in 8
// characters, a blank and the owner's rank right-aligned in 4 (a field widens for a number
// that does not fit). With several processes each formats a share of the lines for process 0
// (a collective call); the other processes do not write.
void write_global_to_local();

// Writes "sidecenters.bp" and "centers.bp" from this process's tables (a one-process run,
// where they cover the whole grid).
void write_centers_bp();

// A real in exponent form, right-aligned in w characters with d digits after the point:
// 0.dddd, the letter E, the exponent's sign and two digits (1234.5 with d = 4 gives
// "0.1235E+04": the exact value is rounded, halves away from zero); an exponent of three
// digits takes the letter's place.
std::string exp_field(double v, int w, int d);

}  // namespace korvel
