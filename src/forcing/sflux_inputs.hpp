// The settings of the atmospheric datasets, "sflux/sflux_inputs.txt": one group
//
//   &SFLUX_INPUTS
//     air_1_file = 'sflux_air_1', air_2_relative_weight = 99.0, air_2_fail_if_missing = F
//   /
//
// (names in any case; texts in single or double quotes; logicals T, F, true, false in any
// case, with or without dots; reals with E or D exponents; "!" outside quotes starts a
// comment). A key left out keeps its default. The file is read once per run, by the first
// consumer (air fields, radiation or precipitation); each consumer then configures its own two
// records, writes its settings block to the run log and reads its datasets.
#pragma once

#include <string>

#include "state/forcing_state.hpp"

namespace korvel {

// Reads "sflux/sflux_inputs.txt" and places the run's start on the datasets' day scale
// (start_frac_jdate) on its first call; later calls return at once.
void sflux_inputs_file();

// Reads the group of a settings text into `in` (the file name is for messages).
void read_sflux_inputs(const std::string& file, const std::string& text, SfluxInputs& in);

// The start of the run in days on the Julian day number scale; checks that the five start keys
// were given.
double sflux_start_frac_jdate();

// The consumers of the settings.
enum class SfluxConsumer { air, rad, prc };

// First-call set-up of a consumer: the settings, its two records, its settings block on
// process 0, and get_dataset_info for source 1 and then source 2. Collective.
void configure_sflux_consumer(SfluxConsumer c);

// Model time [s since the start of the run] on the datasets' day scale.
inline double sflux_time_now(double time) { return time / 86400.0 + sflux.start_frac_jdate; }

}  // namespace korvel
