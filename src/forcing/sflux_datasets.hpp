// The files of an atmospheric dataset: names, the file count, the grid size and the merged
// time list, and the one-time set-up of a record (get_dataset_info), which also builds the
// input grid's triangles and the weights of this process's nodes.
//
// Dataset files are "sflux/" + prefix + "." + three-digit number + ".nc", numbered from 001
// without gaps. Each holds "lon" and "lat" (ny, nx) in degrees, "time" (one dimension, days
// since the integer "base_date" attribute of "time": year, month, day, ...) and the fields
// (time, ny, nx).
#pragma once

#include <string>
#include <vector>

#include "state/forcing_state.hpp"

namespace korvel {

// The three characters of file number num (1..999); a larger number stops the run.
std::string get_char_num(int num);
// The name of file number num of the dataset with that prefix.
std::string get_file_name(const std::string& prefix, int num);
// Julian day number of a calendar date (integer formula, divisions truncating toward zero),
// for dates of the calendar range below.
int julian_day_number(int year, int month, int day);
// The calendar dates the day numbers serve: years from the start of the Julian period to the
// last four-digit year, months 1..12, days 1..31.
inline constexpr int calendar_year_min = -4712, calendar_year_max = 9999;
inline constexpr int calendar_month_max = 12, calendar_day_max = 31;
bool calendar_date_valid(int year, int month, int day);

// Grid size from the "lat" of `file`: nx its faster-varying length, ny the other.
void get_grid_dims(const std::string& file, int& nx, int& ny);
// The time axis of `file` widened to doubles (at most `limit` values) and the Julian day
// number of its "base_date".
void read_file_times(const std::string& file, int limit, std::vector<double>& file_times,
                     int& jday);

// Looking up time t among the stored times(1..n) of an ascending list.
struct FileTimeMatch {
  int k = 0;               // the last stored entry within 0.001 day of t (0: none)
  bool after_last = false; // t lies more than 0.001 day after times(n)
};
FileTimeMatch match_file_time(double t, const Array1<double>& times, int n);

// Counts the files and merges their time lists into the record.
void get_file_times(sflux_dataset& d);
// Fills one record: existence, files, times, grid, triangles, weights of the npa nodes at
// (dom.xlon, dom.ylat), and the points whose record values are checked. Collective (process 0
// reads the coordinates). The second source of a blend has no say at nodes outside its grid
// nor with a relative weight of 0, where the first source alone is taken.
void get_dataset_info(sflux_dataset& d, bool second_source = false);

}  // namespace korvel
