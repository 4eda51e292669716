// Atmospheric forcing from gridded datasets: the six dataset records, the settings of
// "sflux/sflux_inputs.txt", the start of the run on the datasets' day scale, the first-call
// flags of the consumers and the per-node wind rotation.
//
//   struct sflux_dataset: one dataset (a numbered series of netCDF files under "sflux/")
//   struct SfluxInputs: the SFLUX_INPUTS group
//   struct ForcingState, instance `sflux`: air_1, air_2, rad_1, rad_2, prc_1, prc_2, inputs,
//     start_frac_jdate, the done and first-call flags, rotate_angle
#pragma once

#include <string>
#include <vector>

#include "state/array.hpp"

namespace korvel {

inline constexpr int sflux_max_times = 100000;     // merged times of one dataset
inline constexpr int sflux_max_files = 1000;       // files of one dataset (001..998 usable)
inline constexpr int sflux_max_file_times = 1000;  // times on the axis of one file
inline constexpr int sflux_name_len = 50;          // longest prefix or variable name

// One field record of a dataset held at the input points this process's triangles use.
struct SfluxHeldRecord {
  std::string variable;        // variable name
  int entry = 0;               // entry of the time list (0: empty slot)
  std::vector<double> values;  // value at each used point, widened from single precision
};

struct sflux_dataset {
  std::string name;          // file prefix (at most 50 characters, trimmed)
  bool exist = false;        // file 001 exists
  int num_files = 0;         // consecutive files 001, 002, ... found
  int nx = 0;                // input points along the first (fastest) index i
  int ny = 0;                // input points along the second index j
  int num_nodes = 0;         // nx * ny
  int num_elems = 0;         // 2 (nx - 1)(ny - 1) triangles
  Array2<double> lon, lat;   // (nx, ny) position of point (i, j) [rad]
  Array2<double> weight;     // (npa, 3) area coordinates of each model node [nondim]
  Array1<int> node_i;        // (num_nodes) index i of input point n
  Array1<int> node_j;        // (num_nodes) index j of input point n
  Array2<int> node_num;      // (nx, ny) number n of point (i, j)
  Array2<int> elem_nodes;    // (num_elems, 3) corners of each triangle
  Array1<int> in_elem_for_out_node;  // (npa) triangle of each model node
  int num_times = 0;         // entries in use in times, time_file, time_record
  Array1<double> times;      // (max_times) merged time list [days, Julian day number scale]
  Array1<int> time_file;     // (max_times) file number of each entry
  Array1<int> time_record;   // (max_times) position of each entry on its file's axis
  Array1<int> file_jday;     // (max_files) day number of the "base_date" of each file
  double max_window_hours = 0.0;  // longest interpolation interval [h]
  double relative_weight = 0.0;   // weight in the blend of the two sources [nondim]
  bool fail_if_missing = false;   // a missing dataset or time stops the run

  // The input points that this process's triangles use, ascending, and the slot in that list
  // of corner c of the triangle of each node: corner_slot(c, m).
  std::vector<int> used_points;
  Array2<int> corner_slot;   // (3, npa)
  // The input points whose values reach a model node on some process, ascending: the same on
  // every process, so that a record value there that is not finite stops any number of
  // processes with one message.
  std::vector<int> checked_points;
  // The last two field records read of each variable (at the used points).
  std::vector<SfluxHeldRecord> held;
};

// The settings group SFLUX_INPUTS of "sflux/sflux_inputs.txt", with their defaults.
struct SfluxInputs {
  std::string air_1_file = "sflux_air_1", air_2_file = "sflux_air_2";
  double air_1_relative_weight = 1.0, air_2_relative_weight = 99.0;
  double air_1_max_window_hours = 168.0, air_2_max_window_hours = 120.0;
  bool air_1_fail_if_missing = true, air_2_fail_if_missing = false;
  std::string uwind_name = "uwind", vwind_name = "vwind", prmsl_name = "prmsl",
              stmp_name = "stmp", spfh_name = "spfh";
  std::string rad_1_file = "sflux_rad_1", rad_2_file = "sflux_rad_2";
  double rad_1_relative_weight = 1.0, rad_2_relative_weight = 99.0;
  double rad_1_max_window_hours = 168.0, rad_2_max_window_hours = 24.0;
  bool rad_1_fail_if_missing = true, rad_2_fail_if_missing = false;
  std::string dlwrf_name = "dlwrf", dswrf_name = "dswrf";
  std::string prc_1_file = "sflux_prc_1", prc_2_file = "sflux_prc_2";
  double prc_1_relative_weight = 1.0, prc_2_relative_weight = 99.0;
  double prc_1_max_window_hours = 168.0, prc_2_max_window_hours = 24.0;
  bool prc_1_fail_if_missing = true, prc_2_fail_if_missing = false;
  std::string prate_name = "prate";
};

struct ForcingState {
  sflux_dataset air_1, air_2;  // air sources (wind, pressure, temperature, humidity)
  sflux_dataset rad_1, rad_2;  // radiation sources
  sflux_dataset prc_1, prc_2;  // precipitation sources
  SfluxInputs inputs;          // the settings file's group
  double start_frac_jdate = -9999.0;  // start of the run [days, Julian day number scale]
  bool inputs_done = false;    // sflux_inputs_file has run
  bool wind_first = true;      // get_wind: record set-up still to do
  bool rotate_first = true;    // get_wind: rotation angles still to read
  bool rad_first = true;       // compute_surface_fluxes: radiation set-up still to do
  bool precip_first = true;    // get_precip_flux: set-up still to do
  Array1<double> rotate_angle; // (npa) wind rotation angle of each node [rad]

  // Back to the state before the first call (tests).
  void reset() { *this = ForcingState(); }
};

extern ForcingState sflux;

}  // namespace korvel
