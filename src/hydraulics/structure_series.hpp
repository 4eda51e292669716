// Time series of the hydraulic structures: a structure whose definition asks for one takes
// its installed state and parameters from the text file named by its name and ".th", one
// record per line (time [s], installed flag, then the values of its type), times not
// decreasing. Each record holds until the model time reaches the next record's time; there
// is no interpolation. Only the processes on which a structure is `on_rank` read its series.
#pragma once

namespace korvel {

// Opens the series of every structure that has one and is on_rank: reads the file whole
// (blank lines are not records; a short record, a non-number, decreasing times or an empty
// file stop the run naming the file and line), sets th_unit to 3000 + the structure index
// and positions the series at the last record whose time is at most t0 (the first record
// when all are later); th_next_time = t0, so the first update reads a record.
void open_structure_time_files(double t0);

// At the step whose end time is t: for every open series with t >= th_next_time, applies the
// last record whose time is at most t (the record at the cursor when every remaining one is
// later) and sets th_next_time to the time of the record after it (the largest real after
// the last record).
void update_structures_from_th(double t);

}  // namespace korvel
